#include "config/DEV_Config.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

// The longest register read: reads are staged here first.
constexpr uint32_t LONGEST_READ = 32;

// A register read is one combined transaction: the register number is
// written without STOP and the read follows after a repeated START. When the
// device does not acknowledge the write, the platform has already ended the
// transfer with STOP and the read is skipped. The bytes reach the caller's
// buffer only when the whole read came through: a read that failed half-way
// leaves the buffer as it was, never part fresh and part old. A read longer
// than LONGEST_READ is not made. True when the bytes came.
bool Read_Register_Bytes(uint8_t addr, uint8_t reg, uint8_t* data, uint32_t len) {
    uint8_t staged[LONGEST_READ];
    if (len > LONGEST_READ || i2c_write_blocking(i2c1, addr, &reg, 1, true) != 1) {
        return false;
    }
    if (i2c_read_blocking(i2c1, addr, staged, len, false) != static_cast<int>(len)) {
        return false;
    }
    for (uint32_t i = 0; i < len; ++i) {
        data[i] = staged[i];
    }
    return true;
}

void Start_PWM(uint32_t pin, float divider) {
    gpio_set_function(pin, GPIO_FUNC_PWM);
    const uint slice = pwm_gpio_to_slice_num(pin);
    pwm_set_wrap(slice, PWM_WRAP);
    pwm_set_chan_level(slice, pwm_gpio_to_channel(pin), 0);
    pwm_set_clkdiv(slice, divider);
    pwm_set_enabled(slice, true);
}

} // namespace

void DEV_Digital_Write(uint16_t pin, uint8_t value) {
    gpio_put(pin, value != 0);
}

void DEV_SPI_WriteByte(uint8_t value) {
    spi_write_blocking(spi1, &value, 1);
}

void DEV_SPI_Write_nByte(const uint8_t* data, uint32_t len) {
    spi_write_dma_blocking(spi1, data, len);
}

void DEV_SPI_Write_nByte_Start(const uint8_t* data, uint32_t len) {
    spi_write_dma_start(spi1, data, len);
}

void DEV_SPI_Wait_Taken(uint32_t bytes) {
    spi_write_dma_wait_taken(spi1, bytes);
}

void DEV_SPI_Write_nByte_Finish(void) {
    spi_write_dma_finish(spi1);
}

bool DEV_I2C_Write_Byte(uint8_t addr, uint8_t reg, uint8_t value) {
    const uint8_t bytes[2] = {reg, value};
    return i2c_write_blocking(i2c1, addr, bytes, 2, false) == 2;
}

bool DEV_I2C_Write_nByte(uint8_t addr, const uint8_t* data, uint32_t len) {
    return i2c_write_blocking(i2c1, addr, data, len, false) == static_cast<int>(len);
}

// Without an answer from the device these return 0.
uint8_t DEV_I2C_Read_Byte(uint8_t addr, uint8_t reg) {
    uint8_t value = 0;
    Read_Register_Bytes(addr, reg, &value, 1);
    return value;
}

// The first byte received is the low half.
uint16_t DEV_I2C_Read_Register(uint8_t addr, uint8_t reg) {
    uint8_t bytes[2] = {0, 0};
    Read_Register_Bytes(addr, reg, bytes, 2);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

bool DEV_I2C_Read_nByte(uint8_t addr, uint8_t reg, uint8_t* data, uint32_t len) {
    return Read_Register_Bytes(addr, reg, data, len);
}

bool DEV_Console_Read_Line(console::Line* line) {
    return stdio_take_line(*line);
}

bool DEV_Console_Line_Waiting(void) {
    return stdio_line_waiting();
}

void DEV_Delay_ms(uint32_t ms) {
    sleep_ms(ms);
}

void DEV_Sleep_If_Idle(bool (*idle)(void)) {
    sleep_until_interrupt_if(idle);
}

void DEV_Call_After_ms(uint32_t ms, void (*callback)(void)) {
    constexpr uint32_t LONGEST_MS = UINT32_MAX / 1000u;
    call_after_us((ms > LONGEST_MS ? LONGEST_MS : ms) * 1000u, callback);
}

void DEV_SET_PWM(uint8_t pin, uint8_t level) {
    if (level > PWM_LEVEL_MAX) {
        puts("DEV_SET_PWM Error \r");
        return;
    }
    pwm_set_gpio_level(pin, static_cast<uint16_t>(level * 10u));
}

void DEV_GPIO_Init(void) {
    static constexpr uint32_t outputs[] = {LCD_RST_PIN,  LCD_DC_PIN,   LCD_BL_PIN,
                                           LCD_SEL0_PIN, LCD_SEL1_PIN, LCD_SEL2_PIN};
    for (uint32_t pin : outputs) {
        gpio_init(pin);
        gpio_set_dir(pin, GPIO_OUT);
    }
    gpio_init(SPARE_INPUT_PIN);
    gpio_set_pulls(SPARE_INPUT_PIN, true, false);
    gpio_set_dir(SPARE_INPUT_PIN, GPIO_IN);

    // gpio_init cleared every latch: select code 1, command mode, panels held
    // in reset, backlight line high until the PWM takes it over.
    gpio_put(LCD_SEL0_PIN, true);
    gpio_put(LCD_DC_PIN, false);
    gpio_put(LCD_BL_PIN, true);
}

void DEV_Sys_Clock_Init(uint32_t khz) {
    uint vco = 0;
    uint postdiv1 = 0;
    uint postdiv2 = 0;
    if (!check_sys_clock_khz(khz, &vco, &postdiv1, &postdiv2)) {
        panic("System clock of %u kHz cannot be exactly achieved", static_cast<unsigned>(khz));
    }
    set_sys_clock_pll(vco, postdiv1, postdiv2);
}

int DEV_Module_Init(void) {
    DEV_Sys_Clock_Init(SYS_CLOCK_KHZ);

    stdio_init_all();

    spi_init(spi1, LCD_SPI_REQUEST_HZ);
    gpio_set_function(LCD_CLK_PIN, GPIO_FUNC_SPI);
    gpio_set_function(LCD_MOSI_PIN, GPIO_FUNC_SPI);

    DEV_GPIO_Init();

    Start_PWM(LCD_BL_PIN, BACKLIGHT_PWM_DIV);
    Start_PWM(PWM2_PIN, PWM2_DIV);

    i2c_init(i2c1, SENSOR_I2C_HZ);
    gpio_set_function(I2C_SDA_PIN, GPIO_FUNC_I2C);
    gpio_set_function(I2C_SCL_PIN, GPIO_FUNC_I2C);
    gpio_set_pulls(I2C_SDA_PIN, true, false);
    gpio_set_pulls(I2C_SCL_PIN, true, false);

    puts("DEV_Module_Init OK \r");
    return 0;
}
