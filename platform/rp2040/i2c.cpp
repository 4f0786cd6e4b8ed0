// I2C1 as a 7-bit-address master (DW_apb_i2c), polled.
//
// Every wait has a deadline (i2c_wait_limit_us of the bus rate), kept by
// wait_until: the condition is tested once more after the deadline, so a
// wait preempted past its deadline by an interrupt does not fail a transfer
// the controller has finished meanwhile. A device
// that holds SCL low stalls the controller for as long as it holds it, and
// a disabled controller does not stop until its transfer is through, so a
// wait that runs out holds the block in reset instead. A device that holds
// SDA low makes the controller lose arbitration at once. Either way the
// transfer is cut where it stands, and the bus is freed by hand (see
// free_bus below) before the controller is set up again; until the bus is
// free no transfer reaches the controller.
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

// What a device may be doing after a transfer was cut, which decides how
// the bus may be freed by hand.
enum class Bus_Cut : uint8_t {
    none,            // the bus is free
    idle_held,       // every device saw the last STOP; something else holds SDA
    receiving,       // a device may be taking a byte, every bit of it the controller's
    receiving_mixed, // as receiving, but a bit it took may be another driver's
    sending,         // the addressed device may be in the middle of a byte it sends
};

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
    Bus_Cut cut;             // what the last cut transfer may have left on the bus
    int sda_pin;             // the bus's GPIOs, found at the first cut (-1: not yet)
    int scl_pin;
};

namespace {

i2c_inst i2c1_instance{reinterpret_cast<I2c_Registers*>(I2C1_BASE),
                       RESET_I2C1,
                       1,
                       false,
                       0,
                       I2C_WAIT_MIN_US,
                       5,
                       Bus_Cut::none,
                       -1,
                       -1};

constexpr uint32_t I2C_ENABLE_ABORT = 1u << 1;
// Nine pulses in a row that read SDA high hold the ninth clock of any byte
// a device sends: there it sees SDA high, the master's NACK.
constexpr uint32_t I2C_NACK_PULSES = 9;
// The rest of an address byte, a data byte of zeros, then the nine.
constexpr uint32_t I2C_CLEAR_MAX_PULSES = 27;

// Busy-waits longer than `us`, wherever in its microsecond the timer stands
// at the start: the first tick read may be almost over.
void wait_more_than_us(uint32_t us) {
    const uint64_t end = time_us_64() + us + 1;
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

// Waits, within the deadline, for a line to read high.
bool wait_high(const i2c_inst& i2c, uint gpio) {
    return wait_until(i2c.wait_limit_us, [gpio] { return gpio_get(gpio); });
}

struct Lines {
    uint sda;
    uint scl;
};

// One SCL pulse with SDA let go, from and back to SCL high: low for more
// than the standard mode's 4.7 us, high for more than its 4.0 us. False
// when a device holds SCL low past the deadline.
bool pulse(const i2c_inst& i2c, const Lines& l) {
    line_low(l.scl);
    wait_more_than_us(i2c.half_period_us);
    line_release(l.scl);
    if (!wait_high(i2c, l.scl)) {
        return false;
    }
    wait_more_than_us(i2c.half_period_us);
    return true;
}

// A START and a STOP with SCL high all along: every device drops the byte
// it was taking and goes idle, and no device sees a clock edge. True when
// the STOP is on the wire: both lines read high after it.
bool start_stop(const i2c_inst& i2c, const Lines& l) {
    if (!gpio_get(l.scl) || !gpio_get(l.sda)) {
        return false;
    }
    line_low(l.sda);
    wait_more_than_us(i2c.half_period_us);
    line_release(l.sda);
    wait_more_than_us(i2c.half_period_us);
    return gpio_get(l.sda) && gpio_get(l.scl);
}

// Clocks a device that is sending until it has seen the master's NACK at
// its ninth clock, then makes the STOP; clocks on and tries again while
// the STOP does not show on the wire, up to the bound.
bool clock_out_sender(const i2c_inst& i2c, const Lines& l) {
    uint32_t highs = 0;
    for (uint32_t n = 0; n < I2C_CLEAR_MAX_PULSES; ++n) {
        if (!pulse(i2c, l)) {
            return false;
        }
        highs = gpio_get(l.sda) ? highs + 1 : 0;
        if (highs >= I2C_NACK_PULSES && start_stop(i2c, l)) {
            return true;
        }
    }
    return false;
}

// Freeing the bus by hand. The I2C-bus standard (UM10204) bus clear gives up to
// nine SCL pulses, so that a device stuck in a byte it sends can finish it
// and see the master's NACK, then a STOP. But a device that is receiving
// takes each pulse as a data bit: with SDA held low by a third chip, nine
// pulses are a byte of zeros that it acknowledges and stores (into the
// clock chip's seconds, say). So clocks are given only where they cannot
// complete a byte into a receiver, as the cut transfer tells:
//
// - The controller is held in reset (it lets go of both lines, wherever it
//   was) and the pins go to SIO with their outputs off; a device cut off in
//   the middle of a byte stays there. A device holding SCL low is waited
//   for, within the deadline.
// - Cut while the controller sent (a START, an address, a byte, its STOP):
//   a device may be receiving. No clock: wait, with SCL high, for SDA to be
//   let go (a third chip letting go of SDA while SCL is high makes a STOP
//   itself), then a START and a STOP with SCL high, which end every
//   unfinished byte. If the cut was a time-out, every bit the device took
//   came from the controller, and a device that still holds SDA low may be
//   acknowledging a whole byte the controller sent: one pulse lets it
//   finish that byte, as the controller would have; never a second.
// - Cut in a read after its (repeated) START: the addressed device may be
//   sending, or taking the read address, which pulses with SDA let go can
//   only complete into a read. SCL is pulsed with SDA let go until nine
//   pulses in a row read SDA high (see I2C_NACK_PULSES), then the STOP.
// - Arbitration lost at a START (none on the wire since the last STOP, which
//   every device saw): nothing is addressed, devices ignore clocks without
//   a START, so the bus is clocked as for a device that sends: the classic
//   stuck bus of a device cut off before this start-up.
// - The STOP is checked on the wire. Until it is, the pins stay with SIO,
//   both let go, and each transfer first tries again, within the deadline.
bool free_bus(i2c_inst& i2c, const Lines& l) {
    if (!wait_high(i2c, l.scl)) {
        return false;
    }
    switch (i2c.cut) {
    case Bus_Cut::none:
        return true;
    case Bus_Cut::idle_held:
    case Bus_Cut::sending:
        return clock_out_sender(i2c, l);
    case Bus_Cut::receiving:
    case Bus_Cut::receiving_mixed:
        if (wait_high(i2c, l.sda) && start_stop(i2c, l)) {
            return true;
        }
        if (i2c.cut == Bus_Cut::receiving_mixed) {
            return false;
        }
        i2c.cut = Bus_Cut::receiving_mixed; // the one pulse is spent
        return pulse(i2c, l) && wait_high(i2c, l.sda) && start_stop(i2c, l);
    }
    return false;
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

// Frees the bus by hand after a cut; true once it is free and the
// controller is set up again.
bool recover(i2c_inst& i2c) {
    if (i2c.cut == Bus_Cut::none) {
        return true;
    }
    hw_set_bits(resets_hw().reset, i2c.reset_bit);
    if (i2c.sda_pin < 0 || i2c.scl_pin < 0) {
        const Bus_Pins pins = pins_of(i2c);
        i2c.sda_pin = pins.sda;
        i2c.scl_pin = pins.scl;
    }
    if (i2c.sda_pin < 0 || i2c.scl_pin < 0) {
        // No pins carry the controller: no device can be reached by it either.
        i2c.cut = Bus_Cut::none;
        set_up(i2c);
        return true;
    }
    const Lines lines{static_cast<uint>(i2c.sda_pin), static_cast<uint>(i2c.scl_pin)};
    const uint both[2] = {lines.sda, lines.scl};
    for (uint gpio : both) {
        gpio_set_dir(gpio, GPIO_IN);
        gpio_put(gpio, false);
        gpio_set_function(gpio, GPIO_FUNC_SIO);
    }
    if (!free_bus(i2c, lines)) {
        return false;
    }
    i2c.cut = Bus_Cut::none;
    set_up(i2c);
    for (uint gpio : both) {
        gpio_set_function(gpio, GPIO_FUNC_I2C);
    }
    return true;
}

// The transfer is cut: the controller stops where it is and the bus is
// freed by hand as far as it can be now.
void cut(i2c_inst& i2c, Bus_Cut what) {
    i2c.cut = what;
    i2c.restart_on_next = false;
    recover(i2c);
}

int timed_out(i2c_inst& i2c, Bus_Cut what) {
    cut(i2c, what);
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
// arbitration another driver holds SDA low and the bus is stuck. A loss
// before any START of this transfer reached the wire (and not at a repeated
// START) leaves every device idle; any later one may leave a device in the
// middle of a byte with a bit of the other driver's.
int finish_aborted(i2c_inst& i2c, bool restarted) {
    auto& r = *i2c.regs;
    const uint32_t source = r.tx_abrt_source;
    const bool started = restarted || (r.raw_intr_stat & I2C_INTR_START_DET);
    (void)r.clr_tx_abrt;
    i2c.restart_on_next = false;
    if (source & I2C_ABRT_ARB_LOST) {
        cut(i2c, started ? Bus_Cut::receiving_mixed : Bus_Cut::idle_held);
        return PICO_ERROR_GENERIC;
    }
    if (!wait_until(i2c.wait_limit_us, [&r] {
            return (r.raw_intr_stat & I2C_INTR_STOP_DET) || !(r.status & I2C_STATUS_MST_ACTIVITY);
        })) {
        return timed_out(i2c, Bus_Cut::receiving);
    }
    (void)r.clr_stop_det;
    return PICO_ERROR_GENERIC;
}

int transfer(i2c_inst& i2c, uint8_t addr, bool read, uint8_t* data, size_t len, bool nostop) {
    if (len == 0) {
        return PICO_ERROR_GENERIC; // the controller cannot send an address alone
    }
    // A bus left taken by a cut transfer is freed first; while it cannot
    // be, nothing goes to the controller.
    if (i2c.cut != Bus_Cut::none && !recover(i2c)) {
        return PICO_ERROR_TIMEOUT;
    }
    const bool restarted = i2c.restart_on_next;
    if (!set_target(i2c, addr)) {
        return timed_out(i2c, Bus_Cut::receiving);
    }
    auto& r = *i2c.regs;
    (void)r.clr_tx_abrt;
    (void)r.clr_stop_det;
    (void)r.clr_start_det;
    // Where a time-out leaves the device: taking what the controller sends,
    // or, once a read has begun, sending.
    const Bus_Cut cut_in_read = read ? Bus_Cut::sending : Bus_Cut::receiving;

    for (size_t i = 0; i < len; ++i) {
        uint32_t cmd = read ? I2C_DATA_CMD_READ : data[i];
        if (i == 0 && restarted) {
            cmd |= I2C_DATA_CMD_RESTART;
        }
        if (i + 1 == len && !nostop) {
            cmd |= I2C_DATA_CMD_STOP;
        }
        if (!wait_until(i2c.wait_limit_us, [&r] { return r.status & I2C_STATUS_TFNF; })) {
            return timed_out(i2c, i == 0 ? Bus_Cut::receiving : cut_in_read);
        }
        r.data_cmd = cmd;
        if (read) {
            // A byte that came is taken even when an abort shows with it.
            if (!wait_until(i2c.wait_limit_us,
                            [&r] { return (r.status & I2C_STATUS_RFNE) || aborted(r); })) {
                // Before its (repeated) START is on the wire the device is
                // still taking bytes; after it, it takes the read address
                // (completed with 1s, it can only become a read) or sends.
                const bool started = i > 0 || (r.raw_intr_stat & I2C_INTR_START_DET);
                return timed_out(i2c, started ? Bus_Cut::sending : Bus_Cut::receiving);
            }
            if (!(r.status & I2C_STATUS_RFNE)) {
                return finish_aborted(i2c, restarted || i > 0);
            }
            data[i] = static_cast<uint8_t>(r.data_cmd);
        } else {
            // With TX_EMPTY_CTRL, TX_EMPTY rises once the byte has gone out.
            if (!wait_until(i2c.wait_limit_us, [&r] {
                    return r.raw_intr_stat & (I2C_INTR_TX_EMPTY | I2C_INTR_TX_ABRT);
                })) {
                return timed_out(i2c, Bus_Cut::receiving);
            }
            if (aborted(r)) {
                return finish_aborted(i2c, restarted || i > 0);
            }
        }
    }
    if (!nostop) {
        // A STOP that never shows on the bus: SDA is held low.
        if (!wait_until(i2c.wait_limit_us, [&r] {
                return r.raw_intr_stat & (I2C_INTR_STOP_DET | I2C_INTR_TX_ABRT);
            })) {
            return timed_out(i2c, cut_in_read);
        }
        if (!(r.raw_intr_stat & I2C_INTR_STOP_DET) && aborted(r)) {
            return finish_aborted(i2c, true);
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
