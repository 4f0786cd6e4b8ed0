// The three pages on the simulated board with arbitrary clock-chip
// registers (invalid BCD, the 12-hour bit, the century flag, anything) and
// arbitrary sensor data: each panel's glass, as the panel model decoded it
// from the SPI stream, equals the reference frame (support/page_reference)
// for the bytes the clock actually delivered on the bus, with the sensor's
// calibration decoded by the reference from its registers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/Clock_pages.h"
#include "app/Environment_page.h"
#include "app/LCD_Clock_test.h"
#include "fuzz_common.h"
#include "reference/bme280_reference.h"
#include "sensors/BME280.h"
#include "sim/board.h"
#include "support/bme280_model.h"
#include "support/ds3231_model.h"
#include "support/page_reference.h"
#include "support/st7789_model.h"

namespace {

// Put on every panel before a page is drawn, so that a pixel the page fails to write does not pass
// by showing what an earlier page left there.
constexpr uint16_t NOISE = 0x7BEF;

// The datasheet's sample calibration, as the sensor holds it from start-up.
constexpr uint8_t CALIBRATION_LOW[24] = {0x70, 0x6B, 0x43, 0x67, 0x18, 0xFC, 0x7D, 0x8E,
                                         0x43, 0xD6, 0xD0, 0x0B, 0x27, 0x0B, 0x8C, 0x00,
                                         0xF9, 0xFF, 0x8C, 0x3C, 0xF8, 0xC6, 0x70, 0x17};
// Kept apart from the low block because the registers are not contiguous: that block ends at 0x88
// + 23 = 0x9F, and this byte sits at 0xA1.
constexpr uint8_t CALIBRATION_A1 = 75;
constexpr uint8_t CALIBRATION_HIGH[7] = {0x6A, 0x01, 0x00, 0x13, 0x22, 0x03, 0x1E};

// These four are set up once in LLVMFuzzerInitialize, shared by all inputs and never freed.
Ds3231Model* clock_chip;
model::Bme280* sensor;
st7789::Panels* panels;
uint8_t* image;

// The bytes read from the clock chip in the page's one 7-byte read.
std::vector<uint8_t> Delivered_By_Clock() {
    // An address event decides whether the read bytes after it count: it must be the clock's, for
    // reading, and acknowledged. Addressing the clock for writing turns the flag off again. The
    // log must have been cleared just before the page, or older reads would be counted too.
    std::vector<uint8_t> bytes;
    int reads = 0;
    bool from_clock = false;
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        if (e.op == sim::I2cOp::Address) {
            from_clock = e.addr == Ds3231Model::ADDRESS && e.read && e.ack;
            reads += from_clock;
        } else if (e.op == sim::I2cOp::Read && from_clock) {
            bytes.push_back(e.byte);
        }
    }
    // Also guarantees the seven elements that the message in Expect_Panels indexes.
    FUZZ_CHECK(reads == 1 && bytes.size() == 7, "%d clock reads, %zu bytes", reads, bytes.size());
    return bytes;
}

void Expect_Panels(const page_reference::Frames& frames, const char* page,
                   const std::vector<uint8_t>& bytes) {
    for (int i = 0; i < 6; ++i) {
        // Filled in by shows_frame for the message; FUZZ_CHECK evaluates its condition before it
        // formats the arguments.
        int x = -1, y = -1;
        FUZZ_CHECK((*panels)[i].shows_frame(frames[i].data(), &x, &y),
                   "%s page, clock bytes %02X %02X %02X %02X %02X %02X %02X: panel %d differs "
                   "at (%d, %d)",
                   page, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], i, x,
                   y);
    }
}

// Puts the input into clock registers 0..6 and wipes the traces of the previous page. The logs are
// cleared last, immediately before the page runs, so that they hold its traffic alone.
void Before_Page(const uint8_t (&regs)[7]) {
    for (uint8_t r = 0; r < 7; ++r) {
        clock_chip->set_reg(r, regs[r]);
    }
    for (int i = 0; i < 6; ++i) {
        (*panels)[i].fill_memory(NOISE);
        (*panels)[i].clear_commands();
    }
    sim::clear_spi_log();
    sim::clear_i2c_log();
}

// The expected frame comes from the bytes seen on the bus and not from regs, so the comparison
// holds even where the chip model delivers something other than what was stored.
void Time_Page(const uint8_t (&regs)[7]) {
    Before_Page(regs);
    Display_time_hms(image);
    const std::vector<uint8_t> bytes = Delivered_By_Clock();
    Expect_Panels(page_reference::Time_Page(bytes), "time", bytes);
}

void Date_Page(const uint8_t (&regs)[7]) {
    Before_Page(regs);
    Display_time_ymd(image);
    const std::vector<uint8_t> bytes = Delivered_By_Clock();
    Expect_Panels(page_reference::Date_Page(bytes), "date", bytes);
}

// The measurement registers are loaded before the page reads them. The calibration stays the fixed
// one, so the reference decodes it from the same constants that start-up put into the sensor.
void Environment_Page(const uint8_t (&regs)[7], const uint8_t (&data)[8]) {
    for (unsigned i = 0; i < 8; ++i)
        sensor->set_register(static_cast<uint8_t>(0xF7 + i), data[i]);
    Before_Page(regs);
    Display_environment(image);
    const std::vector<uint8_t> bytes = Delivered_By_Clock();
    const ref::Bme280_Calibration c =
        ref::Bme280_Calibration_From(CALIBRATION_LOW, CALIBRATION_A1, CALIBRATION_HIGH);
    Expect_Panels(page_reference::Environment_Page(bytes, c, {data, data + 8}), "environment",
                  bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    // The order matters: the clock, the sensor with its calibration and the panels are all in
    // place before LCD_Clock_Start runs, and the image it returns is the buffer every page draws
    // into.
    sim::reset();
    clock_chip = new Ds3231Model();
    sensor = new model::Bme280();
    sensor->set_present(true);
    for (unsigned i = 0; i < 24; ++i) {
        sensor->set_register(static_cast<uint8_t>(0x88 + i), CALIBRATION_LOW[i]);
    }
    sensor->set_register(0xA1, CALIBRATION_A1);
    for (unsigned i = 0; i < 7; ++i) {
        sensor->set_register(static_cast<uint8_t>(0xE1 + i), CALIBRATION_HIGH[i]);
    }
    panels = new st7789::Panels();
    panels->attach();
    image = LCD_Clock_Start();
    return image == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    uint8_t regs[7], sensor_data[8];
    for (uint8_t& b : regs)
        b = in.ConsumeIntegral<uint8_t>();
    for (uint8_t& b : sensor_data)
        b = in.ConsumeIntegral<uint8_t>();
    // The counter is not reset between inputs, so its value now is the baseline for the check at
    // the end.
    const size_t unaddressed = panels->unaddressed_bytes();
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        Time_Page(regs);
        break;
    case 1:
        Date_Page(regs);
        break;
    case 2:
        Environment_Page(regs, sensor_data);
        break;
    // Draws all three in a row from the same registers, which exposes state that one page leaves
    // behind for the next.
    default:
        Time_Page(regs);
        Date_Page(regs);
        Environment_Page(regs, sensor_data);
        break;
    }
    FUZZ_CHECK(panels->unaddressed_bytes() == unaddressed, "bytes sent with select code 6 or 7");
    return 0;
}
