// UF2 blocks of the flash image, as the RP2040 boot loader reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/uf2/uf2_writer.h"

namespace {

// Lowest byte first. Each byte is widened before the shift, so a top byte of 0x80 or more does not
// run into the sign bit of an int.
uint32_t le32(const std::vector<uint8_t>& data, size_t at) {
    return static_cast<uint32_t>(data[at]) | (static_cast<uint32_t>(data[at + 1]) << 8) |
           (static_cast<uint32_t>(data[at + 2]) << 16) |
           (static_cast<uint32_t>(data[at + 3]) << 24);
}

std::vector<uint8_t> pattern(size_t len) {
    std::vector<uint8_t> image(len);
    for (size_t i = 0; i < len; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + 1); // never 0, so padding stands out
    }
    return image;
}

TEST(Uf2Writer, OneBlockPer256BytesWithTheRp2040Header) {
    struct Case {
        size_t image_bytes;
        size_t blocks;
    };
    // The count rounds up: 256 bytes fill one block, 257 need a second, and 88936 = 347 x 256 +
    // 104 takes 348.
    const Case cases[] = {{1, 1}, {255, 1}, {256, 1}, {257, 2}, {515, 3}, {88936, 348}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = pattern(c.image_bytes);
        const std::vector<uint8_t> uf2 = uf2::uf2_from_binary(image);
        // Must stop the test on a mismatch, since the reads below index by the expected size.
        ASSERT_EQ(uf2.size(), c.blocks * 512) << c.image_bytes;
        for (size_t b = 0; b < c.blocks; ++b) {
            const size_t at = b * 512;
            SCOPED_TRACE(testing::Message() << c.image_bytes << " bytes, block " << b);
            EXPECT_EQ(le32(uf2, at + 0), 0x0A324655u);
            EXPECT_EQ(le32(uf2, at + 4), 0x9E5D5157u);
            EXPECT_EQ(le32(uf2, at + 8), 0x00002000u); // family ID present
            // Blocks are 512 bytes in the file but advance 256 bytes in flash: block 2 goes to
            // 0x10000200.
            EXPECT_EQ(le32(uf2, at + 12), 0x10000000u + 256u * b);
            // The payload size stays 256 even in a partly filled last block.
            EXPECT_EQ(le32(uf2, at + 16), 256u);
            EXPECT_EQ(le32(uf2, at + 20), b);
            EXPECT_EQ(le32(uf2, at + 24), c.blocks);
            EXPECT_EQ(le32(uf2, at + 28), 0xE48BFF56u);
            EXPECT_EQ(le32(uf2, at + 508), 0x0AB16F30u);
        }
    }
}

TEST(Uf2Writer, PayloadCarriesTheImageAndZerosAfterIt) {
    const std::vector<uint8_t> image = pattern(300);
    const std::vector<uint8_t> uf2 = uf2::uf2_from_binary(image);
    ASSERT_EQ(uf2.size(), 2u * 512);
    for (size_t b = 0; b < 2; ++b) {
        // The data area runs from byte 32 to byte 507, 476 bytes, of which the payload uses the
        // first 256.
        for (size_t i = 0; i < 476; ++i) {
            const size_t offset = b * 256 + i;
            // In block 1, bytes 0 to 43 are image bytes 256 to 299; the rest, padding and unused
            // area alike, must be 0.
            const uint8_t expected = (i < 256 && offset < image.size()) ? image[offset] : 0;
            ASSERT_EQ(uf2[b * 512 + 32 + i], expected) << "block " << b << " data byte " << i;
        }
    }
}

TEST(Uf2Writer, EmptyImageGivesNoBlocks) {
    EXPECT_TRUE(uf2::uf2_from_binary({}).empty());
}

} // namespace
