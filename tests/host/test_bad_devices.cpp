// Bad devices on the simulated board: a clock chip and a sensor that refuse
// their address, the register byte or a later byte, vanish after start-up
// and come back, change identity or calibration, or return fresh random
// bytes at every read. After every pass of the mode loop the panels show
// what the pages must make of the bytes that were actually delivered, no two
// I2C transactions interleave and nothing is sent with select code 6 or 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Key_input.h"
#include "app/LCD_Clock_test.h"
#include "sensors/BME280.h"
#include "sensors/DS3231.h"
#include "support/bme280_model.h"
#include "support/ds3231_model.h"
#include "support/i2c_adversary.h"
#include "support/page_reference.h"
#include "support/sim_fixture.h"
#include "support/st7789_model.h"

namespace {

constexpr BME280_Calib kCalib = {27504, 26435,  -1000, 36477, -10685, 3024, 2855, 140, -7,
                                 15500, -14600, 6000,  75,    362,    0,    313,  50,  30};
constexpr uint16_t NOISE = 0x7BEF;

// One transaction as it went over the bus: the device, the register number
// written first (-1 when the address was refused), and the bytes delivered
// to the driver (none when the address or the register byte was refused).
struct Transaction {
    uint8_t addr;
    int reg;
    bool read;
    std::vector<uint8_t> bytes;
};

std::vector<Transaction> Transactions(const std::vector<sim::I2cEvent>& log) {
    std::vector<Transaction> out;
    bool open = false, refused = false;
    Transaction cur{};
    for (const sim::I2cEvent& e : log) {
        switch (e.op) {
        case sim::I2cOp::Start:
            open = true;
            refused = false;
            cur = {e.addr, -1, false, {}};
            break;
        case sim::I2cOp::RepeatedStart:
            break;
        case sim::I2cOp::Address:
            refused = refused || !e.ack;
            cur.read = cur.read || e.read;
            break;
        case sim::I2cOp::Write:
            if (cur.reg < 0) {
                cur.reg = e.byte;
            }
            refused = refused || !e.ack;
            break;
        case sim::I2cOp::Read:
            if (!refused)
                cur.bytes.push_back(e.byte);
            break;
        case sim::I2cOp::Stop:
            if (open)
                out.push_back(cur);
            open = false;
            break;
        }
    }
    return out;
}

// The bytes of the last read of `reg` (none if it was refused).
std::vector<uint8_t> Delivered(const std::vector<Transaction>& log, uint8_t addr, uint8_t reg) {
    std::vector<uint8_t> last;
    for (const Transaction& t : log) {
        if (t.addr == addr && t.reg == reg)
            last = t.bytes;
    }
    return last;
}

// The calibration the driver must have made of the start-up transfers: the
// twenty sensor transactions before its last one (the first reading).
BME280_Calib Calibration_From(const std::vector<Transaction>& log) {
    std::vector<std::vector<uint8_t>> got;
    for (const Transaction& t : log) {
        if (t.addr == BME280_ADDRESS) {
            std::vector<uint8_t> b = t.bytes;
            b.resize(2, 0); // bytes not delivered stay 0
            got.push_back(b);
        }
    }
    EXPECT_GE(got.size(), 21u) << "sensor transactions at start-up";
    got.resize(std::max<size_t>(got.size(), 21), {0, 0});
    got.erase(got.begin(), got.end() - 21);
    auto pair = [&](size_t i) { return static_cast<uint16_t>(got[i][0] | got[i][1] << 8); };
    BME280_Calib c{};
    c.dig_T1 = pair(0);
    c.dig_T2 = static_cast<int16_t>(pair(1));
    c.dig_T3 = static_cast<int16_t>(pair(2));
    c.dig_P1 = pair(3);
    c.dig_P2 = static_cast<int16_t>(pair(4));
    c.dig_P3 = static_cast<int16_t>(pair(5));
    c.dig_P4 = static_cast<int16_t>(pair(6));
    c.dig_P5 = static_cast<int16_t>(pair(7));
    c.dig_P6 = static_cast<int16_t>(pair(8));
    c.dig_P7 = static_cast<int16_t>(pair(9));
    c.dig_P8 = static_cast<int16_t>(pair(10));
    c.dig_P9 = static_cast<int16_t>(pair(11));
    c.dig_H1 = got[12][0];
    c.dig_H2 = static_cast<int16_t>(pair(13));
    c.dig_H3 = got[14][0];
    c.dig_H4 = static_cast<int16_t>(got[15][0] * 16 + (got[16][0] & 0x0F));
    c.dig_H5 = static_cast<int16_t>(got[17][0] * 16 + (got[18][0] >> 4));
    c.dig_H6 = static_cast<int8_t>(got[19][0]);
    return c;
}

bool Same(const BME280_Calib& a, const BME280_Calib& b) {
    return a.dig_T1 == b.dig_T1 && a.dig_T2 == b.dig_T2 && a.dig_T3 == b.dig_T3 &&
           a.dig_P1 == b.dig_P1 && a.dig_P2 == b.dig_P2 && a.dig_P3 == b.dig_P3 &&
           a.dig_P4 == b.dig_P4 && a.dig_P5 == b.dig_P5 && a.dig_P6 == b.dig_P6 &&
           a.dig_P7 == b.dig_P7 && a.dig_P8 == b.dig_P8 && a.dig_P9 == b.dig_P9 &&
           a.dig_H1 == b.dig_H1 && a.dig_H2 == b.dig_H2 && a.dig_H3 == b.dig_H3 &&
           a.dig_H4 == b.dig_H4 && a.dig_H5 == b.dig_H5 && a.dig_H6 == b.dig_H6;
}

class BadDevicesTest : public SimBoardTest {
  protected:
    void SetUp() override {
        Key_Run_Deferred_Actions();
        SimBoardTest::SetUp();
        Run_mode = MODE_TIME;
        left_Press_Time = 0;
        right_Press_Time = 0;
        mode_Press_Time = 0;
        clock = std::make_unique<Ds3231Model>();
        sensor = std::make_unique<model::Bme280>();
        sensor->set_present(true);
        sensor->set_calibration(kCalib);
        sensor->set_raw(519888, 415148, 30000);
        panels.attach();
    }
    void TearDown() override {
        clock_adversary.reset();
        sensor_adversary.reset();
        free(image);
        sensor.reset();
        clock.reset();
        Run_mode = MODE_TIME;
        SimBoardTest::TearDown();
    }

    // Start-up, then what it must have made of the sensor's answers: the
    // identity check and the calibration of the bytes delivered.
    void Start() {
        sim::clear_i2c_log();
        image = LCD_Clock_Start();
        ASSERT_NE(image, nullptr);
        const std::vector<Transaction> reads = Transactions(sim::i2c_log());
        const std::vector<uint8_t> id = Delivered(reads, BME280_ADDRESS, 0xD0);
        const bool found = !id.empty() && id[0] == 0x60;
        EXPECT_EQ(sim::console().find("Error:Not found BME280") == std::string::npos, found);
        EXPECT_TRUE(Same(cal, Calibration_From(reads))) << "calibration of the bytes delivered";
        EXPECT_EQ(sim::i2c_interleavings(), 0u);
        EXPECT_EQ(panels.unaddressed_bytes(), 0u);
    }

    // One pass of the mode loop in `mode`, checked against the bytes it got.
    void Checked_Pass(uint8_t mode, const std::string& what) {
        Run_mode = mode;
        for (int i = 0; i < 6; ++i)
            panels[i].fill_memory(NOISE);
        sim::clear_i2c_log();
        LCD_Clock_Pass(image);
        const std::vector<Transaction> reads = Transactions(sim::i2c_log());
        const std::vector<uint8_t> clock_bytes = Delivered(reads, DS3231_ADDRESS, 0x00);
        page_reference::Frames frames;
        if (mode == MODE_TIME) {
            frames = page_reference::Time_Page(clock_bytes);
        } else if (mode == MODE_DATE) {
            frames = page_reference::Date_Page(clock_bytes);
        } else {
            frames = page_reference::Environment_Page(clock_bytes, cal,
                                                      Delivered(reads, BME280_ADDRESS, 0xF7));
        }
        std::string bytes;
        for (uint8_t b : clock_bytes)
            bytes += " " + std::to_string(b);
        for (int i = 0; i < 6; ++i) {
            int x = -1, y = -1;
            EXPECT_TRUE(panels[i].shows_frame(frames[i].data(), &x, &y))
                << what << ", mode " << int(mode) << ", clock bytes" << bytes << ": panel " << i
                << " differs at (" << x << ", " << y << ")";
        }
        EXPECT_EQ(sim::i2c_interleavings(), 0u) << what;
        EXPECT_EQ(panels.unaddressed_bytes(), 0u) << what;
        EXPECT_EQ(Run_mode, mode) << what;
    }

    void Passes(int count, const std::string& what) {
        constexpr uint8_t modes[3] = {MODE_TIME, MODE_DATE, MODE_ENVIRONMENT};
        for (int i = 0; i < count && !HasFailure(); ++i) {
            Checked_Pass(modes[i % 3], what + ", pass " + std::to_string(i));
        }
    }

    std::unique_ptr<Ds3231Model> clock;
    std::unique_ptr<model::Bme280> sensor;
    std::unique_ptr<I2cAdversary> clock_adversary, sensor_adversary;
    st7789::Panels panels;
    uint8_t* image = nullptr;
};

struct Fault_Case {
    const char* name;
    unsigned faults;
    double rate;
};
constexpr Fault_Case FAULT_CASES[] = {
    {"address refused", I2cAdversary::NACK_ADDRESS, 0.5},
    {"register byte refused", I2cAdversary::NACK_REGISTER, 0.5},
    {"later byte refused", I2cAdversary::NACK_LATER_BYTE, 0.7},
    {"random bytes at every read", I2cAdversary::RANDOM_BYTES, 1.0},
    {"any fault",
     I2cAdversary::NACK_ADDRESS | I2cAdversary::NACK_REGISTER | I2cAdversary::NACK_LATER_BYTE |
         I2cAdversary::RANDOM_BYTES,
     0.4},
};

// One device with one kind of fault from power-on, seeded; each
// combination is a test of its own.
struct Fault_Run {
    bool clock; // else the sensor
    Fault_Case fault;
    uint32_t seed;
};

class OneBadDeviceTest : public BadDevicesTest, public ::testing::WithParamInterface<Fault_Run> {};

TEST_P(OneBadDeviceTest, EveryPassShowsWhatWasDelivered) {
    const Fault_Run& run = GetParam();
    const std::string what = std::string(run.clock ? "clock: " : "sensor: ") + run.fault.name +
                             ", seed " + std::to_string(run.seed);
    auto& adversary = run.clock ? clock_adversary : sensor_adversary;
    adversary = run.clock ? std::make_unique<I2cAdversary>(DS3231_ADDRESS, *clock, run.seed,
                                                           run.fault.faults, run.fault.rate)
                          : std::make_unique<I2cAdversary>(BME280_ADDRESS, *sensor, run.seed,
                                                           run.fault.faults, run.fault.rate);
    Start();
    if (run.clock) {
        Passes(6, what);
    } else {
        for (int i = 0; i < 4 && !HasFailure(); ++i) {
            Checked_Pass(MODE_ENVIRONMENT, what + ", pass " + std::to_string(i));
        }
    }
    EXPECT_GT(adversary->faults_struck(), 0u) << what;
}

std::vector<Fault_Run> Fault_Runs() {
    std::vector<Fault_Run> runs;
    for (bool clock : {true, false}) {
        for (const Fault_Case& f : FAULT_CASES) {
            for (uint32_t seed : {1u, 2u}) {
                runs.push_back({clock, f, seed});
            }
        }
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Faults, OneBadDeviceTest, ::testing::ValuesIn(Fault_Runs()),
                         [](const ::testing::TestParamInfo<Fault_Run>& info) {
                             std::string name = std::string(info.param.clock ? "Clock" : "Sensor") +
                                                info.param.fault.name + "Seed" +
                                                std::to_string(info.param.seed);
                             std::string out;
                             for (char c : name) {
                                 if (isalnum(static_cast<unsigned char>(c)))
                                     out += c;
                             }
                             return out;
                         });

TEST_F(BadDevicesTest, BothDevicesFaultAtOnce) {
    constexpr unsigned any = I2cAdversary::NACK_ADDRESS | I2cAdversary::NACK_REGISTER |
                             I2cAdversary::NACK_LATER_BYTE | I2cAdversary::RANDOM_BYTES;
    clock_adversary = std::make_unique<I2cAdversary>(DS3231_ADDRESS, *clock, 7, any, 0.3);
    sensor_adversary = std::make_unique<I2cAdversary>(BME280_ADDRESS, *sensor, 8, any, 0.3);
    Start();
    Passes(18, "both");
}

TEST_F(BadDevicesTest, DevicesThatVanishAfterStartUpAndComeBack) {
    clock_adversary = std::make_unique<I2cAdversary>(DS3231_ADDRESS, *clock, 1, 0, 0.0);
    sensor_adversary = std::make_unique<I2cAdversary>(BME280_ADDRESS, *sensor, 1, 0, 0.0);
    Start();
    const BME280_Calib at_start = cal;
    Passes(3, "present");
    clock_adversary->vanish();
    sensor_adversary->vanish();
    Passes(3, "both gone");
    // Nothing answered: 1900, month 0, day 0, 00:00:00 and a reading of zeros.
    EXPECT_TRUE(
        panels[0].shows_frame(page_reference::Environment_Page({}, at_start, {})[0].data()));
    clock_adversary->come_back();
    Passes(3, "clock back");
    sensor_adversary->come_back();
    clock_adversary->vanish();
    Passes(3, "sensor back, clock gone");
    clock_adversary->come_back();
    Passes(3, "both back");
    EXPECT_TRUE(Same(cal, at_start)) << "the calibration is read once, at start-up";
}

TEST_F(BadDevicesTest, SensorThatChangesIdentityAndCalibrationAfterStartUp) {
    Start();
    ASSERT_TRUE(Same(cal, kCalib));
    BME280_Calib other = kCalib;
    other.dig_T1 = 1;
    other.dig_P1 = 0;
    other.dig_H2 = -1;
    sensor->set_chip_id(0x58);
    sensor->set_calibration(other);
    sensor->set_raw(0xFFFFF, 0, 0xFFFF);
    Passes(6, "identity 0x58, new calibration");
    EXPECT_TRUE(Same(cal, kCalib)) << "the page goes on with the calibration of start-up";
}

// A clock that answers with fresh random bytes at every read while the
// seconds tick: each pass shows exactly the burst it got, whatever the BCD,
// the 12-hour bit or the century flag say.
TEST_F(BadDevicesTest, ClockReturningRandomBytesWhileTimeRuns) {
    clock_adversary =
        std::make_unique<I2cAdversary>(DS3231_ADDRESS, *clock, 99, I2cAdversary::RANDOM_BYTES, 1.0);
    Start();
    for (int i = 0; i < 12 && !HasFailure(); ++i) {
        sim::advance_us(700000);
        Checked_Pass(i % 2 ? MODE_DATE : MODE_TIME, "random bytes, pass " + std::to_string(i));
    }
}

} // namespace

// --- key bursts ------------------------------------------------------------
// Deliveries of the key interrupt as the board raises them, at chosen points
// of a pass: before it, at the page's clock read (inside the I2C
// transaction), or in the middle of the panel frames. Every release is
// followed by the contact's settling time before anything else happens, so
// each hold is one clean press; holds may span passes. After every pass the
// page drawn is the one of the mode in force when it began, and the mode and
// the hold counts are what the key table makes of the presses so far.
constexpr uint32_t LEVEL_HIGH = 0x2;
constexpr uint32_t EDGE_FALL = 0x4;
constexpr uint64_t SETTLE_US = 20000;

enum class Point { BEFORE_PASS, AT_CLOCK_READ, MID_FRAMES };

struct Key_Step {
    Point at;
    uint32_t gpio;
    uint32_t deliveries; // level-high deliveries before the release
    bool release;
    // Instead, these (events, deliveries) in order, then the settling time:
    // one press whose hold passes the first threshold.
    std::vector<std::pair<uint32_t, uint32_t>> words = {};
};

class KeyBurstTest : public BadDevicesTest {
  protected:
    void SetUp() override {
        BadDevicesTest::SetUp();
        sim::add_i2c_listener([this](const sim::I2cEvent& e) {
            if (!read_seen_ && e.op == sim::I2cOp::Read && e.addr == DS3231_ADDRESS) {
                read_seen_ = true;
                Fire(Point::AT_CLOCK_READ);
            }
        });
        sim::add_spi_listener([this](const sim::SpiByte&) {
            if (++spi_bytes_ == 100000) {
                Fire(Point::MID_FRAMES);
            }
        });
        Start();
    }

    void Fire(Point at) {
        while (next_ < steps_.size() && steps_[next_].at == at) {
            Apply(steps_[next_++]);
        }
    }

    void Apply(const Key_Step& s) {
        const unsigned k = s.gpio - KEY_LEFT_PIN;
        if (!s.words.empty()) {
            for (const auto& [events, n] : s.words) {
                for (uint32_t i = 0; i < n; ++i) {
                    sim::raise_gpio_irq(s.gpio, events);
                }
            }
            sim::advance_us(SETTLE_US);
            counts_[k] = 0;
            Act(s.gpio, KEY_HOLD_MIN + 1);
            return;
        }
        for (uint32_t i = 0; i < s.deliveries; ++i) {
            sim::raise_gpio_irq(s.gpio, LEVEL_HIGH);
        }
        counts_[k] += s.deliveries;
        if (!s.release) {
            return;
        }
        sim::raise_gpio_irq(s.gpio, EDGE_FALL);
        sim::advance_us(SETTLE_US);
        const uint32_t held = counts_[k];
        counts_[k] = 0;
        Act(s.gpio, held);
    }

    // The key table, for a clean press.
    void Act(uint32_t gpio, uint32_t held) {
        if (held <= KEY_HOLD_MIN) {
            return;
        }
        if (gpio == KEY_LEFT_PIN) {
            mode_ = MODE_DATE;
        } else if (gpio == KEY_RIGHT_PIN) {
            mode_ = mode_ == MODE_IDLE || mode_ == MODE_TIME ? mode_ + 1 : MODE_TIME;
        } else {
            mode_ = held > KEY_LONG_HOLD_MIN ? MODE_IDLE : MODE_ENVIRONMENT;
        }
    }

    // One pass with `steps` at their points (points the pass never reaches,
    // as in the stopped display, come after it).
    void Burst_Pass(std::vector<Key_Step> steps, const std::string& what) {
        std::stable_sort(steps.begin(), steps.end(), [](const Key_Step& a, const Key_Step& b) {
            return static_cast<int>(a.at) < static_cast<int>(b.at);
        });
        steps_ = steps;
        next_ = 0;
        read_seen_ = false;
        spi_bytes_ = 0;
        Fire(Point::BEFORE_PASS);
        const uint8_t page = Run_mode;
        ASSERT_EQ(page, mode_) << what << ": mode before the pass";
        for (int i = 0; i < 6; ++i)
            panels[i].fill_memory(NOISE);
        sim::clear_i2c_log();
        LCD_Clock_Pass(image);
        Fire(Point::AT_CLOCK_READ);
        Fire(Point::MID_FRAMES);

        const std::vector<Transaction> reads = Transactions(sim::i2c_log());
        const std::vector<uint8_t> clock_bytes = Delivered(reads, DS3231_ADDRESS, 0x00);
        if (page == MODE_IDLE) {
            for (int i = 0; i < 6; ++i) {
                EXPECT_TRUE(panels[i].shows_only(NOISE)) << what << ": the stopped display changed";
            }
        } else {
            const page_reference::Frames frames =
                page == MODE_TIME   ? page_reference::Time_Page(clock_bytes)
                : page == MODE_DATE ? page_reference::Date_Page(clock_bytes)
                                    : page_reference::Environment_Page(
                                          clock_bytes, cal, Delivered(reads, BME280_ADDRESS, 0xF7));
            for (int i = 0; i < 6; ++i) {
                int x = -1, y = -1;
                EXPECT_TRUE(panels[i].shows_frame(frames[i].data(), &x, &y))
                    << what << ", page of mode " << int(page) << ": panel " << i << " differs at ("
                    << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(Run_mode, mode_) << what << ": mode after the pass";
        EXPECT_EQ(left_Press_Time, counts_[0]) << what;
        EXPECT_EQ(right_Press_Time, counts_[1]) << what;
        EXPECT_EQ(mode_Press_Time, counts_[2]) << what;
        EXPECT_EQ(sim::i2c_interleavings(), 0u) << what;
        EXPECT_EQ(panels.unaddressed_bytes(), 0u) << what;
    }

    uint8_t mode_ = MODE_TIME;
    uint32_t counts_[3] = {};
    std::vector<Key_Step> steps_;
    size_t next_ = 0;
    bool read_seen_ = false;
    size_t spi_bytes_ = 0;
};

// Counts at and just above the threshold, each key released at one point
// of a pass (a test per point), from the modes the presses lead to; then the
// mode key's second threshold.
class KeyThresholdTest : public KeyBurstTest, public ::testing::WithParamInterface<Point> {};

TEST_P(KeyThresholdTest, CountsAroundTheThresholds) {
    const Point at = GetParam();
    int n = 0;
    for (uint32_t gpio : {KEY_LEFT_PIN, KEY_RIGHT_PIN, KEY_MODE_PIN, KEY_RIGHT_PIN}) {
        for (uint32_t count : {KEY_HOLD_MIN, KEY_HOLD_MIN + 1}) {
            Burst_Pass({{at, gpio, count, true}}, "press " + std::to_string(n));
            Burst_Pass({}, "after press " + std::to_string(n++));
            if (HasFailure())
                return;
        }
    }
    // Exactly 1000000 brings the environment page, one more stops the
    // display; the right key starts it again.
    Burst_Pass({{at, KEY_MODE_PIN, KEY_LONG_HOLD_MIN, true}}, "mode 1000000");
    EXPECT_EQ(Run_mode, MODE_ENVIRONMENT);
    Burst_Pass({{at, KEY_MODE_PIN, KEY_LONG_HOLD_MIN + 1, true}}, "mode 1000001");
    EXPECT_EQ(Run_mode, MODE_IDLE);
    Burst_Pass({}, "stopped");
    Burst_Pass({{Point::BEFORE_PASS, KEY_RIGHT_PIN, 2000, true}}, "right after the stop");
    EXPECT_EQ(Run_mode, MODE_TIME);
}

INSTANTIATE_TEST_SUITE_P(Points, KeyThresholdTest,
                         ::testing::Values(Point::BEFORE_PASS, Point::AT_CLOCK_READ,
                                           Point::MID_FRAMES),
                         [](const ::testing::TestParamInfo<Point>& info) {
                             return std::string(info.param == Point::BEFORE_PASS     ? "BeforePass"
                                                : info.param == Point::AT_CLOCK_READ ? "AtClockRead"
                                                                                     : "MidFrames");
                         });

// Two keys held at once (deliveries interleaved), released in either order
// at the clock read or mid-frame; a hold that begins in one pass and ends in
// a later one.
TEST_F(KeyBurstTest, TwoKeysAtOnceAndHoldsAcrossPages) {
    const std::vector<Key_Step> together = {
        {Point::AT_CLOCK_READ, KEY_LEFT_PIN, 700, false},
        {Point::AT_CLOCK_READ, KEY_RIGHT_PIN, 700, false},
        {Point::AT_CLOCK_READ, KEY_LEFT_PIN, 700, false},
        {Point::AT_CLOCK_READ, KEY_RIGHT_PIN, 700, false},
        {Point::AT_CLOCK_READ, KEY_RIGHT_PIN, 0, true},
        {Point::AT_CLOCK_READ, KEY_LEFT_PIN, 0, true},
    };
    Burst_Pass(together, "left and right together, right released first");
    EXPECT_EQ(Run_mode, MODE_DATE);
    Burst_Pass({{Point::MID_FRAMES, KEY_MODE_PIN, 800, false},
                {Point::MID_FRAMES, KEY_RIGHT_PIN, 1500, false},
                {Point::MID_FRAMES, KEY_MODE_PIN, 800, true},
                {Point::MID_FRAMES, KEY_RIGHT_PIN, 0, true}},
               "mode and right together mid-frame");
    EXPECT_EQ(Run_mode, MODE_TIME);
    // Held across page changes: 600 deliveries in each of three passes.
    Burst_Pass({{Point::MID_FRAMES, KEY_LEFT_PIN, 600, false}}, "left goes down");
    Burst_Pass({{Point::AT_CLOCK_READ, KEY_LEFT_PIN, 600, false}}, "left still held");
    Burst_Pass({{Point::MID_FRAMES, KEY_LEFT_PIN, 600, true}}, "left released");
    EXPECT_EQ(Run_mode, MODE_DATE);
    Burst_Pass({}, "date page");
}

// Seeded: up to two presses a pass, some held on into later passes.
TEST_F(KeyBurstTest, SeededPressesAtEveryPoint) {
    std::mt19937 rng(2024);
    constexpr uint32_t counts[] = {0, 400, 999, 1000, 1001, 3000, 60000};
    for (int pass = 0; pass < 20 && !HasFailure(); ++pass) {
        std::vector<Key_Step> steps;
        const int presses = static_cast<int>(rng() % 3);
        for (int p = 0; p < presses; ++p) {
            const auto at = static_cast<Point>(rng() % 3);
            const uint32_t gpio = KEY_LEFT_PIN + rng() % 3;
            steps.push_back({at, gpio, counts[rng() % 7], rng() % 4 != 0});
        }
        Burst_Pass(steps, "seeded pass " + std::to_string(pass));
    }
}

// A very long hold of the mode key while the clock chip refuses bytes or
// answers at random: the alarm-flag clear, carried out by the loop, writes
// back exactly the status byte delivered with bit 0 cleared, never inside
// another transfer, and writes nothing when no status byte was delivered.
TEST_F(KeyBurstTest, LongHoldClearsTheAlarmFlagOfWhatTheFaultyClockDelivered) {
    constexpr unsigned any =
        I2cAdversary::NACK_ADDRESS | I2cAdversary::NACK_REGISTER | I2cAdversary::RANDOM_BYTES;
    int whole_writes = 0;
    int reads_failed = 0;
    for (uint32_t seed = 1; seed <= 12 && !HasFailure(); ++seed) {
        clock->set_reg(0x0F, 0x8B);
        clock_adversary = std::make_unique<I2cAdversary>(DS3231_ADDRESS, *clock, seed, any, 0.6);
        Burst_Pass({{Point::AT_CLOCK_READ, KEY_MODE_PIN, KEY_LONG_HOLD_MIN + 1, true}},
                   "long hold, seed " + std::to_string(seed));
        sim::clear_i2c_log();
        Burst_Pass({}, "the stopped display clears the flag");
        const std::vector<Transaction> log = Transactions(sim::i2c_log());
        // The status byte the clear's read delivered (none when it failed).
        std::vector<uint8_t> status;
        for (const Transaction& t : log) {
            if (t.addr == DS3231_ADDRESS && t.reg == 0x0F && t.read) {
                status = t.bytes;
            }
        }
        std::vector<uint8_t> written;
        for (const sim::I2cEvent& e : sim::i2c_log()) {
            if (e.op == sim::I2cOp::Write && e.addr == DS3231_ADDRESS && e.ack) {
                written.push_back(e.byte);
            }
        }
        // The read's register number may be all that was written; the
        // write is register 0x0F then the value (either may be refused).
        if (status.empty()) {
            ++reads_failed;
            EXPECT_LE(written.size(), 1u) << "seed " << seed << ": nothing written back";
        } else if (written.size() == 3) {
            ++whole_writes;
            EXPECT_EQ(written[1], 0x0F);
            EXPECT_EQ(written[2], status[0] & 0xFE) << "seed " << seed;
        }
        EXPECT_EQ(sim::i2c_interleavings(), 0u);
        clock_adversary.reset();
        Burst_Pass({{Point::BEFORE_PASS, KEY_RIGHT_PIN, 2000, true}}, "back to the time page");
    }
    EXPECT_GT(whole_writes, 0);
    EXPECT_GT(reads_failed, 0);
}

// Falls that come twice, bounces inside a hold and deliveries that report
// level high and edge fall together (0x6), at the clock read and mid-frame:
// each press acts once, as the key table says for its hold. The right key
// from the time page shows it: acting twice would come back to it.
TEST_F(KeyBurstTest, DoubleReleasesBouncesAndTheCombinedWordActOnce) {
    struct Burst {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> words;
    };
    const Burst bursts[] = {
        {"two falls", {{LEVEL_HIGH, 2000}, {EDGE_FALL, 1}, {EDGE_FALL, 1}}},
        {"a bounce at the release",
         {{LEVEL_HIGH, 2000}, {EDGE_FALL, 1}, {LEVEL_HIGH, 5}, {EDGE_FALL, 1}}},
        {"a bounce at the press",
         {{LEVEL_HIGH, 3}, {EDGE_FALL, 1}, {LEVEL_HIGH, 2000}, {EDGE_FALL, 1}}},
        {"0x6 words inside the hold",
         {{LEVEL_HIGH, 1500}, {LEVEL_HIGH | EDGE_FALL, 100}, {LEVEL_HIGH, 10}, {EDGE_FALL, 1}}},
    };
    for (const Burst& b : bursts) {
        for (Point at : {Point::AT_CLOCK_READ, Point::MID_FRAMES}) {
            Burst_Pass({{Point::BEFORE_PASS, KEY_LEFT_PIN, 2000, true},
                        {Point::BEFORE_PASS, KEY_RIGHT_PIN, 2000, true}},
                       "to the time page");
            Burst_Pass({{at, KEY_RIGHT_PIN, 0, true, b.words}}, b.name);
            EXPECT_EQ(Run_mode, MODE_DATE) << b.name;
            Burst_Pass({}, std::string(b.name) + ": the date page");
            if (HasFailure())
                return;
        }
    }
    // 0x6 words alone, with no fall, never act.
    for (uint32_t i = 0; i < 5000; ++i) {
        sim::raise_gpio_irq(KEY_MODE_PIN, LEVEL_HIGH | EDGE_FALL);
    }
    sim::advance_us(SETTLE_US);
    EXPECT_EQ(Run_mode, MODE_DATE);
}
