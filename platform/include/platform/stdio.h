// Console start-up. After stdio_init_all() the standard puts/printf reach the
// board's console.
#pragma once

bool stdio_init_all();
