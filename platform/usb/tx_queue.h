// A byte ring over storage the owner provides. When it is full, new bytes
// are dropped (and counted): what was queued first survives, so the
// start-up lines are still there when a terminal opens the port later.
// Not thread-safe: the caller keeps the writer and the reader apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace usb {

class Tx_Queue {
  public:
    explicit constexpr Tx_Queue(std::span<uint8_t> storage) : storage_(storage) {}

    // Queues what fits; returns how many bytes were taken.
    size_t push(const uint8_t* data, size_t len) {
        const size_t room = storage_.size() - count_;
        const size_t n = len < room ? len : room;
        size_t at = (head_ + count_) % storage_.size();
        for (size_t i = 0; i < n; ++i) {
            storage_[at] = data[i];
            at = (at + 1 == storage_.size()) ? 0 : at + 1;
        }
        count_ += n;
        dropped_ += len - n;
        return n;
    }

    // Takes up to max bytes from the front.
    size_t pop(uint8_t* out, size_t max) {
        const size_t n = max < count_ ? max : count_;
        for (size_t i = 0; i < n; ++i) {
            out[i] = storage_[head_];
            head_ = (head_ + 1 == storage_.size()) ? 0 : head_ + 1;
        }
        count_ -= n;
        return n;
    }

    size_t size() const { return count_; }
    size_t capacity() const { return storage_.size(); }
    uint32_t dropped() const { return dropped_; }

  private:
    std::span<uint8_t> storage_;
    size_t head_ = 0;
    size_t count_ = 0;
    uint32_t dropped_ = 0;
};

} // namespace usb
