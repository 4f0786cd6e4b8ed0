// I2C0 / I2C1: Synopsys DW_apb_i2c controllers.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

// Fields lie in address order, one word each, and the reserved words fill gaps; removing reserved1
// would move intr_stat and everything after it down by 8 bytes.
struct I2c_Registers {
    reg32 con;
    reg32 tar;
    reg32 sar;
    uint32_t reserved0;
    // A write queues a command or byte and a read pops a received byte, so a read-modify-write
    // here would consume data.
    reg32 data_cmd;
    reg32 ss_scl_hcnt;
    reg32 ss_scl_lcnt;
    reg32 fs_scl_hcnt;
    reg32 fs_scl_lcnt;
    uint32_t reserved1[2];
    reg32 intr_stat;
    reg32 intr_mask;
    reg32 raw_intr_stat;
    reg32 rx_tl;
    reg32 tx_tl;
    // The clr_ registers act on a read: reading one clears its event, and a store does nothing.
    reg32 clr_intr;
    reg32 clr_rx_under;
    reg32 clr_rx_over;
    reg32 clr_tx_over;
    reg32 clr_rd_req;
    reg32 clr_tx_abrt;
    reg32 clr_rx_done;
    reg32 clr_activity;
    reg32 clr_stop_det;
    reg32 clr_start_det;
    reg32 clr_gen_call;
    reg32 enable;
    reg32 status;
    reg32 txflr;
    reg32 rxflr;
    reg32 sda_hold;
    // Read the cause before clr_tx_abrt, since that read clears it too.
    reg32 tx_abrt_source;
    reg32 slv_data_nack_only;
    reg32 dma_cr;
    reg32 dma_tdlr;
    reg32 dma_rdlr;
    reg32 sda_setup;
    reg32 ack_general_call;
    // Clearing enable does not stop a transfer at once; the SCL counts may change only once this
    // shows the controller disabled.
    reg32 enable_status;
    reg32 fs_spklen;
};
static_assert(offsetof(I2c_Registers, data_cmd) == 0x10);
static_assert(offsetof(I2c_Registers, fs_scl_hcnt) == 0x1C);
static_assert(offsetof(I2c_Registers, fs_scl_lcnt) == 0x20);
static_assert(offsetof(I2c_Registers, intr_mask) == 0x30);
static_assert(offsetof(I2c_Registers, raw_intr_stat) == 0x34);
static_assert(offsetof(I2c_Registers, rx_tl) == 0x38);
static_assert(offsetof(I2c_Registers, tx_tl) == 0x3C);
static_assert(offsetof(I2c_Registers, clr_intr) == 0x40);
static_assert(offsetof(I2c_Registers, clr_tx_abrt) == 0x54);
static_assert(offsetof(I2c_Registers, clr_stop_det) == 0x60);
static_assert(offsetof(I2c_Registers, clr_start_det) == 0x64);
static_assert(offsetof(I2c_Registers, enable) == 0x6C);
static_assert(offsetof(I2c_Registers, status) == 0x70);
static_assert(offsetof(I2c_Registers, sda_hold) == 0x7C);
static_assert(offsetof(I2c_Registers, tx_abrt_source) == 0x80);
static_assert(offsetof(I2c_Registers, dma_cr) == 0x88);
static_assert(offsetof(I2c_Registers, enable_status) == 0x9C);
static_assert(offsetof(I2c_Registers, fs_spklen) == 0xA0);

constexpr uintptr_t I2C0_BASE = 0x40044000;
constexpr uintptr_t I2C1_BASE = 0x40048000;

// IC_CON
constexpr uint32_t I2C_CON_MASTER_MODE = 1u << 0;
// SPEED is a two-bit field at 2:1, so the value 2 sets bit 2 alone.
constexpr uint32_t I2C_CON_SPEED_FAST = 2u << 1;
constexpr uint32_t I2C_CON_RESTART_EN = 1u << 5;
constexpr uint32_t I2C_CON_SLAVE_DISABLE = 1u << 6;
// With this set, TX_EMPTY waits until the last queued command has also left the shift register,
// not just the FIFO.
constexpr uint32_t I2C_CON_TX_EMPTY_CTRL = 1u << 8;
// IC_DATA_CMD
constexpr uint32_t I2C_DATA_CMD_READ = 1u << 8;
// Goes in the same write as the byte it ends; a later store would queue another command.
constexpr uint32_t I2C_DATA_CMD_STOP = 1u << 9;
constexpr uint32_t I2C_DATA_CMD_RESTART = 1u << 10;
// IC_RAW_INTR_STAT
constexpr uint32_t I2C_INTR_TX_EMPTY = 1u << 4;
constexpr uint32_t I2C_INTR_TX_ABRT = 1u << 6;
constexpr uint32_t I2C_INTR_STOP_DET = 1u << 9;
constexpr uint32_t I2C_INTR_START_DET = 1u << 10;
// IC_TX_ABRT_SOURCE
constexpr uint32_t I2C_ABRT_ARB_LOST = 1u << 12;
// IC_STATUS
constexpr uint32_t I2C_STATUS_TFNF = 1u << 1;
constexpr uint32_t I2C_STATUS_TFE = 1u << 2;
constexpr uint32_t I2C_STATUS_RFNE = 1u << 3;
constexpr uint32_t I2C_STATUS_MST_ACTIVITY = 1u << 5;
// IC_ENABLE / IC_ENABLE_STATUS
constexpr uint32_t I2C_ENABLE = 1u << 0;

} // namespace rp2040
