#include "platform/usb/cdc_console.h"

#include "platform/usb/usb_descriptors.h"

namespace usb {

namespace {

// bmRequestType fields.
constexpr uint8_t DIR_IN = 0x80;
constexpr uint8_t TYPE_MASK = 0x60;
constexpr uint8_t TYPE_STANDARD = 0x00;
constexpr uint8_t TYPE_CLASS = 0x20;
constexpr uint8_t RECIPIENT_MASK = 0x1F;
constexpr uint8_t RECIPIENT_DEVICE = 0;
constexpr uint8_t RECIPIENT_INTERFACE = 1;
constexpr uint8_t RECIPIENT_ENDPOINT = 2;

// Standard requests.
constexpr uint8_t GET_STATUS = 0;
constexpr uint8_t CLEAR_FEATURE = 1;
constexpr uint8_t SET_ADDRESS = 5;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t GET_CONFIGURATION = 8;
constexpr uint8_t SET_CONFIGURATION = 9;
constexpr uint8_t GET_INTERFACE = 10;
constexpr uint8_t SET_INTERFACE = 11;
constexpr uint16_t FEATURE_ENDPOINT_HALT = 0;

// CDC ACM requests.
constexpr uint8_t SET_LINE_CODING = 0x20;
constexpr uint8_t GET_LINE_CODING = 0x21;
constexpr uint8_t SET_CONTROL_LINE_STATE = 0x22;
constexpr uint8_t SEND_BREAK = 0x23;

constexpr uint16_t min16(size_t a, uint16_t b) {
    return a < b ? static_cast<uint16_t>(a) : b;
}

} // namespace

Setup_Packet parse_setup(const uint8_t* raw) {
    return {raw[0], raw[1], static_cast<uint16_t>(raw[2] | raw[3] << 8),
            static_cast<uint16_t>(raw[4] | raw[5] << 8),
            static_cast<uint16_t>(raw[6] | raw[7] << 8)};
}

Line_Coding Cdc_Console::line_coding() const {
    const auto& c = line_coding_;
    return {
        static_cast<uint32_t>(c[0] | c[1] << 8 | c[2] << 16 | static_cast<uint32_t>(c[3]) << 24),
        c[4], c[5], c[6]};
}

// The host starts over: address 0, not configured, port closed, every data
// toggle back at DATA0. Queued output stays for the next time a terminal
// opens the port, with the packet that was armed and did not go.
void Cdc_Console::bus_reset() {
    controller_.take_back(0, true);
    controller_.take_back(0, false);
    take_back_bulk_in();
    controller_.close_endpoints();
    controller_.set_address(0);
    stage_ = Stage::idle;
    address_pending_ = false;
    configuration_ = 0;
    control_lines_ = 0;
    in_data1_ = false;
    out_data1_ = false;
    early_len_ = 0;
}

// A SETUP ends whatever control transfer was in progress: both endpoint-0
// buffers are taken back first. What they did before is told by the stage
// that armed them: an IN that went was that transfer's (its status stage
// ends a SET_ADDRESS); bytes that came are this SETUP's data stage, which
// the host sends right behind it, before this handler runs.
void Cdc_Console::setup_received(const uint8_t* packet) {
    const Setup_Packet s = parse_setup(packet);
    const Taken_Back in = controller_.take_back(0, true);
    const Taken_Back out = controller_.take_back(0, false);
    if (in.completed && stage_ == Stage::status_in && address_pending_) {
        controller_.set_address(address_);
    }
    // The IN packet went, and maybe after this SETUP: the host's first IN
    // token comes right behind the SETUP and may have taken it as this
    // transfer's data. A one-packet read then also accepts its status stage
    // at once; otherwise the host's status OUT would wait for data it
    // believes it has, and the next read would find this one's packet armed.
    status_early_ = in.completed;
    early_len_ = 0;
    if (out.completed && out.len > 0 && out.len <= early_data_.size()) {
        for (size_t i = 0; i < out.len; ++i) {
            early_data_[i] = out.data[i];
        }
        early_len_ = static_cast<uint8_t>(out.len);
    }
    stage_ = Stage::idle;
    address_pending_ = false;
    switch (s.request_type & TYPE_MASK) {
    case TYPE_STANDARD:
        handle_standard(s);
        break;
    case TYPE_CLASS:
        handle_class(s);
        break;
    default:
        stall();
        break;
    }
    early_len_ = 0;
}

void Cdc_Console::handle_standard(const Setup_Packet& s) {
    const uint8_t recipient = s.request_type & RECIPIENT_MASK;
    const bool in = (s.request_type & DIR_IN) != 0;
    reply_ = {0, 0};
    if (recipient == RECIPIENT_DEVICE) {
        if (in && s.request == GET_DESCRIPTOR) {
            if (!get_descriptor(s.value, s.length)) {
                stall();
            }
        } else if (!in && s.request == SET_ADDRESS && s.value <= 127 && s.length == 0) {
            // Takes effect once the status stage has gone out at address 0.
            address_ = static_cast<uint8_t>(s.value);
            control_status_in();
            address_pending_ = true;
        } else if (!in && s.request == SET_CONFIGURATION && s.value <= CONFIGURATION_VALUE) {
            configure(static_cast<uint8_t>(s.value));
            control_status_in();
        } else if (in && s.request == GET_CONFIGURATION) {
            reply_[0] = configuration_;
            control_in(reply_.data(), 1, s.length);
        } else if (in && s.request == GET_STATUS) {
            control_in(reply_.data(), 2, s.length); // bus powered, no remote wake-up
        } else {
            stall();
        }
    } else if (recipient == RECIPIENT_INTERFACE && configuration_ != 0 &&
               s.index <= DATA_INTERFACE) {
        if (in && (s.request == GET_STATUS || s.request == GET_INTERFACE)) {
            control_in(reply_.data(), s.request == GET_STATUS ? 2 : 1, s.length);
        } else if (!in && s.request == SET_INTERFACE && s.value == 0) {
            // Like a new configuration for that interface: its endpoints'
            // toggles start again at DATA0.
            if (s.index == DATA_INTERFACE) {
                restart_in_toggle();
                restart_out_toggle();
            }
            control_status_in();
        } else {
            stall();
        }
    } else if (recipient == RECIPIENT_ENDPOINT) {
        const uint8_t ep = static_cast<uint8_t>(s.index);
        const bool known = (ep & ~EP_IN) == 0 ||
                           (configuration_ != 0 && (ep == (EP_IN | NOTIFY_EP) || ep == DATA_EP ||
                                                    ep == (EP_IN | DATA_EP)));
        if (!known) {
            stall();
        } else if (in && s.request == GET_STATUS) {
            control_in(reply_.data(), 2, s.length); // never halted
        } else if (!in && s.request == CLEAR_FEATURE && s.value == FEATURE_ENDPOINT_HALT) {
            // The data toggle starts again at DATA0.
            if (ep == (EP_IN | DATA_EP)) {
                restart_in_toggle();
            } else if (ep == DATA_EP) {
                restart_out_toggle();
            }
            control_status_in();
        } else {
            stall();
        }
    } else {
        stall();
    }
}

// CDC requests go to the communication interface; some hosts address them
// to the device, which is taken as the same.
void Cdc_Console::handle_class(const Setup_Packet& s) {
    const uint8_t recipient = s.request_type & RECIPIENT_MASK;
    const bool ours = recipient == RECIPIENT_DEVICE ||
                      (recipient == RECIPIENT_INTERFACE && s.index == COMM_INTERFACE);
    const bool in = (s.request_type & DIR_IN) != 0;
    if (!ours) {
        stall();
    } else if (!in && s.request == SET_LINE_CODING && s.length == line_coding_.size()) {
        if (early_len_ == line_coding_.size()) {
            // Its data stage has already come (see out_complete).
            for (size_t i = 0; i < line_coding_.size(); ++i) {
                line_coding_[i] = early_data_[i];
            }
            control_status_in();
            return;
        }
        ep0_out_request_ = s.request;
        stage_ = Stage::data_out;
        controller_.start_out(0, EP0_PACKET, true);
    } else if (in && s.request == GET_LINE_CODING) {
        control_in(line_coding_.data(), line_coding_.size(), s.length);
    } else if (!in && s.request == SET_CONTROL_LINE_STATE && s.length == 0) {
        control_lines_ = static_cast<uint8_t>(s.value & 3u);
        control_status_in();
        send_next(); // DTR up: the queue starts to flow
    } else if (!in && s.request == SEND_BREAK && s.length == 0) {
        control_status_in();
    } else {
        stall();
    }
}

bool Cdc_Console::get_descriptor(uint16_t value, uint16_t requested) {
    const uint8_t type = static_cast<uint8_t>(value >> 8);
    const uint8_t index = static_cast<uint8_t>(value & 0xFF);
    if (type == DESC_DEVICE && index == 0) {
        control_in(device_descriptor.data(), device_descriptor.size(), requested);
    } else if (type == DESC_CONFIGURATION && index == 0) {
        control_in(configuration_descriptor.data(), configuration_descriptor.size(), requested);
    } else if (type == DESC_STRING && index == 0) {
        control_in(string_languages.data(), string_languages.size(), requested);
    } else if (type == DESC_STRING && index == 1) {
        control_in(string_manufacturer.data(), string_manufacturer.size(), requested);
    } else if (type == DESC_STRING && index == 2) {
        control_in(string_product.data(), string_product.size(), requested);
    } else {
        // Includes the device qualifier: a full-speed-only device has none.
        return false;
    }
    return true;
}

// The next bulk IN packet is DATA0, the one already armed included: taken
// back unsent, it is armed again as DATA0 (one that went is done).
void Cdc_Console::restart_in_toggle() {
    take_back_bulk_in();
    in_data1_ = false;
    send_next();
}

// The next bulk OUT packet is DATA0: the buffer is taken back and armed
// again for it. A packet that came meanwhile goes to the receiver as any
// other: the host had it acknowledged.
void Cdc_Console::restart_out_toggle() {
    if (configuration_ == 0) {
        return;
    }
    const Taken_Back t = controller_.take_back(DATA_EP, false);
    if (t.completed && t.len > 0 && receiver_ != nullptr) {
        receiver_(t.data.data(), t.len);
    }
    out_data1_ = false;
    controller_.start_out(DATA_EP, BULK_PACKET, false);
}

// The armed bulk IN packet back from the controller: done if it went, kept
// to go again if not.
void Cdc_Console::take_back_bulk_in() {
    if (!in_busy_) {
        return;
    }
    const Taken_Back t = controller_.take_back(DATA_EP, true);
    in_busy_ = false;
    if (!t.completed) {
        in_resend_ = true;
        in_data1_ = !in_data1_; // the PID it had
    }
}

void Cdc_Console::configure(uint8_t value) {
    take_back_bulk_in();
    controller_.close_endpoints();
    configuration_ = value;
    if (value == 0) {
        control_lines_ = 0;
        return;
    }
    controller_.open_endpoint(EP_IN | NOTIFY_EP, Endpoint_Type::interrupt, NOTIFY_PACKET);
    controller_.open_endpoint(DATA_EP, Endpoint_Type::bulk, BULK_PACKET);
    controller_.open_endpoint(EP_IN | DATA_EP, Endpoint_Type::bulk, BULK_PACKET);
    in_data1_ = false;
    out_data1_ = false;
    // What the host sends goes to the receiver (out_complete).
    controller_.start_out(DATA_EP, BULK_PACKET, false);
}

// Control read: the data stage in 64-byte packets, at most what the host
// asked for, ended by a short packet (a zero-length one when the data is a
// whole number of packets but less than asked for).
void Cdc_Console::control_in(const uint8_t* data, size_t len, uint16_t requested) {
    ep0_data_ = data;
    ep0_left_ = min16(len, requested);
    ep0_zlp_ = ep0_left_ < requested && ep0_left_ % EP0_PACKET == 0;
    ep0_data1_ = true;
    stage_ = Stage::data_in;
    send_ep0_packet();
}

void Cdc_Console::send_ep0_packet() {
    const uint16_t n = ep0_left_ < EP0_PACKET ? ep0_left_ : EP0_PACKET;
    if (n == 0) {
        ep0_zlp_ = false;
    }
    const bool only_packet = ep0_data1_ && n == ep0_left_ && !ep0_zlp_;
    controller_.start_in(0, ep0_data_, n, ep0_data1_);
    ep0_data_ += n;
    ep0_left_ = static_cast<uint16_t>(ep0_left_ - n);
    ep0_data1_ = !ep0_data1_;
    status_armed_ = false;
    if (status_early_ && only_packet) {
        // After the data: the buffer is shared, and the OUT must not be
        // armed while the IN data is written into it.
        controller_.start_out(0, EP0_PACKET, true);
        status_armed_ = true;
    }
}

void Cdc_Console::control_status_in() {
    stage_ = Stage::status_in;
    controller_.start_in(0, nullptr, 0, true);
}

void Cdc_Console::stall() {
    stage_ = Stage::idle;
    controller_.stall_ep0();
}

void Cdc_Console::in_complete(uint8_t endpoint) {
    if (endpoint == DATA_EP) {
        in_busy_ = false;
        send_next();
        return;
    }
    if (endpoint != 0) {
        return;
    }
    if (stage_ == Stage::data_in) {
        if (ep0_left_ > 0 || ep0_zlp_) {
            send_ep0_packet();
        } else {
            stage_ = Stage::status_out;
            if (!status_armed_) {
                controller_.start_out(0, EP0_PACKET, true);
            }
        }
    } else if (stage_ == Stage::status_in) {
        stage_ = Stage::idle;
        if (address_pending_) {
            address_pending_ = false;
            controller_.set_address(address_);
        }
    }
}

void Cdc_Console::out_complete(uint8_t endpoint, const uint8_t* data, size_t len) {
    if (endpoint == DATA_EP) {
        if (configuration_ != 0) {
            if (receiver_ != nullptr && len > 0) {
                receiver_(data, len);
            }
            out_data1_ = !out_data1_;
            controller_.start_out(DATA_EP, BULK_PACKET, out_data1_);
        }
        return;
    }
    if (endpoint != 0) {
        return;
    }
    if (stage_ == Stage::data_out) {
        if (ep0_out_request_ == SET_LINE_CODING && len == line_coding_.size()) {
            for (size_t i = 0; i < len; ++i) {
                line_coding_[i] = data[i];
            }
        }
        control_status_in();
    } else if (stage_ == Stage::status_out) {
        // Bytes here cannot be the next transfer's data stage: its SETUP
        // would have been handled first, taking this buffer back.
        stage_ = Stage::idle;
    } else if (stage_ == Stage::data_in) {
        // The status stage came early (see setup_received): the host has
        // ended the read; what is still armed for it is taken back.
        controller_.take_back(0, true);
        stage_ = Stage::idle;
    }
}

size_t Cdc_Console::write(const uint8_t* data, size_t len) {
    const size_t queued = queue_.push(data, len);
    send_next();
    return queued;
}

// One bulk IN packet at a time. A transfer that ends on a full packet is
// closed with a zero-length one, so the host hands the data on at once.
void Cdc_Console::send_next() {
    if (configuration_ == 0 || !dtr() || in_busy_ || !controller_.bulk_in_may_arm()) {
        return;
    }
    if (!in_resend_) {
        const size_t n = queue_.pop(in_packet_.data(), in_packet_.size());
        if (n == 0 && !in_zlp_owed_) {
            return;
        }
        in_len_ = static_cast<uint16_t>(n);
        in_zlp_owed_ = n == in_packet_.size();
    }
    in_resend_ = false;
    in_busy_ = true;
    controller_.start_in(DATA_EP, in_packet_.data(), in_len_, in_data1_);
    in_data1_ = !in_data1_;
}

} // namespace usb
