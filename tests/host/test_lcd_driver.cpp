// The panel driver on the simulated board: framing of every transfer, reset,
// initialisation of the six panels, the full-panel window, clear and frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "config/DEV_Config.h"
#include "lcd/LCD_1IN14.h"
#include "support/sim_fixture.h"
#include "support/st7789_model.h"

namespace {

constexpr uint RST = 12;
constexpr uint DC = 8;

// Pin changes and SPI bytes in the order they happened.
struct Event {
    // Tells which of the other fields count: gpio and level for a pin change, value, select and dc
    // for a byte. at_us is set for both.
    bool spi;
    uint gpio;     // pin change: the pin
    bool level;    // pin change: the new level
    uint8_t value; // SPI byte
    uint8_t select;
    bool dc;
    uint64_t at_us;
};

class LcdDriverTest : public SimBoardTest {
  protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        // The driver keeps its state in this global, which outlives a test, so it is zeroed before
        // each one.
        LCD_1IN14 = {};
        DEV_Module_Init();
        panels.attach();
        // The listeners are added after DEV_Module_Init, so the pin changes of the module's own
        // set-up do not appear in events.
        sim::add_gpio_listener([this](uint gpio, bool level) {
            events.push_back({false, gpio, level, 0, 0, false, sim::now_us()});
        });
        sim::add_spi_listener([this](const sim::SpiByte& b) {
            events.push_back({true, 0, false, b.value, b.select, b.dc, sim::now_us()});
        });
    }

    // Starts a fresh recording in all three places that keep one: the event list, the board's SPI
    // log and each panel's commands. Tests call it after their preparation so that counts and
    // positions cover only the call under test. The driver's LCD_1IN14 state is left as it is.
    void Forget() {
        events.clear();
        sim::clear_spi_log();
        for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
            panels[i].clear_commands();
        }
    }

    std::vector<uint8_t> Spi_Values() const {
        std::vector<uint8_t> v;
        for (const auto& b : sim::spi_log()) {
            v.push_back(b.value);
        }
        return v;
    }

    // Number of separately framed transfers: runs of SPI bytes with no
    // select-line change between them.
    size_t Transfers() const {
        size_t n = 0;
        bool in_transfer = false;
        for (const Event& e : events) {
            if (e.spi && !in_transfer) {
                ++n;
            }
            if (e.spi) {
                in_transfer = true;
            } else if (e.gpio >= 2 && e.gpio <= 4) {
                in_transfer = false;
            }
        }
        return n;
    }

    // Virtual time from each SPI byte to the next, with the byte before.
    struct Gap {
        uint8_t after; // the byte before the gap
        bool after_command;
        uint64_t us;
    };
    std::vector<Gap> Spi_Gaps() const {
        std::vector<Gap> gaps;
        const Event* previous = nullptr;
        for (const Event& e : events) {
            if (!e.spi) {
                continue;
            }
            // Bytes sent at the same virtual time leave no entry, so the list holds only real
            // waits. A wait before the first byte is not counted either, as there is no previous
            // byte yet.
            if (previous != nullptr && e.at_us != previous->at_us) {
                gaps.push_back({previous->value, !previous->dc, e.at_us - previous->at_us});
            }
            previous = &e;
        }
        return gaps;
    }

    st7789::Panels panels;
    std::vector<Event> events;
};

// The init table as each panel must receive it, access-control value first.
std::vector<st7789::Command> Init_Commands(uint8_t access) {
    // Only the 0x36 parameter depends on the scan direction. The order matters, since
    // Expect_Commands compares by position.
    return {
        {0x36, {access}},
        {0x3A, {0x05}},
        {0xB2, {0x0C, 0x0C, 0x00, 0x33, 0x33}},
        {0xB7, {0x35}},
        {0xBB, {0x19}},
        {0xC0, {0x2C}},
        {0xC2, {0x01}},
        {0xC3, {0x12}},
        {0xC4, {0x20}},
        {0xC6, {0x0F}},
        {0xD0, {0xA4, 0xA1}},
        {0xE0,
         {0xD0, 0x04, 0x0D, 0x11, 0x13, 0x2B, 0x3F, 0x54, 0x4C, 0x18, 0x0D, 0x0B, 0x1F, 0x23}},
        {0xE1,
         {0xD0, 0x04, 0x0C, 0x11, 0x13, 0x2C, 0x3F, 0x44, 0x51, 0x2F, 0x1F, 0x1F, 0x20, 0x23}},
        {0x21, {}},
        {0x11, {}},
        {0x29, {}},
    };
}

void Expect_Commands(const st7789::Panel& panel, const std::vector<st7789::Command>& want,
                     int panel_number) {
    const auto& got = panel.commands();
    // The size is checked first because the loop indexes got by want's length. A failed assert
    // leaves only this helper, so the caller goes on to the next panel.
    ASSERT_EQ(got.size(), want.size()) << "panel " << panel_number;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].code, want[i].code) << "panel " << panel_number << " command " << i;
        EXPECT_EQ(got[i].params, want[i].params)
            << "panel " << panel_number << " command 0x" << std::hex << int(want[i].code);
    }
}

TEST_F(LcdDriverTest, InitSetsTheGeometryOfEachScanDirection) {
    struct Case {
        uint8_t direction;
        uint16_t width, height;
    };
    for (const Case c :
         {Case{0, 240, 135}, Case{1, 135, 240}, Case{2, 135, 240}, Case{0xFF, 135, 240}}) {
        // Values that no case expects are put in first, so a field that Init fails to write shows
        // up; panel_index, for one, must come back from 4 to 0.
        LCD_1IN14 = {1, 2, 3, 4};
        LCD_1IN14_Init(c.direction);
        EXPECT_EQ(LCD_1IN14.width, c.width) << int(c.direction);
        EXPECT_EQ(LCD_1IN14.height, c.height) << int(c.direction);
        EXPECT_EQ(LCD_1IN14.scan_direction, c.direction);
        EXPECT_EQ(LCD_1IN14.panel_index, 0);
    }
}

TEST_F(LcdDriverTest, InitDimsTheBacklightThenPulsesResetThenWaitsOnlyAfterEachSleepOut) {
    // The backlight is raised first so that its drop to level 0 can be seen.
    DEV_SET_PWM(13, 50);
    Forget();
    const uint64_t start = sim::now_us();
    LCD_1IN14_Init(1);
    EXPECT_EQ(sim::pwm_level(13), 0);

    std::vector<Event> reset;
    for (const Event& e : events) {
        if (!e.spi && e.gpio == RST) {
            reset.push_back(e);
        }
    }
    // The board starts with reset low: high, low, high, 100 ms apart.
    ASSERT_EQ(reset.size(), 3u);
    EXPECT_TRUE(reset[0].level);
    EXPECT_FALSE(reset[1].level);
    EXPECT_TRUE(reset[2].level);
    EXPECT_EQ(reset[0].at_us, start);
    EXPECT_EQ(reset[1].at_us, start + 100000);
    EXPECT_EQ(reset[2].at_us, start + 200000);
    // Then the six tables, each waiting the controller's 5 ms after its
    // sleep-out before the display-on.
    EXPECT_EQ(sim::now_us(), start + 300000 + 6 * 5000);
    EXPECT_EQ(panels.bytes_during_reset(), 0u);
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        EXPECT_EQ(panels[i].hardware_resets(), 1u);
    }
}

TEST_F(LcdDriverTest, InitSendsTheTableToPanelsZeroToFiveInOrder) {
    for (uint8_t direction : {0, 1}) {
        // Clears the first direction's traffic, which would otherwise be counted again in the
        // second pass.
        Forget();
        LCD_1IN14_Init(direction);
        const uint8_t access = direction == 0 ? 0x70 : 0x00;
        for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
            Expect_Commands(panels[i], Init_Commands(access), int(i));
            EXPECT_FALSE(panels[i].sleeping());
            EXPECT_TRUE(panels[i].display_on());
            EXPECT_TRUE(panels[i].inverted());
            EXPECT_EQ(panels[i].colmod(), 0x05);
        }
        // Panel by panel: the select codes never go back.
        uint8_t last = 0;
        for (const auto& b : sim::spi_log()) {
            EXPECT_GE(b.select, last);
            last = b.select;
        }
        EXPECT_EQ(last, 5);
        EXPECT_EQ(panels.unaddressed_bytes(), 0u);
        // Every command and every data byte is a transfer of its own.
        EXPECT_EQ(Transfers(), sim::spi_log().size());
        // No wait between the panels or inside the table but 5 ms after
        // each sleep-out command.
        const std::vector<Gap> gaps = Spi_Gaps();
        // One gap per panel also rules out a wait between panels. The reset delays do not show,
        // because they come before the first byte.
        ASSERT_EQ(gaps.size(), st7789::PANEL_COUNT);
        for (const Gap& g : gaps) {
            EXPECT_EQ(g.after, 0x11);
            // The value alone is not enough: 0x11 is also a parameter in the 0xE0 and 0xE1 tables,
            // so D/C must mark it as a command.
            EXPECT_TRUE(g.after_command);
            EXPECT_EQ(g.us, 5000u);
        }
    }
}

TEST_F(LcdDriverTest, DirectionTwoSendsExactlyWhatDirectionOneSends) {
    LCD_1IN14_Init(1);
    const std::vector<uint8_t> one = Spi_Values();
    Forget();
    LCD_1IN14_Init(2);
    // Compares byte values only; the stored direction still differs, as the next check shows.
    EXPECT_EQ(Spi_Values(), one);
    EXPECT_EQ(LCD_1IN14.scan_direction, 2);
}

TEST_F(LcdDriverTest, SelectCodeNamesThePanelDuringTransfersAndTheNextOneBetween) {
    LCD_1IN14_Init(1);
    std::vector<uint8_t> frame(64800, 0x5A);
    struct Case {
        uint8_t index, during, after;
    };
    // Only the low three bits of the index reach the select lines, and the idle code is one
    // higher, again modulo 8: 12 selects 4 and rests at 5, 255 selects 7 and rests at 0.
    for (const Case c : {Case{0, 0, 1}, Case{3, 3, 4}, Case{5, 5, 6}, Case{7, 7, 0},
                         Case{255, 7, 0}, Case{12, 4, 5}}) {
        Forget();
        LCD_1IN14.panel_index = c.index;
        LCD_1IN14_Display(frame.data());
        for (const auto& b : sim::spi_log()) {
            ASSERT_EQ(b.select, c.during) << "panel index " << int(c.index);
        }
        EXPECT_EQ(sim::select_code(), c.after) << "panel index " << int(c.index);
        // Window: 3 commands and 4 words; the frame; display-on.
        EXPECT_EQ(Transfers(), 3u + 4u + 1u + 1u) << "panel index " << int(c.index);
    }
}

TEST_F(LcdDriverTest, SelectPinsAreWrittenBitZeroFirst) {
    LCD_1IN14_Init(1);
    LCD_1IN14.panel_index = 3; // select 011, release 100: all three pins change
    LCD_1IN14_Clear(0);        // leaves the lines at 100
    Forget();
    // Going from 100 to 011 and back flips every pin at each step, so the changes come in whole
    // groups of three. The first clear is needed to make this true of the very first select too.
    LCD_1IN14_Clear(0);
    std::vector<uint> order;
    for (const Event& e : events) {
        if (!e.spi && e.gpio >= 2 && e.gpio <= 4) {
            order.push_back(e.gpio);
        }
    }
    ASSERT_FALSE(order.empty());
    ASSERT_EQ(order.size() % 3, 0u);
    for (size_t i = 0; i < order.size(); i += 3) {
        EXPECT_EQ(order[i], 2u);
        EXPECT_EQ(order[i + 1], 3u);
        EXPECT_EQ(order[i + 2], 4u);
    }
}

TEST_F(LcdDriverTest, DataCommandLineIsSetBeforeTheSelect) {
    LCD_1IN14_Init(1);
    LCD_1IN14.panel_index = 2;
    Forget();
    // Events hold only changes, so the code is rebuilt from the level the lines have now. Pin 2 is
    // bit 0: a rise on pin 4 sets bit 2 and adds 4.
    uint8_t code = sim::select_code();
    std::vector<uint8_t> frame(64800, 0);
    LCD_1IN14_Display(frame.data());
    for (const Event& e : events) {
        if (!e.spi && e.gpio >= 2 && e.gpio <= 4) {
            code = static_cast<uint8_t>(e.level ? code | 1u << (e.gpio - 2)
                                                : code & ~(1u << (e.gpio - 2)));
        }
        if (!e.spi && e.gpio == DC) {
            // The code here is the one in force just before the D/C change. Between transfers the
            // lines rest at 3, so changes at that code are expected.
            EXPECT_NE(code, 2) << "D/C changed while panel 2 was selected";
        }
    }
}

TEST_F(LcdDriverTest, DisplaySendsTheWindowTheFrameInMemoryOrderAndDisplayOn) {
    LCD_1IN14_Init(1);
    std::vector<uint8_t> frame(64800);
    for (size_t i = 0; i < frame.size(); ++i) {
        // A row is 135 * 2 = 270 bytes. The added row number makes each of the 240 rows start with
        // a different byte (0, 99, 198, ...), so swapped or shifted rows cannot pass.
        frame[i] = static_cast<uint8_t>(i * 7 + i / 270);
    }
    LCD_1IN14.panel_index = 4;
    Forget();
    LCD_1IN14_Display(frame.data());

    const auto& log = sim::spi_log();
    // The window covers columns 52 to 186, which is 135, and rows 40 to 0x0117 = 279, which is
    // 240. The flag is the D/C level: false for a command, true for data.
    const std::vector<std::pair<uint8_t, bool>> head = {
        {0x2A, false}, {0x00, true}, {52, true},   {0x00, true}, {186, true},  {0x2B, false},
        {0x00, true},  {40, true},   {0x01, true}, {0x17, true}, {0x2C, false}};
    ASSERT_EQ(log.size(), head.size() + frame.size() + 1);
    for (size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(log[i].value, head[i].first) << i;
        EXPECT_EQ(log[i].dc, head[i].second) << i;
    }
    for (size_t i = 0; i < frame.size(); ++i) {
        // An assert, so that a shifted frame stops at its first wrong byte instead of reporting
        // thousands.
        ASSERT_EQ(log[head.size() + i].value, frame[i]) << "frame byte " << i;
        ASSERT_TRUE(log[head.size() + i].dc);
    }
    EXPECT_EQ(log.back().value, 0x29);
    EXPECT_FALSE(log.back().dc);
    // The frame goes to the DMA as one transfer; the window words and the
    // commands are single framed bytes sent by the core.
    EXPECT_EQ(sim::spi_dma_log(), (std::vector<size_t>{64800}));

    EXPECT_EQ(panels[4].window(), (st7789::Window{52, 186, 40, 279}));
    EXPECT_TRUE(panels[4].shows_frame(frame.data()));
    EXPECT_EQ(panels[4].command_codes(), (std::vector<uint8_t>{0x2A, 0x2B, 0x2C, 0x29}));
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        if (i != 4) {
            EXPECT_TRUE(panels[i].commands().empty()) << i;
        }
    }
}

TEST_F(LcdDriverTest, LandscapeDisplayCoversTheGlassExactlyOnce) {
    LCD_1IN14_Init(0);
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        // The filler differs from the frame's colour, so a pixel that is never written stays
        // visible. With exactly 240 * 135 pixels written and none of the filler left, no pixel was
        // written twice.
        panels[i].fill_memory(0xDEAD);
    }
    std::vector<uint8_t> frame(64800, 0x00);
    Forget();
    LCD_1IN14_Display(frame.data());
    EXPECT_EQ(panels[0].window(), (st7789::Window{40, 279, 53, 187}));
    EXPECT_EQ(panels[0].pixels_written(), 240u * 135u);
    EXPECT_TRUE(panels[0].shows_only(0x0000));
    EXPECT_EQ(sim::spi_log().size(), 11u + 64800u + 1u);
}

TEST_F(LcdDriverTest, WindowWordsAreFramedWholeHighByteFirst) {
    LCD_1IN14_Init(1);
    Forget();
    LCD_1IN14_Clear(0);
    // Bytes 1..2 and 3..4 (after 0x2A) are one transfer each.
    ASSERT_GE(events.size(), 5u);
    std::vector<const Event*> spi;
    for (const Event& e : events) {
        if (e.spi) {
            spi.push_back(&e);
        }
    }
    EXPECT_EQ(spi[3]->value, 0x00);
    EXPECT_EQ(spi[4]->value, 186);
    bool released_inside_word = false;
    // Both pointers lead into the same events vector, so stepping from one to the other visits
    // whatever was recorded between the two bytes of the end column. Any pin change there would
    // mean the word was split.
    for (const Event* e = spi[3] + 1; e != spi[4]; ++e) {
        released_inside_word |= !e->spi;
    }
    EXPECT_FALSE(released_inside_word);
}

TEST_F(LcdDriverTest, ClearFillsOnlyTheSelectedPanelHighByteFirst) {
    LCD_1IN14_Init(1);
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        panels[i].fill_memory(0xDEAD);
    }
    Forget();
    // The two bytes of this colour differ, so a swapped byte order is seen.
    LCD_1IN14_Clear(0x0518);
    const auto& log = sim::spi_log();
    ASSERT_EQ(log.size(), 11u + 64800u) << "no display-on after a clear";
    // The colour bytes start after the 11 bytes of the window set-up, so even offsets from there
    // are high bytes.
    for (size_t i = 11; i < log.size(); ++i) {
        ASSERT_EQ(log[i].value, (i - 11) % 2 == 0 ? 0x05 : 0x18) << i;
    }
    EXPECT_TRUE(panels[0].shows_only(0x0518));
    for (size_t i = 1; i < st7789::PANEL_COUNT; ++i) {
        EXPECT_TRUE(panels[i].shows_only(0xDEAD)) << i;
    }
    // One transfer fewer than a frame needs, as no display-on follows.
    EXPECT_EQ(Transfers(), 3u + 4u + 1u);
}

TEST_F(LcdDriverTest, LandscapeClearSendsRowsOfTheWidePanel) {
    LCD_1IN14_Init(0);
    LCD_1IN14.panel_index = 1;
    Forget();
    LCD_1IN14_Clear(0xF800);
    // The byte count is the same 64800 in both orientations, so it is the window check below that
    // shows the wide layout was used.
    EXPECT_EQ(sim::spi_log().size(), 11u + 240u * 135u * 2u);
    EXPECT_TRUE(panels[1].shows_only(0xF800));
    EXPECT_EQ(panels[1].window(), (st7789::Window{40, 279, 53, 187}));
}

} // namespace
