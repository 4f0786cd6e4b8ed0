// Fatal stop: prints the formatted message and never returns.
#pragma once

[[noreturn]] void panic(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
