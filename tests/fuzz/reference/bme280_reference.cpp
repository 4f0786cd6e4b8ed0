/*
 * Turns the sensor's register bytes into calibration words and raw readings, and those into
 * temperature, pressure and humidity; altitude follows from a pressure alone.
 * Bme280_Fine_Temperature has to run first, since the pressure and humidity formulas both take its
 * result as `fine`. Values travel as 128-bit Wide integers: W32 and W64 cut results back to the
 * formula's word size, and Floor stands in for the right shifts.
 */
#include "reference/bme280_reference.h"

#include <cmath>

namespace ref {

namespace {

using Wide = __int128;

// Two's complement of the low 32 or 64 bits.
Wide W32(Wide v) {
    // The cast keeps the low bits of a negative v too: -1 becomes 0xFFFFFFFF here and comes back
    // as -1.
    const auto low = static_cast<uint64_t>(v) & 0xFFFFFFFFu;
    return low >= 0x80000000u ? static_cast<Wide>(low) - (static_cast<Wide>(1) << 32)
                              : static_cast<Wide>(low);
}
Wide W64(Wide v) {
    const auto low = static_cast<uint64_t>(v);
    return low >= (uint64_t{1} << 63) ? static_cast<Wide>(low) - (static_cast<Wide>(1) << 64)
                                      : static_cast<Wide>(low);
}
// Floor of v / 2^n.
Wide Floor(Wide v, unsigned n) {
    const Wide d = static_cast<Wide>(1) << n;
    const Wide q = v / d; // toward zero
    // Division truncates, so an inexact negative quotient needs one less: -5 / 4 gives -1 with
    // remainder -1, and the floor is -2.
    return (v % d != 0 && v < 0) ? q - 1 : q;
}
Wide Pow2(unsigned n) {
    return static_cast<Wide>(1) << n;
}

int64_t U16(uint8_t lo, uint8_t hi) {
    return lo | (hi << 8);
}
int64_t S16(uint8_t lo, uint8_t hi) {
    const int64_t v = U16(lo, hi);
    return v >= 0x8000 ? v - 0x10000 : v;
}

} // namespace

Bme280_Calibration Bme280_Calibration_From(const uint8_t (&low)[24], uint8_t a1,
                                           const uint8_t (&high)[7]) {
    Bme280_Calibration c{};
    c.T1 = U16(low[0], low[1]);
    c.T2 = S16(low[2], low[3]);
    c.T3 = S16(low[4], low[5]);
    c.P1 = U16(low[6], low[7]);
    c.P2 = S16(low[8], low[9]);
    c.P3 = S16(low[10], low[11]);
    c.P4 = S16(low[12], low[13]);
    c.P5 = S16(low[14], low[15]);
    c.P6 = S16(low[16], low[17]);
    c.P7 = S16(low[18], low[19]);
    c.P8 = S16(low[20], low[21]);
    c.P9 = S16(low[22], low[23]);
    c.H1 = a1;
    c.H2 = S16(high[0], high[1]);                     // 0xE1, 0xE2
    c.H3 = high[2];                                   // 0xE3
    c.H4 = high[3] * 16 + (high[4] & 0x0F);           // 0xE4, low nibble of 0xE5
    c.H5 = high[5] * 16 + (high[4] >> 4);             // 0xE6, high nibble of 0xE5
    c.H6 = high[6] >= 0x80 ? high[6] - 256 : high[6]; // 0xE7
    return c;
}

Bme280_Reading Bme280_Reading_From(const uint8_t (&data)[8]) {
    Bme280_Reading r{};
    // Pressure and temperature are 20 bits wide, the last four in the top half of the third byte:
    // 0x65, 0x5A, 0xC0 gives 0x655AC.
    r.adc_P = data[0] * 4096 + data[1] * 16 + data[2] / 16;
    r.adc_T = data[3] * 4096 + data[4] * 16 + data[5] / 16;
    r.adc_H = data[6] * 256 + data[7];
    return r;
}

// With T1 = 28000, T2 = 26000, T3 = -1000 and adc_T = 520000, a is 114257, b is -301.7 floored to
// -302, and the result is 113955, which Bme280_Temperature turns into 22.26.
int32_t Bme280_Fine_Temperature(const Bme280_Calibration& c, int64_t adc_T) {
    const Wide a = Floor(W32(W32(Floor(adc_T, 3) - W32(c.T1 * 2)) * c.T2), 11);
    const Wide d = W32(Floor(adc_T, 4) - c.T1);
    const Wide b = Floor(W32(Floor(W32(d * d), 12) * c.T3), 14);
    return static_cast<int32_t>(W32(a + b));
}

float Bme280_Temperature(int32_t fine) {
    // Adding 128, half the divisor, rounds to the nearest hundredth of a degree.
    const Wide centi = Floor(W32(W32(static_cast<Wide>(fine) * 5) + 128), 8);
    return static_cast<float>(static_cast<int32_t>(centi)) / 100.0f;
}

float Bme280_Pressure(const Bme280_Calibration& c, int64_t adc_P, int32_t fine) {
    const Wide a = W64(static_cast<Wide>(fine) - 128000);
    const Wide aa = W64(a * a);
    Wide b = W64(aa * c.P6);
    b = W64(b + W64(W64(a * c.P5) * Pow2(17)));
    b = W64(b + W64(c.P4 * Pow2(35)));
    Wide k = W64(Floor(W64(aa * c.P3), 8) + W64(W64(a * c.P2) * Pow2(12)));
    k = Floor(W64(W64(Pow2(47) + k) * c.P1), 33);
    // k is the divisor below and is 0 whenever P1 is 0, so the division must not be reached then.
    if (k == 0) {
        return 0.0f;
    }
    Wide p = W64(1048576 - static_cast<Wide>(adc_P));
    // The dividend has to be reduced before dividing, because a quotient, unlike a sum or product,
    // depends on the discarded high bits.
    p = W64(W64(W64(W64(p * Pow2(31)) - b) * 3125) / k); // toward zero
    const Wide p13 = Floor(p, 13);
    const Wide d = Floor(W64(W64(c.P9 * p13) * p13), 25);
    const Wide e = Floor(W64(c.P8 * p), 19);
    p = W64(Floor(W64(W64(p + d) + e), 8) + W64(c.P7 * 16));
    return static_cast<float>(static_cast<int64_t>(p)) * 0.00390625f;
}

float Bme280_Humidity(const Bme280_Calibration& c, int64_t adc_H, int32_t fine) {
    Wide x = W32(static_cast<Wide>(fine) - 76800);
    const Wide a = Floor(
        W32(W32(W32(W32(adc_H * Pow2(14)) - W32(c.H4 * Pow2(20))) - W32(c.H5 * x)) + 16384), 15);
    const Wide inner = W32(Floor(W32(x * c.H6), 10) * W32(Floor(W32(x * c.H3), 11) + 32768));
    const Wide b = Floor(W32(W32(W32(Floor(inner, 10) + 2097152) * c.H2) + 8192), 14);
    x = W32(a * b);
    const Wide top = Floor(x, 15);
    x = W32(x - Floor(W32(Floor(W32(top * top), 7) * c.H1), 4));
    if (x < 0) {
        x = 0;
    }
    // The ceiling is 100 * 2^22: Floor by 2^12 leaves 102400, and the factor 1/1024 makes that
    // 100.0.
    if (x > 419430400) {
        x = 419430400;
    }
    return static_cast<float>(static_cast<int32_t>(Floor(x, 12))) * 0.0009765625f;
}

float Bme280_Altitude(float pressure_hpa) {
    const float ratio = pressure_hpa / 1013.0f;
    return static_cast<float>((1.0 - std::pow(static_cast<double>(ratio), 0.190294957)) * 44330.0);
}

} // namespace ref
