// UF2 images for the RP2040 boot loader's USB drive: 512-byte blocks, each
// carrying 256 bytes of flash content for one target address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uf2 {

constexpr uint32_t MAGIC_START0 = 0x0A324655;
constexpr uint32_t MAGIC_START1 = 0x9E5D5157;
constexpr uint32_t MAGIC_END = 0x0AB16F30;
constexpr uint32_t FLAG_FAMILY_ID_PRESENT = 0x00002000;
constexpr uint32_t RP2040_FAMILY_ID = 0xE48BFF56;
constexpr uint32_t RP2040_FLASH_BASE = 0x10000000;

constexpr size_t BLOCK_SIZE = 512;
constexpr size_t PAYLOAD_SIZE = 256;
constexpr size_t DATA_OFFSET = 32;
constexpr size_t DATA_AREA = 476;

inline void put_le32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// One block per 256 bytes of image (the last one zero-filled), target
// addresses from base_address up.
inline std::vector<uint8_t> uf2_from_binary(const std::vector<uint8_t>& image,
                                            uint32_t base_address = RP2040_FLASH_BASE,
                                            uint32_t family_id = RP2040_FAMILY_ID) {
    const size_t blocks = (image.size() + PAYLOAD_SIZE - 1) / PAYLOAD_SIZE;
    std::vector<uint8_t> out(blocks * BLOCK_SIZE, 0);
    for (size_t b = 0; b < blocks; ++b) {
        const size_t at = b * BLOCK_SIZE;
        put_le32(out, at + 0, MAGIC_START0);
        put_le32(out, at + 4, MAGIC_START1);
        put_le32(out, at + 8, FLAG_FAMILY_ID_PRESENT);
        put_le32(out, at + 12, base_address + static_cast<uint32_t>(b * PAYLOAD_SIZE));
        put_le32(out, at + 16, PAYLOAD_SIZE);
        put_le32(out, at + 20, static_cast<uint32_t>(b));
        put_le32(out, at + 24, static_cast<uint32_t>(blocks));
        put_le32(out, at + 28, family_id);
        for (size_t i = 0; i < PAYLOAD_SIZE && b * PAYLOAD_SIZE + i < image.size(); ++i) {
            out[at + DATA_OFFSET + i] = image[b * PAYLOAD_SIZE + i];
        }
        put_le32(out, at + BLOCK_SIZE - 4, MAGIC_END);
    }
    return out;
}

} // namespace uf2
