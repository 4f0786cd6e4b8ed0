// What the three pages must put on the six panels for the bytes the devices
// actually delivered, drawn by the reference painter (tests/fuzz/reference)
// and decoded by the register rules: clock bytes not delivered count as 0,
// sensor bytes not delivered leave the reading 0, the calibration is the
// one read at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "reference/bme280_reference.h"
#include "sensors/BME280.h"

namespace page_reference {

using Frame = std::vector<uint8_t>; // 135 x 240 RGB565, high byte first
using Frames = std::array<Frame, 6>;

// `clock` holds the bytes of the page's clock read (fewer than 7, or none,
// when the chip did not deliver them).
Frames Time_Page(const std::vector<uint8_t>& clock);
Frames Date_Page(const std::vector<uint8_t>& clock);
Frames Environment_Page(const std::vector<uint8_t>& clock, const BME280_Calib& calibration,
                        const std::vector<uint8_t>& sensor);
// The same with the calibration as the reference decodes it from the
// chip's registers, for callers that do not take the firmware's record.
Frames Environment_Page(const std::vector<uint8_t>& clock, const ref::Bme280_Calibration& c,
                        const std::vector<uint8_t>& sensor);

} // namespace page_reference
