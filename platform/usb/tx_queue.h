// A byte ring over storage the owner provides. When it is full, new bytes
// are dropped (and counted): what was queued first survives, so the
// start-up lines are still there when a terminal opens the port later.
// One writer (push) and one reader (pop) may run concurrently, e.g. the
// main loop and an interrupt handler: each owns one position, published
// with release and read with acquire, so neither has to mask interrupts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace usb {

class Tx_Queue {
  public:
    explicit constexpr Tx_Queue(std::span<uint8_t> storage) : storage_(storage) {}

    // Writer: queues what fits; returns how many bytes were taken.
    size_t push(const uint8_t* data, size_t len) {
        size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        const size_t room = storage_.size() - used(head, tail);
        const size_t n = len < room ? len : room;
        for (size_t i = 0; i < n; ++i) {
            storage_[index(tail)] = data[i];
            tail = advance(tail);
        }
        tail_.store(tail, std::memory_order_release);
        if (len > n) {
            // The writer alone changes it (the core has no atomic add).
            dropped_.store(dropped_.load(std::memory_order_relaxed) +
                               static_cast<uint32_t>(len - n),
                           std::memory_order_relaxed);
        }
        return n;
    }

    // Reader: takes up to max bytes from the front.
    size_t pop(uint8_t* out, size_t max) {
        size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        const size_t available = used(head, tail);
        const size_t n = max < available ? max : available;
        for (size_t i = 0; i < n; ++i) {
            out[i] = storage_[index(head)];
            head = advance(head);
        }
        head_.store(head, std::memory_order_release);
        return n;
    }

    size_t size() const {
        return used(head_.load(std::memory_order_acquire), tail_.load(std::memory_order_acquire));
    }
    size_t capacity() const { return storage_.size(); }
    uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    // Positions run over twice the capacity, so that a full ring and an
    // empty one differ, for any capacity.
    size_t advance(size_t at) const { return at + 1 == 2 * storage_.size() ? 0 : at + 1; }
    size_t index(size_t at) const { return at < storage_.size() ? at : at - storage_.size(); }
    size_t used(size_t head, size_t tail) const {
        return tail >= head ? tail - head : tail + 2 * storage_.size() - head;
    }

    std::span<uint8_t> storage_;
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
    std::atomic<uint32_t> dropped_{0};
};

} // namespace usb
