// Drawing one clock panel on the host: the white clear, a 96 x 132 digit and
// a 48 x 45 label, as the clock pages do for each of the six panels.
#include <benchmark/benchmark.h>

#include <vector>

#include "gui/GUI_Paint.h"

#include "bench_frame.h"

namespace {

constexpr uint16_t INK = 0x0518;

void BM_Paint_Clear(benchmark::State& state) {
    Bench_Frame frame;
    for (auto _ : state) {
        Paint_Clear(WHITE);
        benchmark::DoNotOptimize(frame.image.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64800);
}
BENCHMARK(BM_Paint_Clear);

void BM_Paint_Clear_Colour(benchmark::State& state) {
    Bench_Frame frame;
    for (auto _ : state) {
        Paint_Clear(INK); // two different bytes: the pattern fill
        benchmark::DoNotOptimize(frame.image.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64800);
}
BENCHMARK(BM_Paint_Clear_Colour);

void BM_Digit_96x132(benchmark::State& state) {
    Bench_Frame frame;
    const char text[2] = {static_cast<char>('0' + state.range(0)), 0};
    for (auto _ : state) {
        Paint_DrawString_CN(25, 50, text, &Font96CN, INK, WHITE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Digit_96x132)->Arg(1)->Arg(8);

void BM_Label_48x45(benchmark::State& state) {
    Bench_Frame frame;
    for (auto _ : state) {
        Paint_DrawString_CN(85, 170, "\xC3\xEB", &Font32CN, INK, WHITE); // the widest, 秒
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Label_48x45);

// One whole clock panel: clear, digit, label.
void BM_Clock_Panel(benchmark::State& state) {
    Bench_Frame frame;
    for (auto _ : state) {
        Paint_Clear(WHITE);
        Paint_DrawString_CN(25, 50, "8", &Font96CN, INK, WHITE);
        Paint_DrawString_CN(85, 170, "\xC3\xEB", &Font32CN, INK, WHITE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Clock_Panel);

} // namespace
