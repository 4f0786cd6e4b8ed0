// Shared by the fuzz targets: how a mismatch with the reference is reported.
#pragma once

#include <cstdio>
#include <cstdlib>

// A finding: the message on stderr, then abort, which libFuzzer records as a
// crash with the input that caused it.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "FUZZ MISMATCH %s:%d: %s\n  ", __FILE__, __LINE__, #condition);        \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fprintf(stderr, "\n");                                                                 \
            abort();                                                                               \
        }                                                                                          \
    } while (0)
