// I2C1 as a 7-bit-address master (DW_apb_i2c), polled.
//
// Every wait has a deadline (i2c_wait_limit_us of the bus rate), kept by
// wait_until: the condition is tested once more after the deadline, so a
// wait preempted past its deadline by an interrupt does not fail a transfer
// the controller has finished meanwhile. A device
// that holds SCL low stalls the controller for as long as it holds it, and
// a disabled controller does not stop until its transfer is through, so a
// wait that runs out holds the block in reset instead. A device that holds
// SDA low makes the controller lose arbitration at once: the bus is then
// stuck until the device has been clocked out of the byte it thinks it is
// sending. After either fault the bus is freed by hand (SCL pulsed until
// SDA is let go, at most nine times, then a STOP) and the controller is set
// up again.
#include "platform/i2c.h"

#include "platform/clocks.h"
#include "platform/gpio.h"
#include "platform/rp2040/bounded_wait.h"
#include "platform/rp2040/i2c_timing.h"
#include "platform/rp2040/regs/i2c.h"
#include "platform/rp2040/regs/io_bank0.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/resets.h"
#include "platform/time.h"

using namespace rp2040;

struct i2c_inst {
    I2c_Registers* regs;
    uint32_t reset_bit;
    uint32_t index; // I2C0 or I2C1: which GPIOs can carry it
    // The last transfer kept the bus (no STOP): the next one starts with a
    // repeated START.
    bool restart_on_next;
    uint baudrate;           // as asked of i2c_init, for setting up again
    uint32_t wait_limit_us;  // deadline of one wait
    uint32_t half_period_us; // of SCL when clocked by hand
};

namespace {

i2c_inst i2c1_instance{
    reinterpret_cast<I2c_Registers*>(I2C1_BASE), RESET_I2C1, 1, false, 0, I2C_WAIT_MIN_US, 5};

constexpr uint32_t I2C_ENABLE_ABORT = 1u << 1;
constexpr uint32_t I2C_CLOCKED_OUT_PULSES = 9;

void wait_us(uint32_t us) {
    const uint64_t end = time_us_64() + us;
    while (time_us_64() < end) {
    }
}

// GPIO n carries I2C(n / 2 % 2), SDA on the even pins and SCL on the odd.
struct Bus_Pins {
    int sda = -1;
    int scl = -1;
};

Bus_Pins pins_of(const i2c_inst& i2c) {
    Bus_Pins pins;
    auto& io = io_bank0_hw();
    for (uint gpio = 0; gpio < NUM_BANK0_GPIOS; ++gpio) {
        if ((io.io[gpio].ctrl & IO_CTRL_FUNCSEL_MASK) != GPIO_FUNC_I2C ||
            ((gpio >> 1) & 1u) != i2c.index) {
            continue;
        }
        if (gpio & 1u) {
            pins.scl = static_cast<int>(gpio);
        } else {
            pins.sda = static_cast<int>(gpio);
        }
    }
    return pins;
}

// Open drain by hand: the output latch stays low and the direction decides
// between pulling the line down and letting the pull-up take it high.
void line_low(uint gpio) {
    gpio_set_dir(gpio, GPIO_OUT);
}
void line_release(uint gpio) {
    gpio_set_dir(gpio, GPIO_IN);
}

// A slave cut off in the middle of a byte it sends holds SDA low until it
// has clocked out its remaining bits and seen its ACK clock: up to nine SCL
// pulses. A STOP then puts every device back to idle.
void clock_bus_free(const i2c_inst& i2c, uint sda, uint scl) {
    const uint32_t half = i2c.half_period_us;
    const uint lines[2] = {sda, scl};
    for (uint gpio : lines) {
        gpio_set_dir(gpio, GPIO_IN);
        gpio_put(gpio, false);
        gpio_set_function(gpio, GPIO_FUNC_SIO);
    }
    wait_us(half);
    for (uint32_t pulse = 0; pulse < I2C_CLOCKED_OUT_PULSES && !gpio_get(sda); ++pulse) {
        line_low(scl);
        wait_us(half);
        line_release(scl);
        // A device may still stretch the clock; do not wait for ever.
        (void)wait_until(i2c.wait_limit_us, [scl] { return gpio_get(scl); });
        wait_us(half);
    }
    // STOP: SDA rises while SCL is high.
    line_low(scl);
    wait_us(half);
    line_low(sda);
    wait_us(half);
    line_release(scl);
    wait_us(half);
    line_release(sda);
    wait_us(half);
    for (uint gpio : lines) {
        gpio_set_function(gpio, GPIO_FUNC_I2C);
    }
}

void set_up(i2c_inst& i2c) {
    reset_and_release(i2c.reset_bit);
    auto& r = *i2c.regs;
    r.enable = 0;
    r.con = I2C_CON_MASTER_MODE | I2C_CON_SPEED_FAST | I2C_CON_RESTART_EN | I2C_CON_SLAVE_DISABLE |
            I2C_CON_TX_EMPTY_CTRL;
    r.tx_tl = 0;
    r.rx_tl = 0;
    const I2c_Timing t = i2c_timing_for(clock_get_sys_hz(), i2c.baudrate);
    r.fs_scl_hcnt = t.hcnt;
    r.fs_scl_lcnt = t.lcnt;
    r.fs_spklen = t.spklen;
    hw_write_masked(r.sda_hold, t.sda_hold, 0xFFFFu);
    i2c.restart_on_next = false;
    i2c.wait_limit_us = i2c_wait_limit_us(t.rate_hz);
    i2c.half_period_us = i2c_recovery_half_period_us(t.rate_hz);
    r.enable = I2C_ENABLE;
}

// The controller is stopped whatever it was doing (held in reset, so it
// lets go of both lines), the bus is freed by hand and the controller set up
// again.
void recover(i2c_inst& i2c) {
    hw_set_bits(resets_hw().reset, i2c.reset_bit);
    const Bus_Pins pins = pins_of(i2c);
    if (pins.sda >= 0 && pins.scl >= 0) {
        clock_bus_free(i2c, static_cast<uint>(pins.sda), static_cast<uint>(pins.scl));
    }
    set_up(i2c);
}

int timed_out(i2c_inst& i2c) {
    recover(i2c);
    return PICO_ERROR_TIMEOUT;
}

// Waits until the controller no longer drives the bus: true, or false when
// the deadline passed first.
bool wait_until_idle(const i2c_inst& i2c) {
    const auto& r = *i2c.regs;
    return wait_until(i2c.wait_limit_us, [&r] { return !(r.status & I2C_STATUS_MST_ACTIVITY); });
}

// IC_TAR may change only while the controller is disabled, and disabling does
// not end a transfer in progress: a held bus is released first.
bool set_target(i2c_inst& i2c, uint8_t addr) {
    auto& r = *i2c.regs;
    if ((r.enable_status & I2C_ENABLE) && r.tar == addr) {
        return true;
    }
    if (i2c.restart_on_next) {
        hw_set_bits(r.enable, I2C_ENABLE_ABORT); // STOP and flush
        i2c.restart_on_next = false;
    }
    if (!wait_until_idle(i2c)) {
        return false;
    }
    r.enable = 0;
    if (!wait_until(i2c.wait_limit_us, [&r] { return !(r.enable_status & I2C_ENABLE); })) {
        return false;
    }
    r.tar = addr;
    (void)r.clr_intr;
    r.enable = I2C_ENABLE;
    return true;
}

bool aborted(const I2c_Registers& r) {
    return r.raw_intr_stat & I2C_INTR_TX_ABRT;
}

// After an abort the controller flushes its FIFO. When the address or a byte
// was not acknowledged it ends the transfer with STOP by itself; when it lost
// arbitration another driver holds SDA low and the bus is stuck.
int finish_aborted(i2c_inst& i2c) {
    auto& r = *i2c.regs;
    const uint32_t source = r.tx_abrt_source;
    (void)r.clr_tx_abrt;
    i2c.restart_on_next = false;
    if (source & I2C_ABRT_ARB_LOST) {
        recover(i2c);
        return PICO_ERROR_GENERIC;
    }
    if (!wait_until(i2c.wait_limit_us, [&r] {
            return (r.raw_intr_stat & I2C_INTR_STOP_DET) || !(r.status & I2C_STATUS_MST_ACTIVITY);
        })) {
        return timed_out(i2c);
    }
    (void)r.clr_stop_det;
    return PICO_ERROR_GENERIC;
}

int transfer(i2c_inst& i2c, uint8_t addr, bool read, uint8_t* data, size_t len, bool nostop) {
    if (len == 0) {
        return PICO_ERROR_GENERIC; // the controller cannot send an address alone
    }
    if (!set_target(i2c, addr)) {
        return timed_out(i2c);
    }
    auto& r = *i2c.regs;
    (void)r.clr_tx_abrt;
    (void)r.clr_stop_det;

    for (size_t i = 0; i < len; ++i) {
        uint32_t cmd = read ? I2C_DATA_CMD_READ : data[i];
        if (i == 0 && i2c.restart_on_next) {
            cmd |= I2C_DATA_CMD_RESTART;
        }
        if (i + 1 == len && !nostop) {
            cmd |= I2C_DATA_CMD_STOP;
        }
        if (!wait_until(i2c.wait_limit_us, [&r] { return r.status & I2C_STATUS_TFNF; })) {
            return timed_out(i2c);
        }
        r.data_cmd = cmd;
        if (read) {
            // A byte that came is taken even when an abort shows with it.
            if (!wait_until(i2c.wait_limit_us,
                            [&r] { return (r.status & I2C_STATUS_RFNE) || aborted(r); })) {
                return timed_out(i2c);
            }
            if (!(r.status & I2C_STATUS_RFNE)) {
                return finish_aborted(i2c);
            }
            data[i] = static_cast<uint8_t>(r.data_cmd);
        } else {
            // With TX_EMPTY_CTRL, TX_EMPTY rises once the byte has gone out.
            if (!wait_until(i2c.wait_limit_us, [&r] {
                    return r.raw_intr_stat & (I2C_INTR_TX_EMPTY | I2C_INTR_TX_ABRT);
                })) {
                return timed_out(i2c);
            }
            if (aborted(r)) {
                return finish_aborted(i2c);
            }
        }
    }
    if (!nostop) {
        // A STOP that never shows on the bus: SDA is held low.
        if (!wait_until(i2c.wait_limit_us, [&r] {
                return r.raw_intr_stat & (I2C_INTR_STOP_DET | I2C_INTR_TX_ABRT);
            })) {
            return timed_out(i2c);
        }
        if (!(r.raw_intr_stat & I2C_INTR_STOP_DET) && aborted(r)) {
            return finish_aborted(i2c);
        }
        (void)r.clr_stop_det;
    }
    i2c.restart_on_next = nostop;
    return static_cast<int>(len);
}

} // namespace

i2c_inst_t* const i2c1 = &i2c1_instance;

uint i2c_init(i2c_inst_t* i2c, uint baudrate) {
    i2c->baudrate = baudrate;
    set_up(*i2c);
    return i2c_timing_for(clock_get_sys_hz(), baudrate).rate_hz;
}

int i2c_write_blocking(i2c_inst_t* i2c, uint8_t addr, const uint8_t* src, size_t len, bool nostop) {
    // transfer() only reads the buffer when it writes.
    return transfer(*i2c, addr, false, const_cast<uint8_t*>(src), len, nostop);
}

int i2c_read_blocking(i2c_inst_t* i2c, uint8_t addr, uint8_t* dst, size_t len, bool nostop) {
    return transfer(*i2c, addr, true, dst, len, nostop);
}
