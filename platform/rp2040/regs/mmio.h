// Memory-mapped register access shared by the register-block headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rp2040 {

using reg32 = volatile uint32_t;

// A register block at a fixed bus address.
template <typename Block> inline Block& block_at(uintptr_t address) {
    return *reinterpret_cast<Block*>(address);
}

// APB and AHB-Lite peripherals decode three aliases of every register:
// XOR at +0x1000, SET at +0x2000 and CLR at +0x3000. A store there changes
// only the bits set in the stored value, in one bus write.
inline reg32& alias_of(reg32& reg, uintptr_t offset) {
    return *reinterpret_cast<reg32*>(reinterpret_cast<uintptr_t>(&reg) + offset);
}
inline void hw_xor_bits(reg32& reg, uint32_t bits) {
    alias_of(reg, 0x1000) = bits;
}
inline void hw_set_bits(reg32& reg, uint32_t bits) {
    alias_of(reg, 0x2000) = bits;
}
inline void hw_clear_bits(reg32& reg, uint32_t bits) {
    alias_of(reg, 0x3000) = bits;
}

// Sets the bits under mask to value with a read and one store to the XOR
// alias; bits outside mask are left as they are at the moment of the store.
inline void hw_write_masked(reg32& reg, uint32_t value, uint32_t mask) {
    hw_xor_bits(reg, (reg ^ value) & mask);
}

} // namespace rp2040
