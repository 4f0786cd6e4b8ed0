// The CRC that seals the second-stage boot block, and the block layout the
// boot ROM expects.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/boot2crc/crc32_mpeg2.h"

namespace {

using boot2crc::BOOT2_CODE_SIZE;
using boot2crc::BOOT2_SIZE;
using boot2crc::crc32_mpeg2;
using boot2crc::seal_boot2;

// The CRC catalogue's check value of CRC-32/MPEG-2.
static_assert(crc32_mpeg2("123456789") == 0x0376E6E7u);

TEST(Boot2Crc, MatchesTheCatalogueCheckValues) {
    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0x0376E6E7u},
        {"", 0xFFFFFFFFu}, // no data: the initial value, with no final XOR
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crc32_mpeg2(c.text), c.crc) << '"' << c.text << '"';
    }
}

TEST(Boot2Crc, IsNotTheReflectedZlibVariant) {
    // zlib's crc32 of "123456789" is 0xCBF43926; the ROM would reject it.
    EXPECT_NE(crc32_mpeg2("123456789"), 0xCBF43926u);
}

TEST(Boot2Crc, BytesAndTextGiveTheSameCrc) {
    const uint8_t bytes[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_mpeg2(bytes, sizeof bytes), crc32_mpeg2("123456789"));
}

uint32_t stored_crc(const uint8_t (&block)[BOOT2_SIZE]) {
    return static_cast<uint32_t>(block[252]) | (static_cast<uint32_t>(block[253]) << 8) |
           (static_cast<uint32_t>(block[254]) << 16) | (static_cast<uint32_t>(block[255]) << 24);
}

TEST(Boot2Seal, PadsWithZerosAndStoresTheCrcLittleEndian) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{68}, BOOT2_CODE_SIZE}) {
        std::vector<uint8_t> code(len);
        for (size_t i = 0; i < len; ++i) {
            code[i] = static_cast<uint8_t>(0xA5 ^ i);
        }
        uint8_t block[BOOT2_SIZE];
        ASSERT_TRUE(seal_boot2(code.data(), code.size(), block)) << len;
        for (size_t i = 0; i < BOOT2_CODE_SIZE; ++i) {
            ASSERT_EQ(block[i], i < len ? code[i] : 0) << "byte " << i << " of " << len;
        }
        EXPECT_EQ(stored_crc(block), crc32_mpeg2(block, BOOT2_CODE_SIZE)) << len;
    }
}

TEST(Boot2Seal, RejectsCodeThatLeavesNoRoomForTheCrc) {
    const std::vector<uint8_t> code(BOOT2_CODE_SIZE + 1, 0x00);
    uint8_t block[BOOT2_SIZE];
    EXPECT_FALSE(seal_boot2(code.data(), code.size(), block));
}

} // namespace
