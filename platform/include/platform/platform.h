// Everything the firmware may call on the microcontroller.
#pragma once

#include "platform/clocks.h"
#include "platform/gpio.h"
#include "platform/i2c.h"
#include "platform/panic.h"
#include "platform/pwm.h"
#include "platform/spi.h"
#include "platform/stdio.h"
#include "platform/time.h"
