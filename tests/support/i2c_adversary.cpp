/*
 * Relays bus calls to the wrapped model and spoils some transfers on the way. acknowledge() draws
 * at most one fault into fault_, and write() and read() act on it until the next draw. The model
 * must outlive this object, because the destructor attaches it again.
 */
#include "support/i2c_adversary.h"

I2cAdversary::I2cAdversary(uint8_t address, sim::I2cDevice& model, uint32_t seed, unsigned faults,
                           double rate)
    : address_(address), model_(model), rng_(seed), faults_(faults), rate_(rate) {
    sim::attach_i2c(address_, this);
}

I2cAdversary::~I2cAdversary() {
    sim::attach_i2c(address_, &model_);
}

// A transfer begins with its address: draw its fault here.
bool I2cAdversary::acknowledge(bool read) {
    if (vanished_) {
        return false;
    }
    fault_ = 0;
    written_ = 0;
    // With no faults enabled the test short-circuits and takes nothing from the generator.
    if (faults_ != 0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < rate_) {
        unsigned kinds[4];
        unsigned n = 0;
        for (unsigned bit = 1; bit <= RANDOM_BYTES; bit <<= 1) {
            if (faults_ & bit) {
                kinds[n++] = bit;
            }
        }
        fault_ = kinds[std::uniform_int_distribution<unsigned>(0, n - 1)(rng_)];
        refuse_at_ = std::uniform_int_distribution<unsigned>(1, 7)(rng_);
        ++struck_;
    }
    if (fault_ == NACK_ADDRESS) {
        return false;
    }
    return model_.acknowledge(read);
}

void I2cAdversary::start(bool repeated, bool read) {
    model_.start(repeated, read);
}

bool I2cAdversary::write(uint8_t byte) {
    const unsigned index = written_++;
    // Index 0 is the register number, so refuse_at_ starts at 1. With refuse_at_ 3, bytes 0 to 2
    // pass; a shorter write completes normally although struck_ counted it.
    if ((fault_ == NACK_REGISTER && index == 0) ||
        (fault_ == NACK_LATER_BYTE && index == refuse_at_)) {
        return false;
    }
    return model_.write(byte);
}

uint8_t I2cAdversary::read() {
    const uint8_t from_model = model_.read();
    if (fault_ == RANDOM_BYTES) {
        return static_cast<uint8_t>(std::uniform_int_distribution<unsigned>(0, 255)(rng_));
    }
    return from_model;
}

void I2cAdversary::stop() {
    model_.stop();
}
