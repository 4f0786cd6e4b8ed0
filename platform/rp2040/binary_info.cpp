// Image information that flashing tools read from the flash image: a
// 20-byte header within the first 256 bytes after the boot block points to
// a table of entries and to the flash-to-RAM mapping of .data.
#include <cstdint>

namespace {

struct Id_And_String {
    uint16_t type;
    uint16_t tag;
    uint32_t id;
    const char* value;
};

struct Address_Mapping {
    const void* source;
    const void* dest_start;
    const void* dest_end;
};

struct Header {
    uint32_t marker_start;
    const void* const* entries_start;
    const void* const* entries_end;
    const Address_Mapping* mapping;
    uint32_t marker_end;
};
static_assert(sizeof(Header) == 20);

constexpr uint16_t TYPE_ID_AND_STRING = 6;
constexpr uint16_t TAG_RASPBERRY_PI = 0x5052; // "RP"
constexpr uint32_t ID_PROGRAM_NAME = 0x02031C86;
constexpr uint32_t ID_PROGRAM_BUILD_DATE = 0x9DA22254;
constexpr uint32_t ID_PROGRAM_BUILD_ATTRIBUTE = 0x4275F0D3;

} // namespace

// From the linker script.
extern "C" const void* const __binary_info_start[];
extern "C" const void* const __binary_info_end[];
extern "C" const char __data_load[];
extern "C" const char __data_start[];
extern "C" const char __data_end[];

namespace {

const Id_And_String program_name{TYPE_ID_AND_STRING, TAG_RASPBERRY_PI, ID_PROGRAM_NAME,
                                 "desk-clock"};
const Id_And_String build_date{TYPE_ID_AND_STRING, TAG_RASPBERRY_PI, ID_PROGRAM_BUILD_DATE,
                               __DATE__};

// Which way start-up treats the clock chip's time (CMake CLOCK_KEEP_TIME).
const Id_And_String clock_seed{TYPE_ID_AND_STRING, TAG_RASPBERRY_PI, ID_PROGRAM_BUILD_ATTRIBUTE,
                               CLOCK_KEEP_TIME ? "clock: keeps the chip's time unless it was lost"
                                               : "clock: build time written at every start"};

[[gnu::used, gnu::section(".binary_info.keep.program_name")]] const void* const program_name_entry =
    &program_name;
[[gnu::used, gnu::section(".binary_info.keep.build_date")]] const void* const build_date_entry =
    &build_date;

[[gnu::used, gnu::section(".binary_info.keep.clock_seed")]] const void* const clock_seed_entry =
    &clock_seed;

const Address_Mapping mapping[] = {{__data_load, __data_start, __data_end}, {}};

[[gnu::used, gnu::section(".binary_info_header")]] const Header header{
    0x7188EBF2, __binary_info_start, __binary_info_end, mapping, 0xE71AA390};

} // namespace
