// The in-memory file store stands in for the disk in the fuzz targets, so
// every file call must give there what it gives on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/fuzz/fake_devices.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the environment, so nothing here deletes it; the variable exists only to make the
// call at namespace scope.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

// One call and what it returned: a read's bytes, or a write's success.
struct Step {
    enum Kind { Read, Write, Replace } kind;
    long offset;
    Bytes data;  // written bytes; for a read, its size in data.size()
    bool create;
};

// Goes only through the platform calls, so the same steps run against the disk or against
// whichever store is installed at the time.
std::vector<std::string> runSteps(const std::string& path, const std::vector<Step>& steps) {
    std::vector<std::string> out;
    for (const Step& s : steps) {
        if (s.kind == Step::Read) {
            auto got = platform::readAt(path, s.offset, s.data.size());
            // The hex text also shows how many bytes came back, so a short read differs from a
            // full one and from a missing file.
            out.push_back(got ? "read " + toHex(*got, true) : "no file");
        } else {
            const bool ok = s.kind == Step::Write
                                ? platform::writeAt(path, s.offset, s.data, s.create)
                                : platform::replaceAt(path, s.offset, s.data, s.create);
            out.push_back(ok ? "written" : "refused");
        }
        // Recorded after each step, because a refused call might still have created the file.
        out.push_back(platform::fileExists(path) ? "exists" : "absent");
    }
    return out;
}

TEST(FileStore, EveryCallGivesWhatTheDiskGives) {
    const Bytes four(4, 0);
    // No results are written down here; the disk run supplies them. The steps cover missing files,
    // offsets past the end, an empty write and a negative offset.
    const std::vector<std::vector<Step>> cases = {
        {{Step::Read, 0, four, false}, {Step::Write, 0, {1, 2}, false}},
        {{Step::Write, 2, {1, 2}, true}, {Step::Read, 0, four, false}},
        {{Step::Replace, 3, {7}, true}, {Step::Read, 1, Bytes(9), false}},
        {{Step::Replace, 0, {7}, false},
         {Step::Replace, 0, {1, 2, 3}, true},
         {Step::Write, 1, {9}, false},
         {Step::Replace, 5, {4}, false},
         {Step::Read, 0, Bytes(8), false}},
        {{Step::Write, 0, {1, 2, 3}, true},
         {Step::Read, 7, four, false},
         {Step::Write, 6, {}, false},
         {Step::Read, 0, Bytes(9), false},
         {Step::Replace, -1, {1}, true},
         {Step::Read, 2, Bytes(1), false}},
    };
    const std::string dir = platform::path("/store-test");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = dir + "/f" + std::to_string(i);
        std::filesystem::create_directories(dir);
        // The disk must start without the file, just as the new in-memory store does.
        std::filesystem::remove(path);
        const std::vector<std::string> disk = runSteps(path, cases[i]);

        fuzz::FakeFiles store;
        platform::setFileStore(&store);
        const std::vector<std::string> memory = runSteps(path, cases[i]);
        // Detached before the store goes out of scope, so later calls reach the disk again.
        platform::setFileStore(nullptr);
        EXPECT_EQ(memory, disk) << "case " << i;

        // Reads the file directly, not through platform. A missing file gives empty bytes on both
        // sides; the recorded steps tell missing from empty.
        std::ifstream in(path, std::ios::binary);
        const Bytes onDisk((std::istreambuf_iterator<char>(in)), {});
        const Bytes* kept = store.find(path);
        EXPECT_EQ(kept ? *kept : Bytes(), onDisk) << "case " << i;
    }
}

}  // namespace
}  // namespace kkt
