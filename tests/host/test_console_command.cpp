// The console's time command: what each line asks for, and what it does on
// the bus and prints.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Console_command.h"
#include "app/LCD_Clock_test.h"
#include "config/DEV_Config.h"
#include "support/ds3231_model.h"
#include "support/sim_fixture.h"

namespace {

// Two layers of the console are exercised: Console_Parse alone, which turns a finished line into a
// request to set, show or refuse, and Console_Serve, which takes typed lines, works the clock chip
// over I2C and prints the answers. The parse tests build their lines with Line_Of and need no
// board. The others type into the simulated console, then compare its output, the bus log and the
// registers of a Ds3231Model. The last fixture runs whole passes of the clock loop to show when a
// line is answered relative to a page.
console::Line Line_Of(const std::string& text, console::Line_Fault fault = {}) {
    console::Line line;
    // Longer text is cut here, so the terminator lands at index LINE_CHARS at the latest.
    const size_t n = std::min(text.size(), console::LINE_CHARS);
    memcpy(line.text.data(), text.data(), n);
    line.text[n] = '\0';
    line.length = static_cast<uint8_t>(n);
    line.fault = fault;
    return line;
}

TEST(ConsoleParse, TimesThatCanBeSet) {
    struct Case {
        const char* line;
        DS3231_Time time; // weekday: 0 Sunday
    };
    // The typed line has no weekday, so the parser must work it out from the date: 2022-12-03 is a
    // Saturday and gives 6. The rows also hold both ends of the year range and two leap days, one
    // of them in the century year 2000.
    const Case cases[] = {
        {"time 2024-02-29 23:59:59", {2024, 2, 29, 4, 23, 59, 59}},
        {"time 2000-02-29 00:00:00", {2000, 2, 29, 2, 0, 0, 0}},
        {"time 1900-01-01 00:00:00", {1900, 1, 1, 1, 0, 0, 0}},
        {"time 2099-12-31 23:59:59", {2099, 12, 31, 4, 23, 59, 59}},
        {"time 2022-12-03 18:02:14", {2022, 12, 3, 6, 18, 2, 14}},
        {"time 2023-01-01 08:09:05", {2023, 1, 1, 0, 8, 9, 5}},
    };
    for (const Case& c : cases) {
        const Console_Request r = Console_Parse(Line_Of(c.line));
        ASSERT_EQ(r.action, Console_Action::set_time) << c.line << ": " << r.refusal;
        const DS3231_Time& t = r.time;
        EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.weekday, t.hour, t.minute, t.second}),
                  (std::vector<int>{c.time.year, c.time.month, c.time.day, c.time.weekday,
                                    c.time.hour, c.time.minute, c.time.second}))
            << c.line;
    }
    EXPECT_EQ(Console_Parse(Line_Of("time")).action, Console_Action::show_time);
}

// The order of the checks shows in the rows that break several rules. A line fault wins over text
// that would parse, the form is checked before the values, and the year before the rest of the
// date: 9999-99-99 99:99:99 is answered with the year range, not as an impossible date.
TEST(ConsoleParse, EveryOtherLineIsRefusedWithItsReason) {
    const std::string unknown = "console: unknown command (try: time, or time YYYY-MM-DD HH:MM:SS)";
    const std::string format = "time: give the time as time YYYY-MM-DD HH:MM:SS";
    const std::string impossible = "time: no such date or time";
    const std::string years = "time: the clock chip holds the years 1900 to 2099 only";
    struct Case {
        console::Line line;
        std::string answer;
    };
    // A space after the word selects the set form, so "time " is a format error while "times" is
    // an unknown command. 1900-02-29 is impossible because 1900, divisible by 100 but not by 400,
    // is no leap year.
    const Case cases[] = {
        {Line_Of("TIME"), unknown},
        {Line_Of("times"), unknown},
        {Line_Of(" time"), unknown},
        {Line_Of("help"), unknown},
        {Line_Of("x"), unknown},
        {Line_Of("time "), format},
        {Line_Of("time "), format},
        {Line_Of("time 2024-02-29"), format},
        {Line_Of("time 2024-02-29 23:59"), format},
        {Line_Of("time 2024-02-29T23:59:59"), format},
        {Line_Of("time 2024-2-29 23:59:59"), format},
        {Line_Of("time 2024-02-29 23:59:59 "), format},
        {Line_Of("time  2024-02-29 23:59:59"), format},
        {Line_Of("time +024-02-29 23:59:59"), format},
        {Line_Of("time 2024-02-29 -1:59:59"), format},
        {Line_Of("time 2024/02/29 23:59:59"), format},
        {Line_Of("time 2024-02-30 10:00:00"), impossible},
        {Line_Of("time 2023-02-29 10:00:00"), impossible},
        {Line_Of("time 1900-02-29 10:00:00"), impossible},
        {Line_Of("time 2024-04-31 10:00:00"), impossible},
        {Line_Of("time 2024-00-10 10:00:00"), impossible},
        {Line_Of("time 2024-13-10 10:00:00"), impossible},
        {Line_Of("time 2024-01-00 10:00:00"), impossible},
        {Line_Of("time 2024-01-01 24:00:00"), impossible},
        {Line_Of("time 2024-01-01 23:60:00"), impossible},
        {Line_Of("time 2024-01-01 23:59:60"), impossible},
        {Line_Of("time 1899-12-31 23:59:59"), years},
        {Line_Of("time 2100-01-01 00:00:00"), years},
        {Line_Of("time 0000-01-01 00:00:00"), years},
        {Line_Of("time 9999-99-99 99:99:99"), years},
        {Line_Of("time 2024-01-01 10:00:00", console::Line_Fault::too_long),
         "console: line too long (at most 48 characters)"},
        {Line_Of("time", console::Line_Fault::not_printable),
         "console: line refused: only printable ASCII is taken"},
        {Line_Of("", console::Line_Fault::lost),
         "console: lines lost: they came faster than the clock reads them"},
    };
    for (const Case& c : cases) {
        const Console_Request r = Console_Parse(c.line);
        ASSERT_EQ(r.action, Console_Action::refuse) << c.line.text.data();
        EXPECT_EQ(r.refusal, c.answer) << c.line.text.data();
    }
}

class ConsoleCommandTest : public SimBoardTest {
  protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        chip = std::make_unique<Ds3231Model>();
        // Start-up prints a line of its own, so the console and the bus log are cleared after it
        // and the tests see their own traffic alone.
        DEV_Module_Init();
        sim::clear_console();
        sim::clear_i2c_log();
    }
    void TearDown() override {
        chip.reset();
        SimBoardTest::TearDown();
    }
    // The typed text must carry its own line end, or no line is complete when Console_Serve runs.
    // One call serves whatever lines are waiting.
    std::string Answer(const std::string& typed) {
        sim::clear_console();
        sim::type_console(typed);
        Console_Serve();
        return sim::console();
    }
    std::unique_ptr<Ds3231Model> chip;
};

// The expected registers are BCD from seconds to year. The month reads 0x82 because bit 7, the
// century flag, is set for 2024 on top of month 02.
TEST_F(ConsoleCommandTest, SetWritesTheTimeInOneTransferThenClearsOnlyTheOscillatorFlag) {
    chip->set_reg(0x0F, 0x8B); // OSF, EN32kHz, both alarm flags
    EXPECT_EQ(Answer("time 2024-02-29 23:59:58\r"), "time set: 2024-02-29 23:59:58\r\n");
    EXPECT_EQ(chip->time_registers(),
              (std::array<uint8_t, 7>{0x58, 0x59, 0x23, 0x04, 0x29, 0x82, 0x24}));
    // 0x8B with bit 7 cleared is 0x0B, so the 32 kHz enable and both alarm flags survive the write
    // back.
    EXPECT_EQ(chip->reg(0x0F), 0x0B); // the alarm flags as they were read
    // The time write, then the status read and its write back.
    std::vector<sim::I2cOp> ops;
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        ops.push_back(e.op);
    }
    using sim::I2cOp;
    // Eight bytes in one transfer: the register number, then the seven time registers.
    const std::vector<I2cOp> write8 = {I2cOp::Start, I2cOp::Address, I2cOp::Write, I2cOp::Write,
                                       I2cOp::Write, I2cOp::Write,   I2cOp::Write, I2cOp::Write,
                                       I2cOp::Write, I2cOp::Write,   I2cOp::Stop};
    std::vector<I2cOp> expected = write8;
    for (I2cOp op : {I2cOp::Start, I2cOp::Address, I2cOp::Write, I2cOp::RepeatedStart,
                     I2cOp::Address, I2cOp::Read, I2cOp::Stop, I2cOp::Start, I2cOp::Address,
                     I2cOp::Write, I2cOp::Write, I2cOp::Stop}) {
        expected.push_back(op);
    }
    EXPECT_EQ(ops, expected);
}

TEST_F(ConsoleCommandTest, ShowReadsTheChipAndABadLineTouchesNothing) {
    chip->set_time(2031, 7, 9, 3, 4, 5, 6);
    EXPECT_EQ(Answer("time\r\n"), "time: 2031-07-09 04:05:06\r\n");
    // The show above read the chip, so its traffic is dropped before the refused lines are judged
    // by an empty log.
    sim::clear_i2c_log();
    const std::vector<std::string> refused = {"time 2024-02-30 10:00:00\r", "time 24:00:00\r",
                                              std::string(300, 'x') + "\r", "ti\x1bme\r", "date\r"};
    for (const std::string& typed : refused) {
        const std::string answer = Answer(typed);
        // The first line end must also be the last two characters, which rules out a second line.
        // An empty answer fails too, since find then gives npos and not size() - 2.
        EXPECT_EQ(answer.find("\r\n"), answer.size() - 2) << "one line for " << typed;
        EXPECT_TRUE(answer.rfind("console: ", 0) == 0 || answer.rfind("time: ", 0) == 0) << answer;
    }
    EXPECT_TRUE(sim::i2c_log().empty());
    EXPECT_EQ(chip->time_registers()[6], 0x31);
}

TEST_F(ConsoleCommandTest, AChipThatDoesNotAnswerIsSaidSo) {
    chip->set_present(false);
    const std::string not_answering = "time: the clock chip does not answer\r\n";
    EXPECT_EQ(Answer("time\r"), not_answering);
    EXPECT_EQ(Answer("time 2024-01-01 00:00:00\r"), not_answering);
    // Only the refused time write went out: no status read or write after it.
    unsigned writes = 0;
    // The log runs over both commands. The show addresses the chip once for writing, to send the
    // register number, and the set once for its time write, which makes two.
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        writes += e.op == sim::I2cOp::Address && !e.read;
    }
    EXPECT_EQ(writes, 2u);
}

TEST_F(ConsoleCommandTest, EachWaitingLineGetsOneAnswerInOrder) {
    chip->set_time(2031, 7, 9, 3, 4, 5, 6);
    // The last answer shows the year 2030 and not the 2031 loaded above, so the set had reached
    // the chip before the show read it.
    EXPECT_EQ(Answer("time 2030-01-02 03:04:05\rbogus\rtime\r"),
              "time set: 2030-01-02 03:04:05\r\n"
              "console: unknown command (try: time, or time YYYY-MM-DD HH:MM:SS)\r\n"
              "time: 2030-01-02 03:04:05\r\n");
}

// Lines typed while a page is on the bus (from an interrupt in the middle of
// its clock read) are answered after the page, in the next pass, and never
// share the bus with it.
class ConsoleInTheLoopTest : public SimBoardTest {
  protected:
    void TearDown() override {
        chip.reset();
        // The mode is put back so that the next test starts from the time page.
        Run_mode = MODE_TIME;
        SimBoardTest::TearDown();
    }
    std::unique_ptr<Ds3231Model> chip;
};

TEST_F(ConsoleInTheLoopTest, ALineTypedDuringAPageIsAnsweredBetweenPages) {
    chip = std::make_unique<Ds3231Model>();
    uint8_t* image = LCD_Clock_Start();
    ASSERT_NE(image, nullptr);
    bool typed = false;
    sim::add_i2c_listener([&typed](const sim::I2cEvent& e) {
        // The flag goes up before the text is typed, so the later reads of the same page do not
        // type it again.
        if (!typed && e.op == sim::I2cOp::Read && e.addr == DS3231_ADDRESS) {
            typed = true;
            sim::type_console("time 2030-01-02 03:04:05\r");
        }
    });
    // Start-up output is dropped here, so the empty console expected after the first pass speaks
    // for that pass alone.
    sim::clear_console();
    LCD_Clock_Pass(image);
    ASSERT_TRUE(typed);
    EXPECT_EQ(sim::console(), "") << "answered inside the page";
    LCD_Clock_Pass(image);
    EXPECT_EQ(sim::console(), "time set: 2030-01-02 03:04:05\r\n");
    EXPECT_EQ(sim::i2c_interleavings(), 0u);
    EXPECT_EQ(chip->time_registers()[6], 0x30);
    // The image buffer from LCD_Clock_Start belongs to the caller, which releases it with free.
    free(image);
}

} // namespace
