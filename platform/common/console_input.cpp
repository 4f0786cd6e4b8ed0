/*
 * Bytes gather in current_ until a line end copies it into a ring that take() empties from head_.
 * A fault stays with its line, while lost_ covers lines dropped at a full ring.
 */
#include "platform_common/console_input.h"

namespace console {

namespace {
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

constexpr bool Printable(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}
} // namespace

void Input_Buffer::feed(uint8_t byte) {
    if (byte == LF && after_cr_) {
        after_cr_ = false; // the second half of CR LF
        return;
    }
    after_cr_ = byte == CR;
    if (byte == CR || byte == LF) {
        end_line();
        return;
    }
    if (!Printable(byte)) {
        current_.fault = Line_Fault::not_printable;
    } else if (current_.length == LINE_CHARS) {
        // An earlier not_printable is kept, since it outranks too_long in either order.
        if (current_.fault == Line_Fault::none) {
            current_.fault = Line_Fault::too_long;
        }
    } else {
        current_.text[current_.length++] = static_cast<char>(byte);
    }
}

void Input_Buffer::feed_damaged() {
    after_cr_ = false;
    current_.fault = Line_Fault::not_printable;
}

void Input_Buffer::end_line() {
    // A line holding only bad bytes has length 0 but a fault, so it is still reported.
    if (current_.length == 0 && current_.fault == Line_Fault::none) {
        return; // a blank line asks for nothing
    }
    if (count_ == QUEUED_LINES) {
        lost_ = true;
    } else {
        current_.text[current_.length] = '\0';
        // With head_ 3 and count_ 2 the line goes to slot 1.
        queue_[(head_ + count_) % QUEUED_LINES] = current_;
        ++count_;
    }
    current_ = Line{};
}

bool Input_Buffer::take(Line& out) {
    if (count_ > 0) {
        out = queue_[head_];
        head_ = static_cast<uint8_t>((head_ + 1) % QUEUED_LINES);
        --count_;
        return true;
    }
    // Lines queued after the loss still come out before this report.
    if (lost_) {
        lost_ = false;
        out = Line{};
        out.fault = Line_Fault::lost;
        return true;
    }
    return false;
}

} // namespace console
