// boot2crc CODE.bin OUT.S: seals the second-stage boot code with its CRC
// and writes it as an assembly source of one 256-byte .boot2 section.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "crc32_mpeg2.h"

// Exit status is 2 for a wrong argument count, 1 for a failed step and 0 on success. The code is
// read and sealed before OUT.S is opened, because opening truncates it: code over 252 bytes leaves
// an existing file as it was.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: boot2crc CODE.bin OUT.S\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "boot2crc: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> code{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    uint8_t block[boot2crc::BOOT2_SIZE];
    if (!boot2crc::seal_boot2(code.data(), code.size(), block)) {
        std::fprintf(stderr, "boot2crc: %zu bytes of code, at most %zu fit\n", code.size(),
                     boot2crc::BOOT2_CODE_SIZE);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "boot2crc: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "/* Second-stage boot block with its CRC, made by boot2crc. */\n");
    std::fprintf(out, "    .section .boot2, \"ax\"\n");
    // Sixteen rows of 16 bytes. The separator is a comma until j reaches i + 15, then a newline.
    // The last row (i = 240) ends with the CRC, low byte first.
    for (size_t i = 0; i < boot2crc::BOOT2_SIZE; i += 16) {
        std::fprintf(out, "    .byte ");
        for (size_t j = i; j < i + 16; ++j) {
            std::fprintf(out, "0x%02x%s", block[j], j + 1 < i + 16 ? ", " : "\n");
        }
    }
    // Closing flushes what stdio still buffers, so its result decides the exit status.
    const bool ok = std::fclose(out) == 0;
    return ok ? 0 : 1;
}
