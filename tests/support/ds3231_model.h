// A DS3231 on the simulated I2C bus: registers 0x00..0x12 behind an
// auto-incrementing pointer that wraps from 0x12 to 0x00, and a calendar
// that runs with the board's virtual clock.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board.h"

class Ds3231Model : public sim::I2cDevice {
  public:
    static constexpr uint8_t ADDRESS = 0x68;
    static constexpr uint8_t REGISTER_COUNT = 0x13;

    // Attaches itself at 0x68; the board is expected to be freshly reset.
    Ds3231Model();
    ~Ds3231Model() override;
    Ds3231Model(const Ds3231Model&) = delete;
    Ds3231Model& operator=(const Ds3231Model&) = delete;

    // Absent: the address is not acknowledged and nothing is read.
    void set_present(bool present);

    // Register contents as the chip holds them now (time brought up to date).
    uint8_t reg(uint8_t index);
    void set_reg(uint8_t index, uint8_t value);
    // Sets the seven timekeeping registers from plain values (24-hour
    // scale, century flag for 2000..2099) and restarts the seconds count.
    void set_time(int year, int month, int day, int weekday, int hour, int minute, int second);
    // The timekeeping registers as written, seconds first.
    std::array<uint8_t, 7> time_registers();

    unsigned transactions() const { return transactions_; }

    void start(bool repeated, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

  private:
    void catch_up();
    void tick_one_second();

    std::array<uint8_t, REGISTER_COUNT> regs_{};
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    bool present_ = false;
    uint64_t second_started_us_ = 0; // virtual time at which the current second began
    unsigned transactions_ = 0;
};
