// Console input from any bytes: typed one at a time into the line input as
// its receive interrupts would, with the main loop serving the waiting
// lines after every Nth line end (N from the first byte; with its top bit
// set, a 0xFF stands for a byte the UART received damaged). What the console
// prints must be the reference's answers, one line each, in order; the
// clock chip's registers change only by a good set command, to exactly its
// time, with the oscillator-stop flag cleared; lines that are refused put
// nothing on the bus.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Console_command.h"
#include "config/DEV_Config.h"
#include "fuzz_common.h"
#include "reference/console_reference.h"
#include "sim/board.h"
#include "support/ds3231_model.h"

namespace {

constexpr ref::Seed START{2031, 7, 9, 3, 4, 5, 6};

// Never destroyed: the board outlives every input, and the chip with it.
Ds3231Model* clock_chip = nullptr;

unsigned Bus_Transfers() {
    unsigned n = 0;
    for (const sim::I2cEvent& e : sim::i2c_log()) {
        n += e.op == sim::I2cOp::Start;
    }
    return n;
}

// Serves the waiting lines and checks the console and the chip against the
// reference; `chip` follows what the reference sets.
void Serve_And_Check(ref::Console_Reference& reference, ref::Seed& chip) {
    std::string expected;
    unsigned transfers = 0;
    bool set = false;
    for (const std::string& line : reference.take_all()) {
        const ref::Console_Reply r = ref::Console_Reference::Reply(line, chip);
        expected += r.answer + "\r\n";
        transfers += r.shows ? 1 : r.sets ? 3 : 0;
        if (r.sets) {
            chip = r.time;
            set = true;
        }
    }
    sim::clear_console();
    sim::clear_i2c_log();
    Console_Serve();
    const std::string printed = sim::console();
    FUZZ_CHECK(printed == expected, "printed:\n%s\nreference:\n%s", printed.c_str(),
               expected.c_str());
    FUZZ_CHECK(Bus_Transfers() == transfers, "%u transfers on the bus, reference %u",
               Bus_Transfers(), transfers);
    const auto bytes = ref::Clock_Bytes(chip);
    const auto regs = clock_chip->time_registers();
    FUZZ_CHECK(memcmp(regs.data(), bytes.data() + 1, 7) == 0,
               "chip registers %02X %02X %02X %02X %02X %02X %02X, reference %02X %02X %02X %02X "
               "%02X %02X %02X",
               regs[0], regs[1], regs[2], regs[3], regs[4], regs[5], regs[6], bytes[1], bytes[2],
               bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    if (set) {
        FUZZ_CHECK(clock_chip->reg(0x0F) == 0x0B, "status 0x%02X after a set, expected 0x0B",
                   clock_chip->reg(0x0F));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sim::reset();
    sim::begin_console_capture();
    DEV_Module_Init();
    clock_chip = new Ds3231Model();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // Whatever an earlier input left unfinished is ended and served first.
    sim::type_console("\r");
    Console_Serve();
    clock_chip->set_time(START.year, START.month, START.day, START.weekday, START.hour,
                         START.minute, START.second);
    clock_chip->set_reg(0x0F, 0x8B); // OSF, EN32kHz and both alarm flags

    const unsigned serve_every = 1u + (data[0] & 0x7Fu) % 6u;
    const bool damaged_bytes = (data[0] & 0x80u) != 0;
    ref::Console_Reference reference;
    ref::Seed chip = START;
    unsigned ended = 0;
    for (size_t i = 1; i < size; ++i) {
        if (damaged_bytes && data[i] == 0xFF) {
            sim::type_console_damaged();
            reference.feed_damaged();
            continue;
        }
        sim::type_console(std::string(1, static_cast<char>(data[i])));
        if (reference.feed(data[i]) && ++ended % serve_every == 0) {
            Serve_And_Check(reference, chip);
        }
    }
    Serve_And_Check(reference, chip);
    return 0;
}
