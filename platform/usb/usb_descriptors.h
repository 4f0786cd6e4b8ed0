// The clock's USB identity: one configuration with a CDC ACM function
// (communication interface 0 with its notification endpoint, data
// interface 1 with a bulk pair), full speed, 64-byte packets. All of it is
// built at compile time and lives in flash.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace usb {

// Standard descriptor types, and CS_INTERFACE for the CDC functional descriptors.
constexpr uint8_t DESC_DEVICE = 1;
constexpr uint8_t DESC_CONFIGURATION = 2;
constexpr uint8_t DESC_STRING = 3;
constexpr uint8_t DESC_INTERFACE = 4;
constexpr uint8_t DESC_ENDPOINT = 5;
constexpr uint8_t DESC_CS_INTERFACE = 0x24;

constexpr uint16_t EP0_PACKET = 64;
constexpr uint16_t BULK_PACKET = 64;
constexpr uint16_t NOTIFY_PACKET = 16;

constexpr uint8_t COMM_INTERFACE = 0;
constexpr uint8_t DATA_INTERFACE = 1;
constexpr uint8_t NOTIFY_EP = 1; // interrupt IN 0x81
constexpr uint8_t DATA_EP = 2;   // bulk OUT 0x02 and bulk IN 0x82
constexpr uint8_t EP_IN = 0x80;
constexpr uint8_t CONFIGURATION_VALUE = 1;

// pid.codes test VID/PID: fine on a maker's desk, to be replaced by an
// allocated pair before the clock is sold.
constexpr uint16_t VENDOR_ID = 0x1209;
constexpr uint16_t PRODUCT_ID = 0x0001;

namespace detail {

constexpr uint8_t lo(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}
constexpr uint8_t hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

template <size_t... N> constexpr auto concat(const std::array<uint8_t, N>&... parts) {
    std::array<uint8_t, (N + ...)> out{};
    size_t at = 0;
    ((std::copy_n(parts.begin(), N, out.begin() + at), at += N), ...);
    return out;
}

constexpr std::array<uint8_t, 9> interface(uint8_t number, uint8_t endpoints, uint8_t cls,
                                           uint8_t subclass, uint8_t protocol) {
    return {9, DESC_INTERFACE, number, 0, endpoints, cls, subclass, protocol, 0};
}

constexpr std::array<uint8_t, 7> endpoint(uint8_t address, uint8_t attributes, uint16_t max_packet,
                                          uint8_t interval) {
    return {7, DESC_ENDPOINT, address, attributes, lo(max_packet), hi(max_packet), interval};
}

// ASCII text as a UTF-16LE string descriptor.
template <size_t N> constexpr auto string(const char (&text)[N]) {
    static_assert(2 + 2 * (N - 1) <= 255);
    std::array<uint8_t, 2 + 2 * (N - 1)> out{};
    out[0] = static_cast<uint8_t>(out.size());
    out[1] = DESC_STRING;
    for (size_t i = 0; i + 1 < N; ++i) {
        out[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    }
    return out;
}

constexpr auto cdc_function = concat(
    interface(COMM_INTERFACE, 1, 0x02 /* CDC */, 0x02 /* ACM */, 0x00),
    std::array<uint8_t, 5>{5, DESC_CS_INTERFACE, 0x00 /* header */, lo(0x0120), hi(0x0120)},
    std::array<uint8_t, 5>{5, DESC_CS_INTERFACE, 0x01 /* call management */, 0x00, DATA_INTERFACE},
    // ACM capabilities: line coding, control line state, serial state.
    std::array<uint8_t, 4>{4, DESC_CS_INTERFACE, 0x02 /* ACM */, 0x02},
    std::array<uint8_t, 5>{5, DESC_CS_INTERFACE, 0x06 /* union */, COMM_INTERFACE, DATA_INTERFACE},
    endpoint(EP_IN | NOTIFY_EP, 0x03 /* interrupt */, NOTIFY_PACKET, 16),
    interface(DATA_INTERFACE, 2, 0x0A /* CDC data */, 0x00, 0x00),
    endpoint(DATA_EP, 0x02 /* bulk */, BULK_PACKET, 0),
    endpoint(EP_IN | DATA_EP, 0x02 /* bulk */, BULK_PACKET, 0));

constexpr uint16_t config_total = static_cast<uint16_t>(9 + cdc_function.size());

} // namespace detail

constexpr std::array<uint8_t, 18> device_descriptor{
    18,
    DESC_DEVICE,
    detail::lo(0x0200), // USB 2.0
    detail::hi(0x0200),
    0x02, // class: CDC (no interface association needed with one function)
    0x00,
    0x00,
    EP0_PACKET,
    detail::lo(VENDOR_ID),
    detail::hi(VENDOR_ID),
    detail::lo(PRODUCT_ID),
    detail::hi(PRODUCT_ID),
    detail::lo(0x0100), // device release 1.00
    detail::hi(0x0100),
    1, // manufacturer string
    2, // product string
    0, // no serial number
    1, // one configuration
};

constexpr auto configuration_descriptor =
    detail::concat(std::array<uint8_t, 9>{9, DESC_CONFIGURATION, detail::lo(detail::config_total),
                                          detail::hi(detail::config_total), 2 /* interfaces */,
                                          CONFIGURATION_VALUE, 0, 0x80 /* bus powered */,
                                          250 /* 500 mA: six backlit panels */},
                   detail::cdc_function);

// Where the parts of the configuration descriptor start.
constexpr size_t CONFIG_COMM_INTERFACE_AT = 9;
constexpr size_t CONFIG_NOTIFY_EP_AT = 37;
constexpr size_t CONFIG_DATA_INTERFACE_AT = 44;
constexpr size_t CONFIG_DATA_OUT_AT = 53;
constexpr size_t CONFIG_DATA_IN_AT = 60;

static_assert(device_descriptor[0] == device_descriptor.size());
static_assert(configuration_descriptor.size() == 67);
static_assert((configuration_descriptor[2] | configuration_descriptor[3] << 8) ==
              configuration_descriptor.size());
static_assert(configuration_descriptor[CONFIG_COMM_INTERFACE_AT + 1] == DESC_INTERFACE);
static_assert(configuration_descriptor[CONFIG_NOTIFY_EP_AT + 2] == (EP_IN | NOTIFY_EP));
static_assert(configuration_descriptor[CONFIG_DATA_INTERFACE_AT + 1] == DESC_INTERFACE);
static_assert(configuration_descriptor[CONFIG_DATA_INTERFACE_AT + 5] == 0x0A);
static_assert(configuration_descriptor[CONFIG_DATA_OUT_AT + 2] == DATA_EP);
static_assert(configuration_descriptor[CONFIG_DATA_IN_AT + 2] == (EP_IN | DATA_EP));
static_assert(CONFIG_DATA_IN_AT + 7 == configuration_descriptor.size());

// String 0 lists the one language, US English.
constexpr std::array<uint8_t, 4> string_languages{4, DESC_STRING, detail::lo(0x0409),
                                                  detail::hi(0x0409)};
constexpr auto string_manufacturer = detail::string("Desk clock makers");
constexpr auto string_product = detail::string("Six-panel desk clock console");
static_assert(string_product.size() == 2 + 2 * 28);

} // namespace usb
