// The BME280 driver on the simulated board: arbitrary chip identity,
// calibration and measurement registers in the sensor model, read through
// the driver's own register reads; the assembled calibration and readings,
// the fine temperature and the four results bit for bit against the
// 128-bit reference of the datasheet's formulas.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>

#include "config/DEV_Config.h"
#include "fuzz_common.h"
#include "reference/bme280_reference.h"
#include "sensors/BME280.h"
#include "sim/board.h"
#include "support/bme280_model.h"

namespace {

// Copies the representation out with memcpy, because reading a float through a uint32_t pointer
// would break the aliasing rules.
uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal: their patterns 0x00000000 and 0x80000000
// differ here. Two NaNs match whatever their payload bits, since a value unequal to itself is a
// NaN.
bool Same(float a, float b) {
    return Bits(a) == Bits(b) || (a != a && b != b);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The driver's console lines are not what is checked here.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    // Done once per process. The board is not reset between inputs, so each input clears the bus
    // log and brings its own chip model.
    sim::reset();
    DEV_Module_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Seven of the eight draws give 0x60; the eighth takes any byte, which may again be 0x60. An
    // exhausted provider returns the lowest value, so an empty input runs with identity 0x00.
    const uint8_t id = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegral<uint8_t>() : 0x60;
    uint8_t low[24], a1, high[7], raw_bytes[8];
    for (uint8_t& b : low)
        b = in.ConsumeIntegral<uint8_t>();
    a1 = in.ConsumeIntegral<uint8_t>();
    for (uint8_t& b : high)
        b = in.ConsumeIntegral<uint8_t>();
    for (uint8_t& b : raw_bytes)
        b = in.ConsumeIntegral<uint8_t>();

    sim::clear_i2c_log();
    model::Bme280 chip;
    chip.set_present(true);
    chip.set_chip_id(id);
    // The blocks cover 0x88..0x9F, the single 0xA1, 0xE1..0xE7 and 0xF7..0xFE. The same arrays go
    // straight to the reference below, so a wrong address in the driver shows up as a wrong value.
    for (unsigned i = 0; i < 24; ++i)
        chip.set_register(static_cast<uint8_t>(0x88 + i), low[i]);
    chip.set_register(0xA1, a1);
    for (unsigned i = 0; i < 7; ++i)
        chip.set_register(static_cast<uint8_t>(0xE1 + i), high[i]);
    for (unsigned i = 0; i < 8; ++i)
        chip.set_register(static_cast<uint8_t>(0xF7 + i), raw_bytes[i]);

    BME280_Init();
    const bool configured = id == 0x60;
    // Identity 0x60 must bring exactly three register writes and another identity none. The reads
    // that follow are compared in both cases.
    FUZZ_CHECK(chip.writes().size() == (configured ? 3u : 0u), "identity 0x%02X: %zu writes", id,
               chip.writes().size());

    BME280_Calib c{};
    BME280_Raw r{};
    BME280_Read_Calib_Data(&c);
    BME280_Read_RawData(&r);
    const ref::Bme280_Calibration rc = ref::Bme280_Calibration_From(low, a1, high);
    const ref::Bme280_Reading rr = ref::Bme280_Reading_From(raw_bytes);
    FUZZ_CHECK(c.dig_T1 == rc.T1 && c.dig_T2 == rc.T2 && c.dig_T3 == rc.T3 && c.dig_P1 == rc.P1 &&
                   c.dig_P2 == rc.P2 && c.dig_P3 == rc.P3 && c.dig_P4 == rc.P4 &&
                   c.dig_P5 == rc.P5 && c.dig_P6 == rc.P6 && c.dig_P7 == rc.P7 &&
                   c.dig_P8 == rc.P8 && c.dig_P9 == rc.P9,
               "temperature or pressure calibration");
    // H4 and H5 are printed because they are the awkward ones to assemble: both take four bits
    // from the shared register 0xE5.
    FUZZ_CHECK(c.dig_H1 == rc.H1 && c.dig_H2 == rc.H2 && c.dig_H3 == rc.H3 && c.dig_H4 == rc.H4 &&
                   c.dig_H5 == rc.H5 && c.dig_H6 == rc.H6,
               "humidity calibration: H4 %d/%lld H5 %d/%lld", c.dig_H4,
               static_cast<long long>(rc.H4), c.dig_H5, static_cast<long long>(rc.H5));
    FUZZ_CHECK(r.adc_T == rr.adc_T && r.adc_P == rr.adc_P && r.adc_H == rr.adc_H,
               "raw reading %d %d %d, reference %lld %lld %lld", r.adc_T, r.adc_P, r.adc_H,
               static_cast<long long>(rr.adc_T), static_cast<long long>(rr.adc_P),
               static_cast<long long>(rr.adc_H));

    // The fine temperature feeds all three compensations, so it is settled first. After this check
    // the driver's value serves both sides, and a later mismatch belongs to the later formula.
    const int32_t fine = BME280_Get_Temp_Calib(&c, r.adc_T);
    const int32_t ref_fine = ref::Bme280_Fine_Temperature(rc, rr.adc_T);
    FUZZ_CHECK(fine == ref_fine, "fine temperature %d, reference %d", fine, ref_fine);
    const float t = BME280_Compensate_Temperature(fine);
    const float rt = ref::Bme280_Temperature(fine);
    FUZZ_CHECK(Same(t, rt), "temperature %.9g, reference %.9g", t, rt);
    const float p = BME280_Compensate_Pressure(r.adc_P, &c, fine);
    const float rp = ref::Bme280_Pressure(rc, rr.adc_P, fine);
    FUZZ_CHECK(Same(p, rp), "pressure %.9g, reference %.9g", p, rp);
    const float h = BME280_Compensate_Humidity(r.adc_H, &c, fine);
    const float rh = ref::Bme280_Humidity(rc, rr.adc_H, fine);
    FUZZ_CHECK(Same(h, rh), "humidity %.9g, reference %.9g", h, rh);
    // A NaN fails here too, as both comparisons are then false; Same alone would let a NaN through
    // if the reference gave one as well.
    FUZZ_CHECK(h >= 0.0f && h <= 100.0f, "humidity %.9g outside 0..100", h);
    // Divided once, for example 101325 to 1013.25, so that both altitude formulas start from the
    // identical float.
    const float hpa = p / 100.0f;
    const float alt = BME280_Get_Altitude(hpa);
    const float ralt = ref::Bme280_Altitude(hpa);
    FUZZ_CHECK(Same(alt, ralt), "altitude %.9g, reference %.9g", alt, ralt);

    // Also the driver's formulas on inputs the registers cannot give: any
    // 32-bit raw values and fine temperatures.
    const auto any_fine = in.ConsumeIntegral<int32_t>();
    const auto any_p = in.ConsumeIntegral<int32_t>();
    const auto any_h = in.ConsumeIntegral<int32_t>();
    FUZZ_CHECK(Same(BME280_Compensate_Temperature(any_fine), ref::Bme280_Temperature(any_fine)),
               "temperature of fine %d", any_fine);
    FUZZ_CHECK(Same(BME280_Compensate_Pressure(any_p, &c, any_fine),
                    ref::Bme280_Pressure(rc, any_p, any_fine)),
               "pressure of %d at fine %d", any_p, any_fine);
    // Only agreement with the reference is asked for here; the 0..100 range is checked for the
    // register reading above.
    FUZZ_CHECK(Same(BME280_Compensate_Humidity(any_h, &c, any_fine),
                    ref::Bme280_Humidity(rc, any_h, any_fine)),
               "humidity of %d at fine %d", any_h, any_fine);
    return 0;
}
