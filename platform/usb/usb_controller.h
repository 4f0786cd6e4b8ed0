// What the USB device code needs from a device controller. The chip's
// driver (platform/rp2040/usb_controller.cpp) implements it on the USB
// registers; the host tests implement it with a recording fake.
//
// Endpoints are numbered 0..15; the direction is given by the call. Every
// transfer moves one packet: the driver reports its completion back through
// Cdc_Console::in_complete / out_complete.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace usb {

// What a buffer held when it was taken back.
struct Taken_Back {
    bool armed = false;     // it was armed (or had completed) when taken back
    bool completed = false; // its transaction ended first: the packet went (IN) or came (OUT)
    uint16_t len = 0;       // OUT: the bytes that came
    std::array<uint8_t, 64> data{};
};

enum class Endpoint_Type : uint8_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

class Usb_Controller {
  public:
    // The device address for all traffic from now on (0 after a bus reset).
    virtual void set_address(uint8_t address) = 0;
    // Enables a non-zero endpoint (address with bit 7 set for IN).
    virtual void open_endpoint(uint8_t address, Endpoint_Type type, uint16_t max_packet) = 0;
    // Takes back every armed buffer of the endpoints but 0, then disables
    // them. Completions they had are dropped.
    virtual void close_endpoints() = 0;
    // Arms one IN packet of len bytes (0 for a zero-length packet) with the
    // given data PID. The bytes are copied before the call returns. The
    // buffer must not be armed (take it back first). On endpoint 0 nothing
    // is armed while a SETUP is waiting to be handled: what the request in
    // progress would arm belongs to a transfer the host has ended.
    virtual void start_in(uint8_t endpoint, const uint8_t* data, uint16_t len, bool data1) = 0;
    // Arms one OUT packet of up to max_len bytes, expecting the given PID;
    // the same rules as start_in.
    virtual void start_out(uint8_t endpoint, uint16_t max_len, bool data1) = 0;
    // Takes one buffer back from the controller so that the firmware may
    // change it, and reports whether its transaction ended first (that
    // completion is then taken too: it is not reported again).
    virtual Taken_Back take_back(uint8_t endpoint, bool in) = 0;
    // Whether a bulk IN packet may be armed now. When not (late in a frame,
    // see the chip's driver) the driver has Cdc_Console::service() run again
    // once it may.
    virtual bool bulk_in_may_arm() const = 0;
    // Answers the current control transfer's next data or status stage with
    // STALL; the next SETUP clears it.
    virtual void stall_ep0() = 0;

  protected:
    ~Usb_Controller() = default;
};

} // namespace usb
