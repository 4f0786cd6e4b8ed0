/*
 * Reads the sensor and the clock once, then draws six panels from those values, one after another
 * in the same image. Panels 0 to 3 show the readings, 4 the date and 5 the time. The conversions
 * use the calibration data in cal, which start-up must have loaded before the first call.
 */
#include "app/Environment_page.h"

#include <cstdio>

#include "config/DEV_Config.h"
#include "gui/GUI_Paint.h"
#include "lcd/LCD_1IN14.h"
#include "sensors/BME280.h"
#include "sensors/DS3231.h"

namespace {

constexpr uint16_t TEXT_X = 25;
constexpr uint16_t HEADING_Y = 50;
constexpr uint16_t VALUE_Y = 75;
constexpr uint16_t READING_DECIMALS = 2;
// Word and number rows of the date and time panels.
constexpr uint16_t FIELD_WORD_Y[3] = {75, 125, 175};
constexpr uint16_t FIELD_NUMBER_Y[3] = {100, 150, 200};
constexpr uint32_t PAGE_PAUSE_MS = 1000;

// Indexed by panel number; the first four must stay in the order of the readings array in
// Display_environment.
constexpr const char* HEADINGS[LCD_1IN14_PANEL_COUNT] = {"TEMP", "HUM",  "PRESS",
                                                         "ALT",  "DATE", "TIME"};
constexpr const char* DATE_WORDS[3] = {"year", "month", "day"};
constexpr const char* TIME_WORDS[3] = {"hour", "min", "sec"};

void Draw_Fields(const char* const words[3], const int fields[3]) {
    for (unsigned i = 0; i < 3; ++i) {
        Paint_DrawString_EN(TEXT_X, FIELD_WORD_Y[i], words[i], &Font16, BLACK, WHITE);
        Paint_DrawNum(TEXT_X, FIELD_NUMBER_Y[i], static_cast<double>(fields[i]), &Font12, 0, BLACK,
                      WHITE);
    }
}

} // namespace

void Display_environment(uint8_t* image) {
    BME280_Read_RawData(&raw);
    // The fine temperature comes first because the humidity and pressure conversions both take it
    // as input.
    const int32_t t_fine = BME280_Get_Temp_Calib(&cal, raw.adc_T);
    const float temperature = BME280_Compensate_Temperature(t_fine);
    const float humidity = BME280_Compensate_Humidity(raw.adc_H, &cal, t_fine);
    // The division comes before the altitude call, which takes the divided value: 100650 is shown
    // and passed on as 1006.5.
    const float pressure = BME280_Compensate_Pressure(raw.adc_P, &cal, t_fine) / 100.0f;
    const float altitude = BME280_Get_Altitude(pressure);

    printf("humidity:%.2f , pressure:%.2f ,temperature:%.2f , altitude:%.2f\n",
           static_cast<double>(humidity), static_cast<double>(pressure),
           static_cast<double>(temperature), static_cast<double>(altitude));

    // One read serves both the date and the time panel, so the two cannot disagree when midnight
    // passes while the panels are drawn.
    DS3231_Time now{};
    DS3231_Read_now(&now);
    const int date[3] = {now.year, now.month, now.day};
    const int time[3] = {now.hour, now.minute, now.second};
    const float readings[4] = {temperature, humidity, pressure, altitude};

    for (uint8_t panel = 0; panel < LCD_1IN14_PANEL_COUNT; ++panel) {
        Paint_Clear(WHITE);
        Paint_DrawString_EN(TEXT_X, HEADING_Y, HEADINGS[panel], &Font24, BLACK, WHITE);
        if (panel < 4) {
            Paint_DrawNum(TEXT_X, VALUE_Y, static_cast<double>(readings[panel]), &Font12,
                          READING_DECIMALS, BLACK, WHITE);
        } else if (panel == 4) {
            Draw_Fields(DATE_WORDS, date);
        } else {
            Draw_Fields(TIME_WORDS, time);
        }
        LCD_1IN14.panel_index = panel;
        LCD_1IN14_Display(image);
    }

    // Holds up the mode loop, so a key that changes Run_mode in this pause takes effect on the
    // next pass.
    DEV_Delay_ms(PAGE_PAUSE_MS);
}
