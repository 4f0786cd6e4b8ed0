// Board I/O: start-up state, pins, PWM levels and the I2C transaction shapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/DEV_Config.h"
#include "support/sim_fixture.h"

namespace {

using sim::I2cOp;

// The board layer is run against simulated hardware and judged by what it leaves there: clocks,
// pin functions and levels, PWM compare values and the sequence of I2C events. DEV_Module_Init
// comes first in nearly all the tests, since it sets up the pins, PWM slices and buses that the
// later calls use. The I2C tests attach a RegisterDevice at 0x68, clear the log and then compare
// the exact order of starts, addresses, bytes and stops, because a register device depends on that
// order and not just on the data.
class BoardIoTest : public SimBoardTest {};

TEST_F(BoardIoTest, StartUpLeavesTheBoardAsWired) {
    ASSERT_EQ(DEV_Module_Init(), 0);

    EXPECT_EQ(sim::clocks().sys_hz, 130000000u);
    EXPECT_EQ(sim::clocks().peri_hz, 48000000u);
    EXPECT_TRUE(sim::stdio_started());
    EXPECT_TRUE(sim::spi_enabled());
    // The SPI block divides its clock by at least 2, so 48 MHz gives 24 MHz at best.
    EXPECT_EQ(sim::spi_baudrate(), 24000000u); // fastest rate 48 MHz allows
    EXPECT_TRUE(sim::i2c_enabled());
    EXPECT_EQ(sim::i2c_baudrate(), 400000u);

    struct Expected {
        uint gpio;
        gpio_function function;
        bool output;
        bool level;
    };
    const Expected pins[] = {
        {2, GPIO_FUNC_SIO, true, true},    {3, GPIO_FUNC_SIO, true, false},
        {4, GPIO_FUNC_SIO, true, false},   {8, GPIO_FUNC_SIO, true, false},
        {12, GPIO_FUNC_SIO, true, false},  {18, GPIO_FUNC_SIO, false, false},
        {10, GPIO_FUNC_SPI, false, false}, {11, GPIO_FUNC_SPI, false, false},
        {6, GPIO_FUNC_I2C, false, false},  {7, GPIO_FUNC_I2C, false, false},
        {13, GPIO_FUNC_PWM, true, true},   {14, GPIO_FUNC_PWM, false, false},
    };
    for (const Expected& e : pins) {
        SCOPED_TRACE("GPIO " + std::to_string(e.gpio));
        EXPECT_EQ(sim::pin(e.gpio).function, e.function);
        EXPECT_EQ(sim::pin(e.gpio).output, e.output);
        // The level is compared for plain outputs alone; on the other pins a peripheral drives the
        // line or the pin is an input.
        if (e.function == GPIO_FUNC_SIO && e.output) {
            EXPECT_EQ(sim::level(e.gpio), e.level);
        }
    }
    EXPECT_EQ(sim::select_code(), 1);
    for (uint gpio : {6u, 7u, 18u}) {
        EXPECT_TRUE(sim::pin(gpio).pull_up) << gpio;
        EXPECT_FALSE(sim::pin(gpio).pull_down) << gpio;
    }
    // The keys are left alone.
    for (uint gpio : {15u, 16u, 17u}) {
        EXPECT_EQ(sim::pin(gpio).function, GPIO_FUNC_NULL) << gpio;
    }

    // A slice serves two neighbouring pins: 12 and 13 share slice 6, 14 and 15 share slice 7. The
    // divider is kept in sixteenths, so a divider of 50 reads as 800.
    const sim::PwmSlice& backlight = sim::pwm_slice(6);
    EXPECT_EQ(backlight.top, 1000);
    EXPECT_EQ(backlight.div_16th, 50u * 16u);
    EXPECT_TRUE(backlight.enabled);
    const sim::PwmSlice& second = sim::pwm_slice(7);
    EXPECT_EQ(second.top, 1000);
    EXPECT_EQ(second.div_16th, 150u * 16u);
    EXPECT_TRUE(second.enabled);
    EXPECT_EQ(sim::pwm_level(13), 0);
    EXPECT_EQ(sim::pwm_level(14), 0);

    EXPECT_EQ(sim::console(), "DEV_Module_Init OK \r\n");
}

TEST_F(BoardIoTest, UnreachableSystemClockPanics) {
    // The argument is in kHz. The death test runs the call in a child process, so the panic does
    // not end the test program.
    EXPECT_DEATH(DEV_Sys_Clock_Init(1), "System clock of 1 kHz cannot be exactly achieved");
}

struct PwmCase {
    uint8_t pin;
    uint8_t level;
    uint16_t backlight_after; // GPIO 13, slice 6 B
    uint16_t slice6_a_after;  // GPIO 12's half of the same register
    uint16_t gpio14_after;
    bool error_line;
};

// Each level from 0 to 100 becomes a compare value of ten times that, against a top of 1000. The
// two channels of a slice share one compare register, so setting one pin must keep the other pin's
// half.
class PwmLevelTest : public SimBoardTest, public ::testing::WithParamInterface<PwmCase> {};

// Starts from the backlight at level 20 (compare 200), as the running clock has it.
TEST_P(PwmLevelTest, WritesOneHalfOfTheCompareRegister) {
    const PwmCase& c = GetParam();
    DEV_Module_Init();
    DEV_SET_PWM(13, 20);
    sim::clear_console();
    // Counted after the backlight was set, so the difference belongs to the call under test alone.
    const unsigned writes_before = sim::pwm_slice(pwm_gpio_to_slice_num(c.pin)).cc_writes;

    DEV_SET_PWM(c.pin, c.level);

    EXPECT_EQ(sim::pwm_level(13), c.backlight_after);
    EXPECT_EQ(sim::pwm_level(12), c.slice6_a_after);
    EXPECT_EQ(sim::pwm_level(14), c.gpio14_after);
    EXPECT_EQ(sim::console(), c.error_line ? "DEV_SET_PWM Error \r\n" : "");
    // An accepted level makes exactly one register write, and a refused one makes none, which
    // leaves the old level standing.
    EXPECT_EQ(sim::pwm_slice(pwm_gpio_to_slice_num(c.pin)).cc_writes,
              writes_before + (c.error_line ? 0u : 1u));
}

// Setting GPIO 12 to 50 gives 500 in its half while the backlight stays at 200. 101 is the first
// level refused.
INSTANTIATE_TEST_SUITE_P(
    Levels, PwmLevelTest,
    ::testing::Values(PwmCase{13, 100, 1000, 0, 0, false}, PwmCase{13, 0, 0, 0, 0, false},
                      PwmCase{13, 101, 200, 0, 0, true}, PwmCase{13, 255, 200, 0, 0, true},
                      PwmCase{12, 50, 200, 500, 0, false}, PwmCase{14, 0, 200, 0, 0, false},
                      PwmCase{14, 100, 200, 0, 1000, false}));

TEST_F(BoardIoTest, DigitalWriteDrivesOnlyItsPin) {
    DEV_Module_Init();
    // Any nonzero value drives the pin high, not just 1.
    DEV_Digital_Write(8, 2);
    EXPECT_TRUE(sim::level(8));
    EXPECT_EQ(sim::select_code(), 1);
    EXPECT_FALSE(sim::level(12));
    DEV_Digital_Write(8, 0);
    EXPECT_FALSE(sim::level(8));
    DEV_Digital_Write(4, 1);
    // GPIO 4 carries the weight 4 in the select code, so the start-up code 1 becomes 5.
    EXPECT_EQ(sim::select_code(), 5);
}

// A register file behind an auto-incrementing pointer, as the clock and the
// sensor chips have.
class RegisterDevice : public sim::I2cDevice {
  public:
    uint8_t regs[256] = {};
    // Eight bits wide, so after register 255 it wraps to 0 and stays within regs.
    uint8_t pointer = 0;
    bool first_write = false;

    // The first byte after a write address is the register number. A repeated start for reading
    // leaves the pointer alone, so the read goes on from the register just named.
    void start(bool, bool read) override { first_write = !read; }
    bool write(uint8_t byte) override {
        if (first_write) {
            pointer = byte;
            first_write = false;
        } else {
            regs[pointer++] = byte;
        }
        return true;
    }
    uint8_t read() override { return regs[pointer++]; }
};

class I2cShapeTest : public SimBoardTest {
  protected:
    RegisterDevice device;
    void SetUp() override {
        SimBoardTest::SetUp();
        DEV_Module_Init();
        sim::attach_i2c(0x68, &device);
        sim::clear_i2c_log();
    }
    void TearDown() override {
        // The simulated bus holds a pointer to device, which dies with the fixture, so it has to
        // be detached first.
        sim::detach_i2c(0x68);
        SimBoardTest::TearDown();
    }
    std::vector<I2cOp> ops() const {
        std::vector<I2cOp> out;
        for (const sim::I2cEvent& e : sim::i2c_log()) {
            out.push_back(e.op);
        }
        return out;
    }
};

TEST_F(I2cShapeTest, RegisterReadIsOneTransactionWithRepeatedStart) {
    // The low half comes from the lower register: 0x34 + 0x12 * 256 = 0x1234.
    device.regs[0x0E] = 0x34;
    device.regs[0x0F] = 0x12;
    EXPECT_EQ(DEV_I2C_Read_Register(0x68, 0x0E), 0x1234); // first byte is the low half
    EXPECT_EQ(ops(),
              (std::vector<I2cOp>{I2cOp::Start, I2cOp::Address, I2cOp::Write, I2cOp::RepeatedStart,
                                  I2cOp::Address, I2cOp::Read, I2cOp::Read, I2cOp::Stop}));
    const auto& log = sim::i2c_log();
    // Entry 1 is the write address, entry 2 the register number and entry 4 the address repeated
    // for reading.
    EXPECT_FALSE(log[1].read);
    EXPECT_EQ(log[2].byte, 0x0E);
    EXPECT_TRUE(log[4].read);
    EXPECT_EQ(log[4].addr, 0x68);
}

TEST_F(I2cShapeTest, ReadByteAndBurstRead) {
    device.regs[0x0F] = 0x89;
    EXPECT_EQ(DEV_I2C_Read_Byte(0x68, 0x0F), 0x89);
    sim::clear_i2c_log();
    for (uint8_t i = 0; i < 7; ++i) {
        device.regs[i] = static_cast<uint8_t>(0x10 + i);
    }
    uint8_t buffer[7] = {};
    DEV_I2C_Read_nByte(0x68, 0x00, buffer, 7);
    for (uint8_t i = 0; i < 7; ++i) {
        EXPECT_EQ(buffer[i], 0x10 + i);
    }
    // Start, address and register number, then repeated start and address, then seven bytes and
    // the stop: 13 events.
    EXPECT_EQ(ops().size(), 3u + 2u + 7u + 1u);
}

TEST_F(I2cShapeTest, WritesEndWithStopAndSendTheBytesUnchanged) {
    DEV_I2C_Write_Byte(0x68, 0x0F, 0x88);
    // The first byte of the burst is the register number, so the other three land in registers 0
    // to 2.
    const uint8_t burst[4] = {0x00, 0x14, 0x02, 0x18};
    DEV_I2C_Write_nByte(0x68, burst, 4);
    EXPECT_EQ(ops(), (std::vector<I2cOp>{I2cOp::Start, I2cOp::Address, I2cOp::Write, I2cOp::Write,
                                         I2cOp::Stop, I2cOp::Start, I2cOp::Address, I2cOp::Write,
                                         I2cOp::Write, I2cOp::Write, I2cOp::Write, I2cOp::Stop}));
    EXPECT_EQ(device.regs[0x0F], 0x88);
    EXPECT_EQ(device.regs[0x00], 0x14);
    EXPECT_EQ(device.regs[0x02], 0x18);
}

// Nothing answers at 0x50. The single reads return 0, which a caller cannot tell from a register
// that holds 0, and the burst read keeps what the buffer held.
TEST_F(I2cShapeTest, AbsentDeviceReadsZeroAndLeavesBuffersAlone) {
    EXPECT_EQ(DEV_I2C_Read_Byte(0x50, 0x00), 0);
    EXPECT_EQ(DEV_I2C_Read_Register(0x50, 0x00), 0);
    uint8_t buffer[3] = {0xAA, 0xBB, 0xCC};
    DEV_I2C_Read_nByte(0x50, 0x00, buffer, 3);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[2], 0xCC);
    EXPECT_FALSE(sim::i2c_busy()); // every failed transfer ended with STOP
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        EXPECT_NE(e.op, I2cOp::Read); // no read phase after a refused address
    }
}

} // namespace
