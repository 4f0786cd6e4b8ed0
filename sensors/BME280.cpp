#include "sensors/BME280.h"

#include <cmath>
#include <cstdio>

#include "config/DEV_Config.h"

BME280_Calib cal;
BME280_Raw raw;

namespace {

// Register map.
constexpr uint8_t REG_CHIP_ID = 0xD0;
constexpr uint8_t REG_VERSION = 0xD1;
constexpr uint8_t REG_CTRL_HUM = 0xF2;
constexpr uint8_t REG_CTRL_MEAS = 0xF4;
constexpr uint8_t REG_CONFIG = 0xF5;
constexpr uint8_t REG_CALIB_T1 = 0x88; // dig_T1 .. dig_P9: twelve little-endian pairs
constexpr uint8_t REG_CALIB_H1 = 0xA1;
constexpr uint8_t REG_CALIB_H2 = 0xE1; // little-endian pair
constexpr uint8_t REG_CALIB_H3 = 0xE3;
constexpr uint8_t REG_CALIB_H4 = 0xE4;  // H4 bits 11..4
constexpr uint8_t REG_CALIB_H45 = 0xE5; // H4 bits 3..0 in the low nibble, H5 bits 3..0 in the high
constexpr uint8_t REG_CALIB_H5 = 0xE6;  // H5 bits 11..4
constexpr uint8_t REG_CALIB_H6 = 0xE7;
constexpr uint8_t REG_DATA = 0xF7; // press_msb .. hum_lsb
constexpr uint32_t DATA_BYTES = 8;

constexpr uint8_t CHIP_ID = 0x60;

// Humidity oversampling x1.
constexpr uint8_t CTRL_HUM_VALUE = 0x01;
// Temperature and pressure oversampling x1, normal mode.
constexpr uint8_t CTRL_MEAS_VALUE = 0x27;
// Standby 1000 ms, IIR filter off, 3-wire SPI off.
constexpr uint8_t CONFIG_VALUE = 0xA0;
// Until the first measurement after entering normal mode has finished, the
// data registers hold their reset values (0x80000, 0x80000, 0x8000). With
// all three oversampled x1 a measurement takes at most
// 1.25 + 2.3 + (2.3 + 0.575) + (2.3 + 0.575) = 9.3 ms.
constexpr uint32_t FIRST_MEASUREMENT_MS = 10;

// The compensation formulas are the datasheet's integer formulas, whose
// products may overflow for calibrations and readings outside the chip's
// range. Every add, subtract, multiply and left shift is therefore done on
// the unsigned type of the same width, which wraps modulo 2^N by definition,
// and converted back (modular since C++20). Right shifts of the signed
// values are arithmetic: the floor of the quotient.
constexpr int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t Shl32(int32_t a, unsigned n) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}

constexpr int64_t Add64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t Sub64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
constexpr int64_t Mul64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
constexpr int64_t Shl64(int64_t a, unsigned n) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) << n);
}
// Truncating division, divisor not zero. INT64_MIN / -1 has no int64 result;
// it wraps to INT64_MIN like every other product here.
constexpr int64_t Div64(int64_t a, int64_t b) {
    if (b == -1) {
        return Sub64(0, a);
    }
    return a / b;
}

} // namespace

void BME280_Init(void) {
    if (DEV_I2C_Read_Byte(BME280_ADDRESS, REG_CHIP_ID) != CHIP_ID) {
        puts("Error:Not found BME280 \r");
        return;
    }
    printf("BME280 VERSION = %d", DEV_I2C_Read_Byte(BME280_ADDRESS, REG_VERSION));

    // ctrl_hum takes effect with the following write of ctrl_meas. config
    // goes in while the chip still sleeps: in normal mode the chip may ignore
    // a write to it, and the standby time and filter would never apply.
    DEV_I2C_Write_Byte(BME280_ADDRESS, REG_CTRL_HUM, CTRL_HUM_VALUE);
    DEV_I2C_Write_Byte(BME280_ADDRESS, REG_CONFIG, CONFIG_VALUE);
    DEV_I2C_Write_Byte(BME280_ADDRESS, REG_CTRL_MEAS, CTRL_MEAS_VALUE);

    // The reading that follows start-up gets a measurement, not the reset
    // values.
    DEV_Delay_ms(FIRST_MEASUREMENT_MS);
}

void BME280_Read_Calib_Data(BME280_Calib* calib) {
    if (calib == nullptr) {
        return;
    }
    uint16_t pairs[12];
    for (unsigned i = 0; i < 12; ++i) {
        pairs[i] =
            DEV_I2C_Read_Register(BME280_ADDRESS, static_cast<uint8_t>(REG_CALIB_T1 + 2 * i));
    }
    calib->dig_T1 = pairs[0];
    calib->dig_T2 = static_cast<int16_t>(pairs[1]);
    calib->dig_T3 = static_cast<int16_t>(pairs[2]);
    calib->dig_P1 = pairs[3];
    calib->dig_P2 = static_cast<int16_t>(pairs[4]);
    calib->dig_P3 = static_cast<int16_t>(pairs[5]);
    calib->dig_P4 = static_cast<int16_t>(pairs[6]);
    calib->dig_P5 = static_cast<int16_t>(pairs[7]);
    calib->dig_P6 = static_cast<int16_t>(pairs[8]);
    calib->dig_P7 = static_cast<int16_t>(pairs[9]);
    calib->dig_P8 = static_cast<int16_t>(pairs[10]);
    calib->dig_P9 = static_cast<int16_t>(pairs[11]);

    calib->dig_H1 = DEV_I2C_Read_Byte(BME280_ADDRESS, REG_CALIB_H1);
    calib->dig_H2 = static_cast<int16_t>(DEV_I2C_Read_Register(BME280_ADDRESS, REG_CALIB_H2));
    calib->dig_H3 = DEV_I2C_Read_Byte(BME280_ADDRESS, REG_CALIB_H3);
    const uint8_t e4 = DEV_I2C_Read_Byte(BME280_ADDRESS, REG_CALIB_H4);
    const uint8_t e5_first = DEV_I2C_Read_Byte(BME280_ADDRESS, REG_CALIB_H45);
    const uint8_t e6 = DEV_I2C_Read_Byte(BME280_ADDRESS, REG_CALIB_H5);
    const uint8_t e5_second = DEV_I2C_Read_Byte(BME280_ADDRESS, REG_CALIB_H45);
    calib->dig_H6 = static_cast<int8_t>(DEV_I2C_Read_Byte(BME280_ADDRESS, REG_CALIB_H6));

    // 12-bit values from unsigned bytes: never sign-extended, 0..4095.
    // 0xE4 = 0xF3, 0xE5 = 0xAB, 0xE6 = 0x81: dig_H4 = 0xF3B, dig_H5 = 0x81A.
    calib->dig_H4 = static_cast<int16_t>((e4 << 4) | (e5_first & 0x0F));
    calib->dig_H5 = static_cast<int16_t>((e6 << 4) | (e5_second >> 4));
}

void BME280_Read_RawData(BME280_Raw* reading) {
    if (reading == nullptr) {
        return;
    }
    // Left as zeros when the chip does not answer.
    uint8_t data[DATA_BYTES] = {};
    DEV_I2C_Read_nByte(BME280_ADDRESS, REG_DATA, data, DATA_BYTES);

    // 20-bit values: msb, lsb and the high nibble of xlsb.
    // 0x65 0x5A 0xC0 gives adc_P = 0x655AC.
    reading->adc_P = static_cast<int32_t>((data[0] << 12) | (data[1] << 4) | (data[2] >> 4));
    reading->adc_T = static_cast<int32_t>((data[3] << 12) | (data[4] << 4) | (data[5] >> 4));
    // 16-bit value, msb first: 0x6D 0x60 gives adc_H = 0x6D60.
    reading->adc_H = static_cast<int32_t>((data[6] << 8) | data[7]);
}

// t_fine in 1/5120 degC. Worked number (datasheet's sample calibration
// dig_T1 = 27504, dig_T2 = 26435, dig_T3 = -1000, adc_T = 519888):
//   a = ((64986 - 55008) * 26435) >> 11 = 263768430 >> 11 = 128793
//   d = 32493 - 27504 = 4989; b = ((4989^2 >> 12) * -1000) >> 14 = -6076000 >> 14 = -371
//   t_fine = 128422 (25.08 degC)
int32_t BME280_Get_Temp_Calib(const BME280_Calib* calib, int32_t adc_T) {
    if (calib == nullptr) {
        return 0;
    }
    const int32_t t1 = calib->dig_T1;
    const int32_t a = Mul32(Sub32(adc_T >> 3, t1 << 1), calib->dig_T2) >> 11;
    const int32_t d = Sub32(adc_T >> 4, t1);
    const int32_t b = Mul32(Mul32(d, d) >> 12, calib->dig_T3) >> 14;
    return Add32(a, b);
}

// Hundredths of a degree: t_fine = 128422 gives (642110 + 128) >> 8 = 2508,
// 25.08 degC.
float BME280_Compensate_Temperature(int32_t t_fine) {
    const int32_t centi = Add32(Mul32(t_fine, 5), 128) >> 8;
    return static_cast<float>(centi) / 100.0f;
}

// Pascals, computed in 1/256 Pa. Worked number (datasheet's sample
// calibration dig_P1..dig_P9 = 36477, -10685, 3024, 2855, 140, -7, 15500,
// -14600, 6000, t_fine = 128422, adc_P = 415148):
//   a = 422; b = 422^2 * -7 = -1246588; + (422 * 140) << 17 = 7742487172;
//   + 2855 << 35 = 98104795527812
//   c = ((422^2 * 3024) >> 8) + ((422 * -10685) << 12) = -18467047103;
//   c = ((2^47 + c) * 36477) >> 33 = 597560748
//   p = 1048576 - 415148 = 633428; p = ((p << 31) - b) * 3125 / c = 6600644165
//   d = (6000 * 805742^2) >> 25 = 116089612; e = (-14600 * p) >> 19 = -183810053
//   p = ((p + d + e) >> 8) + (15500 << 4) = 25767233, 100653.25 Pa
float BME280_Compensate_Pressure(int32_t adc_P, const BME280_Calib* calib, int32_t t_fine) {
    if (calib == nullptr) {
        return 0.0f;
    }
    const int64_t a = Sub64(t_fine, 128000);
    const int64_t a2 = Mul64(a, a);

    int64_t b = Mul64(a2, calib->dig_P6);
    b = Add64(b, Shl64(Mul64(a, calib->dig_P5), 17));
    b = Add64(b, Shl64(calib->dig_P4, 35));

    int64_t c = Add64(Mul64(a2, calib->dig_P3) >> 8, Shl64(Mul64(a, calib->dig_P2), 12));
    c = Mul64(Add64(int64_t{1} << 47, c), calib->dig_P1) >> 33;
    if (c == 0) {
        return 0.0f;
    }

    int64_t p = Sub64(1048576, adc_P);
    p = Div64(Mul64(Sub64(Shl64(p, 31), b), 3125), c);
    const int64_t d = Mul64(Mul64(calib->dig_P9, p >> 13), p >> 13) >> 25;
    const int64_t e = Mul64(calib->dig_P8, p) >> 19;
    p = Add64(Add64(Add64(p, d), e) >> 8, Shl64(calib->dig_P7, 4));
    return static_cast<float>(p) * 0.00390625f;
}

// Percent, computed in 1/1024 %RH. Worked number (dig_H1..dig_H6 = 75, 362,
// 0, 313, 50, 30, t_fine = 128422, adc_H = 30000):
//   x = 51622
//   a = ((30000 << 14) - (313 << 20) - 50 * 51622 + 16384) >> 15 = 4905
//   b = ((((1512 * 32768) >> 10) + 2097152) * 362 + 8192) >> 14 = 47405
//   x = 4905 * 47405 = 232521525; x -= ((7096^2 >> 7) * 75) >> 4 = 230678058
//   h = x >> 12 = 56317, 54.997 %RH
float BME280_Compensate_Humidity(int32_t adc_H, const BME280_Calib* calib, int32_t t_fine) {
    if (calib == nullptr) {
        return 0.0f;
    }
    int32_t x = Sub32(t_fine, 76800);

    int32_t a = Sub32(Shl32(adc_H, 14), Shl32(calib->dig_H4, 20));
    a = Add32(Sub32(a, Mul32(calib->dig_H5, x)), 16384) >> 15;

    const int32_t h6 = Mul32(x, calib->dig_H6) >> 10;
    const int32_t h3 = Add32(Mul32(x, calib->dig_H3) >> 11, 32768);
    int32_t b = Add32(Mul32(h6, h3) >> 10, 2097152);
    b = Add32(Mul32(b, calib->dig_H2), 8192) >> 14;

    x = Mul32(a, b);
    const int32_t top = x >> 15;
    x = Sub32(x, Mul32(Mul32(top, top) >> 7, calib->dig_H1) >> 4);

    // 0..100 %RH.
    if (x < 0) {
        x = 0;
    }
    if (x > 419430400) {
        x = 419430400;
    }
    return static_cast<float>(x >> 12) * 0.0009765625f;
}

// Metres above the 1013.0 hPa level: 900.0 hPa gives
// (1 - 0.888450^0.190294957) * 44330 = 986.61 m.
float BME280_Get_Altitude(float pressure_hpa) {
    const float ratio = pressure_hpa / 1013.0f;
    const double power = std::pow(static_cast<double>(ratio), 0.190294957);
    return static_cast<float>((1.0 - power) * 44330.0);
}
