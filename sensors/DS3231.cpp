#include "sensors/DS3231.h"

#include "config/DEV_Config.h"

namespace {

constexpr uint8_t REG_SECONDS = 0x00;
constexpr uint8_t REG_STATUS = 0x0F;
constexpr uint8_t STATUS_ALARM1_FLAG = 0x01;
constexpr uint8_t CENTURY_FLAG = 0x80;
constexpr uint32_t TIME_REGISTERS = 7;

// Truncating division of the signed value, then the byte's low eight bits:
// done in unsigned arithmetic so that an out-of-range field wraps by
// definition instead of overflowing.
constexpr uint8_t To_BCD(int v) {
    return static_cast<uint8_t>(static_cast<unsigned>(v / 10) * 16u +
                                static_cast<unsigned>(v % 10));
}
static_assert(To_BCD(0) == 0x00 && To_BCD(59) == 0x59 && To_BCD(99) == 0x99);

constexpr int8_t From_BCD(uint8_t byte, uint8_t tens_mask) {
    return static_cast<int8_t>(((byte >> 4) & tens_mask) * 10 + (byte & 0x0F));
}

} // namespace

bool DS3231_Set_All(DS3231_Time time) {
    const bool next_century = time.year > 1999;
    const int base = next_century ? 2000 : 1900;
    const uint8_t century = next_century ? CENTURY_FLAG : 0;
    const uint8_t bytes[1 + TIME_REGISTERS] = {
        REG_SECONDS,
        To_BCD(time.second),
        To_BCD(time.minute),
        To_BCD(time.hour), // bit 6 clear: 24-hour scale
        To_BCD(time.weekday),
        To_BCD(time.day),
        static_cast<uint8_t>(To_BCD(time.month) + century),
        To_BCD(time.year - base),
    };
    return DEV_I2C_Write_nByte(DS3231_ADDRESS, bytes, sizeof bytes);
}

bool DS3231_Read_now(DS3231_Time* time) {
    // Bytes the chip does not deliver decode as zero.
    uint8_t b[TIME_REGISTERS] = {};
    const bool complete = DEV_I2C_Read_nByte(DS3231_ADDRESS, REG_SECONDS, b, TIME_REGISTERS);

    time->second = From_BCD(b[0], 7);
    time->minute = From_BCD(b[1], 7);
    time->hour = From_BCD(b[2], 3); // the 12-hour select bit 6 is ignored
    time->weekday = static_cast<int8_t>(b[3] & 7);
    time->day = From_BCD(b[4], 3);
    time->month = From_BCD(b[5], 1);
    const int base = (b[5] & CENTURY_FLAG) != 0 ? 2000 : 1900;
    time->year = static_cast<int16_t>(base + (b[6] >> 4) * 10 + (b[6] & 0x0F));
    return complete;
}

bool DS3231_Read_Status(uint8_t* status) {
    uint8_t value = 0;
    if (!DEV_I2C_Read_nByte(DS3231_ADDRESS, REG_STATUS, &value, 1)) {
        return false;
    }
    *status = value;
    return true;
}

bool DS3231_Write_Status(uint8_t status) {
    return DEV_I2C_Write_Byte(DS3231_ADDRESS, REG_STATUS, status);
}

void DS3231_Clear_Alarm_Flag(void) {
    // Written back even when already clear; other flags keep what was read.
    // A read that did not come through writes nothing: the byte is not the
    // chip's, and writing it would clear or set the other flags at random.
    // The alarm flag then stays set until the next clear.
    uint8_t status = 0;
    if (!DS3231_Read_Status(&status)) {
        return;
    }
    DEV_I2C_Write_Byte(DS3231_ADDRESS, REG_STATUS,
                       static_cast<uint8_t>(status & ~STATUS_ALARM1_FLAG));
}
