// A model of the six ST7789 panels on the simulated board.
//
// Listens to every SPI byte (with its select code and D/C level) and to the
// shared reset line (GPIO 12), and decodes each panel's stream the way the
// controller does: commands and their parameters, the column/row window,
// memory writes that fill the window and wrap, and the access-control
// (MADCTL) mapping into the 240 x 320 memory.
//
//     sim::reset();
//     st7789::Panels panels;
//     panels.attach();              // after sim::reset(), before the firmware runs
//     ... run the firmware ...
//     panels[0].pixel(x, y);        // RGB565 of the visible 135 x 240 glass
//     panels[0].commands();         // every command with its parameters
//     panels.write_png("six.png");  // all six side by side, panel 5 at the left
//
// Select codes 6 and 7 address no panel; bytes sent with them are counted in
// Panels::unaddressed_bytes().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace st7789 {

constexpr int MEMORY_WIDTH = 240;  // controller memory, columns
constexpr int MEMORY_HEIGHT = 320; // rows
constexpr int GLASS_WIDTH = 135;   // visible area, upright
constexpr int GLASS_HEIGHT = 240;
constexpr int GLASS_COLUMN = 52; // where the glass sits in memory
constexpr int GLASS_ROW = 40;
constexpr int PANEL_COUNT = 6;

constexpr uint8_t MADCTL_MY = 0x80;
constexpr uint8_t MADCTL_MX = 0x40;
constexpr uint8_t MADCTL_MV = 0x20;

struct Command {
    uint8_t code;
    std::vector<uint8_t> params; // parameters; for 0x2C only the first 16 bytes
    size_t data_bytes = 0;       // every data byte that followed, memory writes included
    uint64_t at_us = 0;          // the board's virtual time when the command byte came
};

struct Window {
    uint16_t x_start, x_end, y_start, y_end;
    bool operator==(const Window&) const = default;
};

class Panel {
  public:
    Panel();

    // One byte for this panel, D/C high for data.
    void receive(uint8_t byte, bool data);
    // Hardware reset: registers to their defaults; memory is kept.
    void hardware_reset();

    // RGB565 at (x, y) of the visible glass, upright (portrait) orientation.
    uint16_t pixel(int x, int y) const;
    // RGB565 at a controller memory address (column 0..239, row 0..319).
    uint16_t memory(int column, int row) const;
    void fill_memory(uint16_t color);
    // The visible glass row by row, RGB565.
    std::vector<uint16_t> visible() const;
    // True when the glass shows `frame`: 240 rows of 135 RGB565 pixels, high
    // byte first. Writes the first differing (x, y) when it does not.
    bool shows_frame(const uint8_t* frame, int* bad_x = nullptr, int* bad_y = nullptr) const;
    // True when every visible pixel is `color`.
    bool shows_only(uint16_t color) const;

    const std::vector<Command>& commands() const { return commands_; }
    std::vector<uint8_t> command_codes() const;
    void clear_commands() { commands_.clear(); }

    uint8_t madctl() const { return madctl_; }
    uint8_t colmod() const { return colmod_; }
    bool sleeping() const { return sleeping_; }
    bool display_on() const { return display_on_; }
    bool inverted() const { return inverted_; }
    Window window() const { return window_; }
    // Pixels stored by memory writes since the last reset of the model.
    size_t pixels_written() const { return pixels_written_; }
    unsigned hardware_resets() const { return resets_; }

    bool write_png(const std::string& path) const;

  private:
    void restore_defaults();
    void begin_command(uint8_t code);
    void parameter(uint8_t byte);
    void store_pixel(uint16_t color);

    std::vector<uint16_t> memory_;
    std::vector<Command> commands_;
    uint8_t madctl_ = 0;
    uint8_t colmod_ = 0x66;
    bool sleeping_ = true;
    bool display_on_ = false;
    bool inverted_ = false;
    Window window_{0, MEMORY_WIDTH - 1, 0, MEMORY_HEIGHT - 1};
    int current_ = -1;  // command in progress, -1 none
    size_t param_ = 0;  // parameters of it seen
    uint16_t word_ = 0; // first byte of a 16-bit parameter
    bool writing_ = false;
    uint16_t column_ = 0, row_ = 0;
    bool have_high_ = false;
    uint8_t high_ = 0;
    size_t pixels_written_ = 0;
    unsigned resets_ = 0;
};

class Panels {
  public:
    // Registers the SPI and reset-line listeners with the simulated board.
    // sim::reset() drops listeners: attach after it. The Panels object must
    // outlive the firmware run (or the next sim::reset()).
    void attach();

    Panel& operator[](size_t i) { return panels_.at(i); }
    const Panel& operator[](size_t i) const { return panels_.at(i); }
    size_t unaddressed_bytes() const { return unaddressed_; }
    bool reset_line_low() const { return in_reset_; }
    // Bytes sent while the reset line was low (the controllers ignore them).
    size_t bytes_during_reset() const { return during_reset_; }

    // The six glasses side by side, panel 5 at the left as on the desk,
    // with a 4-pixel grey gap between them.
    bool write_png(const std::string& path) const;

  private:
    std::array<Panel, PANEL_COUNT> panels_;
    size_t unaddressed_ = 0;
    size_t during_reset_ = 0;
    bool in_reset_ = false;
};

// RGB565 to 8-bit RGB, each channel scaled to 0..255.
void rgb565_to_rgb888(uint16_t color, uint8_t rgb[3]);

// Writes an 8-bit RGB PNG (stored deflate blocks, no compression library).
bool write_rgb_png(const std::string& path, int width, int height, const uint8_t* rgb);

} // namespace st7789
