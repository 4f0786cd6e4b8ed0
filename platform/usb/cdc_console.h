// The console as a USB CDC ACM device: enumeration on endpoint 0, the CDC
// line requests, and console output queued for the bulk IN endpoint.
//
// Output is queued from the moment the console starts and leaves only while
// the device is configured and the host holds DTR (a terminal has the port
// open); until then it waits in the queue, and what does not fit is dropped.
// Nothing here waits for the host.
//
// The controller events, service() and write() run in one context (the
// chip's USB interrupt); queue_output() may be called from another one at
// the same time (the main loop), which then has service() run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/usb/tx_queue.h"
#include "platform/usb/usb_controller.h"

namespace usb {

// The 8 bytes of a SETUP packet.
struct Setup_Packet {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};
Setup_Packet parse_setup(const uint8_t* raw);

// CDC line coding: 7 bytes on the wire (rate little-endian, stop bits,
// parity, data bits). It does not change how the console sends.
struct Line_Coding {
    uint32_t rate;
    uint8_t stop_bits; // 0: 1, 1: 1.5, 2: 2
    uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t data_bits;
};

class Cdc_Console {
  public:
    constexpr Cdc_Console(Usb_Controller& controller, std::span<uint8_t> queue_storage)
        : controller_(controller), queue_(queue_storage) {}

    // Controller events.
    void bus_reset();
    void setup_received(const uint8_t* packet); // 8 bytes
    void in_complete(uint8_t endpoint);
    void out_complete(uint8_t endpoint, const uint8_t* data, size_t len);

    // What the host sends on the bulk OUT endpoint goes to `receiver`, in the
    // controller's context, before the buffer is armed again; without one it
    // is dropped.
    using Receiver = void (*)(const uint8_t* data, size_t len);
    void set_receiver(Receiver receiver) { receiver_ = receiver; }

    // Queues console output; safe against the controller events running
    // meanwhile. Returns the bytes queued; the rest were dropped.
    size_t queue_output(const uint8_t* data, size_t len) { return queue_.push(data, len); }
    // Starts sending what is queued if the host is listening.
    void service() { send_next(); }
    // Both, for a caller in the controller events' context.
    size_t write(const uint8_t* data, size_t len);

    uint8_t configuration() const { return configuration_; }
    bool dtr() const { return (control_lines_ & 1u) != 0; }
    bool rts() const { return (control_lines_ & 2u) != 0; }
    Line_Coding line_coding() const;
    size_t queued() const { return queue_.size(); }
    uint32_t dropped() const { return queue_.dropped(); }

  private:
    enum class Stage : uint8_t { idle, data_in, data_out, status_in, status_out };

    void handle_standard(const Setup_Packet& s);
    void handle_class(const Setup_Packet& s);
    void control_in(const uint8_t* data, size_t len, uint16_t requested);
    void control_status_in();
    void send_ep0_packet();
    void stall();
    bool get_descriptor(uint16_t value, uint16_t requested);
    void configure(uint8_t value);
    void restart_in_toggle();
    void restart_out_toggle();
    void take_back_bulk_in();
    void send_next();

    Usb_Controller& controller_;
    Tx_Queue queue_;
    Receiver receiver_ = nullptr;

    // Endpoint 0.
    Stage stage_ = Stage::idle;
    const uint8_t* ep0_data_ = nullptr;
    uint16_t ep0_left_ = 0;
    bool ep0_zlp_ = false;
    bool ep0_data1_ = true;
    uint8_t ep0_out_request_ = 0;
    bool address_pending_ = false;
    bool status_early_ = false; // arm a one-packet read's status OUT with its data
    bool status_armed_ = false; // the status OUT of the read in progress is armed
    uint8_t address_ = 0;
    std::array<uint8_t, 2> reply_{};
    // Data that came on endpoint 0 after the SETUP being handled, in a
    // buffer the previous transfer had armed: that SETUP's data stage.
    std::array<uint8_t, 7> early_data_{};
    uint8_t early_len_ = 0;

    // CDC state.
    uint8_t configuration_ = 0;
    uint8_t control_lines_ = 0;
    std::array<uint8_t, 7> line_coding_{0x00, 0xC2, 0x01, 0x00, 0, 0, 8}; // 115200 8N1

    // Bulk endpoints. The packet armed on bulk IN is kept until it has gone:
    // taken back unsent, it goes again, with the PID the host expects then.
    std::array<uint8_t, 64> in_packet_{};
    uint16_t in_len_ = 0;
    bool in_busy_ = false;   // armed, not completed yet
    bool in_resend_ = false; // in_packet_ taken back unsent: it goes next
    bool in_data1_ = false;  // the PID of the next packet armed
    bool in_zlp_owed_ = false;
    bool out_data1_ = false;
};

} // namespace usb
