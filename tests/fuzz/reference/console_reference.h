// The console's line input and time command, written out plainly from their
// rules: CR, LF or CR LF ends a line and blank lines ask for nothing; four
// finished lines can wait, and lines that end while four wait are reported
// once, after them, as lost; a line holding a byte outside 0x20..0x7E is
// refused as not printable, else one of more than 48 characters as too long;
// "time" shows the clock chip's time, "time YYYY-MM-DD HH:MM:SS" with a real
// date of 1900..2099 and a real time of day sets it; anything else is
// refused. Each line gets one answer.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "reference/build_text_reference.h"

namespace ref {

struct Console_Reply {
    std::string answer; // without its line end
    bool sets = false;  // a time goes to the clock chip
    bool shows = false; // the clock chip's time is read
    Seed time{};        // what is set (weekday filled in)
};

class Console_Reference {
  public:
    // One byte; true when it ended a line that waits now (or was lost).
    bool feed(unsigned char byte);
    // A byte the UART received damaged: its line is refused.
    void feed_damaged();
    // The finished lines in order, then the lost report, and forgets them.
    std::vector<std::string> take_all();
    // The reply to one finished line (or to the lost report). `chip` is the
    // time the clock chip holds, for the answer to "time".
    static Console_Reply Reply(const std::string& line, const Seed& chip);

    static const std::string LOST; // stands for the lost report in take_all

  private:
    std::string current_;
    bool after_cr_ = false;
    std::deque<std::string> waiting_;
    bool lost_ = false;
};

} // namespace ref
