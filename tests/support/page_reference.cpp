/*
 * Builds the expected contents of the six panels from raw device bytes, as a yardstick for what
 * the panels show. Decode() turns the clock bytes into plain numbers, which Time_Page() and
 * Date_Page() split into one digit per panel for Clock_Panel() to draw. Environment_Page() also
 * compensates the sensor bytes with the calibration and draws headed values. Each panel is painted
 * on a new Canvas, so nothing carries over between frames.
 */
#include "support/page_reference.h"

#include <cstdio>

#include "fonts/fonts.h"
#include "reference/bme280_reference.h"
#include "reference/paint_reference.h"

namespace page_reference {

namespace {

constexpr uint16_t W = 135, H = 240;
constexpr uint16_t INK = 0x0518;

// A white frame with a painter set up to draw into it. The painter is given memory's data pointer,
// so memory must not be resized while drawing; 2 bytes for each of 135 x 240 pixels make 64800
// bytes.
struct Canvas {
    Frame memory = Frame(2u * W * H);
    ref::Painter painter;
    Canvas() {
        painter.new_image(memory.data(), W, H, 0, 0xFFFF);
        painter.set_scale(65);
        painter.clear(0xFFFF);
    }
};

Frame Clock_Panel(int digit, const char* label) {
    Canvas c;
    char text[12];
    snprintf(text, sizeof text, "%d", digit);
    c.painter.draw_string_cn(25, 50, text, Font96CN, INK, 0xFFFF);
    if (label != nullptr) {
        c.painter.draw_string_cn(85, 170, label, Font32CN, INK, 0xFFFF);
    }
    return c.memory;
}

struct Clock_Reading {
    int second, minute, hour, day, month, year;
};

// Missing bytes stay 0, so an empty delivery decodes to 00:00:00 on day 0, month 0 of 1900. Masks
// strip the flag bits before the BCD digits are joined: month byte 0x92 gives 1 * 10 + 2 = 12, and
// its top bit selects 2000. Byte 3, the weekday, is skipped.
Clock_Reading Decode(const std::vector<uint8_t>& delivered) {
    uint8_t b[7] = {};
    for (size_t i = 0; i < delivered.size() && i < 7; ++i)
        b[i] = delivered[i];
    return {((b[0] >> 4) & 7) * 10 + (b[0] & 15),
            ((b[1] >> 4) & 7) * 10 + (b[1] & 15),
            ((b[2] >> 4) & 3) * 10 + (b[2] & 15),
            ((b[4] >> 4) & 3) * 10 + (b[4] & 15),
            ((b[5] >> 4) & 1) * 10 + (b[5] & 15),
            ((b[5] & 0x80) ? 2000 : 1900) + (b[6] >> 4) * 10 + (b[6] & 15)};
}

} // namespace

Frames Time_Page(const std::vector<uint8_t>& clock) {
    const Clock_Reading t = Decode(clock);
    // Frames run from the lowest digit up: 12:34:56 gives 6, 5, 4, 3, 2, 1. Only the units panels
    // carry a label.
    return {Clock_Panel(t.second % 10, "\xC3\xEB"), Clock_Panel(t.second / 10, nullptr),
            Clock_Panel(t.minute % 10, "\xB7\xD6"), Clock_Panel(t.minute / 10, nullptr),
            Clock_Panel(t.hour % 10, "\xCA\xB1"),   Clock_Panel(t.hour / 10, nullptr)};
}

Frames Date_Page(const std::vector<uint8_t>& clock) {
    const Clock_Reading t = Decode(clock);
    // The year shows just its last two digits, units first: 2024 gives 4, then 2024 / 10 % 10 = 2.
    return {Clock_Panel(t.day % 10, "\xC8\xD5"),   Clock_Panel(t.day / 10, nullptr),
            Clock_Panel(t.month % 10, "\xD4\xC2"), Clock_Panel(t.month / 10, nullptr),
            Clock_Panel(t.year % 10, "\xC4\xEA"),  Clock_Panel(t.year / 10 % 10, nullptr)};
}

Frames Environment_Page(const std::vector<uint8_t>& clock, const BME280_Calib& k,
                        const std::vector<uint8_t>& sensor) {
    // The initializers are positional, so their order must match the fields of
    // ref::Bme280_Calibration.
    const ref::Bme280_Calibration c{k.dig_T1, k.dig_T2, k.dig_T3, k.dig_P1, k.dig_P2, k.dig_P3,
                                    k.dig_P4, k.dig_P5, k.dig_P6, k.dig_P7, k.dig_P8, k.dig_P9,
                                    k.dig_H1, k.dig_H2, k.dig_H3, k.dig_H4, k.dig_H5, k.dig_H6};
    return Environment_Page(clock, c, sensor);
}

Frames Environment_Page(const std::vector<uint8_t>& clock, const ref::Bme280_Calibration& c,
                        const std::vector<uint8_t>& sensor) {
    uint8_t data[8] = {};
    for (size_t i = 0; i < sensor.size() && i < 8; ++i)
        data[i] = sensor[i];
    const ref::Bme280_Reading r = ref::Bme280_Reading_From(data);
    // The fine temperature comes first because temperature, pressure and humidity all take it;
    // altitude in turn needs the pressure in hPa.
    const int32_t fine = ref::Bme280_Fine_Temperature(c, r.adc_T);
    const float hpa = ref::Bme280_Pressure(c, r.adc_P, fine) / 100.0f;
    const float readings[4] = {ref::Bme280_Temperature(fine),
                               ref::Bme280_Humidity(c, r.adc_H, fine), hpa,
                               ref::Bme280_Altitude(hpa)};
    const Clock_Reading t = Decode(clock);
    constexpr const char* headings[6] = {"TEMP", "HUM", "PRESS", "ALT", "DATE", "TIME"};
    constexpr const char* words[2][3] = {{"year", "month", "day"}, {"hour", "min", "sec"}};
    const int fields[2][3] = {{t.year, t.month, t.day}, {t.hour, t.minute, t.second}};
    Frames frames;
    for (int i = 0; i < 6; ++i) {
        Canvas f;
        f.painter.draw_string_en(25, 50, headings[i], Font24, 0x0000, 0xFFFF);
        if (i < 4) {
            f.painter.draw_num(25, 75, static_cast<double>(readings[i]), Font12, 2, 0x0000, 0xFFFF);
        } else {
            for (int n = 0; n < 3; ++n) {
                // Each label sits 25 pixels above its value: labels at y 75, 125 and 175, values
                // at 100, 150 and 200.
                f.painter.draw_string_en(25, static_cast<uint16_t>(75 + 50 * n), words[i - 4][n],
                                         Font16, 0x0000, 0xFFFF);
                f.painter.draw_num(25, static_cast<uint16_t>(100 + 50 * n), fields[i - 4][n],
                                   Font12, 0, 0x0000, 0xFFFF);
            }
        }
        frames[i] = f.memory;
    }
    return frames;
}

} // namespace page_reference
