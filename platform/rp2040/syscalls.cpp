// newlib system calls. stdout and stderr go to the USB serial port and the
// UART console, with each bare "\n" sent as "\r\n" (see line_ends.h).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "platform/rp2040/halt.h"
#include "platform_common/line_ends.h"
#include "platform/rp2040/uart_console.h"
#include "platform/rp2040/usb_console.h"

// newlib's reentrant wrappers (_sbrk_r and the others) copy the plain global
// errno into the caller's context.
#undef errno
extern "C" int errno;

// Bounds from the linker script.
extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace {
char* heap_top = __heap_start;
// One for both wires: they carry the same bytes.
Line_End_Translator console_line_ends;
} // namespace

extern "C" {

int _write(int fd, const char* data, int len) {
    if (fd != 1 && fd != 2) {
        errno = EBADF;
        return -1;
    }
    // USB first, the whole write queued before the interrupt sends any of
    // it (whole packets), and sent while the UART write waits for its FIFO.
    // Both wires get the same bytes: the translator starts from the same
    // state for each.
    Line_End_Translator usb_line_ends = console_line_ends;
    usb_line_ends.write(data, static_cast<size_t>(len),
                        [](const char* piece, size_t n) { rp2040::usb_console_write(piece, n); });
    rp2040::usb_console_flush();
    console_line_ends.write(data, static_cast<size_t>(len), [](const char* piece, size_t n) {
        rp2040::uart_console_write(piece, n);
    });
    return len;
}

int _read(int, char*, int) {
    return 0;
} // the console has no input

// Heap between the end of .bss and the end of main SRAM; malloc returns NULL
// once it is used up.
void* _sbrk(ptrdiff_t increment) {
    char* const previous = heap_top;
    if (increment > __heap_end - heap_top || increment < __heap_start - heap_top) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    heap_top += increment;
    return previous;
}

[[noreturn]] void _exit(int) {
    rp2040::halt();
}

int _close(int) {
    errno = EBADF;
    return -1;
}

int _fstat(int, struct stat* st) {
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int) {
    return 1;
}

int _lseek(int, int, int) {
    return 0;
}

int _kill(int, int) {
    errno = EINVAL;
    return -1;
}

int _getpid() {
    return 1;
}

} // extern "C"
