// I2C master with 7-bit addresses.
#pragma once

#include "platform/types.h"

struct i2c_inst;
using i2c_inst_t = i2c_inst;
extern i2c_inst_t* const i2c1;

// Resets and enables the controller as master; returns the rate achieved.
uint i2c_init(i2c_inst_t* i2c, uint baudrate);
// START (or repeated START after a no-stop transfer), address with write,
// len bytes. Ends with STOP unless nostop, which keeps the bus so that the
// next transfer begins with a repeated START. Returns len, or
// PICO_ERROR_GENERIC when the address or a byte is not acknowledged (the
// transfer then ends with STOP) or another driver holds SDA low, or
// PICO_ERROR_TIMEOUT when the bus makes no progress for a few milliseconds
// (a device holding SCL low, or a STOP that never appears). After a stuck
// bus the controller has freed it by hand and is set up again.
int i2c_write_blocking(i2c_inst_t* i2c, uint8_t addr, const uint8_t* src, size_t len, bool nostop);
// As above with address with read; len bytes received into dst.
int i2c_read_blocking(i2c_inst_t* i2c, uint8_t addr, uint8_t* dst, size_t len, bool nostop);
