// Commands typed on the console, served by the mode loop between pages:
//
//   time                        prints the clock chip's time
//   time YYYY-MM-DD HH:MM:SS    sets it (weekday computed as start-up does)
//                               and clears the chip's oscillator-stop flag
//
// Each line gets exactly one answer line; nothing typed is echoed.
#pragma once

#include "platform_common/console_input.h"
#include "sensors/DS3231.h"

enum class Console_Action { show_time, set_time, refuse };

struct Console_Request {
    Console_Action action;
    DS3231_Time time;    // set_time: the time to set, weekday filled in
    const char* refusal; // refuse: the whole answer line, without its end
};

// What a line asks for. Pure: no bus, no output.
Console_Request Console_Parse(const console::Line& line);

// Carries out one line and prints its answer.
void Console_Answer(const console::Line& line);

// Answers the lines that have ended since the last call (at most one more
// than the input queue holds).
void Console_Serve(void);
