// A small bare-metal image that exercises the emulated board on its own:
// boot block, clocks at 130 MHz, UART0 console, SPI1 to a panel, I2C1 reads,
// timer sleep with WFI and a key input. Built by build.sh for the harness's
// own tests, independent of the clock firmware.
#include <stdint.h>

#define REG(a) (*(volatile uint32_t *)(a))
#define XOSC 0x40024000u
#define PLL_SYS 0x40028000u
#define PLL_USB 0x4002c000u
#define CLOCKS 0x40008000u
#define RESETS 0x4000c000u
#define IO_BANK0 0x40014000u
#define UART0 0x40034000u
#define SPI1 0x40040000u
#define I2C1 0x40048000u
#define TIMER 0x40054000u
#define WATCHDOG 0x40058000u
#define SIO 0xd0000000u
#define NVIC_ISER 0xe000e100u

extern uint32_t __stack_top;
void reset_handler(void);
void timer0_handler(void);
static void default_handler(void) { for (;;) {} }

// The second-stage boot: vector into the image (VTOR, SP, reset handler).
__attribute__((section(".boot2"), naked, used)) void boot2(void) {
    // The boot ROM leaves the SSI in 8-bit transmit/receive with XIP not set
    // up: serial 03h reads at clk_sys / 4 first, as the serial block does.
    __asm__ volatile(
        "ldr r3, =0x18000000\n"
        "movs r0, #0\n"
        "str r0, [r3, #8]\n"      // SSIENR 0: configuration only while disabled
        "str r0, [r3, #4]\n"      // CTRLR1: one data frame
        "movs r0, #4\n"
        "str r0, [r3, #0x14]\n"   // BAUDR: clk_sys / 4
        "ldr r0, =0x001f0300\n"
        "str r0, [r3, #0]\n"      // CTRLR0: standard SPI, 32-bit frames, EEPROM read
        "ldr r0, =0x03000218\n"
        "movs r1, #0xf4\n"
        "str r0, [r3, r1]\n"      // SPI_CTRLR0: XIP_CMD 03h, INST_L 8, ADDR_L 24
        "movs r0, #1\n"
        "movs r1, #0xf0\n"
        "str r0, [r3, r1]\n"      // RX_SAMPLE_DLY 1
        "str r0, [r3, #8]\n"      // SSIENR 1
        "ldr r0, =0x10000100\n"
        "ldr r1, =0xe000ed08\n"
        "str r0, [r1]\n"
        "ldr r1, [r0]\n"
        "mov sp, r1\n"
        "ldr r1, [r0, #4]\n"
        "bx r1\n"
        ".ltorg\n");
}

__attribute__((section(".vectors"), used)) const void *vectors[16 + 32] = {
    [0] = &__stack_top, [1] = reset_handler, [2] = default_handler, [3] = default_handler,
    [16 + 0] = timer0_handler,
};

static void pll(uint32_t base, uint32_t fbdiv, uint32_t pd1, uint32_t pd2) {
    REG(base + 0x4) = 0x21 | 0x8;          // PWR: everything powered down
    REG(base + 0x0) = 1;                   // CS: REFDIV 1
    REG(base + 0x8) = fbdiv;               // FBDIV_INT
    REG(base + 0x4) = 0x8;                 // PD, VCOPD off; POSTDIVPD still on
    while (!(REG(base + 0x0) & 0x80000000u)) {}
    REG(base + 0xc) = (pd1 << 16) | (pd2 << 12);
    REG(base + 0x4) = 0;
}

static void putch(char c) {
    while (REG(UART0 + 0x18) & (1u << 5)) {}
    REG(UART0) = (uint8_t)c;
}
static void puts_(const char *s) { while (*s) putch(*s++); }
static void puthex(uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; i--) putch("0123456789abcdef"[(v >> (4 * i)) & 15]);
}

static void spi_byte(uint8_t b) {
    while (!(REG(SPI1 + 0x0c) & 2)) {}      // TNF
    REG(SPI1 + 0x08) = b;
    while (REG(SPI1 + 0x0c) & 0x10) {}      // BSY
    (void)REG(SPI1 + 0x08);
}
static void pin(int n, int v) { REG(SIO + (v ? 0x14 : 0x18)) = 1u << n; }
static void lcd(int dc, uint8_t b) { pin(8, dc); spi_byte(b); }

static uint32_t now_us(void) { return REG(TIMER + 0x28); }
static void delay_us(uint32_t us) { uint32_t t = now_us(); while (now_us() - t < us) {} }

static volatile int woke;
void timer0_handler(void) { REG(TIMER + 0x34) = 1; woke = 1; }

static int i2c_read(uint8_t addr, uint8_t reg, uint8_t *out, int n) {
    REG(I2C1 + 0x6c) = 0;
    REG(I2C1 + 0x04) = addr;
    REG(I2C1 + 0x6c) = 1;
    REG(I2C1 + 0x10) = reg;
    for (int i = 0; i < n; i++) {
        REG(I2C1 + 0x10) = 0x100 | (i == 0 ? 0x400 : 0) | (i == n - 1 ? 0x200 : 0);
    }
    int got = 0;
    while (got < n) {
        if (REG(I2C1 + 0x34) & 0x40) {          // TX_ABRT
            (void)REG(I2C1 + 0x54);
            while (REG(I2C1 + 0x70) & 0x20) {}  // wait for the STOP
            return -1;
        }
        if (REG(I2C1 + 0x78)) out[got++] = (uint8_t)REG(I2C1 + 0x10);
    }
    return got;
}

void reset_handler(void) {
    REG(RESETS + 0x3000) = 0x01ffffffu;      // release every block (atomic clear)
    REG(XOSC + 0x0c) = 47;
    REG(XOSC + 0x00) = 0xaa0;
    REG(XOSC + 0x2000) = 0xfab << 12;
    while (!(REG(XOSC + 0x04) & 0x80000000u)) {}
    REG(CLOCKS + 0x30) = 2;                  // clk_ref from XOSC
    REG(CLOCKS + 0x3c) = 0;                  // clk_sys from clk_ref
    pll(PLL_SYS, 130, 6, 2);                 // 1560 MHz / 12 = 130 MHz
    pll(PLL_USB, 120, 6, 5);                 // 1440 MHz / 30 = 48 MHz
    REG(CLOCKS + 0x3c) = 1;                  // clk_sys from aux = PLL_SYS
    REG(CLOCKS + 0x48) = (1u << 11) | (2u << 5); // clk_peri on, from PLL_USB
    REG(WATCHDOG + 0x2c) = (1u << 9) | 12;   // microsecond tick from 12 MHz

    REG(IO_BANK0 + 0x04) = 2;                // GPIO 0: UART0 TX
    REG(UART0 + 0x24) = 26;
    REG(UART0 + 0x28) = 3;
    REG(UART0 + 0x2c) = 0x70;                // 8N1, FIFOs
    REG(UART0 + 0x30) = 0x301;
    puts_("PROBE OK\r\n");

    static const int outs[] = {2, 3, 4, 8, 12};
    for (unsigned i = 0; i < sizeof outs / sizeof outs[0]; i++) {
        REG(IO_BANK0 + 4 + 8 * outs[i]) = 5;
        REG(SIO + 0x24) = 1u << outs[i];
    }
    REG(SPI1 + 0x10) = 2;                    // 48 MHz / 2 = 24 MHz
    REG(SPI1 + 0x00) = 7;                    // 8-bit Motorola, mode 0
    REG(SPI1 + 0x04) = 2;                    // SSE
    REG(IO_BANK0 + 4 + 8 * 10) = 1;
    REG(IO_BANK0 + 4 + 8 * 11) = 1;

    pin(12, 1); delay_us(1000); pin(12, 0); delay_us(1000); pin(12, 1); delay_us(10000);
    pin(2, 1);                               // select panel 1
    lcd(0, 0x36); lcd(1, 0x00);
    lcd(0, 0x3a); lcd(1, 0x05);
    lcd(0, 0x21);
    lcd(0, 0x11);
    delay_us(6000);
    lcd(0, 0x29);
    lcd(0, 0x2a); lcd(1, 0); lcd(1, 52); lcd(1, 0); lcd(1, 61);   // 10 columns
    lcd(0, 0x2b); lcd(1, 0); lcd(1, 40); lcd(1, 0); lcd(1, 49);   // 10 rows
    lcd(0, 0x2c);
    uint32_t t0 = now_us();
    for (int i = 0; i < 100; i++) { lcd(1, 0xf8); lcd(1, 0x00); }
    uint32_t t1 = now_us();
    pin(2, 0); pin(3, 1); pin(4, 1);          // code 6: no panel
    lcd(0, 0x28);
    puts_("SPI 200 bytes in ");
    puthex(t1 - t0, 4);
    puts_(" us\r\n");

    REG(I2C1 + 0x6c) = 0;
    REG(I2C1 + 0x00) = 0x65;                 // master, fast, restart, slave off
    REG(I2C1 + 0x1c) = 130 - 7;              // SCL high counts at 130 MHz
    REG(I2C1 + 0x20) = 195 - 1;              // SCL low counts
    REG(IO_BANK0 + 4 + 8 * 6) = 3;
    REG(IO_BANK0 + 4 + 8 * 7) = 3;
    uint8_t t[7];
    int n = i2c_read(0x68, 0, t, 7);
    puts_("RTC ");
    if (n == 7) { for (int i = 6; i >= 0; i--) { puthex(t[i], 2); putch(i ? ' ' : '\r'); } }
    else puts_("absent\r");
    putch('\n');
    uint8_t id[1];
    n = i2c_read(0x76, 0xd0, id, 1);
    puts_("BME ");
    if (n == 1) puthex(id[0], 2); else puts_("absent");
    puts_("\r\n");

    REG(TIMER + 0x38) = 1;                   // INTE alarm 0
    REG(NVIC_ISER) = 1;
    uint32_t before = now_us();
    REG(TIMER + 0x10) = before + 5000;
    while (!woke) __asm__ volatile("wfi");
    puts_("WOKE after ");
    puthex(now_us() - before, 4);
    puts_(" us\r\n");

    for (;;) {
        if (REG(SIO + 0x04) & (1u << 17)) {
            puts_("KEY\r\n");
            while (REG(SIO + 0x04) & (1u << 17)) {}
        }
    }
}
