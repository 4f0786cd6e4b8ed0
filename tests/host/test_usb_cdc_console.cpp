// The USB CDC console against a recording controller: enumeration, the CDC
// line requests, and the bulk IN queue.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/cdc_console.h"
#include "platform/usb/usb_descriptors.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Call {
    enum Kind { set_address, open, close, in, out, stall, take_back } kind;
    uint8_t endpoint = 0; // or the address for set_address / open
    Bytes data{};         // IN packets
    uint16_t len = 0;     // IN length, OUT max length, open max packet
    bool data1 = false;
    usb::Endpoint_Type type = usb::Endpoint_Type::control;
    bool in_direction = false; // take_back
};

class Recording_Controller final : public usb::Usb_Controller {
  public:
    std::vector<Call> calls;

    void set_address(uint8_t address) override { calls.push_back({Call::set_address, address}); }
    void open_endpoint(uint8_t address, usb::Endpoint_Type type, uint16_t max_packet) override {
        calls.push_back({Call::open, address, {}, max_packet, false, type});
    }
    void close_endpoints() override { calls.push_back({Call::close}); }
    void start_in(uint8_t endpoint, const uint8_t* data, uint16_t len, bool data1) override {
        calls.push_back({Call::in, endpoint, Bytes(data, data + len), len, data1});
    }
    void start_out(uint8_t endpoint, uint16_t max_len, bool data1) override {
        calls.push_back({Call::out, endpoint, {}, max_len, data1});
    }
    void stall_ep0() override { calls.push_back({Call::stall}); }
    bool may_arm = true;
    bool bulk_in_may_arm() const override { return may_arm; }
    // What the next take_back of each buffer reports; reset once reported.
    std::array<std::array<usb::Taken_Back, 2>, 16> held{};
    usb::Taken_Back take_back(uint8_t endpoint, bool in) override {
        Call c{Call::take_back, endpoint};
        c.in_direction = in;
        calls.push_back(c);
        usb::Taken_Back t = held[endpoint][in ? 0 : 1];
        held[endpoint][in ? 0 : 1] = {};
        return t;
    }
    // The buffer's transaction ended before it was taken back: an IN packet
    // went, or OUT bytes came.
    void completes_before_take_back(uint8_t endpoint, bool in, const Bytes& data = {}) {
        usb::Taken_Back& t = held[endpoint][in ? 0 : 1];
        t.armed = true;
        t.completed = true;
        t.len = static_cast<uint16_t>(data.size());
        std::copy(data.begin(), data.end(), t.data.begin());
    }

    std::vector<Call> take() {
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }
};

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class CdcConsole : public ::testing::Test {
  protected:
    std::array<uint8_t, 1024> storage{};
    Recording_Controller hw;
    usb::Cdc_Console console{hw, storage};

    void setup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
        const uint8_t raw[8] = {type,
                                request,
                                static_cast<uint8_t>(value),
                                static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(index),
                                static_cast<uint8_t>(index >> 8),
                                static_cast<uint8_t>(length),
                                static_cast<uint8_t>(length >> 8)};
        const size_t before = hw.calls.size();
        console.setup_received(raw);
        // Whatever the request, both endpoint-0 buffers are taken back
        // first; the checks below look at what the request itself does.
        ASSERT_GE(hw.calls.size(), before + 2);
        for (const bool in : {true, false}) {
            const Call& c = hw.calls[before];
            EXPECT_TRUE(c.kind == Call::take_back && c.endpoint == 0 && c.in_direction == in)
                << "request " << int(request);
            if (c.kind == Call::take_back && c.endpoint == 0) {
                hw.calls.erase(hw.calls.begin() + static_cast<std::ptrdiff_t>(before));
            }
        }
    }

    // A control read as the host does it: IN packets until the device arms
    // the status stage, then the host's zero-length OUT. Returns the IN
    // packets; fails if the transfer ends any other way.
    std::vector<Call> control_read(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                   uint16_t length) {
        hw.take();
        setup(type, request, value, index, length);
        std::vector<Call> packets;
        for (int guard = 0; guard < 16; ++guard) {
            auto calls = hw.take();
            EXPECT_EQ(calls.size(), 1u);
            if (calls.size() != 1) {
                return packets;
            }
            const Call& c = calls[0];
            if (c.kind == Call::in && c.endpoint == 0) {
                packets.push_back(c);
                console.in_complete(0);
            } else {
                EXPECT_EQ(c.kind, Call::out) << "status stage";
                EXPECT_EQ(c.endpoint, 0);
                EXPECT_TRUE(c.data1);
                console.out_complete(0, nullptr, 0);
                EXPECT_TRUE(hw.take().empty());
                return packets;
            }
        }
        ADD_FAILURE() << "control read did not end";
        return packets;
    }

    static Bytes joined(const std::vector<Call>& packets) {
        Bytes all;
        for (const Call& p : packets) {
            all.insert(all.end(), p.data.begin(), p.data.end());
        }
        return all;
    }

    // A request without data: the device answers with a zero-length DATA1
    // IN, which the host then takes. Other calls stay recorded.
    void control_write(uint8_t type, uint8_t request, uint16_t value, uint16_t index) {
        setup(type, request, value, index, 0);
        int statuses = 0;
        for (const Call& c : hw.take()) {
            if (c.kind == Call::in && c.endpoint == 0) {
                EXPECT_EQ(c.len, 0) << "request " << int(request);
                EXPECT_TRUE(c.data1);
                ++statuses;
            } else {
                hw.calls.push_back(c);
            }
        }
        ASSERT_EQ(statuses, 1) << "request " << int(request);
        console.in_complete(0);
    }

    void enumerate(uint16_t lines = 3) {
        control_write(0x00, 5, 7, 0);
        control_write(0x00, 9, 1, 0);
        control_write(0x21, 0x22, lines, 0);
        // Keep only what went out on the data endpoint.
        std::vector<Call> data;
        for (const Call& c : hw.take()) {
            if (c.kind == Call::in && c.endpoint == usb::DATA_EP) {
                data.push_back(c);
            }
        }
        hw.calls = data;
    }

    // Completes bulk IN packets until the device stops arming them.
    std::vector<Call> drain_bulk_in() {
        std::vector<Call> sent;
        for (int guard = 0; guard < 100; ++guard) {
            auto calls = hw.take();
            if (calls.empty()) {
                return sent;
            }
            EXPECT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].kind, Call::in);
            EXPECT_EQ(calls[0].endpoint, usb::DATA_EP);
            sent.push_back(calls[0]);
            console.in_complete(usb::DATA_EP);
        }
        ADD_FAILURE() << "bulk IN did not stop";
        return sent;
    }

    size_t write(const Bytes& b) { return console.write(b.data(), b.size()); }
};

// ---------------------------------------------------------------- descriptors

TEST(UsbDescriptors, ConfigurationWalksAsOneCdcAcmFunction) {
    const auto& d = usb::configuration_descriptor;
    std::vector<uint8_t> types;
    std::vector<std::array<uint8_t, 3>> endpoints; // address, attributes, interface
    int interface = -1;
    size_t at = 0;
    while (at < d.size()) {
        ASSERT_GE(d[at], 2) << at;
        ASSERT_LE(at + d[at], d.size()) << at;
        types.push_back(d[at + 1]);
        if (d[at + 1] == usb::DESC_INTERFACE) {
            interface = d[at + 2];
        } else if (d[at + 1] == usb::DESC_ENDPOINT) {
            endpoints.push_back({d[at + 2], d[at + 3], static_cast<uint8_t>(interface)});
            EXPECT_LE(d[at + 4] | d[at + 5] << 8, 64);
        }
        at += d[at];
    }
    EXPECT_EQ(at, 67u);
    const std::vector<uint8_t> expected_types = {2, 4, 0x24, 0x24, 0x24, 0x24, 5, 4, 5, 5};
    EXPECT_EQ(types, expected_types);
    const std::vector<std::array<uint8_t, 3>> expected_endpoints = {
        {0x81, 0x03, 0}, {0x02, 0x02, 1}, {0x82, 0x02, 1}};
    EXPECT_EQ(endpoints, expected_endpoints);
    EXPECT_EQ(d[4], 2) << "interfaces";
    // The data interface is CDC data with both bulk endpoints; the union
    // names it as the subordinate of interface 0.
    EXPECT_EQ(d[usb::CONFIG_DATA_INTERFACE_AT + 4], 2);
    EXPECT_EQ(d[usb::CONFIG_DATA_INTERFACE_AT + 5], 0x0A);
    EXPECT_EQ(d[32 + 2], 0x06);
    EXPECT_EQ(d[32 + 3], 0);
    EXPECT_EQ(d[32 + 4], 1);
}

// ---------------------------------------------------------------- enumeration

TEST_F(CdcConsole, GetDescriptorAnswersAtMostWhatTheHostAskedFor) {
    struct Case {
        uint16_t value;
        uint16_t length;
        std::vector<uint16_t> packets;
        Bytes head; // first bytes expected
    };
    const Case cases[] = {
        {0x0100, 64, {18}, {18, 1, 0x00, 0x02, 0x02, 0, 0, 64, 0x09, 0x12}},
        {0x0100, 8, {8}, {18, 1, 0x00, 0x02}},
        {0x0200, 9, {9}, {9, 2, 67, 0, 2, 1}},
        {0x0200, 64, {64}, {9, 2, 67, 0}}, // exactly as asked: no zero-length end
        {0x0200, 255, {64, 3}, {9, 2, 67, 0}},
        {0x0300, 255, {4}, {4, 3, 0x09, 0x04}},
        {0x0302, 255, {58}, {58, 3, 'S', 0, 'i', 0, 'x', 0, '-', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.value << " wLength " << std::dec << c.length);
        const auto packets =
            control_read(0x80, 6, c.value, c.value >> 8 == 3 ? 0x0409 : 0, c.length);
        std::vector<uint16_t> sizes;
        for (const Call& p : packets) {
            sizes.push_back(p.len);
        }
        EXPECT_EQ(sizes, c.packets);
        const Bytes all = joined(packets);
        ASSERT_GE(all.size(), c.head.size());
        EXPECT_EQ(Bytes(all.begin(), all.begin() + c.head.size()), c.head);
    }
}

TEST_F(CdcConsole, ConfigurationDescriptorGoesOutInTwoPacketsWithAlternatingPids) {
    const auto packets = control_read(0x80, 6, 0x0200, 0, 0xFF);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(packets[0].data1) << "the first data packet after SETUP is DATA1";
    EXPECT_FALSE(packets[1].data1);
    const auto& d = usb::configuration_descriptor;
    EXPECT_EQ(joined(packets), Bytes(d.begin(), d.end()));
}

TEST_F(CdcConsole, SetAddressTakesEffectOnlyAfterTheStatusStage) {
    setup(0x00, 5, 42, 0, 0);
    auto calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::in) << "status stage still at address 0";
    EXPECT_EQ(calls[0].len, 0);
    console.in_complete(0);
    calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::set_address);
    EXPECT_EQ(calls[0].endpoint, 42);
    // A SETUP before the status stage went out ends the request unapplied.
    setup(0x00, 5, 9, 0, 0);
    setup(0x80, 6, 0x0100, 0, 18);
    console.in_complete(0);
    console.in_complete(0);
    for (const Call& c : hw.take()) {
        EXPECT_NE(c.kind, Call::set_address);
    }
}

TEST_F(CdcConsole, SetConfigurationOpensTheEndpointsAndArmsBulkOut) {
    control_write(0x00, 5, 1, 0);
    hw.take();
    setup(0x00, 9, 1, 0, 0);
    const auto calls = hw.take();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].kind, Call::close);
    const std::array<std::array<int, 3>, 3> opened = {
        {{0x81, int(usb::Endpoint_Type::interrupt), 16},
         {0x02, int(usb::Endpoint_Type::bulk), 64},
         {0x82, int(usb::Endpoint_Type::bulk), 64}}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[1 + i].kind, Call::open);
        EXPECT_EQ(
            (std::array<int, 3>{calls[1 + i].endpoint, int(calls[1 + i].type), calls[1 + i].len}),
            opened[i]);
    }
    EXPECT_EQ(calls[4].kind, Call::out);
    EXPECT_EQ(calls[4].endpoint, usb::DATA_EP);
    EXPECT_FALSE(calls[4].data1);
    EXPECT_EQ(calls[5].kind, Call::in) << "status";
    console.in_complete(0);
    EXPECT_EQ(console.configuration(), 1);
    EXPECT_EQ(joined(control_read(0x80, 8, 0, 0, 1)), Bytes{1});
}

TEST_F(CdcConsole, LineCodingRoundTrip) {
    enumerate();
    hw.take();
    setup(0x21, 0x20, 0, 0, 7);
    auto calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::out);
    EXPECT_EQ(calls[0].endpoint, 0);
    EXPECT_TRUE(calls[0].data1);
    const Bytes coding = {0x80, 0x25, 0x00, 0x00, 2, 1, 7}; // 9600, 2 stop bits, odd, 7 bits
    console.out_complete(0, coding.data(), coding.size());
    calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::in);
    EXPECT_EQ(calls[0].len, 0);
    console.in_complete(0);
    EXPECT_EQ(joined(control_read(0xA1, 0x21, 0, 0, 7)), coding);
    const usb::Line_Coding lc = console.line_coding();
    EXPECT_EQ(lc.rate, 9600u);
    EXPECT_EQ(lc.stop_bits, 2);
    EXPECT_EQ(lc.parity, 1);
    EXPECT_EQ(lc.data_bits, 7);
}

TEST_F(CdcConsole, DefaultLineCodingIs115200EightNoneOne) {
    EXPECT_EQ(joined(control_read(0xA1, 0x21, 0, 0, 7)), (Bytes{0x00, 0xC2, 0x01, 0x00, 0, 0, 8}));
}

TEST_F(CdcConsole, ControlLineStateSetsDtrAndRts) {
    struct Case {
        uint8_t type; // to the interface, or to the device as some hosts send it
        uint16_t value;
        bool dtr;
        bool rts;
    };
    const Case cases[] = {{0x21, 0, false, false}, {0x21, 1, true, false}, {0x21, 2, false, true},
                          {0x21, 3, true, true},   {0x20, 3, true, true},  {0x20, 0, false, false}};
    for (const Case& c : cases) {
        control_write(c.type, 0x22, c.value, 0);
        EXPECT_EQ(console.dtr(), c.dtr) << int(c.type) << " " << c.value;
        EXPECT_EQ(console.rts(), c.rts) << int(c.type) << " " << c.value;
    }
}

TEST_F(CdcConsole, UnsupportedRequestsStall) {
    struct Case {
        const char* what;
        uint8_t type, request;
        uint16_t value, index, length;
    };
    const Case cases[] = {
        {"vendor request", 0x40, 0x01, 0, 0, 0},
        {"device qualifier", 0x80, 6, 0x0600, 0, 10},
        {"string 9", 0x80, 6, 0x0309, 0x0409, 255},
        {"configuration 1", 0x80, 6, 0x0201, 0, 255},
        {"remote wake-up", 0x00, 3, 1, 0, 0},
        {"configuration 2", 0x00, 9, 2, 0, 0},
        {"address 200", 0x00, 5, 200, 0, 0},
        {"line state to the data interface", 0x21, 0x22, 3, 1, 0},
        {"short line coding", 0x21, 0x20, 0, 0, 6},
        {"unknown class request", 0x21, 0x42, 0, 0, 0},
        {"interface request unconfigured", 0x81, 10, 0, 0, 1},
        {"unknown endpoint", 0x82, 0, 0, 0x85, 2},
    };
    for (const Case& c : cases) {
        hw.take();
        setup(c.type, c.request, c.value, c.index, c.length);
        const auto calls = hw.take();
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(calls[0].kind, Call::stall) << c.what;
    }
    EXPECT_EQ(console.configuration(), 0);
}

// ---------------------------------------------------------------- bulk IN

TEST_F(CdcConsole, OutputWaitsForTheHostAndDtr) {
    EXPECT_EQ(write(bytes_of("DEV_Module_Init OK \r\n")), 21u);
    EXPECT_TRUE(hw.take().empty()) << "nothing goes out unconfigured";
    enumerate(0); // configured, port closed
    write(bytes_of("more\r\n"));
    EXPECT_TRUE(hw.take().empty()) << "nothing goes out without DTR";
    EXPECT_EQ(console.queued(), 27u);
    control_write(0x21, 0x22, 1, 0);
    const auto sent = drain_bulk_in();
    EXPECT_EQ(joined(sent), bytes_of("DEV_Module_Init OK \r\nmore\r\n"));
    EXPECT_EQ(console.queued(), 0u);
}

TEST_F(CdcConsole, BulkInSplitsIntoPacketsWithAlternatingPids) {
    struct Case {
        size_t len;
        std::vector<uint16_t> packets; // a full last packet is followed by a zero-length one
    };
    const Case cases[] = {{1, {1}},      {63, {63}},         {64, {64, 0}},
                          {65, {64, 1}}, {128, {64, 64, 0}}, {200, {64, 64, 64, 8}}};
    bool next_pid = false; // DATA0 after SET_CONFIGURATION, then alternating across transfers
    enumerate();
    hw.take();
    for (const Case& c : cases) {
        Bytes data(c.len);
        for (size_t i = 0; i < c.len; ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + c.len);
        }
        write(data);
        const auto sent = drain_bulk_in();
        std::vector<uint16_t> sizes;
        for (const Call& p : sent) {
            sizes.push_back(p.len);
            EXPECT_EQ(p.data1, next_pid) << c.len;
            next_pid = !next_pid;
        }
        EXPECT_EQ(sizes, c.packets) << c.len;
        EXPECT_EQ(joined(sent), data) << c.len;
    }
}

TEST_F(CdcConsole, OnePacketInFlightAndWritesJoinTheQueue) {
    enumerate();
    hw.take();
    write(bytes_of("a"));
    write(bytes_of("bc"));
    write(bytes_of("def"));
    auto calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, bytes_of("a"));
    console.in_complete(usb::DATA_EP);
    calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, bytes_of("bcdef"));
}

TEST_F(CdcConsole, AFullQueueDropsWhatDoesNotFitAndKeepsTheOldest) {
    Bytes first(1000), second(100);
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<uint8_t>(i);
    }
    for (size_t i = 0; i < second.size(); ++i) {
        second[i] = static_cast<uint8_t>(0xA0 + i);
    }
    EXPECT_EQ(write(first), 1000u);
    EXPECT_EQ(write(second), 24u);
    EXPECT_EQ(write(second), 0u);
    EXPECT_EQ(console.dropped(), 176u);
    enumerate();
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.begin() + 24);
    EXPECT_EQ(joined(drain_bulk_in()), expected);
    // Room again once it has gone out.
    EXPECT_EQ(write(second), 100u);
}

// Late in a frame (erratum RP2040-E15) the controller lets no bulk IN
// packet be armed: output waits in the queue, and goes whole when the
// driver's next SOF has service() run.
TEST_F(CdcConsole, BulkInWaitsWhileArmingIsNotAllowed) {
    enumerate();
    hw.take();
    hw.may_arm = false;
    write(bytes_of("late"));
    console.in_complete(usb::DATA_EP);
    EXPECT_TRUE(hw.take().empty());
    hw.may_arm = true;
    console.service();
    const auto calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, bytes_of("late"));
}

TEST_F(CdcConsole, DtrDownStopsTheFlowAfterThePacketInFlight) {
    enumerate();
    hw.take();
    write(Bytes(100, 'x'));
    ASSERT_EQ(hw.take().size(), 1u);
    control_write(0x21, 0x22, 0, 0);
    hw.take();
    console.in_complete(usb::DATA_EP);
    EXPECT_TRUE(hw.take().empty());
    EXPECT_EQ(console.queued(), 36u);
    control_write(0x21, 0x22, 1, 0);
    const auto calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::in);
    EXPECT_EQ(calls[0].endpoint, usb::DATA_EP);
    EXPECT_EQ(calls[0].len, 36);
}

TEST_F(CdcConsole, BusResetStartsOverButKeepsTheQueue) {
    enumerate();
    write(Bytes(100, 'y'));
    hw.take();
    console.bus_reset();
    auto calls = hw.take();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, Call::take_back) << "endpoint 0 taken back";
    EXPECT_EQ(calls[1].kind, Call::take_back);
    EXPECT_EQ(calls[0].endpoint, 0);
    EXPECT_EQ(calls[1].endpoint, 0);
    EXPECT_EQ(calls[2].kind, Call::take_back) << "the armed bulk IN packet taken back";
    EXPECT_EQ(calls[2].endpoint, usb::DATA_EP);
    EXPECT_EQ(calls[3].kind, Call::close);
    EXPECT_EQ(calls[4].kind, Call::set_address);
    EXPECT_EQ(calls[4].endpoint, 0);
    EXPECT_EQ(console.configuration(), 0);
    EXPECT_FALSE(console.dtr());
    write(bytes_of("z"));
    EXPECT_TRUE(hw.take().empty());
    enumerate();
    // The packet armed at the reset had not gone: it goes again, first.
    Bytes expected(100, 'y');
    expected.push_back('z');
    const auto sent = drain_bulk_in();
    ASSERT_FALSE(sent.empty());
    EXPECT_FALSE(sent[0].data1) << "DATA0 again after the new SET_CONFIGURATION";
    EXPECT_EQ(joined(sent), expected);
}

// ---------------------------------------------------------------- bulk OUT, halt

TEST_F(CdcConsole, HostDataIsTakenAndTheOutBufferRearmedWithTheNextPid) {
    enumerate();
    hw.take();
    const Bytes typed = bytes_of("hello");
    for (bool expected : {true, false, true}) {
        console.out_complete(usb::DATA_EP, typed.data(), typed.size());
        const auto calls = hw.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, Call::out);
        EXPECT_EQ(calls[0].endpoint, usb::DATA_EP);
        EXPECT_EQ(calls[0].len, 64);
        EXPECT_EQ(calls[0].data1, expected);
    }
}

// What the host types reaches the receiver before the buffer is armed
// again; zero-length packets and data before configuration do not.
std::vector<std::string> received_by_receiver;
size_t arms_seen_at_receive = 0;
Recording_Controller* receiving_controller = nullptr;

TEST_F(CdcConsole, HostDataGoesToTheReceiverBeforeTheBufferIsArmedAgain) {
    received_by_receiver.clear();
    receiving_controller = &hw;
    console.set_receiver([](const uint8_t* data, size_t len) {
        received_by_receiver.emplace_back(reinterpret_cast<const char*>(data), len);
        arms_seen_at_receive = receiving_controller->calls.size();
    });
    const Bytes early = bytes_of("before");
    console.out_complete(usb::DATA_EP, early.data(), early.size());
    EXPECT_TRUE(received_by_receiver.empty()) << "not configured yet";

    enumerate();
    hw.take();
    for (const std::string& typed : {std::string("time\r"), std::string(), std::string(64, 'x')}) {
        const Bytes b = bytes_of(typed);
        console.out_complete(usb::DATA_EP, b.data(), b.size());
        if (!typed.empty()) {
            EXPECT_EQ(arms_seen_at_receive, 0u) << "armed before the bytes were handed on";
        }
        EXPECT_EQ(hw.take().size(), 1u); // the OUT buffer armed again
    }
    EXPECT_EQ(received_by_receiver, (std::vector<std::string>{"time\r", std::string(64, 'x')}));
    receiving_controller = nullptr;
}

// A bulk OUT packet that came just before CLEAR_FEATURE(ENDPOINT_HALT, 0x02)
// or SET_INTERFACE took the buffer back was acknowledged to the host: it
// reaches the receiver, and the buffer is armed again for DATA0.
TEST_F(CdcConsole, HostDataTakenBackAtAToggleRestartStillReachesTheReceiver) {
    struct Case {
        const char* what;
        uint8_t type, request;
        uint16_t index;
    };
    const Case cases[] = {{"clear halt", 0x02, 1, usb::DATA_EP},
                          {"set interface", 0x01, 11, usb::DATA_INTERFACE}};
    enumerate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        received_by_receiver.clear();
        console.set_receiver([](const uint8_t* data, size_t len) {
            received_by_receiver.emplace_back(reinterpret_cast<const char*>(data), len);
        });
        hw.take();
        hw.completes_before_take_back(usb::DATA_EP, false, bytes_of("time\r"));
        control_write(c.type, c.request, 0, c.index);
        EXPECT_EQ(received_by_receiver, std::vector<std::string>{"time\r"});
        bool rearmed = false;
        for (const Call& call : hw.take()) {
            rearmed =
                rearmed || (call.kind == Call::out && call.endpoint == usb::DATA_EP && !call.data1);
        }
        EXPECT_TRUE(rearmed);
    }
}

TEST_F(CdcConsole, StatusRequestsAnswerTwoZeroBytes) {
    struct Case {
        uint8_t type;
        uint16_t index;
    };
    enumerate();
    const Case cases[] = {{0x80, 0},    {0x81, 0},    {0x81, 1},
                          {0x82, 0x00}, {0x82, 0x80}, {0x82, 0x82}};
    for (const Case& c : cases) {
        EXPECT_EQ(joined(control_read(c.type, 0, 0, c.index, 2)), (Bytes{0, 0}))
            << int(c.type) << " " << c.index;
    }
}

TEST_F(CdcConsole, ClearHaltRestartsTheBulkInToggle) {
    enumerate();
    hw.take();
    write(bytes_of("a"));
    console.in_complete(usb::DATA_EP);
    hw.take();
    control_write(0x02, 1, 0, 0x82);
    hw.take();
    write(bytes_of("b"));
    const auto calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].data1);
}

// ---------------------------------------------------------------- hosts that start over

// A host may drop a control transfer at any stage: Windows resets the bus in
// the middle of its first GET_DESCRIPTOR, macOS sends the next SETUP before
// the status stage when a port closes. The next transfer starts clean: what
// was armed for the old one is taken back before anything new is armed, and
// the new one runs with its own PIDs.
TEST_F(CdcConsole, AnAbandonedControlTransferLeavesNothingArmed) {
    struct Case {
        const char* what;
        int packets_taken; // IN data packets the host took before giving up
        bool reset;        // a bus reset rather than the next SETUP
    };
    const Case cases[] = {
        {"reset before the data", 0, true},
        {"reset after the first packet", 1, true},
        {"SETUP after the first packet", 1, false},
        {"SETUP after all the data", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hw.take();
        setup(0x80, 6, 0x0200, 0, 255); // configuration: 64 + 3 bytes
        for (int i = 0; i < c.packets_taken; ++i) {
            console.in_complete(0);
        }
        hw.take();
        if (c.reset) {
            console.bus_reset();
            const auto calls = hw.take();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls[0].kind, Call::take_back);
            EXPECT_EQ(calls[0].endpoint, 0);
            for (const Call& call : calls) {
                EXPECT_FALSE(call.kind == Call::in || call.kind == Call::out);
            }
        }
        // The next transfer reads the line coding: one DATA1 packet of 7
        // bytes, then the status stage.
        const auto packets = control_read(0xA1, 0x21, 0, 0, 7);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_TRUE(packets[0].data1);
        EXPECT_EQ(packets[0].len, 7);
    }
}

// macOS leaves a control read before its status stage; the status OUT buffer
// is still armed when the next SETUP comes, and the host's data stage right
// behind it lands there before the firmware has seen the SETUP. The same
// when a SET_LINE_CODING is given up before its data stage and the next one
// follows: its data lands in the buffer the first one armed. Taking the
// buffers back at the SETUP finds the bytes: they are that SETUP's.
TEST_F(CdcConsole, ADataStageTakenByTheLastTransfersBufferReachesItsSetup) {
    struct Case {
        const char* what;
        bool read_first; // the buffer was armed for a status stage, else for a data stage
    };
    const Case cases[] = {{"abandoned read", true}, {"aborted SET_LINE_CODING", false}};
    uint8_t rate = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes coding = {0xC0, rate++, 0x00, 0x00, 0, 2, 8};
        if (c.read_first) {
            setup(0xA1, 0x21, 0, 0, 7);
            console.in_complete(0); // the data went; the status OUT is armed
        } else {
            setup(0x21, 0x20, 0, 0, 7); // its data OUT is armed
        }
        hw.take();
        hw.completes_before_take_back(0, false, coding);
        setup(0x21, 0x20, 0, 0, 7);
        auto calls = hw.take();
        ASSERT_EQ(calls.size(), 1u) << "no OUT armed for data that has come";
        EXPECT_EQ(calls[0].kind, Call::in);
        EXPECT_EQ(calls[0].len, 0);
        console.in_complete(0);
        EXPECT_EQ(joined(control_read(0xA1, 0x21, 0, 0, 7)), coding);
    }

    // Bytes found with a SETUP that has no such data stage are dropped, and
    // a later SET_LINE_CODING waits for its own.
    const Bytes before = joined(control_read(0xA1, 0x21, 0, 0, 7));
    const Bytes other = {0x80, 0x25, 0x00, 0x00, 0, 0, 8};
    hw.completes_before_take_back(0, false, other);
    EXPECT_EQ(joined(control_read(0xA1, 0x21, 0, 0, 7)), before);
    setup(0x21, 0x20, 0, 0, 7);
    const auto calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::out);
    EXPECT_EQ(joined(control_read(0xA1, 0x21, 0, 0, 7)), before);
}

// The status stage of SET_ADDRESS went, and the host's next SETUP came
// before the interrupt saw it: the address still takes effect.
TEST_F(CdcConsole, SetAddressWhoseStatusWentWithTheNextSetupStillApplies) {
    setup(0x00, 5, 42, 0, 0);
    hw.take();
    hw.completes_before_take_back(0, true);
    setup(0x80, 6, 0x0100, 0, 18);
    bool applied = false;
    for (const Call& c : hw.take()) {
        applied = applied || (c.kind == Call::set_address && c.endpoint == 42);
    }
    EXPECT_TRUE(applied);
}

// The host skipped a control write's status stage; its next read's first IN
// token took the zero-length packet still armed for it, before the read's
// SETUP was handled. The read accepts its status stage with its data, and
// once that status has come nothing stays armed for the next transfer.
TEST_F(CdcConsole, AReadWhoseFirstTokenTookTheLastPacketTakesItsStatusAtOnce) {
    setup(0x21, 0x22, 3, 0, 0); // status IN armed, never asked for
    hw.take();
    hw.completes_before_take_back(0, true);
    setup(0xA1, 0x21, 0, 0, 7);
    auto calls = hw.take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Call::in);
    EXPECT_EQ(calls[0].len, 7);
    EXPECT_EQ(calls[1].kind, Call::out) << "status stage armed with the data";
    console.out_complete(0, nullptr, 0); // the host's status, its data taken elsewhere
    calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::take_back) << "the read's packet taken back";
    EXPECT_TRUE(calls[0].in_direction);
    // The next read runs as any other.
    EXPECT_EQ(control_read(0xA1, 0x21, 0, 0, 7).size(), 1u);
}

// After CLEAR_FEATURE(ENDPOINT_HALT) or SET_INTERFACE the next bulk IN
// packet is DATA0, the one already armed included: taken back unsent it goes
// again as DATA0 with the same bytes; one that went before it was taken back
// is not sent again. Nothing lost, nothing repeated.
TEST_F(CdcConsole, ToggleRestartWithABulkInPacketArmed) {
    struct Case {
        const char* what;
        uint8_t type, request;
        uint16_t index;
        bool went; // the armed packet completed before it was taken back
    };
    const Case cases[] = {
        {"clear halt, packet unsent", 0x02, 1, 0x82, false},
        {"clear halt, packet gone", 0x02, 1, 0x82, true},
        {"set interface, packet unsent", 0x01, 11, usb::DATA_INTERFACE, false},
        {"set interface, packet gone", 0x01, 11, usb::DATA_INTERFACE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enumerate();
        hw.take();
        write(bytes_of("first"));
        console.in_complete(usb::DATA_EP); // DATA0 went; the next is DATA1
        hw.take();
        write(bytes_of("second"));
        auto calls = hw.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].data1);
        write(bytes_of("third"));
        if (c.went) {
            hw.completes_before_take_back(usb::DATA_EP, true);
        }
        control_write(c.type, c.request, 0, c.index);
        Bytes sent;
        bool first = true;
        for (const Call& call : hw.take()) {
            if (call.kind == Call::in && call.endpoint == usb::DATA_EP) {
                EXPECT_EQ(call.data1, !first) << "DATA0 first after the restart";
                first = false;
                sent.insert(sent.end(), call.data.begin(), call.data.end());
            }
        }
        if (!first) {
            console.in_complete(usb::DATA_EP);
        }
        for (const Call& p : drain_bulk_in()) {
            EXPECT_EQ(p.data1, !first);
            first = false;
            sent.insert(sent.end(), p.data.begin(), p.data.end());
        }
        EXPECT_EQ(sent, bytes_of(c.went ? "third" : "secondthird"));
        console.bus_reset();
        hw.take();
    }
}

TEST_F(CdcConsole, SetInterfaceRestartsTheBulkToggles) {
    enumerate();
    hw.take();
    write(bytes_of("a")); // DATA0; the next would be DATA1
    console.in_complete(usb::DATA_EP);
    const Bytes typed = bytes_of("k");
    console.out_complete(usb::DATA_EP, typed.data(), typed.size()); // OUT now expects DATA1
    hw.take();
    control_write(0x01, 11, 0, usb::DATA_INTERFACE);
    auto calls = hw.take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Call::take_back) << "the armed OUT buffer taken back first";
    EXPECT_EQ(calls[0].endpoint, usb::DATA_EP);
    EXPECT_FALSE(calls[0].in_direction);
    EXPECT_EQ(calls[1].kind, Call::out);
    EXPECT_EQ(calls[1].endpoint, usb::DATA_EP);
    EXPECT_FALSE(calls[1].data1) << "bulk OUT armed again for DATA0";
    write(bytes_of("b"));
    calls = hw.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].data1) << "bulk IN starts again at DATA0";
}

} // namespace
