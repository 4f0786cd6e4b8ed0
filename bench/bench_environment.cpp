// The environment page's pieces on the host: the sensor conversions of one
// reading, the text of the busiest panel, and one number.
#include <benchmark/benchmark.h>

#include <vector>

#include "gui/GUI_Paint.h"
#include "sensors/BME280.h"

#include "bench_frame.h"

namespace {

// Shared by both sensor benchmarks. The values are matched to the members of BME280_Calib by
// position, so reordering that struct changes what is measured.
constexpr BME280_Calib kCalib = {27504, 26435,  -1000, 36477, -10685, 3024, 2855, 140, -7,
                                 15500, -14600, 6000,  75,    362,    0,    313,  50,  30};

// Fine temperature, temperature, humidity, pressure and altitude.
void BM_Bme280_Reading(benchmark::State& state) {
    int32_t adc_T = 519888;
    for (auto _ : state) {
        // Makes the compiler treat the input as changed on each pass; otherwise it could compute
        // the conversions once and move them out of the loop.
        benchmark::DoNotOptimize(adc_T);
        const int32_t fine = BME280_Get_Temp_Calib(&kCalib, adc_T);
        const float t = BME280_Compensate_Temperature(fine);
        const float h = BME280_Compensate_Humidity(30000, &kCalib, fine);
        const float p = BME280_Compensate_Pressure(415148, &kCalib, fine) / 100.0f;
        const float a = BME280_Get_Altitude(p);
        // The sum depends on all four results, so none of the conversions can be dropped as
        // unused.
        benchmark::DoNotOptimize(t + h + p + a);
    }
}
BENCHMARK(BM_Bme280_Reading);

void BM_Bme280_Pressure(benchmark::State& state) {
    int32_t adc_P = 415148;
    for (auto _ : state) {
        benchmark::DoNotOptimize(adc_P);
        // The fine temperature is a constant here, which leaves the temperature conversion out of
        // this timing.
        benchmark::DoNotOptimize(BME280_Compensate_Pressure(adc_P, &kCalib, 128422));
    }
}
BENCHMARK(BM_Bme280_Pressure);

// The date panel: a heading, three words and three numbers (no clear).
void BM_Date_Panel_Text(benchmark::State& state) {
    // Constructed outside the loop, so its set-up is not timed.
    Bench_Frame frame;
    for (auto _ : state) {
        // Positions and fonts repeat those in app/Environment_page.cpp; a layout change there has
        // to be copied here for the timing to stay that of the real panel.
        Paint_DrawString_EN(25, 50, "DATE", &Font24, BLACK, WHITE);
        Paint_DrawString_EN(25, 75, "year", &Font16, BLACK, WHITE);
        Paint_DrawNum(25, 100, 2022.0, &Font12, 0, BLACK, WHITE);
        Paint_DrawString_EN(25, 125, "month", &Font16, BLACK, WHITE);
        Paint_DrawNum(25, 150, 12.0, &Font12, 0, BLACK, WHITE);
        Paint_DrawString_EN(25, 175, "day", &Font16, BLACK, WHITE);
        Paint_DrawNum(25, 200, 3.0, &Font12, 0, BLACK, WHITE);
        // Counts as a use of all memory, so the pixel writes of a pass cannot be removed as
        // overwritten by the next.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Date_Panel_Text);

void BM_DrawNum_Reading(benchmark::State& state) {
    Bench_Frame frame;
    double value = 1006.5325;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        // Two decimals and row 75, as the page draws its readings.
        Paint_DrawNum(25, 75, value, &Font12, 2, BLACK, WHITE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawNum_Reading);

void BM_Heading_Font24(benchmark::State& state) {
    Bench_Frame frame;
    for (auto _ : state) {
        // The longest of the page's headings, with five characters.
        Paint_DrawString_EN(25, 50, "PRESS", &Font24, BLACK, WHITE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Heading_Font24);

} // namespace
