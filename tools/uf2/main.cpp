// uf2conv IMAGE.bin OUT.uf2: the flash image as RP2040 UF2 blocks from
// 0x10000000.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "uf2_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: uf2conv IMAGE.bin OUT.uf2\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "uf2conv: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    // An empty image would yield no blocks and so an empty output file.
    if (image.empty()) {
        std::fprintf(stderr, "uf2conv: %s is empty\n", argv[1]);
        return 1;
    }
    // An image of 300 bytes becomes two blocks, 1024 bytes in all; the second targets 0x10000100
    // and carries 44 image bytes followed by zeros.
    const std::vector<uint8_t> blocks = uf2::uf2_from_binary(image);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(blocks.data()),
              static_cast<std::streamsize>(blocks.size()));
    // A failed open also shows here, because writing to a stream that did not open leaves it in a
    // failed state.
    if (!out) {
        std::fprintf(stderr, "uf2conv: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
