// The clock driver against the chip model: the bytes on the bus and the
// decoding of what the chip holds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "config/DEV_Config.h"
#include "sensors/DS3231.h"
#include "support/ds3231_model.h"
#include "support/sim_fixture.h"

namespace {

// The driver's calls run over the simulated bus into a Ds3231Model, and each test checks one or
// both sides: the bytes sent, gathered by Writes_To_Clock from the event log, and the record
// decoded from the registers. Tests that count transfers clear the log after preparing the chip. A
// record is compared field by field through this operator, weekday included. Refuses_Reads stands
// in front of the model to make a read fail half-way, and the last two tests check the model
// itself.
bool operator==(const DS3231_Time& a, const DS3231_Time& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.weekday == b.weekday &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

// Bytes the master wrote to the clock, transfer by transfer.
std::vector<std::vector<uint8_t>> Writes_To_Clock() {
    std::vector<std::vector<uint8_t>> writes;
    bool in_write = false;
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        if (e.addr != DS3231_ADDRESS) {
            continue;
        }
        if (e.op == sim::I2cOp::Address) {
            // The direction is known from the address alone and holds until the next address, so
            // data bytes are filed under the transfer they belong to.
            in_write = !e.read;
            if (in_write) {
                // A write address opens an entry even when no byte follows it, so a transfer
                // refused at its address shows as an empty one.
                writes.emplace_back();
            }
        } else if (e.op == sim::I2cOp::Write && in_write) {
            writes.back().push_back(e.byte);
        }
    }
    return writes;
}

class Ds3231Test : public SimBoardTest {
  protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        chip = std::make_unique<Ds3231Model>();
    }
    void TearDown() override {
        chip.reset();
        SimBoardTest::TearDown();
    }
    // The order is that of the chip: seconds, minutes, hours, weekday, date, month with the
    // century flag, year.
    void Load(const std::array<uint8_t, 7>& regs) {
        for (uint8_t i = 0; i < 7; ++i) {
            chip->set_reg(i, regs[i]);
        }
    }
    std::unique_ptr<Ds3231Model> chip;
};

TEST_F(Ds3231Test, SetAllWritesOneEightByteTransferAndReadsBackTheSameRecord) {
    // After the register number 0x00 come the fields in BCD, from the seconds up. The month byte
    // 0x92 is 0x12 for December plus 0x80 for the years from 2000 on.
    const DS3231_Time t{2022, 12, 3, 6, 18, 2, 14};
    DS3231_Set_All(t);
    const std::vector<std::vector<uint8_t>> expected{
        {0x00, 0x14, 0x02, 0x18, 0x06, 0x03, 0x92, 0x22}};
    EXPECT_EQ(Writes_To_Clock(), expected);

    DS3231_Time back{};
    DS3231_Read_now(&back);
    EXPECT_TRUE(back == t);
}

struct CenturyCase {
    int16_t year;
    uint8_t month_reg;
    uint8_t year_reg;
};

// Two year digits cannot tell 1900 from 2000, so bit 7 of the month register decides: 1999 is
// stored as 0x12 and 0x99, 2000 as 0x92 and 0x00.
TEST_F(Ds3231Test, CenturyFlagFollowsTheYear) {
    const CenturyCase cases[] = {
        {1900, 0x12, 0x00}, {1999, 0x12, 0x99}, {2000, 0x92, 0x00}, {2099, 0x92, 0x99}};
    for (const CenturyCase& c : cases) {
        SCOPED_TRACE(c.year);
        // The read at the end of the previous case also logged a write of its register number,
        // which would otherwise be counted here.
        sim::clear_i2c_log();
        DS3231_Set_All(DS3231_Time{c.year, 12, 31, 5, 23, 59, 58});
        const auto writes = Writes_To_Clock();
        ASSERT_EQ(writes.size(), 1u);
        // The register number takes index 0, so register 5, the month, is at index 6.
        EXPECT_EQ(writes[0].at(6), c.month_reg);
        EXPECT_EQ(writes[0].at(7), c.year_reg);

        DS3231_Time back{};
        DS3231_Read_now(&back);
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.month, 12);
    }
}

TEST_F(Ds3231Test, ReadIsOneCombinedSevenByteReadFromRegisterZero) {
    Load({0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99});
    sim::clear_i2c_log();
    DS3231_Time t{};
    DS3231_Read_now(&t);
    EXPECT_TRUE((t == DS3231_Time{1999, 12, 31, 7, 23, 59, 59}));

    using Op = sim::I2cOp;
    std::vector<Op> ops;
    for (const auto& e : sim::i2c_log()) {
        ops.push_back(e.op);
    }
    const std::vector<Op> expected{
        Op::Start, Op::Address, Op::Write, Op::RepeatedStart, Op::Address, Op::Read, Op::Read,
        Op::Read,  Op::Read,    Op::Read,  Op::Read,          Op::Read,    Op::Stop};
    EXPECT_EQ(ops, expected);
    EXPECT_EQ(sim::i2c_log()[2].byte, 0x00);
}

TEST_F(Ds3231Test, DecodingMasksTheDigitFields) {
    struct Case {
        std::array<uint8_t, 7> regs;
        DS3231_Time expected;
    };
    // The hours keep their low six bits: 0x63 becomes 0x23, which is 23. In the last row each
    // digit pair is tens times 10 plus ones, even past 9: 0x7F gives 7 * 10 + 15 = 85, and the
    // year 0xFF gives 15 * 10 + 15 = 165, added to 1900.
    const Case cases[] = {
        // December 2000: the century flag on the month register.
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0x92, 0x00}, {2000, 12, 1, 0, 0, 0, 0}},
        // Bit 6 of the hours (12-hour select) ignored; bit 5 read as tens.
        {{0x00, 0x00, 0x63, 0x00, 0x01, 0x01, 0x00}, {1900, 1, 1, 0, 23, 0, 0}},
        {{0x00, 0x00, 0x52, 0x00, 0x01, 0x01, 0x00}, {1900, 1, 1, 0, 12, 0, 0}},
        // Bit 7 of seconds and minutes, the upper bits of day and date.
        {{0x80, 0x80, 0x80, 0xF9, 0xC0, 0x61, 0x00}, {1900, 1, 0, 1, 0, 0, 0}},
        // Invalid BCD digits decode by the same arithmetic.
        {{0x7F, 0x7F, 0x3F, 0x07, 0x3F, 0x1F, 0xFF}, {2065, 25, 45, 7, 45, 85, 85}},
    };
    for (const Case& c : cases) {
        Load(c.regs);
        DS3231_Time t{};
        DS3231_Read_now(&t);
        EXPECT_TRUE(t == c.expected) << "hours register " << int(c.regs[2]) << " gave " << t.year
                                     << "-" << int(t.month) << "-" << int(t.day) << " "
                                     << int(t.hour) << ":" << int(t.minute) << ":" << int(t.second);
    }
}

TEST_F(Ds3231Test, AbsentClockReadsAsZeroedRecord) {
    chip->set_present(false);
    // The record starts filled, which shows that a failed read replaces old values and does not
    // leave them. Zeroed registers have no century flag, hence the year 1900.
    DS3231_Time t{2022, 12, 3, 6, 18, 2, 14};
    DS3231_Read_now(&t);
    EXPECT_TRUE((t == DS3231_Time{1900, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Ds3231Test, ClearAlarmFlagWritesStatusBackWithBitZeroClear) {
    const std::pair<uint8_t, uint8_t> cases[] = {
        {0x89, 0x88}, {0x00, 0x00}, {0x01, 0x00}, {0xFF, 0xFE}};
    for (const auto& [before, after] : cases) {
        chip->set_reg(0x0F, before);
        sim::clear_i2c_log();
        DS3231_Clear_Alarm_Flag();
        EXPECT_EQ(chip->reg(0x0F), after);
        // Two write transfers: the register number alone, which a repeated start turns into the
        // status read, then the register number with the new value. The value differs from the old
        // one in bit 0 alone.
        const std::vector<std::vector<uint8_t>> writes{{0x0F}, {0x0F, after}};
        EXPECT_EQ(Writes_To_Clock(), writes) << int(before);
    }
}

// Takes the register number, then refuses its address for the read: the
// status read of the clear fails half-way, as one cut short does.
class Refuses_Reads : public sim::I2cDevice {
  public:
    // It takes the model's place on the bus for as long as it lives and puts the model back when
    // destroyed, so the model must outlive it.
    explicit Refuses_Reads(sim::I2cDevice& model) : model_(model) {
        sim::attach_i2c(DS3231_ADDRESS, this);
    }
    ~Refuses_Reads() override { sim::attach_i2c(DS3231_ADDRESS, &model_); }
    // A copy would put the model back on the bus a second time when it is destroyed.
    Refuses_Reads(const Refuses_Reads&) = delete;
    Refuses_Reads& operator=(const Refuses_Reads&) = delete;
    // The write address is accepted and the read address refused, so the transfer breaks after the
    // register number.
    bool acknowledge(bool read) override { return !read; }
    void start(bool repeated, bool read) override { model_.start(repeated, read); }
    bool write(uint8_t byte) override { return model_.write(byte); }
    uint8_t read() override { return model_.read(); }
    void stop() override { model_.stop(); }

  private:
    sim::I2cDevice& model_;
};

// Whatever the status held, a read that did not come through writes
// nothing back (before, it wrote 0x00 and cleared every flag and the 32 kHz
// output); the alarm flag stays set for the next clear.
TEST_F(Ds3231Test, ClearAlarmFlagWritesNothingAfterAFailedRead) {
    for (const uint8_t status : {0x89, 0x8B, 0x01}) {
        chip->set_reg(0x0F, status);
        {
            // The inner block ends the refusal, so the second clear below reaches the chip again.
            Refuses_Reads cut(*chip);
            sim::clear_i2c_log();
            DS3231_Clear_Alarm_Flag();
            const std::vector<std::vector<uint8_t>> register_number_only{{0x0F}};
            EXPECT_EQ(Writes_To_Clock(), register_number_only) << int(status);
        }
        EXPECT_EQ(chip->reg(0x0F), status);
        DS3231_Clear_Alarm_Flag();
        // The flag left standing is now cleared and the other bits stay: 0x8B becomes 0x8A.
        EXPECT_EQ(chip->reg(0x0F), status & 0xFE) << "the next clear";
    }
}

TEST_F(Ds3231Test, SetAllNeverWritesBeyondTheTimekeepingRegisters) {
    // 0x07 is the first register after the seven time registers, so a burst one byte too long
    // would change it.
    chip->set_reg(0x07, 0xA5);
    chip->set_reg(0x0E, 0x1C);
    DS3231_Set_All(DS3231_Time{2022, 12, 3, 6, 18, 2, 14});
    EXPECT_EQ(chip->reg(0x07), 0xA5);
    EXPECT_EQ(chip->reg(0x0E), 0x1C);
}

// The model's own clock, which the page and seed tests rely on.
TEST_F(Ds3231Test, ModelRunsWithVirtualTimeAcrossMinuteHourDayAndCentury) {
    chip->set_time(2099, 12, 31, 4, 23, 59, 58);
    // One microsecond short of a full second, so the seconds must not have moved yet.
    sim::advance_us(999999);
    EXPECT_EQ(chip->reg(0x00), 0x58);
    sim::advance_us(1);
    EXPECT_EQ(chip->reg(0x00), 0x59);
    sim::advance_us(1000000);
    // The year rolls from 99 to 00 and the century flag flips from set to clear, leaving the month
    // as plain 0x01. The driver would read this as 1900. The weekday just counts on from 4 to 5.
    const std::array<uint8_t, 7> after{0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x00};
    EXPECT_EQ(chip->time_registers(), after);

    // 2024 is a leap year, so the day after the 28th is the 29th, still in February: 0x82 with the
    // century flag.
    chip->set_time(2024, 2, 28, 3, 23, 59, 59);
    sim::advance_us(1000000);
    EXPECT_EQ(chip->reg(0x04), 0x29);
    EXPECT_EQ(chip->reg(0x05), 0x82);
}

TEST_F(Ds3231Test, ModelPointerWrapsAfterTheLastRegister) {
    chip->set_reg(0x12, 0x40);
    chip->set_reg(0x00, 0x33);
    uint8_t two[2] = {};
    // The read starts at the last register, 0x12, so its second byte must come from 0x00.
    DEV_I2C_Read_nByte(DS3231_ADDRESS, 0x12, two, 2);
    EXPECT_EQ(two[0], 0x40);
    EXPECT_EQ(two[1], 0x33);
}

} // namespace
