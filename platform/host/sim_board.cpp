// Host implementation of the platform interface: a simulated RP2040 board.
#include "sim/board.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

#include "platform_common/spi_divider.h"

// Gives the handle something to point at. The functions below pass the pointer along or ignore it
// but never read through it, so all bus state lives in Board.
struct spi_inst {
    int unused;
};
struct i2c_inst {
    int unused;
};

namespace {
spi_inst spi1_object;
i2c_inst i2c1_object;
} // namespace

spi_inst_t* const spi1 = &spi1_object;
i2c_inst_t* const i2c1 = &i2c1_object;

namespace sim {
namespace {

constexpr uint32_t CLK_REF_HZ = 12000000;
constexpr uint32_t USB_PLL_HZ = 48000000;
constexpr uint LCD_SELECT_PINS[3] = {2, 3, 4};
constexpr uint LCD_DC_PIN = 8;

// State that reset() restores by assigning a fresh Board. The listener lists and the DMA transfer
// live outside it, so reset() has to clear those one by one.
struct Board {
    Clocks clocks{CLK_REF_HZ, CLK_REF_HZ, 0, 0, 0};
    uint64_t now_us = 0;
    uint64_t call_at_us = 0;          // the deferred call's time
    void (*deferred)(void) = nullptr; // pending deferred call (alarm 1)
    bool stdio = false;
    console::Input_Buffer console_input;
    unsigned console_takes = 0;
    std::array<Pin, NUM_BANK0_GPIOS> pins{};
    gpio_irq_callback_t irq_callback = nullptr;
    std::vector<IrqArm> irq_arms;
    // Nesting depth of simulated interrupts; a counter, so that an interrupt raised inside another
    // one does not end interrupt context when it returns.
    int irq_depth = 0;
    std::array<PwmSlice, NUM_PWM_SLICES> pwm{};
    bool spi_on = false;
    uint32_t spi_baud = 0;
    std::vector<SpiByte> spi_log;
    std::vector<size_t> spi_dma_log;
    bool i2c_on = false;
    uint32_t i2c_baud = 0;
    std::map<uint8_t, I2cDevice*> devices;
    std::vector<I2cEvent> i2c_log;
    bool bus_open = false; // START seen, STOP not yet
    // Context of the START that opened the bus. A repeated START leaves it alone, so i2c_begin can
    // compare later transfers with the original holder.
    bool bus_opened_in_irq = false;
    unsigned interleavings = 0;
    // Null while the bus is idle and also when the address was not acknowledged, so i2c_stop calls
    // stop() only on a device that took part.
    I2cDevice* current = nullptr; // device of the open transaction
};

Board board;
std::vector<std::function<void(uint, bool)>> gpio_listeners;
std::vector<std::function<void(const SpiByte&)>> spi_listeners;
std::vector<std::function<void(const I2cEvent&)>> i2c_listeners;

Pin power_on_pin() {
    // Pads: pull-down on, as the chip resets them; no function.
    return Pin{GPIO_FUNC_NULL, false, false, false, true, false, 0};
}

// The caller samples the level before its change and passes it in, so listeners hear only real
// changes on the pad. Writing the latch of a pin that is still an input reports nothing. A
// listener must not register another one from here, because that can reallocate the vector being
// walked.
void notify_level(uint gpio, bool before) {
    const bool after = level(gpio);
    if (after != before) {
        for (auto& listener : gpio_listeners) {
            listener(gpio, after);
        }
    }
}

// The one range check for pins: a number of 30 or more stops the test at once.
Pin& pin_ref(uint gpio) {
    if (gpio >= NUM_BANK0_GPIOS) {
        fprintf(stderr, "sim: GPIO %u does not exist\n", gpio);
        std::abort();
    }
    return board.pins[gpio];
}

// The event is logged before the listeners run, so they find it at the end of the log. They get a
// local copy, which stays valid even if a listener starts another transfer and the log grows.
void i2c_event(I2cOp op, uint8_t addr, bool read, uint8_t byte, bool ack) {
    const I2cEvent event{op, addr, read, byte, ack, in_interrupt()};
    board.i2c_log.push_back(event);
    for (auto& listener : i2c_listeners) {
        listener(event);
    }
}

void i2c_stop(uint8_t addr) {
    if (board.current != nullptr) {
        board.current->stop();
    }
    board.current = nullptr;
    // Cleared before the event goes out, so a listener that hears the STOP already sees i2c_busy()
    // return false.
    board.bus_open = false;
    i2c_event(I2cOp::Stop, addr, false, 0, true);
}

// START or repeated START and the address; returns the acknowledged device.
I2cDevice* i2c_begin(uint8_t addr, bool read) {
    const bool repeated = board.bus_open;
    // An open bus makes this a repeated START. If thread code wrote a register number with nostop
    // and an interrupt handler then starts its own read, the contexts differ and the count rises
    // by one. The count is per address phase, not per byte.
    if (repeated && board.bus_opened_in_irq != in_interrupt()) {
        ++board.interleavings;
    }
    if (!repeated) {
        board.bus_open = true;
        board.bus_opened_in_irq = in_interrupt();
    }
    i2c_event(repeated ? I2cOp::RepeatedStart : I2cOp::Start, addr, read, 0, true);
    auto it = board.devices.find(addr);
    I2cDevice* device = it == board.devices.end() ? nullptr : it->second;
    // A device that refuses its address is treated like an empty address: the Address event
    // carries ack false and the caller gets null.
    if (device != nullptr && !device->acknowledge(read)) {
        device = nullptr;
    }
    i2c_event(I2cOp::Address, addr, read, 0, device != nullptr);
    board.current = device;
    if (device != nullptr) {
        device->start(repeated, read);
    }
    return device;
}

std::FILE* capture_file = nullptr;
int saved_stdout = -1;
// File position where the text returned by console() begins. clear_console() moves it forward
// instead of truncating the file.
long capture_offset = 0;

// The transfer under way: the DMA reads its memory only as it goes. Here
// every look at its progress sends another stretch of bytes, read from the
// caller's memory at that moment, so memory changed before it was taken
// shows up on the bus as it would on the chip.
struct Sim_Dma_Transfer {
    // Borrowed from the caller, whose buffer must stay valid until the transfer is finished.
    const uint8_t* src = nullptr;
    size_t len = 0;
    size_t taken = 0;
    // Stays true after the last byte has been taken; only spi_write_dma_finish ends the transfer
    // for good.
    bool open = false;
};
Sim_Dma_Transfer sim_dma;

} // namespace

void reset() {
    // Also drops a pending deferred call, the registered interrupt callback and every attached I2C
    // device.
    board = Board{};
    sim_dma = {};
    // A value-initialised Pin would have function 0 and no pull-down, so the power-on state is
    // written explicitly.
    board.pins.fill(power_on_pin());
    for (auto& slice : board.pwm) {
        // Compare 0, full-range TOP and a divider of 16 sixteenths, which is 1.0.
        slice = PwmSlice{0xFFFF, 0, 1u << 4, false, 0};
    }
    gpio_listeners.clear();
    spi_listeners.clear();
    i2c_listeners.clear();
    clear_console();
}

const Clocks& clocks() {
    return board.clocks;
}

uint64_t now_us() {
    return board.now_us;
}
// Time moves on to `until`, running the deferred call on the way when it
// falls due, in interrupt context as the alarm's handler would.
static void advance_to(uint64_t until) {
    // The pending call is cleared before it runs, so the callback may arm itself again and the
    // loop picks that up. With the clock at 0, a call due at 100 that re-arms for 100 more, and
    // until = 250, it runs at 100 and 200; the clock ends at 250 with the next call due at 300.
    while (board.deferred != nullptr && board.call_at_us <= until) {
        // The clock never steps back, even when a callback has itself slept past the next due time
        // or past until.
        board.now_us = board.call_at_us > board.now_us ? board.call_at_us : board.now_us;
        void (*const call)(void) = board.deferred;
        board.deferred = nullptr;
        ++board.irq_depth;
        call();
        --board.irq_depth;
    }
    board.now_us = until > board.now_us ? until : board.now_us;
}

void advance_us(uint64_t us) {
    advance_to(board.now_us + us);
}

bool stdio_started() {
    return board.stdio;
}

void begin_console_capture() {
    if (capture_file != nullptr) {
        return;
    }
    // Text still buffered belongs to the old stdout and must leave before the descriptor is
    // switched.
    fflush(stdout);
    capture_file = std::tmpfile();
    // Kept so that end_console_capture can put the real stdout back.
    saved_stdout = dup(STDOUT_FILENO);
    dup2(fileno(capture_file), STDOUT_FILENO);
    capture_offset = 0;
}

std::string console() {
    if (capture_file == nullptr) {
        return {};
    }
    fflush(stdout);
    const int fd = fileno(capture_file);
    std::string text;
    char chunk[4096];
    off_t at = capture_offset;
    for (;;) {
        // Reads at an explicit offset because stdout shares its file position with this
        // descriptor; a seek and read here would move the place where the next output lands.
        const ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

void clear_console() {
    if (capture_file == nullptr) {
        return;
    }
    fflush(stdout);
    capture_offset = lseek(STDOUT_FILENO, 0, SEEK_END);
}

void type_console(const std::string& bytes) {
    ++board.irq_depth;
    for (const char c : bytes) {
        board.console_input.feed(static_cast<uint8_t>(c));
    }
    --board.irq_depth;
}

void type_console_damaged() {
    ++board.irq_depth;
    board.console_input.feed_damaged();
    --board.irq_depth;
}

unsigned console_takes() {
    return board.console_takes;
}

std::string end_console_capture() {
    if (capture_file == nullptr) {
        return {};
    }
    // The text has to be read before fclose, which deletes the temporary file.
    std::string text = console();
    fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    std::fclose(capture_file);
    capture_file = nullptr;
    saved_stdout = -1;
    return text;
}

const Pin& pin(uint gpio) {
    return pin_ref(gpio);
}

bool level(uint gpio) {
    const Pin& p = pin_ref(gpio);
    if (p.function == GPIO_FUNC_SIO && p.output) {
        return p.out_level;
    }
    return p.in_level;
}

uint8_t select_code() {
    uint8_t code = 0;
    for (uint bit = 0; bit < 3; ++bit) {
        // GPIO 2 is bit 0 and GPIO 4 is bit 2: with 2 and 4 high and 3 low the code is 5.
        code |= static_cast<uint8_t>(level(LCD_SELECT_PINS[bit]) << bit);
    }
    return code;
}

// Changes the level only: no interrupt is raised and no GPIO listener is called. A test that
// models a key press also calls raise_gpio_irq.
void set_input_level(uint gpio, bool high) {
    pin_ref(gpio).in_level = high;
}

gpio_irq_callback_t irq_callback() {
    return board.irq_callback;
}
const std::vector<IrqArm>& irq_arm_log() {
    return board.irq_arms;
}

bool raise_gpio_irq(uint gpio, uint32_t events) {
    // Only enabled bits reach the handler: with just the falling edge (0x4) enabled, events 0xC
    // arrive as 0x4.
    const uint32_t pending = events & pin_ref(gpio).irq_enabled;
    if (pending == 0 || board.irq_callback == nullptr) {
        return false;
    }
    ++board.irq_depth;
    board.irq_callback(gpio, pending);
    --board.irq_depth;
    return true;
}

bool in_interrupt() {
    return board.irq_depth > 0;
}

void add_gpio_listener(std::function<void(uint, bool)> listener) {
    gpio_listeners.push_back(std::move(listener));
}

const PwmSlice& pwm_slice(uint slice) {
    return board.pwm.at(slice);
}

uint16_t pwm_level(uint gpio) {
    const PwmSlice& s = pwm_slice(pwm_gpio_to_slice_num(gpio));
    return static_cast<uint16_t>(pwm_gpio_to_channel(gpio) == PWM_CHAN_A ? s.cc : s.cc >> 16);
}

bool spi_enabled() {
    return board.spi_on;
}
uint32_t spi_baudrate() {
    return board.spi_baud;
}
const std::vector<SpiByte>& spi_log() {
    return board.spi_log;
}
void clear_spi_log() {
    board.spi_log.clear();
    board.spi_dma_log.clear();
}
const std::vector<size_t>& spi_dma_log() {
    return board.spi_dma_log;
}
void add_spi_listener(std::function<void(const SpiByte&)> listener) {
    spi_listeners.push_back(std::move(listener));
}

bool i2c_enabled() {
    return board.i2c_on;
}
uint32_t i2c_baudrate() {
    return board.i2c_baud;
}
void attach_i2c(uint8_t addr, I2cDevice* device) {
    // A second device at the same address replaces the first.
    board.devices[addr] = device;
}
void detach_i2c(uint8_t addr) {
    // An open transaction still holds its device and calls stop() on it at the STOP, so detach
    // while the bus is idle.
    board.devices.erase(addr);
}
const std::vector<I2cEvent>& i2c_log() {
    return board.i2c_log;
}
void clear_i2c_log() {
    board.i2c_log.clear();
}
bool i2c_busy() {
    return board.bus_open;
}
unsigned i2c_interleavings() {
    return board.interleavings;
}
void add_i2c_listener(std::function<void(const I2cEvent&)> listener) {
    i2c_listeners.push_back(std::move(listener));
}

} // namespace sim

using sim::board;

// --- clocks -----------------------------------------------------------------
void set_sys_clock_pll(uint32_t vco_freq, uint post_div1, uint post_div2) {
    // clk_peri is 48 MHz whatever the PLL gives: a 1500 MHz VCO with dividers 6 and 2 yields 125
    // MHz for clk_sys only. Both dividers must be non-zero. A rate already set by spi_init is not
    // recomputed.
    board.clocks = sim::Clocks{vco_freq / (post_div1 * post_div2), sim::USB_PLL_HZ, vco_freq,
                               post_div1, post_div2};
}
uint32_t clock_get_sys_hz() {
    return board.clocks.sys_hz;
}
uint32_t clock_get_peri_hz() {
    return board.clocks.peri_hz;
}

// --- panic and console --------------------------------------------------------
void panic(const char* fmt, ...) {
    char text[256];
    // Messages longer than 255 characters are cut off.
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    fprintf(stdout, "*** PANIC ***\n%s\n", text);
    fflush(stdout);
    // Repeated on stderr because stdout may be redirected into the capture file, where nobody
    // would see it after the abort.
    fprintf(stderr, "*** PANIC ***\n%s\n", text);
    std::abort();
}

bool stdio_init_all() {
    board.stdio = true;
    return true;
}

bool stdio_take_line(console::Line& line) {
    // Counts every call, including those that find no line.
    ++board.console_takes;
    return board.console_input.take(line);
}

bool stdio_line_waiting() {
    return board.console_input.has_line();
}

// --- GPIO -------------------------------------------------------------------
void gpio_init(uint gpio) {
    sim::Pin& p = sim::pin_ref(gpio);
    // Sampled before any field changes, since taking a driven pin back to input can itself change
    // the pad level. Pulls and interrupt enables are left as they are.
    const bool before = sim::level(gpio);
    p.output = false;
    p.out_level = false;
    p.function = GPIO_FUNC_SIO;
    sim::notify_level(gpio, before);
}

void gpio_set_function(uint gpio, gpio_function fn) {
    const bool before = sim::level(gpio);
    sim::pin_ref(gpio).function = fn;
    sim::notify_level(gpio, before);
}

void gpio_set_pulls(uint gpio, bool up, bool down) {
    sim::Pin& p = sim::pin_ref(gpio);
    p.pull_up = up;
    p.pull_down = down;
}

void gpio_set_dir(uint gpio, bool out) {
    const bool before = sim::level(gpio);
    // Shows a latch set earlier: after gpio_put(high) on an SIO input held low from outside,
    // listeners hear the rise here and not at the put.
    sim::pin_ref(gpio).output = out;
    sim::notify_level(gpio, before);
}

void gpio_put(uint gpio, bool value) {
    const bool before = sim::level(gpio);
    sim::pin_ref(gpio).out_level = value;
    sim::notify_level(gpio, before);
}

bool gpio_get(uint gpio) {
    return sim::level(gpio);
}

void gpio_set_irq_enabled_with_callback(uint gpio, uint32_t events, bool enabled,
                                        gpio_irq_callback_t callback) {
    sim::Pin& p = sim::pin_ref(gpio);
    if (enabled) {
        p.irq_enabled |= events;
    } else {
        p.irq_enabled &= ~events;
    }
    // One handler serves all pins, so each call replaces it, even a call that disables events.
    // Enabled events of other pins then go to the new callback.
    board.irq_callback = callback;
    board.irq_arms.push_back(sim::IrqArm{gpio, events, enabled, callback});
}

// --- PWM ----------------------------------------------------------------------
void pwm_set_wrap(uint slice_num, uint16_t wrap) {
    board.pwm.at(slice_num).top = wrap;
}

// Changes one half of cc and keeps the other. With cc 0x00200010 and level 0x30 on channel B, the
// difference under the mask is 0x00100000, and XORing it in gives 0x00300010. A chan other than B
// counts as A.
void pwm_set_chan_level(uint slice_num, uint chan, uint16_t level) {
    sim::PwmSlice& s = board.pwm.at(slice_num);
    const uint shift = chan == PWM_CHAN_B ? 16 : 0;
    const uint32_t mask = 0xFFFFu << shift;
    // The chip's masked write: XOR alias store of the changed bits only.
    s.cc ^= (s.cc ^ (static_cast<uint32_t>(level) << shift)) & mask;
    ++s.cc_writes;
}

void pwm_set_clkdiv(uint slice_num, float divider) {
    // Rounds to the nearest sixteenth: 2.3 becomes 37, which is 2.3125.
    board.pwm.at(slice_num).div_16th = static_cast<uint32_t>(divider * 16.0f + 0.5f);
}

void pwm_set_enabled(uint slice_num, bool enabled) {
    board.pwm.at(slice_num).enabled = enabled;
}

void pwm_set_gpio_level(uint gpio, uint16_t level) {
    pwm_set_chan_level(pwm_gpio_to_slice_num(gpio), pwm_gpio_to_channel(gpio), level);
}

// --- SPI --------------------------------------------------------------------
uint spi_init(spi_inst_t* spi, uint baudrate) {
    (void)spi;
    // Uses clk_peri as it is now, so the clocks must be set up first. The achieved rate is
    // returned and may be below the request.
    const Spi_Dividers d = spi_dividers_for(board.clocks.peri_hz, baudrate);
    board.spi_on = true;
    board.spi_baud = spi_rate_of(board.clocks.peri_hz, d);
    return board.spi_baud;
}

uint spi_get_baudrate(const spi_inst_t* spi) {
    (void)spi;
    return board.spi_baud;
}

int spi_write_blocking(spi_inst_t* spi, const uint8_t* src, size_t len) {
    // Bytes of an unfinished DMA transfer go out first, which keeps the order on the bus.
    spi_write_dma_finish(spi);
    // The select code and the DC level are sampled once and stamped on every byte of this write,
    // even if a listener moves a pin meanwhile.
    const uint8_t code = sim::select_code();
    const bool dc = sim::level(sim::LCD_DC_PIN);
    for (size_t i = 0; i < len; ++i) {
        const sim::SpiByte byte{src[i], code, dc};
        board.spi_log.push_back(byte);
        for (auto& listener : sim::spi_listeners) {
            listener(byte);
        }
    }
    return static_cast<int>(len);
}

namespace {
auto& sim_dma = sim::sim_dma;
// Upper limit of bytes sent per look at the progress: a 2000-byte transfer goes out as 997, 997
// and 6.
constexpr size_t SIM_DMA_STRETCH = 997;

void sim_dma_send(spi_inst_t* spi, size_t upto) {
    const size_t from = sim_dma.taken;
    sim_dma.taken = upto;
    // Without this, spi_write_blocking would find the transfer open, finish it, and come back here
    // without end.
    sim_dma.open = false; // the bytes go out as one plain write
    spi_write_blocking(spi, sim_dma.src + from, upto - from);
    sim_dma.open = true;
}
} // namespace

// Sends nothing of the new transfer yet; bytes leave when progress is polled or the transfer is
// finished. A zero-length transfer is opened but not logged.
void spi_write_dma_start(spi_inst_t* spi, const uint8_t* src, size_t len) {
    spi_write_dma_finish(spi);
    if (len != 0) {
        board.spi_dma_log.push_back(len);
    }
    sim_dma = {src, len, 0, true};
}

// Returns the running total, not the size of the last stretch. It is 0 when no transfer is open,
// so also after spi_write_dma_finish.
size_t spi_write_dma_taken(spi_inst_t* spi) {
    if (!sim_dma.open) {
        return 0;
    }
    const size_t left = sim_dma.len - sim_dma.taken;
    sim_dma_send(spi, sim_dma.taken + (left < SIM_DMA_STRETCH ? left : SIM_DMA_STRETCH));
    return sim_dma.taken;
}

void spi_write_dma_wait_taken(spi_inst_t* spi, size_t bytes) {
    // The check against len ends the wait when more bytes are asked for than the transfer has. For
    // len 1500 and bytes 1000, two looks are needed, reaching 997 and then 1500.
    while (sim_dma.open && sim_dma.taken < bytes && sim_dma.taken < sim_dma.len) {
        spi_write_dma_taken(spi);
    }
}

void spi_write_dma_finish(spi_inst_t* spi) {
    if (!sim_dma.open) {
        return;
    }
    sim_dma_send(spi, sim_dma.len);
    // sim_dma_send leaves the transfer open, so it is closed here.
    sim_dma.open = false;
}

// The chip's DMA moves the same bytes in the same order while the core
// sleeps; here they go out at once, and the transfer is logged.
int spi_write_dma_blocking(spi_inst_t* spi, const uint8_t* src, size_t len) {
    spi_write_dma_start(spi, src, len);
    spi_write_dma_finish(spi);
    return static_cast<int>(len);
}

// --- I2C --------------------------------------------------------------------
uint i2c_init(i2c_inst_t* i2c, uint baudrate) {
    (void)i2c;
    board.i2c_on = true;
    board.i2c_baud = baudrate;
    return baudrate;
}

int i2c_write_blocking(i2c_inst_t* i2c, uint8_t addr, const uint8_t* src, size_t len, bool nostop) {
    (void)i2c;
    // The device is held locally, so a transfer started from a listener, which changes
    // board.current, does not redirect the remaining bytes.
    sim::I2cDevice* device = sim::i2c_begin(addr, false);
    if (device == nullptr) {
        sim::i2c_stop(addr);
        return PICO_ERROR_GENERIC;
    }
    for (size_t i = 0; i < len; ++i) {
        const bool ack = device->write(src[i]);
        sim::i2c_event(sim::I2cOp::Write, addr, false, src[i], ack);
        if (!ack) {
            // A refused byte is still logged, and the bus is released even if nostop was asked
            // for.
            sim::i2c_stop(addr);
            return PICO_ERROR_GENERIC;
        }
    }
    if (!nostop) {
        sim::i2c_stop(addr);
    }
    return static_cast<int>(len);
}

int i2c_read_blocking(i2c_inst_t* i2c, uint8_t addr, uint8_t* dst, size_t len, bool nostop) {
    (void)i2c;
    sim::I2cDevice* device = sim::i2c_begin(addr, true);
    if (device == nullptr) {
        sim::i2c_stop(addr);
        return PICO_ERROR_GENERIC;
    }
    for (size_t i = 0; i < len; ++i) {
        dst[i] = device->read();
        // The logged ack is the master's: it acknowledges each byte but the last, so three bytes
        // log true, true, false.
        sim::i2c_event(sim::I2cOp::Read, addr, true, dst[i], i + 1 < len);
    }
    if (!nostop) {
        sim::i2c_stop(addr);
    }
    return static_cast<int>(len);
}

// --- time -------------------------------------------------------------------
uint64_t time_us_64() {
    return board.now_us;
}
void sleep_ms(uint32_t ms) {
    // Widened before multiplying: 5,000,000 ms is 5,000,000,000 us, beyond 32 bits.
    sim::advance_us(static_cast<uint64_t>(ms) * 1000u);
}
void sleep_us(uint32_t us) {
    sim::advance_us(us);
}

// The simulated board raises no interrupt while the firmware waits for one:
// return, and the caller looks again.
void sleep_until_interrupt_if(bool (*still_idle)(void)) {
    (void)still_idle;
}

// There is one slot, so a new call replaces a pending one. The delay is at least 2 us, which keeps
// the due time ahead of the clock; a callback re-arming itself with 0 would otherwise keep
// advance_to looping forever.
void call_after_us(uint32_t us, void (*callback)(void)) {
    board.deferred = callback;
    board.call_at_us = board.now_us + (us < 2 ? 2 : us);
}
