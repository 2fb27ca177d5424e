// Runs a fuzz target without a fuzzing engine: each file named on the command
// line; or every file of the seed folders named, then a fixed number of
// pseudo-random inputs from a fixed seed (KKT_FUZZ_RUNS, 20000 by default),
// so that a normal test run already pushes the parsers through odd inputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void runFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> buf((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
}

// Seed files in name order, so a failure names the same file every time.
int runFolder(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) runFile(f);
    return static_cast<int>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
    bool onlyFiles = false;
    int seeds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            seeds += runFolder(argv[i]);
        } else if (std::filesystem::exists(argv[i])) {
            runFile(argv[i]);
            onlyFiles = true;
        }
    }
    if (onlyFiles) return 0;
    int runs = 20000;
    if (const char* env = std::getenv("KKT_FUZZ_RUNS")) runs = std::atoi(env);
    std::mt19937 rng(12345);
    std::vector<std::uint8_t> buf;
    for (int iter = 0; iter < runs; ++iter) {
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
    std::printf("fuzz smoke run: %d seeds, %d inputs\n", seeds, runs);
    return 0;
}
