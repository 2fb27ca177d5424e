// The archive reads, the search and the counters read against a scripted FS.
#include <gtest/gtest.h>

#include <map>

#include "archive/archive.h"
#include "base/result_codes.h"
#include "tests/fs/fs_standin.h"

namespace kkt {
namespace {

using test::Answer;
using test::FsStandIn;
using test::reply;

// The search gives this code when it finds nothing, the same code that stands for an FS answer of
// error 8.
constexpr ResultCode kNotFound = ResultCode::FsError8;

// The command is byte 3 of a request frame and its data starts at byte 4. at() throws on a frame
// too short to hold a command.
std::uint8_t commandOf(const Bytes& frame) {
    return frame.at(3);
}
// Ten bytes are the four before the data, the four of the number and two after it. A shorter frame
// carries no document number and gives 0.
std::uint32_t numberOf(const Bytes& frame) {
    return frame.size() >= 10 ? loadLe32(frame, 4) : 0;
}

// A 0x40 answer of a document of the type (shift layout or check layout).
// Built in two pieces: GCC 12 misreads the whole chain in Release.
Bytes archiveAnswer(std::uint8_t type, std::uint32_t number) {
    // Type, OFD receipt flag (1 is received), then the date-time 14.03.2025 10:30.
    Bytes out{type, 1, 25, 3, 14, 10, 30};
    ByteWriter w;
    w.u32(number).u32(1000 + number);
    // A check has an operation byte and a five-byte sum, here 0x3039 = 12345 or 123.45. Other
    // types get shift number 4, which the search test expects back.
    if (type == 3)
        w.u8(1).bytes(Bytes{0x39, 0x30, 0, 0, 0});
    else
        w.u16(4);
    const Bytes rest = w.take();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The archive as a table of document number to answer; numbers outside it
// answer FS error 8.
FsStandIn::Handler archive(std::map<std::uint32_t, Answer> docs) {
    // The table is captured by value, so the handler stays valid after the caller's map is gone.
    return [docs](const Bytes& frame) {
        if (commandOf(frame) != 0x40) return reply(0x08);
        auto it = docs.find(numberOf(frame));
        return it == docs.end() ? reply(0x08) : it->second;
    };
}

// Numbers in the order they were asked, so a test can prove which documents a search read and
// where it stopped.
std::vector<std::uint32_t> askedNumbers(const FsStandIn& fs) {
    std::vector<std::uint32_t> out;
    for (const Bytes& r : fs.requests()) out.push_back(numberOf(r));
    return out;
}

FsStatus fiscal(std::uint32_t last) {
    FsStatus s;
    // Phase 3 lets the search run; with phase 1 it is refused without any exchange.
    s.phase = 3;
    s.lastFdNumber = last;
    return s;
}

TEST(ArchiveFs, ReadArchiveDocumentResults) {
    FsStandIn fs(archive({
        {1, reply(0, archiveAnswer(2, 1))},
        {2, reply(0, {2, 1})},           // too short for anything
        {3, reply(0, {7, 1, 0})},        // a type with no record
        {4, reply(0, {2, 1, 1, 2, 3})},  // wrong size for its type
        {5, reply(0x81)},                // FS error 1
    }));
    FsLink link(fs.port());
    // The optional reply keeps the raw answer: the data after a success, and the code with its
    // high bit (0x81) after an FS error.
    FsRep rep;
    auto rec = readArchiveDocument(link, 1, &rep);
    EXPECT_EQ(rec, ResultCode::Ok);
    ASSERT_TRUE(*rec);
    EXPECT_EQ(rec.value()->fdNumber, 1u);
    EXPECT_EQ(rep.data(), archiveAnswer(2, 1));
    rec = readArchiveDocument(link, 2);
    // Two bytes are too few to look at, which gives a different code from an answer that is long
    // enough but does not decode. The record is null in both cases.
    EXPECT_EQ(rec, ResultCode::FsUnknownError);
    EXPECT_FALSE(*rec);
    EXPECT_EQ(readArchiveDocument(link, 3), ResultCode::FsBadAnswer);
    EXPECT_EQ(readArchiveDocument(link, 4), ResultCode::FsBadAnswer);
    rec = readArchiveDocument(link, 5, &rep);
    EXPECT_EQ(rec, ResultCode::FsError1);
    EXPECT_FALSE(*rec);
    EXPECT_EQ(rep.code(), 0x81);
}

TEST(ArchiveFs, SearchStopsAtTheLowestNumberOfTheType) {
    // Shift closing reports cannot be document 1 or 2: starting at 3 reads 3 only.
    FsStandIn fs(archive({{3, reply(0, archiveAnswer(3, 3))}}));
    FsLink link(fs.port());
    const auto found = findLastDocument(link, fiscal(10), 5, 3);
    EXPECT_EQ(found, kNotFound);
    EXPECT_FALSE(*found);
    // A closing report needs a registration and a shift opening before it, so 3 is its lowest
    // possible number. A search that went on would show 2 and 1 here.
    EXPECT_EQ(askedNumbers(fs), (std::vector<std::uint32_t>{3}));
}

TEST(ArchiveFs, SearchFindsTheLastOfTheType) {
    FsStandIn fs(archive({
        {2, reply(0, archiveAnswer(2, 2))},
        {3, reply(0, archiveAnswer(3, 3))},
        {4, reply(0, archiveAnswer(2, 4))},
        {5, reply(0, archiveAnswer(3, 5))},
        {6, reply(0, archiveAnswer(3, 6))},
    }));
    FsLink link(fs.port());
    // Starts from the last document number when the start is above it.
    const auto found = findLastDocument(link, fiscal(6), 2, 100);
    EXPECT_EQ(found, ResultCode::Ok);
    ASSERT_TRUE(*found);
    EXPECT_EQ(found.value()->fdNumber, 4u);
    EXPECT_EQ(found.value()->shiftNumber(), 4);
    // Number 100 is cut to 6, then 6 and 5 are checks and 4 matches. Document 2 has the type as
    // well but is not read.
    EXPECT_EQ(askedNumbers(fs), (std::vector<std::uint32_t>{6, 5, 4}));
}

TEST(ArchiveFs, SearchRefusalsAndFailures) {
    FsStandIn fs(archive({
        {4, reply(0, archiveAnswer(3, 4))},
        {3, reply(0, {3, 1, 0})},  // cannot be decoded
        {9, reply(0x81)},
    }));
    FsLink link(fs.port());
    FsStatus notFiscal = fiscal(4);
    notFiscal.phase = 1;
    EXPECT_EQ(findLastDocument(link, notFiscal, 2, 4), kNotFound);
    // 258 is 0x102, whose low byte is 2. If the type were cut to one byte, the search would run as
    // if for shift openings.
    for (int type : {0, 7, 81, 258})
        EXPECT_EQ(findLastDocument(link, fiscal(4), static_cast<std::uint16_t>(type), 4), kNotFound)
            << type;
    // The refusals must send nothing. The next check depends on this too, since the list of
    // requests keeps growing through the test.
    EXPECT_TRUE(fs.requests().empty());

    // Number 4 is a check and 3 does not decode. That ends the search with an error instead of
    // skipping to 2, which could hide a later match.
    EXPECT_EQ(findLastDocument(link, fiscal(4), 2, 4), ResultCode::FsBadAnswer);
    EXPECT_EQ(askedNumbers(fs), (std::vector<std::uint32_t>{4, 3}));
    const auto found = findLastDocument(link, fiscal(9), 2, 9);
    EXPECT_EQ(found, ResultCode::FsError1);  // FS error ends it
    EXPECT_FALSE(*found);
}

TEST(ArchiveFs, RegistrationArchiveAndOfdTicket) {
    // 5 + 12 + 20 + 1 + 1 + 4 + 4 = 47 bytes, the short registration layout with the document
    // number and fiscal sign last.
    Bytes reg47;
    {
        ByteWriter w;
        w.bytes(Bytes{25, 3, 14, 10, 30}).text("7701234567  ").text("0000000001012345    ");
        w.u8(1).u8(0).u32(1).u32(99);
        reg47 = w.take();
    }
    Bytes ticket(27, 0);
    // The ticket is a 5-byte date-time, an 18-byte sign and a 4-byte number, so the low byte of
    // the number is at 5 + 18 = 23.
    ticket[23] = 7;
    // Answers are handed out in order, one per request, so the calls below must keep this order.
    FsStandIn fs(FsStandIn::script({reply(0, reg47), reply(0, Bytes(50, 0x31)), reply(0x88),
                                    reply(0, ticket), reply(0, Bytes(26, 1))}));
    FsLink link(fs.port());
    auto rec = readRegistrationArchive(link, 2);
    EXPECT_EQ(rec, ResultCode::Ok);
    ASSERT_TRUE(*rec);
    EXPECT_EQ(rec.value()->docType, 1);
    EXPECT_EQ(rec.value()->fiscalSign, 99u);
    // A size no layout has: the exchange result, no record.
    rec = readRegistrationArchive(link, 0);
    // Ok speaks for the exchange alone here; a caller has to test the pointer before using the
    // record.
    EXPECT_EQ(rec, ResultCode::Ok);
    EXPECT_FALSE(*rec);
    EXPECT_EQ(readRegistrationArchive(link, 0), ResultCode::FsError8);

    auto t = readOfdTicket(link, 7);
    EXPECT_EQ(t, ResultCode::Ok);
    EXPECT_EQ(t->fdNumber, 7u);
    t = readOfdTicket(link, 7);
    EXPECT_EQ(t, ResultCode::FsBadAnswer);
    // A 26-byte answer is one byte short. The value comes back blank, not with the number of the
    // ticket read before.
    EXPECT_EQ(t->fdNumber, 0u);

    const auto requests = fs.requests();
    ASSERT_EQ(requests.size(), 5u);
    // An argument of 2 is sent as one data byte, while 0 is sent as a command without data.
    EXPECT_EQ(requests[0], FsReq(0x43, Bytes{2}).serialize());
    EXPECT_EQ(requests[1], FsReq(0x43).serialize());
    EXPECT_EQ(requests[3], FsReq(0x41, Bytes{7, 0, 0, 0}).serialize());
}

TEST(ArchiveFs, ReadCounters) {
    Bytes packed(FsTotals::kPackedSize, 0);
    // The answer starts with a 2-byte number, then the 4-byte receipt count at offset 2. The sale
    // count follows at 6 and the sale total at 10.
    packed[2] = 9;      // receipt count
    packed[10] = 0x10;  // sale total, low byte
    FsStandIn fs(FsStandIn::script({reply(0, packed), reply(0, Bytes(353, 1)), reply(0x82)}));
    FsLink link(fs.port());
    auto t = readCounters(link, 0);
    EXPECT_EQ(t, ResultCode::Ok);
    EXPECT_EQ(t->kind, 0);
    EXPECT_EQ(t->receiptCount, 9u);
    EXPECT_EQ(t->sale.total.mantissa(), 0x10);
    // 353 bytes is one less than the packed size. The totals come back cleared, so the count of 9
    // is gone.
    t = readCounters(link, 1);
    EXPECT_EQ(t, ResultCode::FsBadAnswer);
    EXPECT_EQ(t->receiptCount, 0u);
    EXPECT_EQ(readCounters(link, 1), fsErrorCode(2));
    EXPECT_EQ(fs.requests()[1], FsReq(0x36, Bytes{1}).serialize());
}

}  // namespace
}  // namespace kkt
