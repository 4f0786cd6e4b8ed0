// The clock seed from its build texts: arbitrary date and time texts, each
// in a block of exactly its length plus the terminator, read into the
// record and written to the clock chip on the simulated board; every field
// and the eight bytes on the bus against the hand-written reader. Before
// the first input, every date of 1900..2099 in the build tools' own form
// ("Dec  3 2022"): the weekday is the true one and the bytes written are
// the date's BCD.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Compile_time.h"
#include "config/DEV_Config.h"
#include "fuzz_common.h"
#include "reference/build_text_reference.h"
#include "sensors/DS3231.h"
#include "sim/board.h"
#include "support/ds3231_model.h"

namespace {

constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char* Exact_Copy(const uint8_t* bytes, size_t length) {
    auto* text = static_cast<char*>(malloc(length + 1));
    if (length != 0) {
        memcpy(text, bytes, length);
    }
    text[length] = '\0';
    return text;
}

// The bytes of the one write transfer to the clock chip since the log was
// cleared.
std::vector<uint8_t> Written_To_Clock() {
    std::vector<uint8_t> bytes;
    bool to_clock = false;
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        if (e.op == sim::I2cOp::Address) {
            to_clock = e.addr == DS3231_ADDRESS && !e.read && e.ack;
        } else if (e.op == sim::I2cOp::Write && to_clock) {
            bytes.push_back(e.byte);
        }
    }
    return bytes;
}

// Parses the texts, writes the record to the clock and checks both against
// the reference. True when the texts are a well-formed date of 1900..2099
// and a time of day, for which the weekday is checked as well.
void Check(const char* date_text, const char* time_text) {
    DS3231_Time t;
    memset(&t, 0xA5, sizeof t);
    Get_Compile_Time_From(date_text, time_text, &t);
    const ref::Seed r = ref::Seed_From_Texts(date_text, time_text);
    FUZZ_CHECK(t.year == r.year && t.month == r.month && t.day == r.day && t.weekday == r.weekday &&
                   t.hour == r.hour && t.minute == r.minute && t.second == r.second,
               "\"%s\" \"%s\": %d-%d-%d wd %d %d:%d:%d, reference %d-%d-%d wd %d %d:%d:%d",
               date_text, time_text, t.year, t.month, t.day, t.weekday, t.hour, t.minute, t.second,
               r.year, r.month, r.day, r.weekday, r.hour, r.minute, r.second);
    FUZZ_CHECK(t.weekday >= 0 && t.weekday <= 6, "weekday %d", t.weekday);
    const bool calendar_date = r.year >= 1900 && r.year <= 2099 && r.month >= 1 && r.month <= 12 &&
                               r.day >= 1 && r.day <= ref::Days_In_Month(r.year, r.month);
    if (calendar_date) {
        const int truth = ref::True_Weekday(r.year, r.month, r.day);
        FUZZ_CHECK(t.weekday == truth, "%d-%d-%d: weekday %d, true %d", r.year, r.month, r.day,
                   t.weekday, truth);
    }

    sim::clear_i2c_log();
    DS3231_Set_All(t);
    const std::vector<uint8_t> bytes = Written_To_Clock();
    const auto expected = ref::Clock_Bytes(r);
    FUZZ_CHECK(bytes.size() == 8 && memcmp(bytes.data(), expected.data(), 8) == 0,
               "\"%s\" \"%s\": %zu bytes to the clock, first differing from the reference",
               date_text, time_text, bytes.size());
}

Ds3231Model* clock_chip = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    sim::reset();
    DEV_Module_Init();
    clock_chip = new Ds3231Model();

    // Every date the seed can meet, with a time that walks the day.
    unsigned n = 0;
    for (int year = 1900; year <= 2099; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= ref::Days_In_Month(year, month); ++day, ++n) {
                char date[16], time[16];
                snprintf(date, sizeof date, "%s %2d %d", MONTHS[month - 1], day, year);
                snprintf(time, sizeof time, "%02u:%02u:%02u", n / 3600 % 24, n / 60 % 60, n % 60);
                char* d = Exact_Copy(reinterpret_cast<const uint8_t*>(date), strlen(date));
                char* t = Exact_Copy(reinterpret_cast<const uint8_t*>(time), strlen(time));
                Check(d, t);
                const ref::Seed r = ref::Seed_From_Texts(d, t);
                FUZZ_CHECK(r.year == year && r.month == month && r.day == day, "reference reads %s",
                           date);
                free(d);
                free(t);
            }
        }
    }
    fprintf(stderr, "build-text fuzz: %u dates of 1900..2099 checked\n", n);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t date_length = std::min<size_t>(data[0] % 48, size - 1);
    char* date = Exact_Copy(data + 1, date_length);
    const size_t rest = size - 1 - date_length;
    char* time = Exact_Copy(data + 1 + date_length, std::min<size_t>(rest, 48));
    Check(date, time);
    free(date);
    free(time);
    return 0;
}
