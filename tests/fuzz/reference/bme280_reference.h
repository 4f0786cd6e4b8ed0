// The BME280 datasheet's integer compensation formulas in 128-bit integers:
// every step computed exactly, then reduced to the formula's word size as
// two's complement (modulo 2^32 or 2^64), every shift by a power of two
// taken as the floor of the exact quotient. No step relies on how the
// compiler treats signed overflow or shifts of negative numbers.
#pragma once

#include <cstdint>

namespace ref {

// Calibration and raw readings as assembled from the register bytes.
struct Bme280_Calibration {
    int64_t T1, T2, T3, P1, P2, P3, P4, P5, P6, P7, P8, P9, H1, H2, H3, H4, H5, H6;
};
struct Bme280_Reading {
    int64_t adc_T, adc_P, adc_H;
};

// `calib` is the 24 bytes at 0x88..0x9F, the byte at 0xA1 and the 7 bytes
// at 0xE1..0xE7; `data` the 8 bytes at 0xF7..0xFE.
Bme280_Calibration Bme280_Calibration_From(const uint8_t (&low)[24], uint8_t a1,
                                           const uint8_t (&high)[7]);
Bme280_Reading Bme280_Reading_From(const uint8_t (&data)[8]);

int32_t Bme280_Fine_Temperature(const Bme280_Calibration& c, int64_t adc_T);
float Bme280_Temperature(int32_t fine);
float Bme280_Pressure(const Bme280_Calibration& c, int64_t adc_P, int32_t fine);
float Bme280_Humidity(const Bme280_Calibration& c, int64_t adc_H, int32_t fine);
float Bme280_Altitude(float pressure_hpa);

} // namespace ref
