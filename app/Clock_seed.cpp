/*
 * Decides at start-up whether the clock chip gets the build time or goes on with its own. The
 * checks run from the bus to the content: status read, oscillator-stop flag, time read, calendar
 * validity, then comparison with the build time. The first one that fails ends the search, and its
 * text is the reason printed after the chip has been written.
 */
#include "app/Clock_seed.h"

#include <cstdint>
#include <cstdio>

#include "app/Calendar.h"
#include "app/Compile_time.h"
#include "sensors/DS3231.h"

namespace {

// Why the chip's time cannot stay, or nullptr when it can.
const char* Reason_To_Seed(bool status_read, uint8_t status, const DS3231_Time& build,
                           DS3231_Time* chip) {
    if (!status_read) {
        return "clock chip not answering";
    }
    if ((status & DS3231_STATUS_OSF) != 0) {
        return "oscillator had stopped";
    }
    if (!DS3231_Read_now(chip)) {
        return "clock chip not answering";
    }
    // Validity comes before the comparison, since Calendar_Before would order a record with month
    // 13 like any other.
    if (!Calendar_Valid(*chip)) {
        return "chip time not a calendar time";
    }
    // A chip time equal to the build time is not before it, so it is kept.
    if (Calendar_Before(*chip, build)) {
        return "chip time before build time";
    }
    return nullptr;
}

} // namespace

void Clock_Seed_At_Start(bool keep_time) {
    DS3231_Time build_time;
    Get_Compile_Time(&build_time);
    if (!keep_time) {
        DS3231_Set_All(build_time);
        return;
    }

    uint8_t status = 0;
    const bool status_read = DS3231_Read_Status(&status);
    DS3231_Time chip_time{};
    const char* reason = Reason_To_Seed(status_read, status, build_time, &chip_time);
    if (reason == nullptr) {
        char text[CALENDAR_TEXT_BYTES];
        Calendar_Format(chip_time, text);
        printf("clock kept: %s\r\n", text);
        return;
    }
    DS3231_Set_All(build_time);
    // A status that was not read is not written back.
    if (status_read) {
        DS3231_Write_Status(static_cast<uint8_t>(status & ~DS3231_STATUS_OSF));
    }
    printf("clock seeded from build time (%s)\r\n", reason);
}
