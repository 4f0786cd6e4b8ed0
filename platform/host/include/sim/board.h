// The simulated board behind the platform interface on the host.
//
// Deterministic: sim::reset() puts every peripheral, the virtual clock and
// the console capture back to their power-on state. Tests inspect the state
// through the accessors below and drive inputs (keys, I2C devices) through
// the hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

void reset();

// --- clocks ---------------------------------------------------------------
struct Clocks {
    uint32_t sys_hz;
    uint32_t peri_hz;
    uint32_t vco_hz;
    uint postdiv1;
    uint postdiv2;
};
const Clocks& clocks();

// --- virtual time ---------------------------------------------------------
// Microseconds since reset. sleep_ms advances it; nothing else does unless a
// test calls advance_us. Either runs a deferred call (call_after_us) that
// falls due on the way, in interrupt context.
uint64_t now_us();
void advance_us(uint64_t us);

// --- console ----------------------------------------------------------------
bool stdio_started();
// Starts capturing everything written to stdout (stdout is redirected to a
// temporary file). reset() does not change the capture.
void begin_console_capture();
// The text written to stdout since capture began (or since the last
// clear_console()).
std::string console();
void clear_console();
// Restores stdout and returns the captured text.
std::string end_console_capture();
// Bytes typed on the console, received in interrupt context as the UART's
// and the USB port's handlers receive them; a damaged byte is one the UART
// took with a framing, parity or overrun error.
void type_console(const std::string& bytes);
void type_console_damaged();
// How many times stdio_take_line has been called.
unsigned console_takes();

// --- GPIO -------------------------------------------------------------------
struct Pin {
    gpio_function function;
    bool output;    // SIO output enable
    bool out_level; // SIO output latch
    bool pull_up;
    bool pull_down;
    bool in_level;        // level driven from outside (keys)
    uint32_t irq_enabled; // event bits enabled for the interrupt
};
const Pin& pin(uint gpio);
// The level seen on the pad: the latch of an SIO output, else the outside
// level.
bool level(uint gpio);
// The three panel-select lines GPIO 2/3/4 as a code 0..7.
uint8_t select_code();
void set_input_level(uint gpio, bool high);
gpio_irq_callback_t irq_callback();
// Every gpio_set_irq_enabled_with_callback call, in order.
struct IrqArm {
    uint gpio;
    uint32_t events;
    bool enabled;
    gpio_irq_callback_t callback;
};
const std::vector<IrqArm>& irq_arm_log();
// Delivers `events` on `gpio` as the chip's interrupt does: the registered
// callback is called with (gpio, events & enabled) in interrupt context when
// any of those events is enabled. Returns whether the callback ran.
bool raise_gpio_irq(uint gpio, uint32_t events);
bool in_interrupt();
// Called after every change of an output's level: (gpio, level).
void add_gpio_listener(std::function<void(uint, bool)> listener);

// --- PWM ----------------------------------------------------------------------
struct PwmSlice {
    uint16_t top;
    uint32_t cc;       // channel A in bits 15..0, B in bits 31..16
    uint32_t div_16th; // divider in 1/16 steps (integer part << 4 | fraction)
    bool enabled;
    unsigned cc_writes; // stores to the compare register (plain or through an alias)
};
const PwmSlice& pwm_slice(uint slice);
uint16_t pwm_level(uint gpio); // the compare half of the pin's channel

// --- SPI1 -------------------------------------------------------------------
struct SpiByte {
    uint8_t value;
    uint8_t select; // code on GPIO 2/3/4 while the byte was sent
    bool dc;        // GPIO 8 while the byte was sent
};
bool spi_enabled();
uint32_t spi_baudrate();
const std::vector<SpiByte>& spi_log();
void clear_spi_log();
// The length of every transfer handed to the DMA (spi_write_dma_blocking),
// in order; cleared with the byte log.
const std::vector<size_t>& spi_dma_log();
// Called for every byte sent (panel models listen here).
void add_spi_listener(std::function<void(const SpiByte&)> listener);

// --- I2C1 -------------------------------------------------------------------
// A device model on the bus. start() follows an acknowledged address; every
// byte the master writes goes to write(), which returns the ACK; read()
// gives the next byte the master reads.
class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    virtual void start(bool repeated, bool read) {
        (void)repeated;
        (void)read;
    }
    virtual bool write(uint8_t byte) = 0;
    virtual uint8_t read() = 0;
    virtual void stop() {}
    // Whether the device acknowledges its address in this transfer; one that
    // does not is absent for the transfer (start() is not called).
    virtual bool acknowledge(bool read) {
        (void)read;
        return true;
    }
};

enum class I2cOp { Start, RepeatedStart, Address, Write, Read, Stop };
struct I2cEvent {
    I2cOp op;
    uint8_t addr; // 7-bit address of the transfer
    bool read;    // Address: direction
    uint8_t byte; // Write/Read: the byte
    bool ack;     // Address/Write: acknowledged
    bool in_irq;  // raised from interrupt context
};

bool i2c_enabled();
uint32_t i2c_baudrate();
// The board does not own the device; detach before destroying it.
// sim::reset() detaches every device: attach models after the reset.
void attach_i2c(uint8_t addr, I2cDevice* device);
void detach_i2c(uint8_t addr);
const std::vector<I2cEvent>& i2c_log();
void clear_i2c_log();
// True from a START until its STOP.
bool i2c_busy();
// Transactions that interrupt context began or continued while thread
// context held the bus, or the other way round: two transfers interleaved.
unsigned i2c_interleavings();
// Called after every bus event; a test can raise an interrupt from here to
// model a key press arriving in the middle of a transaction.
void add_i2c_listener(std::function<void(const I2cEvent&)> listener);

// --- heap -----------------------------------------------------------------------
// Makes the next malloc of exactly `bytes` fail (test executables only).
void fail_next_malloc_of(size_t bytes);

} // namespace sim
