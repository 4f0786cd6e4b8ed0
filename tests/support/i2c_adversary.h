// A misbehaving device in front of a device model on the simulated I2C bus.
//
// It takes the model's address and passes every transfer on to the model,
// except where one of its faults strikes. Faults are drawn per transfer from
// a seeded generator, so a seed always gives the same run:
//
//   NackAddress    the address is not acknowledged (the model sees nothing)
//   NackRegister   the first byte written (the register number) is refused
//   NackLaterByte  a later byte of a write is refused; the bytes before it
//                  reached the model
//   RandomBytes    every byte read is a fresh random byte (the model's own
//                  register pointer still moves)
//
// `vanish()` makes the device absent from the bus until `come_back()`.
// Destroying the adversary gives the address back to the model.
#pragma once

#include <cstdint>
#include <random>

#include "sim/board.h"

class I2cAdversary : public sim::I2cDevice {
  public:
    enum Fault : unsigned {
        NACK_ADDRESS = 1u << 0,
        NACK_REGISTER = 1u << 1,
        NACK_LATER_BYTE = 1u << 2,
        RANDOM_BYTES = 1u << 3,
    };

    // `faults` is a set of Fault bits; each transfer meets one of them with
    // probability `rate` (0..1).
    I2cAdversary(uint8_t address, sim::I2cDevice& model, uint32_t seed, unsigned faults,
                 double rate);
    ~I2cAdversary() override;
    I2cAdversary(const I2cAdversary&) = delete;
    I2cAdversary& operator=(const I2cAdversary&) = delete;

    void set_faults(unsigned faults, double rate) {
        faults_ = faults;
        rate_ = rate;
    }
    void vanish() { vanished_ = true; }
    void come_back() { vanished_ = false; }

    unsigned faults_struck() const { return struck_; }

    bool acknowledge(bool read) override;
    void start(bool repeated, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

  private:
    uint8_t address_;
    sim::I2cDevice& model_;
    std::mt19937 rng_;
    unsigned faults_;
    double rate_;
    bool vanished_ = false;
    unsigned fault_ = 0;     // the fault of the transfer in progress, 0 none
    unsigned refuse_at_ = 0; // NackLaterByte: index of the byte refused
    unsigned written_ = 0;   // bytes written in this transfer
    unsigned struck_ = 0;
};
