#include "app/LCD_Clock_test.h"

#include <cstdio>
#include <cstdlib>

#include "app/Clock_pages.h"
#include "app/Clock_seed.h"
#include "app/Console_command.h"
#include "app/Environment_page.h"
#include "app/Key_input.h"
#include "config/DEV_Config.h"
#include "gui/GUI_Paint.h"
#include "lcd/LCD_1IN14.h"
#include "platform/gpio.h"
#include "sensors/BME280.h"
#include "sensors/DS3231.h"

volatile uint8_t Run_mode = MODE_TIME;

namespace {

constexpr uint8_t BACKLIGHT_LEVEL = 20;
constexpr uint32_t KEY_EVENTS = GPIO_IRQ_LEVEL_HIGH | GPIO_IRQ_EDGE_FALL;

void Print_First_Reading() {
    const int32_t t_fine = BME280_Get_Temp_Calib(&cal, raw.adc_T);
    const float temperature = BME280_Compensate_Temperature(t_fine);
    const float pressure = BME280_Compensate_Pressure(raw.adc_P, &cal, t_fine) / 100.0f;
    const float humidity = BME280_Compensate_Humidity(raw.adc_H, &cal, t_fine);
    const float altitude = BME280_Get_Altitude(pressure);
    printf("humidity:%.2f, pressure:%.2f,temperature:%.2f, altitude:%.2f\n",
           static_cast<double>(humidity), static_cast<double>(pressure),
           static_cast<double>(temperature), static_cast<double>(altitude));
}

// Nothing to draw, nothing a key left to do and no typed line to answer:
// only an interrupt (a key, the console) can change that.
bool Nothing_To_Do() {
    const uint8_t mode = Run_mode;
    return mode != MODE_TIME && mode != MODE_DATE && mode != MODE_ENVIRONMENT &&
           !Key_Work_Pending() && !DEV_Console_Line_Waiting();
}

} // namespace

uint8_t* LCD_Clock_Start(void) {
    if (DEV_Module_Init() != 0) {
        return nullptr;
    }

    Clock_Seed_At_Start(CLOCK_KEEPS_TIME);

    LCD_1IN14_Init(VERTICAL);
    LCD_1IN14_Clear(WHITE);

    auto* image = static_cast<uint8_t*>(malloc(FRAME_BYTES));
    if (image == nullptr) {
        puts("Failed to apply for black memory...\r");
        exit(0);
    }
    Paint_NewImage(image, LCD_1IN14.width, LCD_1IN14.height, ROTATE_0, WHITE);
    Paint_SetScale(65);
    Paint_SetRotate(ROTATE_0);
    Paint_Clear(WHITE);

    DEV_SET_PWM(LCD_BL_PIN, BACKLIGHT_LEVEL);

    BME280_Init();
    BME280_Read_Calib_Data(&cal);
    BME280_Read_RawData(&raw);
    Print_First_Reading();

    // Arming the keys is the one place where the application calls the
    // platform itself.
    gpio_set_irq_enabled_with_callback(KEY_RIGHT_PIN, KEY_EVENTS, true, Key_callback);
    gpio_set_irq_enabled_with_callback(KEY_LEFT_PIN, KEY_EVENTS, true, Key_callback);
    gpio_set_irq_enabled_with_callback(KEY_MODE_PIN, KEY_EVENTS, true, Key_callback);
    return image;
}

void LCD_Clock_Pass(uint8_t* image) {
    // Bus work that a key or a console line asked for runs here, between
    // pages.
    Key_Run_Deferred_Actions();
    Console_Serve();
    switch (Run_mode) {
    case MODE_TIME:
        Display_time_hms(image);
        break;
    case MODE_DATE:
        Display_time_ymd(image);
        break;
    case MODE_ENVIRONMENT:
        Display_environment(image);
        break;
    default: // MODE_IDLE and any unknown value: the panels keep their images
        // The core sleeps until a key's interrupt instead of spinning.
        DEV_Sleep_If_Idle(Nothing_To_Do);
        break;
    }
}

int LCD_Clock_test(void) {
    uint8_t* image = LCD_Clock_Start();
    if (image == nullptr) {
        return -1;
    }
    for (;;) {
        LCD_Clock_Pass(image);
    }
}
