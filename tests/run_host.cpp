// The firmware's start-up and a few passes of its mode loop on the simulated
// board, with the clock chip, the sensor and the six panels modelled: the
// console goes to stdout and the panels to a PNG.
//
//     clock_host [PASSES] [PNG]       defaults: 2 passes, host-panels.png
#include <cstdio>
#include <cstdlib>

#include "app/LCD_Clock_test.h"
#include "support/bme280_model.h"
#include "support/ds3231_model.h"
#include "support/st7789_model.h"

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 2;
    const char* png = argc > 2 ? argv[2] : "host-panels.png";

    sim::reset();
    Ds3231Model clock;
    model::Bme280 sensor;
    // A typical factory calibration and a room-temperature reading: the same
    // as the emulated board's sensor, so both print the same first line.
    sensor.set_calibration(BME280_Calib{27504, 26435, -1000, 36477, -10685, 3024, 2855, 140, -7,
                                        15500, -14600, 6000, 75, 362, 0, 324, 50, 30});
    sensor.set_raw(519888, 415148, 27000);
    sensor.set_version(0x10);
    st7789::Panels panels;
    panels.attach();

    uint8_t* image = LCD_Clock_Start();
    if (image == nullptr) {
        std::fprintf(stderr, "board start-up failed\n");
        return 1;
    }
    for (int i = 0; i < passes; ++i) {
        LCD_Clock_Pass(image);
    }
    std::fflush(stdout);
    if (!panels.write_png(png)) {
        std::fprintf(stderr, "cannot write %s\n", png);
        return 1;
    }
    std::printf("\n%d passes; panels written to %s\n", passes, png);
    std::free(image);
    return 0;
}
