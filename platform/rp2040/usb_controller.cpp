// The RP2040 USB controller in device mode, driving the CDC console of
// platform/usb. Every endpoint is single-buffered with its own 64 bytes of
// DPRAM; each completed buffer raises BUFF_STATUS, and the interrupt hands
// it to the console. The interrupt handler only moves one packet at a time.
//
// A buffer whose AVAILABLE bit is set belongs to the controller, which may
// be in a transaction with it at any moment and writes its result back at
// the handshake. It is taken back before the firmware changes it: on B2
// silicon with EP_ABORT (NAK from then on) and EP_ABORT_DONE (no
// transaction holds it any more); B0 and B1 have no working abort
// (erratum RP2040-E2): there the word is cleared and the completion bit
// read again one packet time after, when a transaction that was already
// under way has ended; the store itself still races that transaction.
//
// Erratum RP2040-E15: the controller can stop answering the host (until it
// is reset) when a bulk IN buffer is armed in the last ~200 us of a
// full-speed frame. The published workaround is kept: the SOF interrupt
// records when each frame began, and a bulk IN packet that would be armed
// more than 600 us into a frame (800 us less this interrupt's latency)
// waits for the next SOF, whose interrupt arms it. All revisions are
// affected.
#include "platform/rp2040/usb_console.h"

#include <array>
#include <cstdint>

#include "platform/rp2040/bounded_wait.h"
#include "platform/rp2040/clocks.h"
#include "platform/rp2040/console_input.h"
#include "platform/rp2040/regs/ppb.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/regs/timer.h"
#include "platform/rp2040/regs/usb.h"
#include "platform/rp2040/resets.h"
#include "platform/usb/cdc_console.h"

namespace rp2040 {

namespace {

constexpr size_t QUEUE_BYTES = 1024;
constexpr uint16_t PACKET = 64;
// Buffers for non-zero endpoints, 64 bytes each, from DPRAM offset 0x180.
constexpr uint32_t FIRST_BUFFER = offsetof(Usb_Dpram, data);
constexpr uint32_t BUFFER_SLOTS = 4;
// SYSINFO.CHIP_ID: REVISION in 31:28, 1 on B0/B1, 2 on B2.
constexpr uintptr_t SYSINFO_CHIP_ID = 0x40000000;
constexpr uint32_t FIRST_REVISION_WITH_ABORT = 2;
// The longest transaction the controller can be in when an abort starts: a
// 64-byte packet with its token and handshake is about 50 us on the wire.
constexpr uint32_t ABORT_WAIT_US = 200;
// Without the abort (B0/B1): how long a transaction already under way may
// still take, a 64-byte packet with its token and handshake.
constexpr uint32_t TRANSACTION_US = 60;
// Bulk IN arming is safe in the first 800 us of a 1 ms frame. The time a
// SOF is recorded lags the SOF by this interrupt's latency (it may be busy
// taking buffers back, up to 60 us each on B0/B1): 200 us are kept for that.
// The host's frames are 1 ms apart to within 0.05 %, so the phase holds
// across a SOF not recorded yet.
constexpr uint32_t SAFE_ARM_US = 600;
constexpr uint32_t FRAME_US = 1000;

bool sof_seen = false;
uint32_t last_sof_us = 0;

// The BUFF_STATUS, EP_ABORT and EP_ABORT_DONE bit of one buffer.
constexpr uint32_t buffer_bit(uint8_t endpoint, bool in) {
    return 1u << (2 * endpoint + (in ? 0 : 1));
}

bool abort_works = false;

bool setup_waiting() {
    return (usb_hw().sie_status & USB_SIE_STATUS_SETUP_REC) != 0;
}

// clk_sys runs faster than clk_usb: the controller may read a buffer
// control word while the CPU writes it, so AVAILABLE is set on its own
// after the rest, a few clk_usb cycles later (130 / 48 < 3 clk_sys each).
inline void buffer_control_write(reg32& reg, uint32_t value) {
    reg = value;
    __asm volatile("nop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop" ::: "memory");
    reg = value | USB_BUF_CTRL_AVAILABLE;
}

reg32* buffer_at(uint32_t offset) {
    return reinterpret_cast<reg32*>(USBCTRL_DPRAM_BASE + offset);
}

class Rp2040_Usb_Controller final : public usb::Usb_Controller {
  public:
    constexpr Rp2040_Usb_Controller() = default;

    void set_address(uint8_t address) override { usb_hw().addr_endp = address; }

    void open_endpoint(uint8_t address, usb::Endpoint_Type type, uint16_t) override {
        const uint8_t n = address & 0x0F;
        if (n == 0 || n > 15 || slots_used_ == BUFFER_SLOTS) {
            return;
        }
        const uint32_t offset = FIRST_BUFFER + PACKET * slots_used_++;
        const bool in = (address & 0x80) != 0;
        offset_[n][in ? 0 : 1] = static_cast<uint16_t>(offset);
        endpoint_control(n, in) = USB_EP_CTRL_ENABLE | USB_EP_CTRL_INTERRUPT_PER_BUFF |
                                  static_cast<uint32_t>(type) << USB_EP_CTRL_TYPE_SHIFT | offset;
    }

    void close_endpoints() override {
        for (uint8_t n = 1; n < 16; ++n) {
            for (const bool in : {true, false}) {
                if (offset_[n][in ? 0 : 1] != 0) {
                    take_back(n, in);
                }
            }
        }
        auto& d = usb_dpram();
        for (uint32_t n = 1; n < 16; ++n) {
            d.ep_ctrl[n - 1].in = 0;
            d.ep_ctrl[n - 1].out = 0;
            d.buf_ctrl[n].in = 0;
            d.buf_ctrl[n].out = 0;
        }
        offset_ = {};
        slots_used_ = 0;
    }

    void start_in(uint8_t endpoint, const uint8_t* data, uint16_t len, bool data1) override {
        reg32* buffer = buffer_for(endpoint, true);
        if (buffer == nullptr || (endpoint == 0 && setup_waiting())) {
            return;
        }
        // Word stores only: the bytes are packed little-endian.
        for (uint16_t i = 0; i < len; i += 4) {
            uint32_t word = 0;
            for (uint16_t k = 0; k < 4 && i + k < len; ++k) {
                word |= static_cast<uint32_t>(data[i + k]) << (8 * k);
            }
            buffer[i / 4] = word;
        }
        buffer_control_write(usb_dpram().buf_ctrl[endpoint].in,
                             len | USB_BUF_CTRL_FULL | (data1 ? USB_BUF_CTRL_DATA1 : 0));
    }

    void start_out(uint8_t endpoint, uint16_t max_len, bool data1) override {
        if (buffer_for(endpoint, false) == nullptr || (endpoint == 0 && setup_waiting())) {
            return;
        }
        buffer_control_write(usb_dpram().buf_ctrl[endpoint].out,
                             max_len | (data1 ? USB_BUF_CTRL_DATA1 : 0));
    }

    void stall_ep0() override {
        if (setup_waiting()) {
            return;
        }
        usb_hw().ep_stall_arm = USB_EP_STALL_ARM_EP0_IN | USB_EP_STALL_ARM_EP0_OUT;
        usb_dpram().buf_ctrl[0].in = USB_BUF_CTRL_STALL;
        usb_dpram().buf_ctrl[0].out = USB_BUF_CTRL_STALL;
    }

    bool bulk_in_may_arm() const override {
        if (!sof_seen) {
            return true;
        }
        const uint32_t since_sof = timer_hw().timerawl - last_sof_us; // wraps by definition
        return since_sof % FRAME_US < SAFE_ARM_US;
    }

    usb::Taken_Back take_back(uint8_t endpoint, bool in) override {
        usb::Taken_Back t;
        if (endpoint > 15 || (endpoint != 0 && offset_[endpoint][in ? 0 : 1] == 0)) {
            return t;
        }
        auto& u = usb_hw();
        auto& pair = usb_dpram().buf_ctrl[endpoint];
        reg32& word = in ? pair.in : pair.out;
        const uint32_t bit = buffer_bit(endpoint, in);
        if (endpoint == 0) {
            u.ep_stall_arm =
                u.ep_stall_arm & ~(in ? USB_EP_STALL_ARM_EP0_IN : USB_EP_STALL_ARM_EP0_OUT);
        }
        uint32_t before = 0;
        if (abort_works) {
            u.ep_abort = u.ep_abort | bit;
            // Past the limit the controller is not answering at all; the
            // buffer is taken as it stands.
            (void)wait_until(ABORT_WAIT_US, [&u, bit] { return (u.ep_abort_done & bit) != 0; });
            before = word;
        } else {
            before = word;
            word = 0;
            // A transaction already under way ends within one packet time
            // and writes its result back: its completion shows by then.
            (void)wait_until(TRANSACTION_US, [&u, bit] { return (u.buff_status & bit) != 0; });
        }
        // The completion bit read only now: a transaction that ended while
        // the abort waited (or while the word was cleared) counts.
        const bool completed = (u.buff_status & bit) != 0;
        const uint32_t after = word;
        const uint32_t result = (after & USB_BUF_CTRL_FULL) != 0 ? after : before;
        word = 0;
        if (completed) {
            u.buff_status = bit;
        }
        if (abort_works) {
            u.ep_abort = u.ep_abort & ~bit;
            u.ep_abort_done = bit;
        }
        t.completed = completed;
        t.armed = completed || (before & USB_BUF_CTRL_AVAILABLE) != 0;
        if (completed && !in) {
            std::array<uint8_t, PACKET> data;
            t.len = static_cast<uint16_t>(copy_out(endpoint, result & USB_BUF_CTRL_LEN_MASK, data));
            t.data = data;
        }
        return t;
    }

    // Copies a completed OUT buffer out of DPRAM; returns its length.
    size_t read_out(uint8_t endpoint, std::array<uint8_t, PACKET>& out) {
        return copy_out(endpoint, usb_dpram().buf_ctrl[endpoint].out & USB_BUF_CTRL_LEN_MASK, out);
    }

  private:
    size_t copy_out(uint8_t endpoint, size_t len, std::array<uint8_t, PACKET>& out) {
        const reg32* buffer = buffer_for(endpoint, false);
        if (buffer == nullptr) {
            return 0;
        }
        len = len < out.size() ? len : out.size();
        for (size_t i = 0; i < len; i += 4) {
            const uint32_t word = buffer[i / 4];
            for (size_t k = 0; k < 4 && i + k < len; ++k) {
                out[i + k] = static_cast<uint8_t>(word >> (8 * k));
            }
        }
        return len;
    }

    static reg32& endpoint_control(uint8_t n, bool in) {
        auto& pair = usb_dpram().ep_ctrl[n - 1];
        return in ? pair.in : pair.out;
    }

    reg32* buffer_for(uint8_t endpoint, bool in) const {
        if (endpoint == 0) {
            return usb_dpram().ep0_buffer;
        }
        if (endpoint > 15 || offset_[endpoint][in ? 0 : 1] == 0) {
            return nullptr;
        }
        return buffer_at(offset_[endpoint][in ? 0 : 1]);
    }

    // DPRAM offset of each endpoint's buffer, [n][0] IN, [n][1] OUT; 0 = closed.
    std::array<std::array<uint16_t, 2>, 16> offset_{};
    uint32_t slots_used_ = 0;
};

// A completed OUT buffer, copied out of DPRAM.
struct Received_Packet {
    uint8_t endpoint;
    size_t len;
    std::array<uint8_t, PACKET> data;
};
// Endpoint 0 and the OUT endpoints that open_endpoint can give a buffer.
constexpr size_t MAX_OUT_BUFFERS = 1 + BUFFER_SLOTS;

Rp2040_Usb_Controller controller;
std::array<uint8_t, QUEUE_BYTES> queue_storage;
usb::Cdc_Console console{controller, queue_storage};
bool usb_running = false;

} // namespace

void usb_console_init() {
    if (usb_running || !clock_usb_start()) {
        return;
    }
    reset_and_release(RESET_USBCTRL);
    abort_works = (*reinterpret_cast<reg32*>(SYSINFO_CHIP_ID) >> 28) >= FIRST_REVISION_WITH_ABORT;
    console.set_receiver(console_input_receive);
    // The DPRAM keeps its contents through a reset: clear the control words
    // and the EP0 buffer.
    auto& d = usb_dpram();
    for (auto& w : d.setup_packet) {
        w = 0;
    }
    for (uint32_t n = 0; n < 16; ++n) {
        if (n > 0) {
            d.ep_ctrl[n - 1].in = 0;
            d.ep_ctrl[n - 1].out = 0;
        }
        d.buf_ctrl[n].in = 0;
        d.buf_ctrl[n].out = 0;
    }
    auto& u = usb_hw();
    u.usb_muxing = USB_MUXING_TO_PHY | USB_MUXING_SOFTCON;
    u.usb_pwr = USB_PWR_VBUS_DETECT | USB_PWR_VBUS_DETECT_OVERRIDE_EN;
    u.main_ctrl = USB_MAIN_CTRL_CONTROLLER_EN;
    u.sie_ctrl = USB_SIE_CTRL_EP0_INT_1BUF;
    u.inte = USB_INTR_BUFF_STATUS | USB_INTR_BUS_RESET | USB_INTR_SETUP_REQ | USB_INTR_DEV_SOF;
    usb_running = true;
    nvic_clear_pending(USBCTRL_IRQ);
    nvic_enable(USBCTRL_IRQ);
    // The pull-up on D+ tells the host a full-speed device is there.
    u.sie_ctrl = USB_SIE_CTRL_EP0_INT_1BUF | USB_SIE_CTRL_PULLUP_EN;
}

// Only the queue's own positions are shared with the interrupt, so nothing
// here masks interrupts; the interrupt, pended by hand, sends the bytes.
void usb_console_write(const char* data, size_t len) {
    if (!usb_running) {
        return;
    }
    console.queue_output(reinterpret_cast<const uint8_t*>(data), len);
}

void usb_console_flush() {
    if (usb_running) {
        nvic_hw().ispr = 1u << USBCTRL_IRQ;
    }
}

} // namespace rp2040

namespace {

// Every OUT packet is copied out first: a handler may arm that buffer again
// (the IN handler of endpoint 0 arms its status OUT), and then its length
// would read as the new maximum.
void hand_over_completed(uint32_t done) {
    using namespace rp2040;
    std::array<Received_Packet, MAX_OUT_BUFFERS> received;
    size_t n_received = 0;
    for (uint32_t bit = 1; bit < 32 && (done >> bit) != 0; bit += 2) {
        if ((done & (1u << bit)) != 0 && n_received < received.size()) {
            Received_Packet& r = received[n_received++];
            r.endpoint = static_cast<uint8_t>(bit / 2);
            r.len = controller.read_out(r.endpoint, r.data);
        }
    }
    size_t next_received = 0;
    for (uint32_t bit = 0; bit < 32 && (done >> bit) != 0; ++bit) {
        if ((done & (1u << bit)) == 0) {
            continue;
        }
        const auto endpoint = static_cast<uint8_t>(bit / 2);
        if (bit % 2 == 0) {
            console.in_complete(endpoint);
        } else if (next_received < n_received) {
            const Received_Packet& r = received[next_received++];
            console.out_complete(r.endpoint, r.data.data(), r.len);
        }
    }
}

void handle_setup() {
    using namespace rp2040;
    usb_hw().sie_status = USB_SIE_STATUS_SETUP_REC;
    std::array<uint8_t, 8> packet;
    for (uint32_t w = 0; w < 2; ++w) {
        const uint32_t word = usb_dpram().setup_packet[w];
        for (uint32_t k = 0; k < 4; ++k) {
            packet[4 * w + k] = static_cast<uint8_t>(word >> (8 * k));
        }
    }
    console.setup_received(packet.data());
}

} // namespace

// Events are taken in the order the wire gave them, whatever came together
// in one interrupt: a SETUP first (it ends the transfer before it and takes
// back what that had armed), then the buffers completed before any newer
// SETUP came.
extern "C" void isr_usbctrl() {
    using namespace rp2040;
    auto& u = usb_hw();
    if (u.ints & USB_INTR_DEV_SOF) {
        (void)u.sof_rd; // clears DEV_SOF
        last_sof_us = timer_hw().timerawl;
        sof_seen = true;
    }
    if (u.ints & USB_INTR_BUS_RESET) {
        // Back to address 0 before the flag clears: the host may send the
        // next SETUP at once.
        console.bus_reset();
        u.sie_status = USB_SIE_STATUS_BUS_RESET;
    }
    for (;;) {
        if (setup_waiting()) {
            handle_setup();
        }
        const uint32_t done = u.buff_status;
        if (setup_waiting()) {
            continue; // a newer SETUP goes before these
        }
        if (done == 0) {
            break;
        }
        // Cleared before the handlers arm the next buffers, whose
        // completion must not be lost.
        u.buff_status = done;
        hand_over_completed(done);
    }
    // Output the main loop queued, and a bulk IN packet a SOF let go.
    console.service();
}
