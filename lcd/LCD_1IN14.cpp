#include "lcd/LCD_1IN14.h"

#include "config/DEV_Config.h"

LCD_1IN14_Panel LCD_1IN14;

namespace {

constexpr uint8_t CMD_COLUMN_SET = 0x2A;
constexpr uint8_t CMD_ROW_SET = 0x2B;
constexpr uint8_t CMD_MEMORY_WRITE = 0x2C;
constexpr uint8_t CMD_SLEEP_OUT = 0x11;
constexpr uint8_t CMD_DISPLAY_ON = 0x29;
constexpr uint8_t CMD_ACCESS_CONTROL = 0x36;

constexpr uint8_t ACCESS_LANDSCAPE = 0x70;
constexpr uint8_t ACCESS_PORTRAIT = 0x00;

constexpr uint32_t RESET_STEP_MS = 100;
// The ST7789 needs 5 ms after sleep-out before its next command: it loads its
// factory values and starts its supplies and clocks meanwhile.
constexpr uint32_t SLEEP_OUT_SETTLE_MS = 5;

// Where the 240 x 135 glass sits in the controller's memory.
constexpr uint16_t LANDSCAPE_COLUMN_START = 40;
constexpr uint16_t LANDSCAPE_ROW_START = 53;
constexpr uint16_t PORTRAIT_COLUMN_START = 52;
constexpr uint16_t PORTRAIT_ROW_START = 40;

// After the access-control command: each entry is a command, its number of
// data bytes and the data bytes.
constexpr uint8_t INIT_TABLE[] = {
    0x3A, 1,    0x05,                                     //
    0xB2, 5,    0x0C, 0x0C, 0x00, 0x33, 0x33,             //
    0xB7, 1,    0x35,                                     //
    0xBB, 1,    0x19,                                     //
    0xC0, 1,    0x2C,                                     //
    0xC2, 1,    0x01,                                     //
    0xC3, 1,    0x12,                                     //
    0xC4, 1,    0x20,                                     //
    0xC6, 1,    0x0F,                                     //
    0xD0, 2,    0xA4, 0xA1,                               //
    0xE0, 14,   0xD0, 0x04, 0x0D, 0x11, 0x13, 0x2B, 0x3F, //
    0x54, 0x4C, 0x18, 0x0D, 0x0B, 0x1F, 0x23,             //
    0xE1, 14,   0xD0, 0x04, 0x0C, 0x11, 0x13, 0x2C, 0x3F, //
    0x44, 0x51, 0x2F, 0x1F, 0x1F, 0x20, 0x23,             //
    0x21, 0,                                              //
    0x11, 0,                                              //
    0x29, 0,                                              //
};

// One prepared row of the fill colour, sized for the longer landscape row.
// Static because the main stack (8 KB) cannot hold a frame, and a clear
// streams this row once per panel row instead of building a whole frame.
uint8_t clear_row[LCD_1IN14_WIDTH * 2];

// Between LCD_1IN14_Display_Begin and _End.
bool frame_under_way = false;

void Write_Select_Code(uint8_t code) {
    DEV_Digital_Write(LCD_SEL0_PIN, code & 1u);
    DEV_Digital_Write(LCD_SEL1_PIN, (code >> 1) & 1u);
    DEV_Digital_Write(LCD_SEL2_PIN, (code >> 2) & 1u);
}

void Select() {
    Write_Select_Code(LCD_1IN14.panel_index);
}

// Between transfers the lines name the next panel up, never the one just
// written, so a stray clock edge cannot reach it.
void Release() {
    Write_Select_Code(static_cast<uint8_t>(LCD_1IN14.panel_index + 1u));
}

void Begin_Data() {
    DEV_Digital_Write(LCD_DC_PIN, 1);
    Select();
}

void LCD_1IN14_SendCommand(uint8_t command) {
    DEV_Digital_Write(LCD_DC_PIN, 0);
    Select();
    DEV_SPI_WriteByte(command);
    Release();
}

void LCD_1IN14_SendData_8Bit(uint8_t data) {
    Begin_Data();
    DEV_SPI_WriteByte(data);
    Release();
}

void LCD_1IN14_SendData_16Bit(uint16_t data) {
    Begin_Data();
    DEV_SPI_WriteByte(static_cast<uint8_t>(data >> 8));
    DEV_SPI_WriteByte(static_cast<uint8_t>(data & 0xFF));
    Release();
}

void Reset_All_Panels() {
    DEV_Digital_Write(LCD_RST_PIN, 1);
    DEV_Delay_ms(RESET_STEP_MS);
    DEV_Digital_Write(LCD_RST_PIN, 0);
    DEV_Delay_ms(RESET_STEP_MS);
    DEV_Digital_Write(LCD_RST_PIN, 1);
    DEV_Delay_ms(RESET_STEP_MS);
}

void Send_Init_Table(uint8_t access_control) {
    LCD_1IN14_SendCommand(CMD_ACCESS_CONTROL);
    LCD_1IN14_SendData_8Bit(access_control);
    for (uint32_t at = 0; at < sizeof INIT_TABLE;) {
        const uint8_t command = INIT_TABLE[at];
        LCD_1IN14_SendCommand(command);
        const uint8_t count = INIT_TABLE[at + 1];
        at += 2;
        for (uint8_t i = 0; i < count; ++i) {
            LCD_1IN14_SendData_8Bit(INIT_TABLE[at++]);
        }
        if (command == CMD_SLEEP_OUT) {
            DEV_Delay_ms(SLEEP_OUT_SETTLE_MS); // before the display-on that follows
        }
    }
}

void Set_Full_Window() {
    const bool landscape = LCD_1IN14.scan_direction == HORIZONTAL;
    const uint16_t column = landscape ? LANDSCAPE_COLUMN_START : PORTRAIT_COLUMN_START;
    const uint16_t row = landscape ? LANDSCAPE_ROW_START : PORTRAIT_ROW_START;
    LCD_1IN14_SendCommand(CMD_COLUMN_SET);
    LCD_1IN14_SendData_16Bit(column);
    LCD_1IN14_SendData_16Bit(static_cast<uint16_t>(column + LCD_1IN14.width - 1u));
    LCD_1IN14_SendCommand(CMD_ROW_SET);
    LCD_1IN14_SendData_16Bit(row);
    LCD_1IN14_SendData_16Bit(static_cast<uint16_t>(row + LCD_1IN14.height - 1u));
    LCD_1IN14_SendCommand(CMD_MEMORY_WRITE);
}

} // namespace

void LCD_1IN14_Init(uint8_t scan_direction) {
    DEV_SET_PWM(LCD_BL_PIN, 0);
    Reset_All_Panels();
    for (uint8_t panel = 0; panel < LCD_1IN14_PANEL_COUNT; ++panel) {
        LCD_1IN14.panel_index = panel;
        LCD_1IN14.scan_direction = scan_direction;
        const bool landscape = scan_direction == HORIZONTAL;
        LCD_1IN14.width = landscape ? LCD_1IN14_WIDTH : LCD_1IN14_HEIGHT;
        LCD_1IN14.height = landscape ? LCD_1IN14_HEIGHT : LCD_1IN14_WIDTH;
        Send_Init_Table(landscape ? ACCESS_LANDSCAPE : ACCESS_PORTRAIT);
    }
    LCD_1IN14.panel_index = 0;
}

void LCD_1IN14_Clear(uint16_t color) {
    // The record could in principle say more than a landscape row; never
    // stream past the prepared row.
    const uint32_t row_bytes = LCD_1IN14.width * 2u;
    const uint32_t send_bytes = row_bytes < sizeof clear_row ? row_bytes : sizeof clear_row;
    for (uint32_t i = 0; i < send_bytes; i += 2) {
        clear_row[i] = static_cast<uint8_t>(color >> 8);
        clear_row[i + 1] = static_cast<uint8_t>(color & 0xFF);
    }
    Set_Full_Window();
    Begin_Data();
    for (uint16_t row = 0; row < LCD_1IN14.height; ++row) {
        DEV_SPI_Write_nByte(clear_row, send_bytes);
    }
    Release();
}

void LCD_1IN14_Display(const uint8_t* frame) {
    LCD_1IN14_Display_Begin(frame);
    LCD_1IN14_Display_End();
}

// The rows follow one another in the frame with no gap, so the whole frame
// is one transfer: the same bytes in the same order as row by row, without
// the bus standing idle between rows.
void LCD_1IN14_Display_Begin(const uint8_t* frame) {
    const uint32_t frame_bytes = static_cast<uint32_t>(LCD_1IN14.width) * 2u * LCD_1IN14.height;
    Set_Full_Window();
    Begin_Data();
    DEV_SPI_Write_nByte_Start(frame, frame_bytes);
    frame_under_way = true;
}

void LCD_1IN14_Wait_Frame_Taken(uint32_t bytes) {
    if (frame_under_way) {
        DEV_SPI_Wait_Taken(bytes);
    }
}

void LCD_1IN14_Display_End(void) {
    if (!frame_under_way) {
        return;
    }
    DEV_SPI_Write_nByte_Finish();
    frame_under_way = false;
    Release();
    LCD_1IN14_SendCommand(CMD_DISPLAY_ON);
}
