/*
 * Answers a driver's I2C transfers from a register array, so driver code can run without the
 * sensor. Packed calibration and raw readings go into the array, and bus reads fetch them through
 * Register, which may substitute reset values while a simulated measurement is pending. Both
 * transfer directions share one pointer: a write transfer sets it, and the next read transfer
 * continues from there.
 */
#include "support/bme280_model.h"

namespace model {

namespace {

bool Writable(uint8_t reg) {
    return reg == 0xF2 || reg == 0xF4 || reg == 0xF5;
}

} // namespace

Bme280::Bme280() {
    regs_[0xD0] = kChipId;
    regs_[0xD1] = 0x00;
    set_present(true);
}

Bme280::~Bme280() {
    set_present(false);
}

void Bme280::set_present(bool present) {
    if (present) {
        // Detaching depends on present_, so the destructor does not detach a model that a test has
        // already made absent.
        sim::attach_i2c(kAddress, this);
    } else if (present_) {
        sim::detach_i2c(kAddress);
    }
    present_ = present;
}

void Bme280::set_calibration(const BME280_Calib& c) {
    // Low byte first: 27504 (0x6B70) as dig_T1 puts 0x70 at 0x88 and 0x6B at 0x89.
    auto pair = [this](uint8_t reg, uint16_t value) {
        regs_[reg] = static_cast<uint8_t>(value & 0xFF);
        regs_[reg + 1] = static_cast<uint8_t>(value >> 8);
    };
    const uint16_t words[12] = {
        c.dig_T1,
        static_cast<uint16_t>(c.dig_T2),
        static_cast<uint16_t>(c.dig_T3),
        c.dig_P1,
        static_cast<uint16_t>(c.dig_P2),
        static_cast<uint16_t>(c.dig_P3),
        static_cast<uint16_t>(c.dig_P4),
        static_cast<uint16_t>(c.dig_P5),
        static_cast<uint16_t>(c.dig_P6),
        static_cast<uint16_t>(c.dig_P7),
        static_cast<uint16_t>(c.dig_P8),
        static_cast<uint16_t>(c.dig_P9),
    };
    for (unsigned i = 0; i < 12; ++i) {
        pair(static_cast<uint8_t>(0x88 + 2 * i), words[i]);
    }
    regs_[0xA1] = c.dig_H1;
    pair(0xE1, static_cast<uint16_t>(c.dig_H2));
    regs_[0xE3] = c.dig_H3;
    // The mask drops the sign extension of negative values. 0xE5 is shared, with H4's low nibble
    // below H5's: 324 (0x144) and 50 (0x032) give 0x14, 0x24, 0x03.
    const unsigned h4 = static_cast<uint16_t>(c.dig_H4) & 0xFFFu;
    const unsigned h5 = static_cast<uint16_t>(c.dig_H5) & 0xFFFu;
    regs_[0xE4] = static_cast<uint8_t>(h4 >> 4);
    regs_[0xE5] = static_cast<uint8_t>((h4 & 0x0F) | ((h5 & 0x0F) << 4));
    regs_[0xE6] = static_cast<uint8_t>(h5 >> 4);
    regs_[0xE7] = static_cast<uint8_t>(c.dig_H6);
}

void Bme280::set_raw(int32_t adc_T, int32_t adc_P, int32_t adc_H, uint8_t xlsb_low) {
    const auto p = static_cast<uint32_t>(adc_P) & 0xFFFFFu;
    const auto t = static_cast<uint32_t>(adc_T) & 0xFFFFFu;
    const auto h = static_cast<uint32_t>(adc_H) & 0xFFFFu;
    // Twenty bits span three registers, top bits first; a temperature of 519888 (0x7EED0) becomes
    // 0x7E, 0xED, 0x00.
    regs_[0xF7] = static_cast<uint8_t>(p >> 12);
    regs_[0xF8] = static_cast<uint8_t>(p >> 4);
    regs_[0xF9] = static_cast<uint8_t>(((p & 0x0F) << 4) | (xlsb_low & 0x0F));
    regs_[0xFA] = static_cast<uint8_t>(t >> 12);
    regs_[0xFB] = static_cast<uint8_t>(t >> 4);
    regs_[0xFC] = static_cast<uint8_t>(((t & 0x0F) << 4) | (xlsb_low & 0x0F));
    regs_[0xFD] = static_cast<uint8_t>(h >> 8);
    regs_[0xFE] = static_cast<uint8_t>(h);
}

void Bme280::set_power_on(uint64_t measurement_us) {
    power_on_ = true;
    measurement_us_ = measurement_us;
    // Makes the next write selecting normal mode start a new wait.
    measuring_ = false;
}

uint8_t Bme280::Register(uint8_t reg) const {
    // Only reads are masked; regs_ keeps the raw values, which appear once simulated time reaches
    // measured_at_us_.
    if (power_on_ && reg >= 0xF7 && reg <= 0xFE &&
        (!measuring_ || sim::now_us() < measured_at_us_)) {
        static constexpr uint8_t reset_values[8] = {0x80, 0, 0, 0x80, 0, 0, 0x80, 0};
        return reset_values[reg - 0xF7];
    }
    return regs_[reg];
}

void Bme280::start(bool repeated, bool read) {
    (void)repeated;
    reading_ = read;
    if (read) {
        read_starts_.push_back(pointer_);
        read_lengths_.push_back(0);
    } else {
        expect_pointer_ = true;
    }
}

bool Bme280::write(uint8_t byte) {
    if (expect_pointer_) {
        pointer_ = byte;
        expect_pointer_ = false;
        return true;
    }
    writes_.emplace_back(pointer_, byte);
    // In normal mode the chip may drop a write to config; this model always
    // does, so only a config written in sleep mode takes effect.
    const bool normal_mode = (regs_[0xF4] & 3) == 3;
    if (pointer_ == 0xF5 && normal_mode) {
        ++ignored_writes_;
    } else if (Writable(pointer_)) {
        regs_[pointer_] = byte;
    }
    // measuring_ stays set after the measurement ends, so repeated normal-mode writes do not
    // postpone the data.
    if (pointer_ == 0xF4 && (byte & 3) == 3 && !measuring_) {
        measuring_ = true;
        measured_at_us_ = sim::now_us() + measurement_us_;
    }
    // Further bytes come as register and value pairs.
    expect_pointer_ = true;
    return true;
}

uint8_t Bme280::read() {
    if (!read_lengths_.empty()) {
        ++read_lengths_.back();
    }
    // The 8-bit pointer wraps from 0xFF to 0, keeping long bursts inside the array.
    return Register(pointer_++);
}

void Bme280::stop() {
    reading_ = false;
}

} // namespace model
