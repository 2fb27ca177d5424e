// Recognition of marking codes: a code as a scanner reads it, and 64 KiB
// codes of noise and of repeated element identifiers, which must cost time
// in proportion to their length.
//   bench-marking [--benchmark_* flags]
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "fiscaldata/marking.h"

namespace {

constexpr std::size_t k64K = 64 * 1024;

void recognise(benchmark::State& state, const std::string& code) {
    for (auto _ : state) benchmark::DoNotOptimize(kkt::recognizeMarkingCode(code));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}

std::string gs1Code() {
    return "0104600439931256"
           "21ABC123"
           "\x1D"
           "91EE06"
           "\x1D"
           "92"
           "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXoxMjM0NTY3ODkwMTIzNDU2Nzg5MA==";
}

std::string noise() {
    std::mt19937 rng(7);
    std::string s(k64K, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// A GTIN and serial, then "92" over and over with no padded end.
std::string repeated92() {
    std::string s =
        "0104600439931256"
        "21ABC123"
        "\x1D";
    while (s.size() < k64K) s += "92";
    return s;
}

// "01" with one digit short of a GTIN, over and over.
std::string repeatedShortGtin() {
    std::string s;
    while (s.size() < k64K) s += "010000000000000x";
    return s;
}

}  // namespace

BENCHMARK_CAPTURE(recognise, gs1, gs1Code());
BENCHMARK_CAPTURE(recognise, noise_64k, noise());
BENCHMARK_CAPTURE(recognise, repeated_92_64k, repeated92());
BENCHMARK_CAPTURE(recognise, short_gtins_64k, repeatedShortGtin());

BENCHMARK_MAIN();
