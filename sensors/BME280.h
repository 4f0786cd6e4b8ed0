// BME280 temperature, humidity and pressure sensor at I2C address 0x76.
#pragma once

#include <cstdint>

// Turns raw sensor counts into physical values: calibration and a raw reading are fetched first,
// then adc_T yields the t_fine that the temperature, pressure and humidity formulas all take.
constexpr uint8_t BME280_ADDRESS = 0x76;

// Factory calibration; datasheet names.
struct BME280_Calib {
    uint16_t dig_T1;
    int16_t dig_T2;
    int16_t dig_T3;
    uint16_t dig_P1;
    int16_t dig_P2;
    int16_t dig_P3;
    int16_t dig_P4;
    int16_t dig_P5;
    int16_t dig_P6;
    int16_t dig_P7;
    int16_t dig_P8;
    int16_t dig_P9;
    uint8_t dig_H1;
    int16_t dig_H2;
    uint8_t dig_H3;
    int16_t dig_H4;
    int16_t dig_H5;
    int8_t dig_H6;
};

struct BME280_Raw {
    int32_t adc_T;
    int32_t adc_P;
    int32_t adc_H;
};

extern BME280_Calib cal;
extern BME280_Raw raw;

void BME280_Init(void);
void BME280_Read_Calib_Data(BME280_Calib* calib);
void BME280_Read_RawData(BME280_Raw* reading);
int32_t BME280_Get_Temp_Calib(const BME280_Calib* calib, int32_t adc_T);
float BME280_Compensate_Temperature(int32_t t_fine);
// Returns 0 for a null calib or a zero divisor, which dig_P1 = 0 produces.
float BME280_Compensate_Pressure(int32_t adc_P, const BME280_Calib* calib, int32_t t_fine);
float BME280_Compensate_Humidity(int32_t adc_H, const BME280_Calib* calib, int32_t t_fine);
// Takes hPa, while BME280_Compensate_Pressure returns pascals, so divide by 100 in between:
// 100653.25 Pa goes in as 1006.5325.
float BME280_Get_Altitude(float pressure_hpa);
