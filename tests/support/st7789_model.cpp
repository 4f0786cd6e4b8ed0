/*
 * Decodes the SPI stream of each panel into controller state and a pixel memory that tests can
 * inspect. Panels routes a byte by its select code to a Panel, whose receive() either begins a
 * command or feeds data to the current one, as parameters or as pixels. Pixels pass through the
 * window and the MADCTL mapping before they land in memory_, and the viewing methods read the
 * glass area back from there. Low level on the reset line diverts bytes away from the panels and
 * restores their defaults.
 */
#include "support/st7789_model.h"

#include <algorithm>
#include <cstdio>

#include "sim/board.h"

namespace st7789 {
namespace {

constexpr uint LCD_RST_GPIO = 12;
// Caps what a memory write adds to the command log, as a full 135 x 240 frame would otherwise log
// 64800 bytes.
constexpr size_t LOGGED_PIXEL_BYTES = 16;

enum : uint8_t {
    SWRESET = 0x01,
    SLPIN = 0x10,
    SLPOUT = 0x11,
    INVOFF = 0x20,
    INVON = 0x21,
    DISPOFF = 0x28,
    DISPON = 0x29,
    CASET = 0x2A,
    RASET = 0x2B,
    RAMWR = 0x2C,
    MADCTL = 0x36,
    COLMOD = 0x3A,
    RAMWRC = 0x3C,
};

} // namespace

Panel::Panel() : memory_(MEMORY_WIDTH * MEMORY_HEIGHT, 0x0000) {}

// Only the reset line counts in resets_; SWRESET goes straight to restore_defaults().
void Panel::hardware_reset() {
    restore_defaults();
    ++resets_;
}

void Panel::restore_defaults() {
    madctl_ = 0;
    colmod_ = 0x66;
    sleeping_ = true;
    display_on_ = false;
    inverted_ = false;
    window_ = Window{0, MEMORY_WIDTH - 1, 0, MEMORY_HEIGHT - 1};
    // A reset also abandons the command in progress and half a pixel, so data bytes are dropped
    // until a new command arrives.
    current_ = -1;
    writing_ = false;
    have_high_ = false;
}

void Panel::receive(uint8_t byte, bool data) {
    if (!data) {
        begin_command(byte);
        return;
    }
    if (current_ < 0) {
        return; // data with no command: the controller drops it
    }
    Command& command = commands_.back();
    ++command.data_bytes;
    if (writing_) {
        if (command.params.size() < LOGGED_PIXEL_BYTES) {
            command.params.push_back(byte);
        }
        // Pixels arrive high byte first: 0x05 then 0x18 stores 0x0518. An odd last byte waits in
        // high_ and is discarded when the next command clears have_high_.
        if (!have_high_) {
            high_ = byte;
            have_high_ = true;
        } else {
            have_high_ = false;
            store_pixel(static_cast<uint16_t>(high_ << 8 | byte));
        }
        return;
    }
    command.params.push_back(byte);
    parameter(byte);
}

void Panel::begin_command(uint8_t code) {
    commands_.push_back(Command{code, {}, 0, sim::now_us()});
    current_ = code;
    param_ = 0;
    writing_ = false;
    have_high_ = false;
    switch (code) {
    case SWRESET:
        restore_defaults();
        // restore_defaults() has just set current_ to -1; putting the code back lets data bytes
        // that follow still be logged under this command.
        current_ = code;
        break;
    case SLPIN:
        sleeping_ = true;
        break;
    case SLPOUT:
        sleeping_ = false;
        break;
    case INVOFF:
        inverted_ = false;
        break;
    case INVON:
        inverted_ = true;
        break;
    case DISPOFF:
        display_on_ = false;
        break;
    case DISPON:
        display_on_ = true;
        break;
    case RAMWR:
        // RAMWR starts again at the window's first corner, whereas RAMWRC leaves column_ and row_
        // where the last write stopped.
        writing_ = true;
        column_ = window_.x_start;
        row_ = window_.y_start;
        break;
    case RAMWRC:
        writing_ = true;
        break;
    default:
        break;
    }
}

void Panel::parameter(uint8_t byte) {
    const size_t n = param_++;
    switch (current_) {
    case CASET:
    case RASET: {
        // Four bytes form two big-endian words, start then end: 00 34 00 BA gives 52 and 186. Even
        // positions hold the high byte in word_ until its partner comes; bytes after the fourth
        // change nothing.
        if (n > 3) {
            return;
        }
        if (n % 2 == 0) {
            word_ = static_cast<uint16_t>(byte << 8);
            return;
        }
        const uint16_t value = static_cast<uint16_t>(word_ | byte);
        uint16_t& start = current_ == CASET ? window_.x_start : window_.y_start;
        uint16_t& end = current_ == CASET ? window_.x_end : window_.y_end;
        (n == 1 ? start : end) = value;
        return;
    }
    case MADCTL:
        if (n == 0) {
            madctl_ = byte;
        }
        return;
    case COLMOD:
        if (n == 0) {
            colmod_ = byte;
        }
        return;
    default:
        return;
    }
}

// The address counter runs in the host's view (columns fastest); MADCTL maps
// it into the memory: MV exchanges rows and columns, then MX and MY mirror
// the memory's columns and rows.
void Panel::store_pixel(uint16_t color) {
    int mem_column = column_;
    int mem_row = row_;
    // The exchange must come before the mirroring, since MX and MY act on memory axes. With MV and
    // MX set, column 10, row 20 becomes memory column 20, row 10, then column 239 - 20 = 219.
    if (madctl_ & MADCTL_MV) {
        std::swap(mem_column, mem_row);
    }
    if (madctl_ & MADCTL_MX) {
        mem_column = MEMORY_WIDTH - 1 - mem_column;
    }
    if (madctl_ & MADCTL_MY) {
        mem_row = MEMORY_HEIGHT - 1 - mem_row;
    }
    // A window may reach outside the memory; such pixels are neither stored nor counted, but the
    // address still advances below.
    if (mem_column >= 0 && mem_column < MEMORY_WIDTH && mem_row >= 0 && mem_row < MEMORY_HEIGHT) {
        memory_[static_cast<size_t>(mem_row) * MEMORY_WIDTH + mem_column] = color;
        ++pixels_written_;
    }
    // Window ends are inclusive. After the last column the next row begins, and after the last row
    // writing wraps to the top of the window.
    if (column_ >= window_.x_end) {
        column_ = window_.x_start;
        row_ = row_ >= window_.y_end ? window_.y_start : static_cast<uint16_t>(row_ + 1);
    } else {
        ++column_;
    }
}

uint16_t Panel::memory(int column, int row) const {
    return memory_.at(static_cast<size_t>(row) * MEMORY_WIDTH + column);
}

uint16_t Panel::pixel(int x, int y) const {
    // Outside the glass the result is 0, which cannot be told from a black pixel.
    if (x < 0 || x >= GLASS_WIDTH || y < 0 || y >= GLASS_HEIGHT) {
        return 0;
    }
    // Glass (0, 0) is memory (52, 40), and the far corner (134, 239) is memory (186, 279).
    return memory(GLASS_COLUMN + x, GLASS_ROW + y);
}

void Panel::fill_memory(uint16_t color) {
    std::fill(memory_.begin(), memory_.end(), color);
}

std::vector<uint16_t> Panel::visible() const {
    std::vector<uint16_t> out;
    out.reserve(GLASS_WIDTH * GLASS_HEIGHT);
    for (int y = 0; y < GLASS_HEIGHT; ++y) {
        for (int x = 0; x < GLASS_WIDTH; ++x) {
            out.push_back(pixel(x, y));
        }
    }
    return out;
}

bool Panel::shows_frame(const uint8_t* frame, int* bad_x, int* bad_y) const {
    for (int y = 0; y < GLASS_HEIGHT; ++y) {
        for (int x = 0; x < GLASS_WIDTH; ++x) {
            // Two bytes per pixel in rows of 135: (1, 1) starts at byte 2 * (135 + 1) = 272.
            const uint8_t* p = frame + 2 * (y * GLASS_WIDTH + x);
            if (pixel(x, y) != static_cast<uint16_t>(p[0] << 8 | p[1])) {
                if (bad_x != nullptr) {
                    *bad_x = x;
                }
                if (bad_y != nullptr) {
                    *bad_y = y;
                }
                return false;
            }
        }
    }
    return true;
}

bool Panel::shows_only(uint16_t color) const {
    for (int y = 0; y < GLASS_HEIGHT; ++y) {
        for (int x = 0; x < GLASS_WIDTH; ++x) {
            if (pixel(x, y) != color) {
                return false;
            }
        }
    }
    return true;
}

std::vector<uint8_t> Panel::command_codes() const {
    std::vector<uint8_t> codes;
    for (const Command& c : commands_) {
        codes.push_back(c.code);
    }
    return codes;
}

bool Panel::write_png(const std::string& path) const {
    std::vector<uint8_t> rgb(GLASS_WIDTH * GLASS_HEIGHT * 3);
    for (int y = 0; y < GLASS_HEIGHT; ++y) {
        for (int x = 0; x < GLASS_WIDTH; ++x) {
            rgb565_to_rgb888(pixel(x, y), &rgb[(static_cast<size_t>(y) * GLASS_WIDTH + x) * 3]);
        }
    }
    return write_rgb_png(path, GLASS_WIDTH, GLASS_HEIGHT, rgb.data());
}

void Panels::attach() {
    // The line's present level is sampled here because the listener below learns only of later
    // changes.
    in_reset_ = !sim::level(LCD_RST_GPIO);
    sim::add_spi_listener([this](const sim::SpiByte& b) {
        if (in_reset_) {
            ++during_reset_;
        } else if (b.select < PANEL_COUNT) {
            panels_[b.select].receive(b.value, b.dc);
        } else {
            ++unaddressed_;
        }
    });
    sim::add_gpio_listener([this](uint gpio, bool high) {
        if (gpio != LCD_RST_GPIO) {
            return;
        }
        in_reset_ = !high;
        // Going low resets all panels at once; going high merely lets bytes through again.
        if (!high) {
            for (Panel& p : panels_) {
                p.hardware_reset();
            }
        }
    });
}

bool Panels::write_png(const std::string& path) const {
    constexpr int GAP = 4;
    // Six glasses and five gaps: 6 * 135 + 5 * 4 = 830 pixels.
    constexpr int W = PANEL_COUNT * GLASS_WIDTH + (PANEL_COUNT - 1) * GAP;
    // The fill value remains visible only in the gaps, which no panel overwrites.
    std::vector<uint8_t> rgb(static_cast<size_t>(W) * GLASS_HEIGHT * 3, 0x80);
    for (int slot = 0; slot < PANEL_COUNT; ++slot) {
        const Panel& panel = panels_[PANEL_COUNT - 1 - slot];
        const int left = slot * (GLASS_WIDTH + GAP);
        for (int y = 0; y < GLASS_HEIGHT; ++y) {
            for (int x = 0; x < GLASS_WIDTH; ++x) {
                rgb565_to_rgb888(panel.pixel(x, y),
                                 &rgb[(static_cast<size_t>(y) * W + left + x) * 3]);
            }
        }
    }
    return write_rgb_png(path, W, GLASS_HEIGHT, rgb.data());
}

// Adding half the divisor rounds to nearest: red 16 gives (16 * 255 + 15) / 31 = 132, and full
// scale 31 gives exactly 255.
void rgb565_to_rgb888(uint16_t color, uint8_t rgb[3]) {
    const unsigned r = (color >> 11) & 0x1F;
    const unsigned g = (color >> 5) & 0x3F;
    const unsigned b = color & 0x1F;
    rgb[0] = static_cast<uint8_t>((r * 255 + 15) / 31);
    rgb[1] = static_cast<uint8_t>((g * 255 + 31) / 63);
    rgb[2] = static_cast<uint8_t>((b * 255 + 15) / 31);
}

} // namespace st7789
