// Start-up's clock seed in both builds: what goes over the bus, what the
// chip holds afterwards, and the console line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Clock_seed.h"
#include "app/Compile_time.h"
#include "config/DEV_Config.h"
#include "support/ds3231_model.h"
#include "support/sim_fixture.h"

namespace {

// Runs the start-up clock seed against a simulated clock chip and compares the bus traffic, the
// chip's registers and the console text with what each starting state calls for. The fixture takes
// the build time once, and the tests place the chip's time relative to it, clear the logs, run the
// seed and then read the logs back through the helpers here. The logs must be cleared after the
// chip is set up and before the seed runs, so that they hold the seed's own work.
uint8_t Bcd(int v) {
    return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

// One transfer on the bus: "w" + bytes written, or "r<reg>:" + bytes read
// after the register pointer was written.
std::vector<std::string> Transfers() {
    // A transfer is added only at its Stop, so one that never stops is missing from the result.
    // Reading status 0x88 gives " 0F then read 88", and an acknowledged address adds no text.
    std::vector<std::string> out;
    std::string current;
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        // Holds a space, two hex digits and the terminating zero.
        char hex[4];
        switch (e.op) {
        case sim::I2cOp::Start:
            current.clear();
            break;
        case sim::I2cOp::RepeatedStart:
            current += " then read";
            break;
        case sim::I2cOp::Address:
            if (!e.ack) {
                current += "nack";
            }
            break;
        case sim::I2cOp::Write:
        case sim::I2cOp::Read:
            snprintf(hex, sizeof hex, " %02X", e.byte);
            current += hex;
            break;
        case sim::I2cOp::Stop:
            out.push_back(current);
            break;
        }
    }
    return out;
}

// Uses the same " %02X" form as the transfers, so an expected write can be compared with a logged
// one as plain text.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        char hex[4];
        snprintf(hex, sizeof hex, " %02X", b);
        s += hex;
    }
    return s;
}

class ClockSeedTest : public SimBoardTest {
  protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        chip = std::make_unique<Ds3231Model>();
        DEV_Module_Init();
        Get_Compile_Time(&build);
        // Board start-up comes before this, so whatever it printed or sent is not counted against
        // the seed.
        sim::clear_console();
        sim::clear_i2c_log();
    }
    void TearDown() override {
        // The chip model goes before the base fixture takes the board down, the reverse of the
        // order in SetUp.
        chip.reset();
        SimBoardTest::TearDown();
    }
    // The eight bytes of the build time's write.
    std::string Build_Write() const {
        // The leading 0x00 is the register pointer, and the seven time registers follow it. Years
        // after 1999 set bit 7 of the month: December 2024 is sent as month 0x92 and year 0x24.
        return Hex({0x00, Bcd(build.second), Bcd(build.minute), Bcd(build.hour), Bcd(build.weekday),
                    Bcd(build.day),
                    static_cast<uint8_t>(Bcd(build.month) | (build.year > 1999 ? 0x80 : 0)),
                    Bcd(build.year % 100)});
    }
    void Chip_At(int year_offset) {
        chip->set_time(build.year + year_offset, build.month, build.day, build.weekday, build.hour,
                       build.minute, build.second);
    }
    std::unique_ptr<Ds3231Model> chip;
    DS3231_Time build{};
};

TEST_F(ClockSeedTest, DefaultBuildWritesTheBuildTimeAndNothingElse) {
    // The two values differ only in bit 7, the oscillator-stopped flag. Neither that flag nor a
    // chip time one year ahead of the build may change the outcome, and the flag must still be as
    // it was afterwards.
    for (uint8_t status : {uint8_t{0x88}, uint8_t{0x08}}) {
        chip->set_reg(0x0F, status);
        Chip_At(+1);
        sim::clear_i2c_log();
        sim::clear_console();
        Clock_Seed_At_Start(false);
        EXPECT_EQ(Transfers(), std::vector<std::string>{Build_Write()});
        EXPECT_EQ(sim::console(), "");
        EXPECT_EQ(chip->reg(0x0F), status);
    }
}

TEST_F(ClockSeedTest, KeepTimeBuildSeedsOnlyATimeThatCannotBeTrusted) {
    const std::string status_read = " 0F then read";
    const std::string time_read = " 00 then read";
    struct Case {
        const char* what;
        uint8_t status;
        int year_offset;       // chip time = build time moved by whole years
        uint8_t bad_month_reg; // non-zero: the month register holds this instead
        std::string line;
        bool seeded;
    };
    // Bit 7 of the status decides first, whatever the alarm flags in the low bits say. With it
    // clear, the chip's time is kept if it is equal to or later than the build time. The month
    // value 0x93 is BCD 13 with the century bit set, which no calendar has.
    const Case cases[] = {
        {"first power-up: OSF set", 0x88, +1, 0,
         "clock seeded from build time (oscillator had stopped)", true},
        {"OSF set with alarm flags", 0x8B, +1, 0,
         "clock seeded from build time (oscillator had stopped)", true},
        {"kept: later than the build", 0x08, +1, 0, "", false},
        {"kept: the build time itself", 0x08, 0, 0, "", false},
        {"earlier than the build", 0x08, -1, 0,
         "clock seeded from build time (chip time before build time)", true},
        {"no calendar time", 0x08, +1, 0x93,
         "clock seeded from build time (chip time not a calendar time)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chip->set_reg(0x0F, c.status);
        Chip_At(c.year_offset);
        if (c.bad_month_reg != 0) {
            // Has to follow Chip_At, which sets the whole time and would replace the bad month.
            chip->set_reg(0x05, c.bad_month_reg);
        }
        const auto before = chip->time_registers();
        sim::clear_i2c_log();
        sim::clear_console();
        Clock_Seed_At_Start(true);
        const std::vector<std::string> bus = Transfers();
        ASSERT_FALSE(bus.empty());
        char status_byte[4];
        snprintf(status_byte, sizeof status_byte, " %02X", c.status);
        EXPECT_EQ(bus[0], status_read + status_byte);
        if (c.seeded) {
            std::vector<std::string> expected = {bus[0]};
            // With the stopped flag set, the seed goes straight from the status read to the
            // writes. Only a clear flag makes it read the time as well, which puts one more
            // transfer in second place.
            if ((c.status & 0x80) == 0) {
                // The bytes of the time read are taken from the log itself, so only its register
                // prefix is checked, on the next line. If the transfer is absent, the placeholder
                // text makes the comparison fail.
                expected.push_back(bus.size() > 1 ? bus[1] : "the time read");
                EXPECT_EQ(bus.at(1).rfind(time_read, 0), 0u);
            }
            expected.push_back(Build_Write());
            char write_back[8];
            // Only bit 7 is cleared and the other bits go back as read, so 0x8B becomes 0x0B. This
            // write comes after the time, so a start cut short between the two leaves a set flag
            // in place and the next one seeds again.
            snprintf(write_back, sizeof write_back, " 0F %02X", c.status & 0x7F);
            expected.push_back(write_back);
            EXPECT_EQ(bus, expected);
            EXPECT_EQ(chip->reg(0x0F), c.status & 0x7F);
            EXPECT_EQ(sim::console(), c.line + "\r\n");
        } else {
            ASSERT_EQ(bus.size(), 2u) << "no write at all";
            EXPECT_EQ(bus[1].rfind(time_read, 0), 0u);
            EXPECT_EQ(chip->time_registers(), before);
            EXPECT_EQ(chip->reg(0x0F), c.status);
            char line[64];
            // The line reports the chip's time rather than the build's, hence the year offset.
            snprintf(line, sizeof line, "clock kept: %04d-%02d-%02d %02d:%02d:%02d\r\n",
                     build.year + c.year_offset, build.month, build.day, build.hour, build.minute,
                     build.second);
            EXPECT_EQ(sim::console(), line);
        }
    }
}

TEST_F(ClockSeedTest, KeepTimeBuildWithoutAnAnsweringChipSeedsAndSaysSo) {
    // The logs are still empty from SetUp here, so no further clearing is needed.
    chip->set_present(false);
    Clock_Seed_At_Start(true);
    EXPECT_EQ(sim::console(), "clock seeded from build time (clock chip not answering)\r\n");
    // The status read and the time write were refused; the status that was
    // never read is not written.
    EXPECT_EQ(Transfers(), (std::vector<std::string>{"nack", "nack"}));
}

} // namespace
