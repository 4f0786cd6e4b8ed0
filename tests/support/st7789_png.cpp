// PNG output for the panel model: RGB, 8 bits a channel, no filtering, the
// image data deflated by zlib (as the emulator's writer does), so that a
// picture of six panels is a few kilobytes instead of 600.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/st7789_model.h"

namespace st7789 {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

void Put_Chunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& body) {
    Put32(out, static_cast<uint32_t>(body.size()));
    const size_t typed_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the chunk type and body.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + typed_at,
                            static_cast<uInt>(out.size() - typed_at));
    Put32(out, static_cast<uint32_t>(crc));
}

bool Deflate(const std::vector<uint8_t>& raw, std::vector<uint8_t>& out) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    out.resize(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return false;
    }
    out.resize(size);
    return true;
}

} // namespace

bool write_rgb_png(const std::string& path, int width, int height, const uint8_t* rgb) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    std::vector<uint8_t> raw;
    const size_t row = static_cast<size_t>(width) * 3;
    raw.reserve((row + 1) * static_cast<size_t>(height));
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), rgb + row * y, rgb + row * (y + 1));
    }
    std::vector<uint8_t> idat;
    if (!Deflate(raw, idat)) {
        return false;
    }
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32(header, static_cast<uint32_t>(width));
    Put32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no filter, no interlace
    Put_Chunk(png, "IHDR", header);
    Put_Chunk(png, "IDAT", idat);
    Put_Chunk(png, "IEND", {});
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace st7789
