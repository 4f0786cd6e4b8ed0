// Divider arithmetic of the chip's UART, I2C and PWM set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/rp2040/i2c_timing.h"
#include "platform/rp2040/pwm_divider.h"
#include "platform/rp2040/uart_divisor.h"

namespace {

using namespace rp2040;

TEST(UartDivisor, ConsoleRatesFromThePeripheralClocks) {
    struct Case {
        uint32_t clk_hz;
        uint32_t ibrd;
        uint32_t fbrd;
    };
    // 48 MHz: 26.042 -> 26 + 3/64; 12 MHz (crystal, before the PLLs): 6.510
    // -> 6 + 33/64; 125 MHz: 67.817 -> 67 + 52/64.
    const Case cases[] = {{48'000'000, 26, 3}, {12'000'000, 6, 33}, {125'000'000, 67, 52}};
    for (const Case& c : cases) {
        // The divisor is clock / (16 * baud), with the fraction rounded to the nearest 1/64: 48
        // MHz gives 26.0417, and 0.0417 * 64 = 2.67 becomes 3.
        const Uart_Divisor d = uart_divisor_for(c.clk_hz, 115200);
        EXPECT_EQ(d.ibrd, c.ibrd) << c.clk_hz;
        EXPECT_EQ(d.fbrd, c.fbrd) << c.clk_hz;
        const double error = std::abs(static_cast<double>(uart_baud_of(c.clk_hz, d)) - 115200.0);
        EXPECT_LT(error / 115200.0, 0.005) << c.clk_hz;
    }
}

TEST(UartDivisor, ClampsToTheRangeOfTheRegisters) {
    // 48 MHz / (16 * 10 MHz) is 0.3, below the smallest whole divisor of 1, so the result is
    // exactly 1 with no fraction.
    const Uart_Divisor too_fast = uart_divisor_for(48'000'000, 10'000'000);
    EXPECT_EQ(too_fast.ibrd, 1u);
    EXPECT_EQ(too_fast.fbrd, 0u);
    // Here the quotient is 300000, beyond the 16-bit integer part. The fraction must be 0 at
    // 65535, because the UART accepts no larger divisor.
    const Uart_Divisor too_slow = uart_divisor_for(48'000'000, 10);
    EXPECT_EQ(too_slow.ibrd, 65535u);
    EXPECT_EQ(too_slow.fbrd, 0u);
}

TEST(I2cTiming, FastModeAt130MHz) {
    const I2c_Timing t = i2c_timing_for(130'000'000, 400'000);
    // 325 counts: 195 low (1.5 us), 130 high (1.0 us) of which 7 + 7 are the
    // controller's own.
    EXPECT_EQ(t.lcnt, 194u);
    EXPECT_EQ(t.spklen, 7u);
    EXPECT_EQ(t.hcnt, 116u);
    EXPECT_EQ(t.rate_hz, 400'000u);
    EXPECT_EQ(t.sda_hold, 39u); // 300 ns
}

TEST(I2cTiming, MeetsTheBusMinimumsAndNeverExceedsTheRequest) {
    const uint32_t clocks[] = {12'000'000, 48'000'000, 125'000'000, 130'000'000, 133'000'000};
    const uint32_t rates[] = {100'000, 400'000, 1'000'000, 5'000'000};
    for (uint32_t clk : clocks) {
        for (uint32_t rate : rates) {
            SCOPED_TRACE(testing::Message() << clk << " Hz clock, " << rate << " Hz bus");
            const I2c_Timing t = i2c_timing_for(clk, rate);
            const double ns_per_count = 1e9 / clk;
            // The registers hold less than the real phase lengths: the controller adds 1 count to
            // the low phase, and the spike filter length plus 7 to the high phase. At 130 MHz that
            // makes 194 + 1 = 195 and 116 + 7 + 7 = 130 counts.
            const double low_ns = (t.lcnt + 1) * ns_per_count;
            const double high_ns = (t.hcnt + t.spklen + 7) * ns_per_count;
            // Requests up to 400 kHz, 100 kHz included, are held to the Fast-mode minimums, and
            // faster ones to the shorter Fast-mode Plus times. Those add up to 760 ns, so a 5 MHz
            // request must come out far slower than asked.
            const bool plus = rate > 400'000;
            EXPECT_GE(low_ns, plus ? 500.0 : 1300.0);
            EXPECT_GE(high_ns, plus ? 260.0 : 600.0);
            EXPECT_GE(t.spklen, 1u);
            EXPECT_GT(t.hcnt, t.spklen + 5); // the controller's own limits
            EXPECT_GT(t.lcnt, t.spklen + 7);
            EXPECT_LT(t.sda_hold, t.lcnt - 1);
            EXPECT_LE(t.rate_hz, rate);
            EXPECT_DOUBLE_EQ(t.rate_hz, std::floor(1e9 / (low_ns + high_ns)));
        }
    }
}

TEST(PwmDivider, FixedPointWithFourFractionBits) {
    struct Case {
        float divider;
        uint32_t reg;
    };
    // The register is the divider times 16, cut rather than rounded: 2.99 * 16 = 47.84 gives 47
    // (0x2F). Values below 1, negatives and NaN become 1.0, and values from 256 up become the
    // largest setting, 0xFFF.
    const Case cases[] = {
        {50.0f, 50u << 4}, {150.0f, 150u << 4}, {1.0f, 1u << 4},   {1.5f, 0x18u},
        {2.99f, 0x2Fu},    {255.9375f, 0xFFFu}, {0.5f, 1u << 4},   {0.0f, 1u << 4},
        {-3.0f, 1u << 4},  {256.0f, 0xFFFu},    {1000.0f, 0xFFFu}, {NAN, 1u << 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pwm_div_register_for(c.divider), c.reg) << c.divider;
    }
}

TEST(I2cTiming, WaitDeadlinesAreAFewMillisecondsOfBusTime) {
    struct Case {
        uint32_t rate_hz;
        uint32_t wait_us;
        uint32_t half_period_us;
    };
    // 100 byte times of 9 SCL periods, at least 1 ms; clocking by hand no
    // faster than 100 kHz.
    const Case cases[] = {{400'000, 2250, 5},   {1'000'000, 1000, 5}, {100'000, 9000, 5},
                          {10'000, 90'000, 50}, {1, 1'000'000, 5000}, {0, 1000, 5},
                          {399'361, 2254, 5}};
    for (const Case& c : cases) {
        // 900 periods at 400 kHz take 2250 us. At 1 MHz the 900 us is raised to the 1 ms floor,
        // and at 1 Hz the 900 s is capped at 1 s. A rate of 0 gives the floor instead of a
        // division by zero.
        EXPECT_EQ(i2c_wait_limit_us(c.rate_hz), c.wait_us) << c.rate_hz;
        // Half a period at 10 kHz is 50 us. Faster buses stay at 5 us, and the 1 Hz case is capped
        // at 5 ms.
        EXPECT_EQ(i2c_recovery_half_period_us(c.rate_hz), c.half_period_us) << c.rate_hz;
    }
}

} // namespace
