// Runs a fuzz target without a fuzzing engine: each file named on the command
// line, or a fixed number of pseudo-random inputs from a fixed seed, so that a
// normal test run already pushes the parsers through odd inputs.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            std::vector<std::uint8_t> buf((std::istreambuf_iterator<char>(in)), {});
            LLVMFuzzerTestOneInput(buf.data(), buf.size());
        }
        return 0;
    }
    std::mt19937 rng(12345);
    std::vector<std::uint8_t> buf;
    for (int iter = 0; iter < 20000; ++iter) {
        std::size_t len = rng() % (iter % 100 == 0 ? 4096 : 96);
        // Keep some structure: mutate the previous input half of the time.
        if (buf.empty() || rng() % 2) {
            buf.resize(len);
            for (auto& b : buf) b = static_cast<std::uint8_t>(rng() % 4 ? rng() % 16 : rng());
        } else {
            for (int k = 0; k < 4; ++k) buf[rng() % buf.size()] = static_cast<std::uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::puts("fuzz smoke run: 20000 inputs");
    return 0;
}
