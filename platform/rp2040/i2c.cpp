// I2C1 as a 7-bit-address master (DW_apb_i2c), polled.
#include "platform/i2c.h"

#include "platform/clocks.h"
#include "platform/rp2040/i2c_timing.h"
#include "platform/rp2040/regs/i2c.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/resets.h"
#include "platform/time.h"

using namespace rp2040;

struct i2c_inst {
    I2c_Registers* regs;
    uint32_t reset_bit;
    // The last transfer kept the bus (no STOP): the next one starts with a
    // repeated START.
    bool restart_on_next;
};

namespace {

i2c_inst i2c1_instance{reinterpret_cast<I2c_Registers*>(I2C1_BASE), RESET_I2C1, false};

constexpr uint32_t I2C_ENABLE_ABORT = 1u << 1;

// A bus held by a transfer without STOP keeps MST_ACTIVITY up until the
// ABORT's STOP is through. The bound guards against a controller that never
// lets go.
constexpr uint64_t RELEASE_WAIT_US = 1000;

void wait_until_idle(I2c_Registers& r) {
    const uint64_t give_up = time_us_64() + RELEASE_WAIT_US;
    while ((r.status & I2C_STATUS_MST_ACTIVITY) && time_us_64() < give_up) {
    }
}

// IC_TAR may change only while the controller is disabled, and disabling does
// not end a transfer in progress: a held bus is released first.
void set_target(i2c_inst& i2c, uint8_t addr) {
    auto& r = *i2c.regs;
    if ((r.enable_status & I2C_ENABLE) && r.tar == addr) {
        return;
    }
    if (i2c.restart_on_next) {
        hw_set_bits(r.enable, I2C_ENABLE_ABORT); // STOP and flush
        i2c.restart_on_next = false;
    }
    wait_until_idle(r);
    r.enable = 0;
    while (r.enable_status & I2C_ENABLE) {
    }
    r.tar = addr;
    (void)r.clr_intr;
    r.enable = I2C_ENABLE;
}

bool aborted(const I2c_Registers& r) {
    return r.raw_intr_stat & I2C_INTR_TX_ABRT;
}

// After an abort (address or data not acknowledged) the controller flushes
// its FIFO and ends the transfer with STOP by itself.
int finish_aborted(i2c_inst& i2c) {
    auto& r = *i2c.regs;
    (void)r.clr_tx_abrt;
    while (!(r.raw_intr_stat & I2C_INTR_STOP_DET) && (r.status & I2C_STATUS_MST_ACTIVITY)) {
    }
    (void)r.clr_stop_det;
    i2c.restart_on_next = false;
    return PICO_ERROR_GENERIC;
}

int transfer(i2c_inst& i2c, uint8_t addr, bool read, uint8_t* data, size_t len, bool nostop) {
    if (len == 0) {
        return PICO_ERROR_GENERIC; // the controller cannot send an address alone
    }
    set_target(i2c, addr);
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
        while (!(r.status & I2C_STATUS_TFNF)) {
        }
        r.data_cmd = cmd;
        if (read) {
            while (!(r.status & I2C_STATUS_RFNE)) {
                if (aborted(r)) {
                    return finish_aborted(i2c);
                }
            }
            data[i] = static_cast<uint8_t>(r.data_cmd);
        } else {
            // With TX_EMPTY_CTRL, TX_EMPTY rises once the byte has gone out.
            while (!(r.raw_intr_stat & (I2C_INTR_TX_EMPTY | I2C_INTR_TX_ABRT))) {
            }
            if (aborted(r)) {
                return finish_aborted(i2c);
            }
        }
    }
    if (!nostop) {
        while (!(r.raw_intr_stat & I2C_INTR_STOP_DET)) {
            if (aborted(r)) {
                return finish_aborted(i2c);
            }
        }
        (void)r.clr_stop_det;
    }
    i2c.restart_on_next = nostop;
    return static_cast<int>(len);
}

} // namespace

i2c_inst_t* const i2c1 = &i2c1_instance;

uint i2c_init(i2c_inst_t* i2c, uint baudrate) {
    reset_and_release(i2c->reset_bit);
    auto& r = *i2c->regs;
    r.enable = 0;
    r.con = I2C_CON_MASTER_MODE | I2C_CON_SPEED_FAST | I2C_CON_RESTART_EN | I2C_CON_SLAVE_DISABLE |
            I2C_CON_TX_EMPTY_CTRL;
    r.tx_tl = 0;
    r.rx_tl = 0;
    const I2c_Timing t = i2c_timing_for(clock_get_sys_hz(), baudrate);
    r.fs_scl_hcnt = t.hcnt;
    r.fs_scl_lcnt = t.lcnt;
    r.fs_spklen = t.spklen;
    hw_write_masked(r.sda_hold, t.sda_hold, 0xFFFFu);
    i2c->restart_on_next = false;
    r.enable = I2C_ENABLE;
    return t.rate_hz;
}

int i2c_write_blocking(i2c_inst_t* i2c, uint8_t addr, const uint8_t* src, size_t len, bool nostop) {
    // transfer() only reads the buffer when it writes.
    return transfer(*i2c, addr, false, const_cast<uint8_t*>(src), len, nostop);
}

int i2c_read_blocking(i2c_inst_t* i2c, uint8_t addr, uint8_t* dst, size_t len, bool nostop) {
    return transfer(*i2c, addr, true, dst, len, nostop);
}
