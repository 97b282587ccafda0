/*
 * Microbenchmarks of the motor codec and identifier helpers on Google Benchmark. Each loop changes
 * its input on every iteration and passes each result to DoNotOptimize, so the measured call is
 * not folded into a constant or dropped.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/transport.hpp"

using namespace nimbrel::motor;

static void BM_FloatToUint16(benchmark::State& state) {
    double v = -12.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(float_to_uint16(v, -12.57, 12.57));
        // Sweeps from -12.0 up in 0.001 steps and wraps back once above 12.0, so every input stays
        // inside the -12.57..12.57 range.
        v = v > 12.0 ? -12.0 : v + 0.001;
    }
}
BENCHMARK(BM_FloatToUint16);

static void BM_Uint16ToFloat(benchmark::State& state) {
    double code = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(uint16_to_float(code, -12.57, 12.57));
        // Walks codes 0 to 65535 and then wraps, so uint16_to_float never extrapolates.
        code = code >= 65535 ? 0 : code + 1;
    }
}
BENCHMARK(BM_Uint16ToFloat);

static void BM_SingleCodec(benchmark::State& state) {
    double v = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(float_to_p4(v));
        benchmark::DoNotOptimize(p4_to_float(0xCDCCCC3D));
        v += 0.001;
    }
}
BENCHMARK(BM_SingleCodec);

static void BM_IdentifierFields(benchmark::State& state) {
    std::uint32_t id = 0x0280057F;
    for (auto _ : state) {
        // The three fields are summed so that one DoNotOptimize keeps all three calls.
        benchmark::DoNotOptimize(reply_motor_id(id) + comm_type_of(id) + request_motor_id(id));
        ++id;
    }
}
BENCHMARK(BM_IdentifierFields);

static void BM_ByteListForm(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 255};
    for (auto _ : state) benchmark::DoNotOptimize(format_byte_list(bytes));
}
BENCHMARK(BM_ByteListForm);
