// Console input: the bytes a terminal sends on UART0 or the USB port,
// gathered into lines. Interrupt handlers feed bytes in; the main loop takes
// whole lines out between pages. Every line that ends gets exactly one Line
// out (an empty one gets none), whatever its length or bytes: what did not
// fit or was not printable ASCII is reported in its fault, never passed on.
//
// Not thread-safe on its own: the chip feeds it from interrupt handlers of
// one priority (so feeds never overlap) and takes lines with interrupts
// masked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace console {

// The longest line kept, without its end.
constexpr size_t LINE_CHARS = 48;
// Lines that can wait for the main loop.
constexpr size_t QUEUED_LINES = 4;

enum class Line_Fault : uint8_t {
    none,
    too_long,      // more than LINE_CHARS before the line end; text holds the start
    not_printable, // a byte outside 0x20..0x7E, or one the UART received damaged
    lost,          // lines ended while the queue was full; text is empty
};

struct Line {
    std::array<char, LINE_CHARS + 1> text{}; // NUL-terminated
    uint8_t length = 0;
    Line_Fault fault = Line_Fault::none;
};

class Input_Buffer {
  public:
    // One received byte. CR, LF and CR LF each end a line.
    void feed(uint8_t byte);
    // A byte the receiver took damaged (framing, parity, break, overrun):
    // the line it belongs to is refused.
    void feed_damaged();
    // The oldest finished line, then once the queue has drained, one `lost`
    // line for any lines that found it full. False when there is none.
    bool take(Line& out);
    // Whether take() has a line to give.
    bool has_line() const { return count_ > 0 || lost_; }

  private:
    void end_line();

    Line current_{};
    bool after_cr_ = false;
    std::array<Line, QUEUED_LINES> queue_{};
    uint8_t head_ = 0;
    uint8_t count_ = 0;
    bool lost_ = false;
};

} // namespace console
