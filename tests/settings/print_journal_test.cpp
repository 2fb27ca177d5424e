// The print journal's one slot: what is written reads back, anything torn or
// foreign reads as nothing owed, and a cleared slot stays cleared.
#include "settings/print_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/crc.h"
#include "platform/platform.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

PrintJournal cashOut() {
    PrintJournal j;
    j.kind = PrintJournal::Kind::CashOut;
    j.amount = 123456789012;
    j.countBefore = 0xFFFF;  // the next move wraps the count
    j.shift = 7;
    j.time = 1766160000;
    return j;
}

TEST(PrintJournal, EntriesRoundTrip) {
    PrintJournal doc;
    doc.kind = PrintJournal::Kind::Document;
    doc.fdBefore = 0x01020304;
    doc.docType = 3;
    for (const PrintJournal& j : {doc, cashOut(), PrintJournal{}}) {
        const Bytes b = j.serialize();
        ASSERT_EQ(b.size(), PrintJournal::kSize);
        EXPECT_EQ(PrintJournal::parse(b), j);
    }
}

TEST(PrintJournal, DamagedRecordsDoNotParse) {
    const Bytes good = cashOut().serialize();
    const struct {
        const char* what;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"torn", [](Bytes& b) { b.resize(20); }},
        {"one byte longer", [](Bytes& b) { b.push_back(0); }},
        {"a changed amount", [](Bytes& b) { b[9] ^= 0x01; }},
        {"another file's magic", [](Bytes& b) { b[0] = 'X'; }},
        {"erased", [](Bytes& b) { b.assign(b.size(), 0xFF); }},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        c.spoil(b);
        EXPECT_FALSE(PrintJournal::parse(b)) << c.what;
    }
    // A kind it does not know, with a check value that fits it.
    Bytes unknown(good.begin(), good.end() - 4);
    unknown[2] = 9;
    const std::uint32_t crc = crc32(unknown);
    unknown = ByteWriter().bytes(unknown).u32(crc).take();
    EXPECT_FALSE(PrintJournal::parse(unknown));
}

TEST(PrintJournal, TheSlotOnFile) {
    const std::string path = platform::path(kPrintJournalFile);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    PrintJournal::forget();
    EXPECT_TRUE(PrintJournal::current().empty()) << "no file, nothing owed";

    ASSERT_TRUE(PrintJournal::save(cashOut()));
    PrintJournal::forget();
    EXPECT_EQ(PrintJournal::current(), cashOut()) << "read back by the next process";

    ASSERT_TRUE(PrintJournal::clear());
    PrintJournal::forget();
    EXPECT_TRUE(PrintJournal::current().empty());

    // Half a record, as a cut in the middle of a plain write would leave it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "PJ\x02";
    PrintJournal::forget();
    EXPECT_TRUE(PrintJournal::current().empty());
}

}  // namespace
}  // namespace kkt
