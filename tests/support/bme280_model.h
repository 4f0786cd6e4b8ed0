// Host model of the BME280 on the simulated I2C bus.
//
// A 256-byte register file behind an auto-incrementing pointer: a write
// transfer sets the pointer with its first byte and then takes register and
// value pairs; a read transfer returns registers from the pointer on. Only the
// control registers (ctrl_hum, ctrl_meas, config) take written values, and
// config only outside normal mode (the chip may ignore it there); every
// register write, taken or not, is logged. Calibration and measurement registers are
// filled from a calibration set and raw readings given by the test.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sensors/BME280.h"
#include "sim/board.h"

namespace model {

class Bme280 : public sim::I2cDevice {
  public:
    static constexpr uint8_t kAddress = 0x76;
    static constexpr uint8_t kChipId = 0x60;

    // Attaches itself to the bus at 0x76 (see set_present).
    Bme280();
    ~Bme280() override;
    Bme280(const Bme280&) = delete;
    Bme280& operator=(const Bme280&) = delete;

    // Present: attached at 0x76 and acknowledging. Absent: not on the bus.
    void set_present(bool present);
    void set_chip_id(uint8_t id) { regs_[0xD0] = id; }
    void set_version(uint8_t version) { regs_[0xD1] = version; }

    // Stores a calibration set in the chip's layout (dig_H4 and dig_H5 as
    // their low 12 bits, packed into 0xE4..0xE6).
    void set_calibration(const BME280_Calib& calib);
    // Raw readings into the burst layout at 0xF7..0xFE. `xlsb_low` fills the
    // low nibbles of press_xlsb and temp_xlsb, which the driver must ignore.
    void set_raw(int32_t adc_T, int32_t adc_P, int32_t adc_H, uint8_t xlsb_low = 0);

    // As after power-on: until the first measurement in normal mode has
    // finished, `measurement_us` after the write of ctrl_meas that selects
    // normal mode, the data registers read their reset values (0x80000,
    // 0x80000, 0x8000). Off by default: the data are there at once.
    void set_power_on(uint64_t measurement_us);

    void set_register(uint8_t reg, uint8_t value) { regs_[reg] = value; }
    uint8_t reg(uint8_t reg) const { return regs_[reg]; }

    // Register and value of every register write, in order.
    const std::vector<std::pair<uint8_t, uint8_t>>& writes() const { return writes_; }
    // Register writes the chip dropped (config in normal mode).
    unsigned ignored_writes() const { return ignored_writes_; }
    // Registers at which read transfers began, in order.
    const std::vector<uint8_t>& read_starts() const { return read_starts_; }
    // Bytes returned by each read transfer, in order.
    const std::vector<unsigned>& read_lengths() const { return read_lengths_; }

    void start(bool repeated, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

  private:
    uint8_t Register(uint8_t reg) const;

    uint8_t regs_[256] = {};
    bool power_on_ = false;
    uint64_t measurement_us_ = 0;
    bool measuring_ = false;
    uint64_t measured_at_us_ = 0;
    uint8_t pointer_ = 0;
    bool expect_pointer_ = true;
    bool reading_ = false;
    bool present_ = false;
    unsigned ignored_writes_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
    std::vector<uint8_t> read_starts_;
    std::vector<unsigned> read_lengths_;
};

} // namespace model
