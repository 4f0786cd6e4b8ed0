/*
 * Collects typed bytes into lines, queues the finished ones and works out the reply to each. feed
 * fills current_ and moves it to waiting_ at a line end; take_all empties that queue and adds LOST
 * if lines were dropped; Reply then judges one line without touching any object's state.
 */
#include "reference/console_reference.h"

#include <cstdio>
#include <regex>

namespace ref {

// A CR never stays inside a typed line, so no line can look like this.
const std::string Console_Reference::LOST = "\r lost";

bool Console_Reference::feed(unsigned char byte) {
    const bool cr_lf = byte == '\n' && after_cr_;
    // Updated before the early return, so in CR LF LF the first LF is swallowed and the second
    // counts as a blank line.
    after_cr_ = byte == '\r';
    if (cr_lf) {
        return false;
    }
    if (byte != '\r' && byte != '\n') {
        current_.push_back(static_cast<char>(byte));
        return false;
    }
    std::string line;
    line.swap(current_);
    if (line.empty()) {
        return false;
    }
    // A full queue drops the new line and keeps the old ones; the flag makes one report however
    // many are dropped.
    if (waiting_.size() == 4) {
        lost_ = true;
    } else {
        waiting_.push_back(line);
    }
    return true;
}

// The 0x7F also makes an otherwise empty line non-empty, so it still gets an answer.
void Console_Reference::feed_damaged() {
    after_cr_ = false;
    current_.push_back('\x7f'); // stands for it: not printable either
}

std::vector<std::string> Console_Reference::take_all() {
    std::vector<std::string> out(waiting_.begin(), waiting_.end());
    waiting_.clear();
    if (lost_) {
        out.push_back(LOST);
        lost_ = false;
    }
    return out;
}

namespace {

std::string Text_Of(const Seed& t) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
             t.minute, t.second);
    return text;
}

} // namespace

Console_Reply Console_Reference::Reply(const std::string& line, const Seed& chip) {
    Console_Reply r;
    // Has to come before the printable check, which would refuse the CR in LOST.
    if (line == LOST) {
        r.answer = "console: lines lost: they came faster than the clock reads them";
        return r;
    }
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) {
            r.answer = "console: line refused: only printable ASCII is taken";
            return r;
        }
    }
    if (line.size() > 48) {
        r.answer = "console: line too long (at most 48 characters)";
        return r;
    }
    if (line == "time") {
        r.shows = true;
        r.answer = "time: " + Text_Of(chip);
        return r;
    }
    if (line.rfind("time ", 0) != 0) {
        r.answer = "console: unknown command (try: time, or time YYYY-MM-DD HH:MM:SS)";
        return r;
    }
    static const std::regex pattern("time ([0-9]{4})-([0-9]{2})-([0-9]{2}) "
                                    "([0-9]{2}):([0-9]{2}):([0-9]{2})");
    std::smatch m;
    // The whole line must match, so a trailing blank is refused. Past this point stoi sees only
    // two to four digits and cannot throw.
    if (!std::regex_match(line, m, pattern)) {
        r.answer = "time: give the time as time YYYY-MM-DD HH:MM:SS";
        return r;
    }
    Seed t{};
    t.year = std::stoi(m[1]);
    t.month = std::stoi(m[2]);
    t.day = std::stoi(m[3]);
    t.hour = std::stoi(m[4]);
    t.minute = std::stoi(m[5]);
    t.second = std::stoi(m[6]);
    if (t.year < 1900 || t.year > 2099) {
        r.answer = "time: the clock chip holds the years 1900 to 2099 only";
        return r;
    }
    // The month is tested first because Days_In_Month indexes its table by it. Digits alone cannot
    // give a negative hour, minute or second, so only upper limits are checked.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > Days_In_Month(t.year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 59) {
        r.answer = "time: no such date or time";
        return r;
    }
    t.weekday = True_Weekday(t.year, t.month, t.day);
    r.sets = true;
    r.time = t;
    r.answer = "time set: " + Text_Of(t);
    return r;
}

} // namespace ref
