// USBCTRL: the USB controller's registers and its 4 KB dual-port RAM, used
// here in device mode.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Usb_Registers {
    reg32 addr_endp;       // device address 6:0
    reg32 addr_endp_x[15]; // host mode only
    reg32 main_ctrl;       // CONTROLLER_EN 0, HOST_NDEVICE 1
    reg32 sof_wr;
    reg32 sof_rd;
    reg32 sie_ctrl;
    reg32 sie_status; // event bits clear on writing 1
    reg32 int_ep_ctrl;
    reg32 buff_status; // bit 2n: EPn IN done, 2n + 1: EPn OUT done; clear on writing 1
    reg32 buff_cpu_should_handle;
    reg32 ep_abort;
    reg32 ep_abort_done;
    reg32 ep_stall_arm; // EP0_IN 0, EP0_OUT 1
    reg32 nak_poll;
    reg32 ep_status_stall_nak;
    reg32 usb_muxing;
    reg32 usb_pwr;
    reg32 usbphy_direct;
    reg32 usbphy_direct_override;
    reg32 usbphy_trim;
    uint32_t reserved0;
    reg32 intr;
    reg32 inte;
    reg32 intf;
    reg32 ints;
};
static_assert(offsetof(Usb_Registers, main_ctrl) == 0x40);
static_assert(offsetof(Usb_Registers, sie_ctrl) == 0x4C);
static_assert(offsetof(Usb_Registers, sie_status) == 0x50);
static_assert(offsetof(Usb_Registers, buff_status) == 0x58);
static_assert(offsetof(Usb_Registers, ep_stall_arm) == 0x68);
static_assert(offsetof(Usb_Registers, usb_muxing) == 0x74);
static_assert(offsetof(Usb_Registers, usb_pwr) == 0x78);
static_assert(offsetof(Usb_Registers, intr) == 0x8C);
static_assert(offsetof(Usb_Registers, inte) == 0x90);
static_assert(offsetof(Usb_Registers, ints) == 0x98);

// Device-mode layout of the DPRAM. It takes 32-bit accesses (and bytes);
// every access here is a word.
struct Usb_Endpoint_Pair {
    reg32 in;
    reg32 out;
};
struct Usb_Dpram {
    reg32 setup_packet[2];
    Usb_Endpoint_Pair ep_ctrl[15];  // EP1..EP15 endpoint control
    Usb_Endpoint_Pair buf_ctrl[16]; // EP0..EP15 buffer control
    reg32 ep0_buffer[16];           // shared by EP0 IN and OUT
    reg32 ep0_buffer1[16];
    reg32 data[(4096 - 0x180) / 4];
};
static_assert(offsetof(Usb_Dpram, ep_ctrl) == 0x08);
static_assert(offsetof(Usb_Dpram, buf_ctrl) == 0x80);
static_assert(offsetof(Usb_Dpram, ep0_buffer) == 0x100);
static_assert(offsetof(Usb_Dpram, data) == 0x180);
static_assert(sizeof(Usb_Dpram) == 4096);

constexpr uintptr_t USBCTRL_DPRAM_BASE = 0x50100000;
constexpr uintptr_t USBCTRL_REGS_BASE = 0x50110000;
inline Usb_Registers& usb_hw() {
    return block_at<Usb_Registers>(USBCTRL_REGS_BASE);
}
inline Usb_Dpram& usb_dpram() {
    return block_at<Usb_Dpram>(USBCTRL_DPRAM_BASE);
}

constexpr uint32_t USB_MAIN_CTRL_CONTROLLER_EN = 1u << 0;

constexpr uint32_t USB_SIE_CTRL_PULLUP_EN = 1u << 16;
constexpr uint32_t USB_SIE_CTRL_EP0_INT_1BUF = 1u << 29; // BUFF_STATUS for every EP0 buffer

constexpr uint32_t USB_SIE_STATUS_SETUP_REC = 1u << 17;
constexpr uint32_t USB_SIE_STATUS_BUS_RESET = 1u << 19;

constexpr uint32_t USB_EP_STALL_ARM_EP0_IN = 1u << 0;
constexpr uint32_t USB_EP_STALL_ARM_EP0_OUT = 1u << 1;

constexpr uint32_t USB_MUXING_TO_PHY = 1u << 0;
constexpr uint32_t USB_MUXING_SOFTCON = 1u << 3;

// The Pico does not wire VBUS to the controller: report it present.
constexpr uint32_t USB_PWR_VBUS_DETECT = 1u << 2;
constexpr uint32_t USB_PWR_VBUS_DETECT_OVERRIDE_EN = 1u << 3;

// INTR / INTE / INTF / INTS.
constexpr uint32_t USB_INTR_BUFF_STATUS = 1u << 4;
constexpr uint32_t USB_INTR_BUS_RESET = 1u << 12;
constexpr uint32_t USB_INTR_SETUP_REQ = 1u << 16;
constexpr uint32_t USB_INTR_DEV_SOF = 1u << 17; // cleared by reading SOF_RD

// Endpoint control (EP1..EP15).
constexpr uint32_t USB_EP_CTRL_ENABLE = 1u << 31;
constexpr uint32_t USB_EP_CTRL_INTERRUPT_PER_BUFF = 1u << 29;
constexpr uint32_t USB_EP_CTRL_TYPE_SHIFT = 26;
constexpr uint32_t USB_EP_CTRL_ADDRESS_MASK = 0xFFC0; // 64-byte aligned DPRAM offset

// Buffer control, buffer 0 half.
constexpr uint32_t USB_BUF_CTRL_FULL = 1u << 15;
constexpr uint32_t USB_BUF_CTRL_DATA1 = 1u << 13;
constexpr uint32_t USB_BUF_CTRL_STALL = 1u << 11;
constexpr uint32_t USB_BUF_CTRL_AVAILABLE = 1u << 10;
constexpr uint32_t USB_BUF_CTRL_LEN_MASK = 0x3FF;

} // namespace rp2040
