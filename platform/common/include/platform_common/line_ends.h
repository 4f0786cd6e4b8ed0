// Console line ends: a "\n" leaves as "\r\n" unless the byte before it, in
// the same write or at the end of the previous one, is already "\r". So the
// firmware's "...\r" lines with the "\n" that puts adds stay "\r\n", and a
// bare "\n" at the end of a printf format no longer staircases a terminal.
#pragma once

#include <array>
#include <cstddef>

class Line_End_Translator {
  public:
    // Translates the bytes and hands them on to sink(const char*, size_t) in
    // pieces of at most CHUNK bytes, in order.
    static constexpr size_t CHUNK = 64;

    template <typename Sink> void write(const char* data, size_t len, Sink&& sink) {
        std::array<char, CHUNK> out;
        size_t used = 0;
        for (size_t i = 0; i < len; ++i) {
            const char c = data[i];
            // Room for two bytes: a "\r\n" pair is never split across pieces.
            if (used + 2 > out.size()) {
                sink(out.data(), used);
                used = 0;
            }
            if (c == '\n' && !after_cr_) {
                out[used++] = '\r';
            }
            out[used++] = c;
            after_cr_ = c == '\r';
        }
        if (used > 0) {
            sink(out.data(), used);
        }
    }

  private:
    bool after_cr_ = false;
};
