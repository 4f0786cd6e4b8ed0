// PWM slices: stores to TOP, CC, DIV and CSR.
#include "platform/pwm.h"

#include "platform/rp2040/pwm_divider.h"
#include "platform/rp2040/regs/pwm.h"

using namespace rp2040;

void pwm_set_wrap(uint slice_num, uint16_t wrap) {
    pwm_hw().slice[slice_num].top = wrap;
}

// One masked write of the channel's half through the XOR alias: the other
// channel's half is not rewritten, so a concurrent change to it survives.
void pwm_set_chan_level(uint slice_num, uint chan, uint16_t level) {
    const uint shift = chan == PWM_CHAN_B ? 16u : 0u;
    hw_write_masked(pwm_hw().slice[slice_num].cc, static_cast<uint32_t>(level) << shift,
                    0xFFFFu << shift);
}

void pwm_set_clkdiv(uint slice_num, float divider) {
    pwm_hw().slice[slice_num].div = pwm_div_register_for(divider);
}

void pwm_set_enabled(uint slice_num, bool enabled) {
    if (enabled) {
        hw_set_bits(pwm_hw().slice[slice_num].csr, PWM_CSR_EN);
    } else {
        hw_clear_bits(pwm_hw().slice[slice_num].csr, PWM_CSR_EN);
    }
}

void pwm_set_gpio_level(uint gpio, uint16_t level) {
    pwm_set_chan_level(pwm_gpio_to_slice_num(gpio), pwm_gpio_to_channel(gpio), level);
}
