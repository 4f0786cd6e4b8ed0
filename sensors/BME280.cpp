#include "sensors/BME280.h"

BME280_Calib cal;
BME280_Raw raw;

// Filled in with the sensor driver.
void BME280_Init(void) {}
void BME280_Read_Calib_Data(BME280_Calib* calib) { (void)calib; }
void BME280_Read_RawData(BME280_Raw* reading) { (void)reading; }
int32_t BME280_Get_Temp_Calib(const BME280_Calib* calib, int32_t adc_T) {
    (void)calib, (void)adc_T;
    return 0;
}
float BME280_Compensate_Temperature(int32_t t_fine) { (void)t_fine; return 0.0f; }
float BME280_Compensate_Pressure(int32_t adc_P, const BME280_Calib* calib, int32_t t_fine) {
    (void)adc_P, (void)calib, (void)t_fine;
    return 0.0f;
}
float BME280_Compensate_Humidity(int32_t adc_H, const BME280_Calib* calib, int32_t t_fine) {
    (void)adc_H, (void)calib, (void)t_fine;
    return 0.0f;
}
float BME280_Get_Altitude(float pressure_hpa) { (void)pressure_hpa; return 0.0f; }
