// SCL timing of the DW_apb_i2c controller in fast mode, from the controller's
// clock (clk_sys on the RP2040). Pure arithmetic, tested on the host.
//
// The controller stretches both phases beyond its count registers: SCL low
// lasts LCNT + 1 clocks and SCL high HCNT + SPKLEN + 7 clocks. The period is
// the smallest count that keeps the rate at or below the request; the low
// phase takes 3/5 of it but never less than the bus minimum (tLOW 1.3 us in
// fast mode, 0.5 us in fast mode plus), and the high phase never less than
// its minimum (tHIGH 0.6 us, 0.26 us).
#pragma once

#include <cstdint>

namespace rp2040 {

struct I2c_Timing {
    uint32_t hcnt;     // IC_FS_SCL_HCNT
    uint32_t lcnt;     // IC_FS_SCL_LCNT
    uint32_t spklen;   // IC_FS_SPKLEN
    uint32_t sda_hold; // IC_SDA_HOLD.TX_HOLD
    uint32_t rate_hz;  // the SCL rate these give
};

constexpr uint32_t I2C_HIGH_OVERHEAD = 7; // SCL high = HCNT + SPKLEN + 7
constexpr uint32_t I2C_LOW_OVERHEAD = 1;  // SCL low = LCNT + 1

constexpr uint32_t i2c_counts_for_ns(uint32_t clk_hz, uint32_t ns) {
    return static_cast<uint32_t>((static_cast<uint64_t>(clk_hz) * ns + 999'999'999u) /
                                 1'000'000'000u);
}

constexpr I2c_Timing i2c_timing_for(uint32_t clk_hz, uint32_t baudrate) {
    const bool plus = baudrate > 400'000;
    const uint32_t low_min = i2c_counts_for_ns(clk_hz, plus ? 500 : 1300);
    const uint32_t high_min = i2c_counts_for_ns(clk_hz, plus ? 260 : 600);
    // Spikes up to 50 ns are filtered; at least one clock.
    uint32_t spklen = i2c_counts_for_ns(clk_hz, 50);
    if (spklen < 1) {
        spklen = 1;
    }
    if (spklen > 255) {
        spklen = 255;
    }
    // The controller needs HCNT > SPKLEN + 5 and LCNT > SPKLEN + 7.
    const uint32_t high_overhead = spklen + I2C_HIGH_OVERHEAD;
    const uint32_t hcnt_min = spklen + 6;
    const uint32_t lcnt_min = spklen + 8;
    const uint32_t shortest_high =
        (high_min > hcnt_min + high_overhead) ? high_min : hcnt_min + high_overhead;
    const uint32_t shortest_low =
        (low_min > lcnt_min + I2C_LOW_OVERHEAD) ? low_min : lcnt_min + I2C_LOW_OVERHEAD;

    uint32_t period = baudrate == 0 ? 0xFFFFFFFFu : (clk_hz + baudrate - 1) / baudrate;
    if (period < shortest_low + shortest_high) {
        period = shortest_low + shortest_high;
    }
    uint32_t low = period - (period * 2) / 5;
    if (low < shortest_low) {
        low = shortest_low;
    }
    if (period - low < shortest_high) {
        low = period - shortest_high;
    }
    uint32_t lcnt = low - I2C_LOW_OVERHEAD;
    uint32_t hcnt = (period - low) - high_overhead;
    if (lcnt > 0xFFFF) {
        lcnt = 0xFFFF;
    }
    if (hcnt > 0xFFFF) {
        hcnt = 0xFFFF;
    }
    const uint32_t actual_period = (lcnt + I2C_LOW_OVERHEAD) + (hcnt + high_overhead);
    // Data hold after SCL falls: 300 ns, kept inside the low phase.
    uint32_t sda_hold = i2c_counts_for_ns(clk_hz, 300);
    if (sda_hold > lcnt - 2) {
        sda_hold = lcnt - 2;
    }
    return {hcnt, lcnt, spklen, sda_hold, clk_hz / actual_period};
}

// How long one wait of a transfer may last. A wait covers at most a byte
// and its ACK (9 SCL periods) plus a START or STOP; a device may stretch
// the clock, but a bus that makes no progress for 100 byte times (2.25 ms
// at 400 kHz) is stuck. At least 1 ms, so that a slow bus still gets its
// few milliseconds.
constexpr uint32_t I2C_WAIT_BYTE_TIMES = 100;
constexpr uint32_t I2C_WAIT_MIN_US = 1000;

constexpr uint32_t i2c_wait_limit_us(uint32_t rate_hz) {
    if (rate_hz == 0) {
        return I2C_WAIT_MIN_US;
    }
    const uint64_t us =
        (static_cast<uint64_t>(I2C_WAIT_BYTE_TIMES) * 9u * 1'000'000u + rate_hz - 1) / rate_hz;
    if (us < I2C_WAIT_MIN_US) {
        return I2C_WAIT_MIN_US;
    }
    return us > 1'000'000u ? 1'000'000u : static_cast<uint32_t>(us);
}

// Clocking the bus by hand to free it runs at standard mode (100 kHz) or
// slower, whatever the controller's rate: 5 us a half period.
constexpr uint32_t i2c_recovery_half_period_us(uint32_t rate_hz) {
    if (rate_hz == 0 || rate_hz >= 100'000) {
        return 5;
    }
    const uint32_t half = (500'000u + rate_hz - 1) / rate_hz;
    return half > 5000 ? 5000 : half;
}

} // namespace rp2040
