// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no
// reflection of input or output, no final XOR. The RP2040 boot ROM checks
// the second-stage boot block with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace boot2crc {

constexpr uint32_t crc32_mpeg2(const uint8_t* data, size_t len, uint32_t crc = 0xFFFFFFFFu) {
    for (size_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
        }
    }
    return crc;
}

constexpr uint32_t crc32_mpeg2(std::string_view text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        crc = crc32_mpeg2(&byte, 1, crc);
    }
    return crc;
}

constexpr size_t BOOT2_SIZE = 256;
constexpr size_t BOOT2_CODE_SIZE = BOOT2_SIZE - 4;

// Pads the code (at most 252 bytes) with zeros to 252 bytes and stores the
// CRC of those 252 bytes little-endian in bytes 252..255. Returns false when
// the code does not fit.
inline bool seal_boot2(const uint8_t* code, size_t len, uint8_t (&block)[BOOT2_SIZE]) {
    if (len > BOOT2_CODE_SIZE) {
        return false;
    }
    for (size_t i = 0; i < BOOT2_CODE_SIZE; ++i) {
        block[i] = i < len ? code[i] : 0;
    }
    const uint32_t crc = crc32_mpeg2(block, BOOT2_CODE_SIZE);
    for (size_t i = 0; i < 4; ++i) {
        block[BOOT2_CODE_SIZE + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return true;
}

} // namespace boot2crc
