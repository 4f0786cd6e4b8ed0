// The BME280 driver on the simulated bus against the chip model, and its
// compensation formulas against the datasheet's floating-point formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sensors/BME280.h"
#include "sim/board.h"
#include "support/bme280_model.h"
#include "support/sim_fixture.h"

namespace {

// The datasheet's sample calibration (temperature and pressure) with typical
// humidity parameters.
constexpr BME280_Calib kSampleCalib = {27504, 26435,  -1000, 36477, -10685, 3024, 2855, 140, -7,
                                       15500, -14600, 6000,  75,    362,    0,    313,  50,  30};

// Calibration sets in the ranges that production chips carry.
const BME280_Calib kCalibSets[] = {
    kSampleCalib,
    {28485, 26735, 50, 39180, -10366, 3024, 7971, -114, -7, 9900, -10230, 4285, 75, 357, 0, 335, 0,
     30},
    {27922, 26345, 50, 37459, -10514, 3024, 5434, -73, -7, 9900, -10230, 4285, 75, 368, 0, 305, 50,
     30},
    {28174, 26615, 50, 36760, -10779, 3024, 4873, 102, -7, 9900, -10230, 4285, 75, 364, 0, 319, 0,
     30},
    {27741, 26762, -1000, 38211, -10574, 3024, 8202, -51, -7, 12300, -12000, 5000, 75, 351, 0, 340,
     25, 30},
};

// --- the datasheet's double-precision compensation, written from its
// --- formulas for these tests

double Ref_Fine(const BME280_Calib& c, int32_t adc_T) {
    // The sample reading 519888 shows the scale: (31.7314 - 26.8594) * 26435 is about 128793.18.
    // The bracket below is this one divided by 8, so v2 adds 0.6090 squared times -1000, about
    // -370.89, and the sum is about 128422.29. Dividing by 5120 gives degrees: 25.08.
    const double v1 = (adc_T / 16384.0 - c.dig_T1 / 1024.0) * c.dig_T2;
    const double d = adc_T / 131072.0 - c.dig_T1 / 8192.0;
    const double v2 = d * d * c.dig_T3;
    return v1 + v2;
}

// Returns pascals. `fine` comes from the caller, and the sweep below passes the driver's own
// integer value, so a temperature rounding difference is not counted again as a pressure error.
double Ref_Pressure(const BME280_Calib& c, int32_t adc_P, double fine) {
    double v1 = fine / 2.0 - 64000.0;
    double v2 = v1 * v1 * c.dig_P6 / 32768.0;
    v2 = v2 + v1 * c.dig_P5 * 2.0;
    v2 = v2 / 4.0 + c.dig_P4 * 65536.0;
    v1 = (c.dig_P3 * v1 * v1 / 524288.0 + c.dig_P2 * v1) / 524288.0;
    v1 = (1.0 + v1 / 32768.0) * c.dig_P1;
    // v1 is the divisor further down. It is zero when dig_P1 is 0, and the driver is expected to
    // answer 0 Pa in that case too.
    if (v1 == 0.0) {
        return 0.0;
    }
    // The raw reading runs downwards: 1048576 is 2^20, one more than the largest 20-bit reading,
    // so a larger adc_P means a lower pressure.
    double p = 1048576.0 - adc_P;
    p = (p - v2 / 4096.0) * 6250.0 / v1;
    v1 = c.dig_P9 * p * p / 2147483648.0;
    v2 = p * c.dig_P8 / 32768.0;
    return p + (v1 + v2 + c.dig_P7) / 16.0;
}

// 76800 is 15 degC at 5120 units per degree. At that temperature h starts at zero, so the dig_H5,
// dig_H6 and dig_H3 terms drop out and only the dig_H4 offset, the dig_H2 slope and the dig_H1
// correction remain.
double Ref_Humidity(const BME280_Calib& c, int32_t adc_H, double fine) {
    double h = fine - 76800.0;
    h = (adc_H - (c.dig_H4 * 64.0 + c.dig_H5 / 16384.0 * h)) *
        (c.dig_H2 / 65536.0 *
         (1.0 + c.dig_H6 / 67108864.0 * h * (1.0 + c.dig_H3 / 67108864.0 * h)));
    h = h * (1.0 - c.dig_H1 * h / 524288.0);
    // The limits have to match the driver's own clamps, because the sweep compares humidity over
    // the whole raw range, including readings far outside 0 to 100 %.
    return h < 0.0 ? 0.0 : h > 100.0 ? 100.0 : h;
}

// Fixture for the tests that need the bus: a chip model that answers, with the calibration and raw
// records zeroed before each test. The formula tests further down use plain TEST, since they only
// pass numbers in and out.
class Bme280Test : public SimBoardTest {
  protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        chip.set_present(true); // the board reset dropped the devices
        cal = BME280_Calib{};
        raw = BME280_Raw{};
    }
    // Google Test builds a new fixture for each test, so the write and read records of this model
    // start afresh and can be compared as whole lists.
    model::Bme280 chip;
};

// --- identity and configuration ----------------------------------------------

// config goes in while the chip still sleeps: in normal mode the chip may
// ignore it, and the standby time and filter would never take effect.
// ctrl_hum comes before ctrl_meas, whose write makes it take effect.
TEST_F(Bme280Test, InitPrintsVersionAndWritesTheThreeSettingsInOrder) {
    // 0x2A is 42, so the console line also pins the version to decimal output.
    chip.set_version(0x2A);
    BME280_Init();
    EXPECT_EQ(sim::console(), "BME280 VERSION = 42");
    // 0x27 ends in the bits 11, normal mode, so this write starts the measuring. That is why it
    // has to be the last of the three.
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {
        {0xF2, 0x01}, {0xF5, 0xA0}, {0xF4, 0x27}};
    EXPECT_EQ(chip.writes(), expected);
    EXPECT_EQ(chip.ignored_writes(), 0u);
    EXPECT_EQ(chip.reg(0xF5), 0xA0) << "standby 1000 ms, filter off in force";
    EXPECT_EQ(chip.reg(0xF4), 0x27);

    // Each setting is its own two-byte write transfer.
    std::vector<std::vector<uint8_t>> transfers;
    bool writing = false;
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        if (e.op == sim::I2cOp::Address) {
            // An address sent for writing opens a new entry; one sent for reading, as after a
            // repeated start, closes the current one. Two settings merged into one transfer, or
            // one setting split over two, would therefore change the list.
            writing = !e.read;
            if (writing) {
                transfers.emplace_back();
            }
        } else if (e.op == sim::I2cOp::Write && writing) {
            // `writing` is true only after an entry was added, so back() is never called on an
            // empty list.
            transfers.back().push_back(e.byte);
        }
        EXPECT_EQ(e.addr, 0x76);
    }
    // The first two entries are the register numbers written ahead of the identity and version
    // reads, which is why they hold a single byte.
    const std::vector<std::vector<uint8_t>> expected_transfers = {
        {0xD0}, {0xD1}, {0xF2, 0x01}, {0xF5, 0xA0}, {0xF4, 0x27}};
    EXPECT_EQ(transfers, expected_transfers);
}

// A chip fresh from power-on holds reset values in its data registers until
// its first measurement (at most 9.3 ms) is done: the reading right after
// Init must already see a measurement.
TEST_F(Bme280Test, InitWaitsForTheFirstMeasurement) {
    chip.set_power_on(9300);
    // The arguments are temperature, pressure, humidity, as the checks at the end show, whereas
    // the chip's burst delivers pressure first.
    chip.set_raw(519888, 415148, 30000);
    BME280_Read_RawData(&raw);
    // 0x80000 is a top byte of 0x80 with the lower bits zero, the middle of the 20-bit range. It
    // would pass for a real reading, so the driver cannot recognise it afterwards and has to wait
    // instead.
    EXPECT_EQ(raw.adc_T, 0x80000) << "the model starts with reset values";
    EXPECT_EQ(raw.adc_H, 0x8000);

    // Time here is simulated. The lower bound is the model's 9300 us until its first result; the
    // upper one keeps start-up from growing beyond 10 ms.
    const uint64_t before = sim::now_us();
    BME280_Init();
    EXPECT_GE(sim::now_us() - before, 9300u);
    EXPECT_LE(sim::now_us() - before, 10000u);
    BME280_Read_RawData(&raw);
    EXPECT_EQ(raw.adc_T, 519888);
    EXPECT_EQ(raw.adc_P, 415148);
    EXPECT_EQ(raw.adc_H, 30000);
}

TEST_F(Bme280Test, WrongIdentityPrintsTheErrorLineOnlyAndWritesNothing) {
    // The model's read record is not cleared between identities, so the expected list grows with
    // it: after the third identity it holds 0xD0 three times.
    std::vector<uint8_t> reads;
    // 0x61 differs from the accepted 0x60 in one bit; 0x00 and 0xFF are the bytes with every bit
    // clear or set.
    for (uint8_t id : {0x58, 0x00, 0xFF, 0x61}) {
        sim::clear_console();
        chip.set_chip_id(id);
        BME280_Init();
        EXPECT_EQ(sim::console(), "Error:Not found BME280 \r\n") << "identity " << int{id};
        EXPECT_TRUE(chip.writes().empty()) << "identity " << int{id};
        EXPECT_EQ(sim::now_us(), 0u) << "nothing to wait for";
        reads.push_back(0xD0); // and no version read
        EXPECT_EQ(chip.read_starts(), reads) << "identity " << int{id};
    }
}

TEST_F(Bme280Test, MissingChipPrintsTheErrorLineAndTheReadingStillRuns) {
    chip.set_present(false);
    BME280_Init();
    BME280_Read_Calib_Data(&cal);
    // Values other than zero, so that the zeros expected below can only come from the driver
    // writing the record.
    raw = {1, 2, 3};
    BME280_Read_RawData(&raw);
    EXPECT_EQ(sim::console(), "Error:Not found BME280 \r\n");
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        // The driver may still put bytes on the bus, but none may be acknowledged.
        EXPECT_FALSE(e.op == sim::I2cOp::Write && e.ack) << "nothing reaches a chip";
    }
    // Nothing answers: every field reads as zero.
    EXPECT_EQ(cal.dig_T1, 0);
    EXPECT_EQ(cal.dig_P1, 0);
    EXPECT_EQ(cal.dig_H4, 0);
    EXPECT_EQ(raw.adc_T, 0);
    EXPECT_EQ(raw.adc_P, 0);
    EXPECT_EQ(raw.adc_H, 0);
    // With a zero dig_T1 a zero reading gives fine 0, and the zero dig_P1 takes the 0 Pa branch.
    // Humidity is only required to be finite.
    const int32_t fine = BME280_Get_Temp_Calib(&cal, raw.adc_T);
    EXPECT_EQ(BME280_Compensate_Pressure(raw.adc_P, &cal, fine), 0.0f);
    EXPECT_TRUE(std::isfinite(BME280_Compensate_Humidity(raw.adc_H, &cal, fine)));
}

// --- calibration -----------------------------------------------------------------

TEST_F(Bme280Test, CalibrationIsReadInTwentyTransfersInTheChipsOrder) {
    chip.set_calibration(kCalibSets[1]);
    BME280_Read_Calib_Data(&cal);
    // The first twelve are the 16-bit words dig_T1 to dig_P9. 0xE5 is read twice because its low
    // nibble belongs to dig_H4 and its high nibble to dig_H5. Calibration_From in
    // test_bad_devices.cpp picks the transfers by their position in this order, so a change here
    // must be made there too.
    const std::vector<uint8_t> starts = {0x88, 0x8A, 0x8C, 0x8E, 0x90, 0x92, 0x94,
                                         0x96, 0x98, 0x9A, 0x9C, 0x9E, 0xA1, 0xE1,
                                         0xE3, 0xE4, 0xE5, 0xE6, 0xE5, 0xE7};
    const std::vector<unsigned> lengths = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                           2, 2, 1, 2, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(chip.read_starts(), starts);
    EXPECT_EQ(chip.read_lengths(), lengths);
}

TEST_F(Bme280Test, CalibrationFieldsKeepTheirSigns) {
    // The fields are filled by position. dig_P2 to dig_P9 run from -1 to -8, so a swapped or
    // shifted word shows up as a wrong number. 0xFFFF, 0x8001, 0xFF and 0xC8 would turn negative
    // if an unsigned field were read as signed.
    const BME280_Calib set = {0xFFFF, -32768, 32767, 0x8001, -1,   -2,   -3,    -4,    -5,
                              -6,     -7,     -8,    0xFF,   -300, 0xC8, 0x7FF, 0xFFF, -128};
    chip.set_calibration(set);
    BME280_Read_Calib_Data(&cal);
    EXPECT_EQ(cal.dig_T1, 0xFFFF);
    EXPECT_EQ(cal.dig_T2, -32768);
    EXPECT_EQ(cal.dig_T3, 32767);
    EXPECT_EQ(cal.dig_P1, 0x8001);
    EXPECT_EQ(cal.dig_P2, -1);
    EXPECT_EQ(cal.dig_P5, -4);
    EXPECT_EQ(cal.dig_P9, -8);
    EXPECT_EQ(cal.dig_H1, 0xFF);
    EXPECT_EQ(cal.dig_H2, -300);
    EXPECT_EQ(cal.dig_H3, 0xC8);
    EXPECT_EQ(cal.dig_H4, 0x7FF);
    EXPECT_EQ(cal.dig_H5, 0xFFF);
    EXPECT_EQ(cal.dig_H6, -128);
}

TEST_F(Bme280Test, HumidityNibblesAreNotSignExtended) {
    chip.set_register(0xE4, 0xF3);
    chip.set_register(0xE5, 0xAB);
    chip.set_register(0xE6, 0x81);
    BME280_Read_Calib_Data(&cal);
    // 0xF3 * 16 + 0xB is 3899, and 0x81 * 16 + 0xA is 2074. Sign extension from 12 bits would give
    // -197 and -2022 instead.
    EXPECT_EQ(cal.dig_H4, 0xF3B);
    EXPECT_EQ(cal.dig_H5, 0x81A);
}

// --- raw readings ------------------------------------------------------------------

TEST_F(Bme280Test, BurstReadAssemblesTheThreeReadings) {
    // Three bytes of pressure, three of temperature, two of humidity. A 20-bit value is the first
    // byte << 12, the second << 4 and the third >> 4: 0x65, 0x5A, 0xC0 give 0x655AC, which is
    // 415148.
    const uint8_t burst[8] = {0x65, 0x5A, 0xC0, 0x7E, 0xED, 0x3F, 0x6D, 0x60};
    for (uint8_t i = 0; i < 8; ++i) {
        chip.set_register(static_cast<uint8_t>(0xF7 + i), burst[i]);
    }
    BME280_Read_RawData(&raw);
    EXPECT_EQ(raw.adc_P, 0x655AC); // only the high nibble of 0xC0
    EXPECT_EQ(raw.adc_P & 0xF, 0xC);
    EXPECT_EQ(raw.adc_T, 0x7EED3); // the low nibble 0xF of 0x3F is dropped
    EXPECT_EQ(raw.adc_H, 0x6D * 256 + 0x60);
    EXPECT_EQ(chip.read_starts(), std::vector<uint8_t>(1, 0xF7));
    // A single transfer of eight bytes keeps the three readings from one measurement; separate
    // transfers could straddle an update.
    EXPECT_EQ(chip.read_lengths(), std::vector<unsigned>(1, 8));
}

TEST_F(Bme280Test, BurstReadOfTheLargestReadings) {
    chip.set_raw(0xFFFFF, 0xFFFFF, 0xFFFF, 0xF);
    BME280_Read_RawData(&raw);
    // The top values must stay positive: 1048575 for the 20-bit readings and 65535 for humidity,
    // which a signed 16-bit step would turn into -1.
    EXPECT_EQ(raw.adc_T, 0xFFFFF);
    EXPECT_EQ(raw.adc_P, 0xFFFFF);
    EXPECT_EQ(raw.adc_H, 0xFFFF);
}

// --- temperature -------------------------------------------------------------------

TEST(Bme280Temperature, DatasheetSample) {
    const int32_t fine = BME280_Get_Temp_Calib(&kSampleCalib, 519888);
    // The reference formula gives about 128422.29 for this reading; the driver's integer result
    // has no fraction.
    EXPECT_EQ(fine, 128422);
    EXPECT_FLOAT_EQ(BME280_Compensate_Temperature(fine), 25.08f);
}

TEST(Bme280Temperature, ZeroAtSixteenTimesDigT1WhateverT2AndT3) {
    const int16_t extremes[] = {-32768, -1000, -1, 0, 1, 50, 26435, 32767};
    for (uint16_t t1 : {uint16_t{0}, uint16_t{1}, uint16_t{27504}, uint16_t{65535}}) {
        for (int16_t t2 : extremes) {
            for (int16_t t3 : extremes) {
                BME280_Calib c{};
                c.dig_T1 = t1;
                c.dig_T2 = t2;
                c.dig_T3 = t3;
                // At 16 * dig_T1 both differences in the formula vanish (16 * t1 / 16384 equals t1
                // / 1024), so dig_T2 and dig_T3 multiply zero. The largest case, 16 * 65535 =
                // 1048560, still fits the 20-bit reading.
                const int32_t fine = BME280_Get_Temp_Calib(&c, 16 * t1);
                EXPECT_EQ(fine, 0) << t1 << " " << t2 << " " << t3;
                EXPECT_EQ(BME280_Compensate_Temperature(fine), 0.0f);
            }
        }
    }
}

TEST(Bme280Temperature, BelowZeroComesOutNegative) {
    // 16 counts below the zero point of 440064 give a fine value near -26, just enough for -0.01
    // degrees, so even the first case is strictly negative. 60000 counts give about -18.9 degrees.
    for (int32_t below : {16, 160, 1600, 16000, 60000}) {
        const int32_t adc_T = 16 * kSampleCalib.dig_T1 - below;
        const int32_t fine = BME280_Get_Temp_Calib(&kSampleCalib, adc_T);
        const float t = BME280_Compensate_Temperature(fine);
        EXPECT_LT(fine, 0) << below;
        EXPECT_LT(t, 0.0f) << below;
        EXPECT_NEAR(t, Ref_Fine(kSampleCalib, adc_T) / 5120.0, 0.011) << below;
    }
    // The smallest step below zero: t_fine -1 rounds to -0.00 hundredths,
    // -26 to -0.01 degrees (hundredths are floored by the shift).
    EXPECT_EQ(BME280_Compensate_Temperature(-1), 0.0f);
    // (-26 * 5 + 128) >> 8 is -2 >> 8, which is -1 hundredth. At -25 the sum would be 3 and the
    // result still 0.
    EXPECT_FLOAT_EQ(BME280_Compensate_Temperature(-26), -0.01f);
    EXPECT_FLOAT_EQ(BME280_Compensate_Temperature(-102400), -20.0f); // 5120 per degC
}

// --- pressure ----------------------------------------------------------------------

TEST(Bme280Pressure, DatasheetSample) {
    // The integer formula counts in 1/256 Pa, so 25767233 stands for about 100653.25 Pa.
    EXPECT_FLOAT_EQ(BME280_Compensate_Pressure(415148, &kSampleCalib, 128422),
                    25767233.0f / 256.0f);
}

TEST(Bme280Pressure, ZeroDigP1GivesZeroPascals) {
    BME280_Calib c = kSampleCalib;
    c.dig_P1 = 0;
    for (int32_t adc_P : {0, 1, 415148, 0xFFFFF}) {
        for (int32_t fine : {-200000, 0, 128422, 300000}) {
            EXPECT_EQ(BME280_Compensate_Pressure(adc_P, &c, fine), 0.0f) << adc_P << " " << fine;
        }
    }
}

// A divisor of -1 with a dividend of INT64_MIN has no 64-bit quotient; the
// division wraps like the products do, to INT64_MIN, and the pressure becomes
// (INT64_MIN >> 8) / 256 = -2^47 Pa.
TEST(Bme280Pressure, MinimumDividendOverMinusOneWraps) {
    // Fields left at zero drop their terms. In the 64-bit formula, 12121088 - 128000 = 11993088;
    // times -2865 and 4096 that is -140739367403520. Adding 2^47 leaves -1879048192, and with
    // dig_P1 = 1 the shift by 33 rounds it down to -1, the divisor. dig_P6 and a reading far
    // beyond 20 bits supply the dividend.
    BME280_Calib c{};
    c.dig_P1 = 1;
    c.dig_P2 = -2865;
    c.dig_P6 = 32079;
    EXPECT_EQ(BME280_Compensate_Pressure(2147428610, &c, 12121088), -140737488355328.0f);
}

// --- humidity ----------------------------------------------------------------------

TEST(Bme280Humidity, WorkedNumberAndBothClamps) {
    // Humidity is counted in 1/1024 %, so 56317 is about 55.0 %.
    EXPECT_FLOAT_EQ(BME280_Compensate_Humidity(30000, &kSampleCalib, 128422), 56317.0f / 1024.0f);
    for (const BME280_Calib& c : kCalibSets) {
        for (int32_t fine : {76800, 102400, 128422, 150000}) { // 15 to 29 degC
            // The raw offset is dig_H4 * 64, for the sample set 313 * 64 = 20032 at 15 degC. A
            // reading of 0 lies below it and comes out negative before the clamp.
            EXPECT_EQ(BME280_Compensate_Humidity(0, &c, fine), 0.0f) << fine;
            EXPECT_EQ(BME280_Compensate_Humidity(0xFFFF, &c, fine), 100.0f) << fine;
            EXPECT_EQ(BME280_Compensate_Humidity(0xFFF0, &c, fine), 100.0f) << fine;
        }
    }
}

// --- altitude ------------------------------------------------------------------------

TEST(Bme280Altitude, AgainstThe1013HectopascalLevel) {
    struct Case {
        float hpa;
        float metres;
        float tolerance;
    };
    // The two cases with zero tolerance must match exactly: at 1013 the ratio is 1, and at 0 the
    // power is 0, leaving the full 44330. Standard pressure, 1013.25, lies slightly below zero
    // metres because the reference level is 1013.
    const Case cases[] = {
        {1013.0f, 0.0f, 0.0f},     {1013.25f, -2.08f, 0.005f}, {1000.0f, 108.82f, 0.005f},
        {900.0f, 986.61f, 0.005f}, {0.0f, 44330.0f, 0.0f},     {1100.0f, -700.53f, 0.005f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(BME280_Get_Altitude(c.hpa), c.metres, c.tolerance) << c.hpa;
    }
    EXPECT_LT(BME280_Get_Altitude(1013.5f), 0.0f);
    // Single-precision ratio, double-precision power and product.
    const float ratio = 950.0f / 1013.0f;
    // Compared for equality, so the precision of each step matters: a ratio computed in double
    // could change the last bits of the result.
    EXPECT_EQ(
        BME280_Get_Altitude(950.0f),
        static_cast<float>((1.0 - std::pow(static_cast<double>(ratio), 0.190294957)) * 44330.0));
}

// --- against the datasheet's floating-point formulas ------------------------------------

TEST(Bme280Compensation, CalibrationSetsAgreeWithTheFloatingPointFormulas) {
    double worst_t = 0, worst_p = 0, worst_h = 0;
    unsigned checked = 0;
    for (const BME280_Calib& c : kCalibSets) {
        // The odd steps here and in the inner loops make the low bits of the readings vary from
        // one sample to the next.
        for (int32_t adc_T = 350000; adc_T <= 650000; adc_T += 7919) {
            const int32_t fine = BME280_Get_Temp_Calib(&c, adc_T);
            const double ref_fine = Ref_Fine(c, adc_T);
            const double ref_t = ref_fine / 5120.0;
            // Only -40 to 85 degC is compared, and 300 to 1100 hPa below. Outside these ranges the
            // tolerances are not claimed.
            if (ref_t < -40.0 || ref_t > 85.0) {
                continue;
            }
            const double dt = std::fabs(BME280_Compensate_Temperature(fine) - ref_t);
            worst_t = std::max(worst_t, dt);
            EXPECT_LT(dt, 0.012) << "adc_T " << adc_T;

            for (int32_t adc_P = 200000; adc_P <= 700000; adc_P += 10007) {
                // Takes the driver's `fine`, not ref_fine, so both formulas start from the same
                // temperature.
                const double ref_p = Ref_Pressure(c, adc_P, fine);
                if (ref_p < 30000.0 || ref_p > 110000.0) {
                    continue;
                }
                const double dp = std::fabs(BME280_Compensate_Pressure(adc_P, &c, fine) - ref_p);
                worst_p = std::max(worst_p, dp);
                EXPECT_LT(dp, 1.0) << "adc_T " << adc_T << " adc_P " << adc_P;
                ++checked;
            }
            for (int32_t adc_H = 0; adc_H <= 0xFFFF; adc_H += 997) {
                const double ref_h = Ref_Humidity(c, adc_H, fine);
                const double dh = std::fabs(BME280_Compensate_Humidity(adc_H, &c, fine) - ref_h);
                worst_h = std::max(worst_h, dh);
                EXPECT_LT(dh, 0.05) << "adc_T " << adc_T << " adc_H " << adc_H;
            }
        }
    }
    // Guards against an empty comparison: if the range checks skipped nearly everything, the
    // limits above would hold without having tested anything.
    EXPECT_GT(checked, 1000u);
    std::printf("largest differences: %.4f degC, %.3f Pa, %.4f %%RH over %u pressures\n", worst_t,
                worst_p, worst_h, checked);
}

// --- any input -------------------------------------------------------------------------

// Random calibrations and readings, including the whole 32-bit range that
// the arithmetic takes; under the sanitizers any undefined operation stops
// the test.
TEST(Bme280Compensation, AnyCalibrationAndReadingIsDefined) {
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937_64 rng(20221203);
    // Takes the top n bits of a draw. n must be 1 to 32: 0 would shift by the full 64 bits, which
    // is undefined, and more than 32 would be cut by the cast.
    auto bits = [&rng](unsigned n) { return static_cast<uint32_t>(rng() >> (64 - n)); };
    // 0x100000 is the first value beyond 20 bits. As a fine value, 128000 zeroes the first term of
    // the pressure formula and 76800 that of the humidity formula.
    const int32_t edge_values[] = {0,
                                   1,
                                   -1,
                                   0xFFFFF,
                                   0x100000,
                                   std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max(),
                                   128000,
                                   76800};
    for (unsigned i = 0; i < 300000; ++i) {
        BME280_Calib c;
        c.dig_T1 = static_cast<uint16_t>(bits(16));
        c.dig_T2 = static_cast<int16_t>(bits(16));
        c.dig_T3 = static_cast<int16_t>(bits(16));
        c.dig_P1 = static_cast<uint16_t>(bits(16));
        c.dig_P2 = static_cast<int16_t>(bits(16));
        c.dig_P3 = static_cast<int16_t>(bits(16));
        c.dig_P4 = static_cast<int16_t>(bits(16));
        c.dig_P5 = static_cast<int16_t>(bits(16));
        c.dig_P6 = static_cast<int16_t>(bits(16));
        c.dig_P7 = static_cast<int16_t>(bits(16));
        c.dig_P8 = static_cast<int16_t>(bits(16));
        c.dig_P9 = static_cast<int16_t>(bits(16));
        c.dig_H1 = static_cast<uint8_t>(bits(8));
        c.dig_H2 = static_cast<int16_t>(bits(16));
        c.dig_H3 = static_cast<uint8_t>(bits(8));
        // Any 16-bit value, not only the 12 bits the chip can give.
        c.dig_H4 = static_cast<int16_t>(bits(16));
        c.dig_H5 = static_cast<int16_t>(bits(16));
        c.dig_H6 = static_cast<int8_t>(bits(8));

        auto reading = [&](unsigned n) {
            // The round number picks the kind of input, so all readings of one round are of the
            // same kind.
            switch (i % 3) {
            case 0:
                return static_cast<int32_t>(bits(n)); // what the chip can send
            case 1:
                return static_cast<int32_t>(bits(32)); // anything
            default:
                return edge_values[bits(8) % std::size(edge_values)];
            }
        };
        const int32_t adc_T = reading(20);
        const int32_t adc_P = reading(20);
        const int32_t adc_H = reading(16);
        // Every seventh round takes a fine value unrelated to adc_T, reaching values that the
        // temperature step might not produce. As 7 and 3 share no factor, this meets each kind of
        // reading in turn.
        const int32_t fine = i % 7 == 0 ? reading(32) : BME280_Get_Temp_Calib(&c, adc_T);

        const float t = BME280_Compensate_Temperature(fine);
        const float p = BME280_Compensate_Pressure(adc_P, &c, fine);
        const float h = BME280_Compensate_Humidity(adc_H, &c, fine);
        const float a = BME280_Get_Altitude(p / 100.0f);
        ASSERT_TRUE(std::isfinite(t));
        ASSERT_TRUE(std::isfinite(p));
        // NaN fails this comparison too, so the two bounds also prove that the humidity is a
        // number.
        ASSERT_GE(h, 0.0f);
        ASSERT_LE(h, 100.0f);
        // A wrapped calculation can give a negative pressure, and a negative ratio raised to a
        // fractional power is NaN, so only results from zero upwards must be finite.
        ASSERT_TRUE(std::isfinite(a) || p < 0.0f) << p;
    }
}

TEST(Bme280Altitude, AnyPressureIsDefined) {
    const float pressures[] = {-1.0f,
                               -0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max(),
                               -std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
    for (float p : pressures) {
        const float a = BME280_Get_Altitude(p);
        // -0.0f counts as >= 0 and is checked; NaN fails the comparison and is skipped. For the
        // skipped values the call itself still runs.
        if (p >= 0.0f && std::isfinite(p)) {
            EXPECT_TRUE(std::isfinite(a)) << p;
        }
    }
    EXPECT_TRUE(std::isnan(BME280_Get_Altitude(-1.0f)));
    // The power of an infinite ratio is infinite, and 1 minus that is negative infinity.
    EXPECT_EQ(BME280_Get_Altitude(std::numeric_limits<float>::infinity()),
              -std::numeric_limits<float>::infinity());
}

// Without a record there is nothing to fill and nothing to convert: no bus
// transfer, and zero results.
TEST_F(Bme280Test, MissingRecordsAreIgnored) {
    BME280_Read_Calib_Data(nullptr);
    BME280_Read_RawData(nullptr);
    // The chip is present in this fixture, so an empty log means that the driver returned before
    // using the bus.
    EXPECT_TRUE(sim::i2c_log().empty());
    // With the sample calibration these same arguments give 128422, about 100653.25 Pa and 55.0 %,
    // so the zeros come from the missing record and not from the readings.
    EXPECT_EQ(BME280_Get_Temp_Calib(nullptr, 519888), 0);
    EXPECT_EQ(BME280_Compensate_Pressure(415148, nullptr, 128422), 0.0f);
    EXPECT_EQ(BME280_Compensate_Humidity(30000, nullptr, 128422), 0.0f);
}

} // namespace
