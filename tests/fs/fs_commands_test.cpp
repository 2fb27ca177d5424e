// The register's own FS commands against a scripted FS on a pseudo-terminal.
#include <gtest/gtest.h>

#include <functional>

#include "fs/fs.h"
#include "tests/fs/fs_standin.h"

namespace kkt {
namespace {

using test::Answer;
using test::FsStandIn;
using test::reply;

// This falls on a whole minute, since FS dates carry no seconds. Expected date bytes are computed
// with fsDateTime and not written out, so these tests do not depend on the time zone of the
// machine.
constexpr std::int64_t kInstant = 1709636820;

// Neighbouring bytes differ, so a shifted or swapped byte shows up in a comparison. Values wrap
// after 255: seq(3, 254) would be 254, 255, 0.
Bytes seq(std::size_t n, std::uint8_t first = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// Gives the serialized bytes of one tag-value item, as the FS would place them in an answer.
Bytes item(std::uint16_t tag, Bytes value) {
    return Tlv(tag, std::move(value)).serialize();
}

// A braced part such as {2} is one byte with the value 2 and not two zero bytes, because a vector
// prefers its initializer-list constructor.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- requests --------------------------------------------------------------------

TEST(FsCommands, RequestLayouts) {
    const Bytes dt = fsDateTime(kInstant);
    const Tlv sample = Tlv().setU32(1020, 7);
    using Op = std::function<void(FsLink&)>;
    // Each row pairs one FsLink call with the command byte and data it must put on the wire. The
    // call's own result is discarded, as the FS answers with an error here.
    struct Case {
        const char* name;
        Op op;
        std::uint8_t command;
        Bytes data;
    };
    // The archive and counter rows write their reply here through a captured reference. Its
    // content is not checked.
    FsRep rep;
    // Numbers travel low byte first: tag 1013 is 0x03F5 and goes out as F5 03, and document
    // 0x01020304 as 4, 3, 2, 1. Report number 0 asks for the current registration and is left out
    // of the data, so readRegParam(0, 1013) sends two bytes and readRegParam(2, 1013) sends three.
    const Case cases[] = {
        {"readStatus", [&](FsLink& l) { (void)l.readStatus(); }, 0x30, {}},
        {"readFsNumber", [&](FsLink& l) { (void)l.readFsNumber(); }, 0x31, {}},
        {"readLifetime", [&](FsLink& l) { (void)l.readLifetime(); }, 0x32, {}},
        {"readVersion", [&](FsLink& l) { (void)l.readVersion(); }, 0x33, {}},
        {"readRelease", [&](FsLink& l) { (void)l.readRelease(); }, 0x3F, {}},
        {"readFfdVersions", [&](FsLink& l) { (void)l.readFfdVersions(); }, 0x3A, {}},
        {"readDaysLeft", [&](FsLink& l) { (void)l.readDaysLeft(kInstant); }, 0x3B, dt},
        {"readMemoryResource", [&](FsLink& l) { (void)l.readMemoryResource(); }, 0x3D, {}},
        {"readShiftParams", [&](FsLink& l) { (void)l.readShiftParams(); }, 0x10, {}},
        {"readExchangeStatus", [&](FsLink& l) { (void)l.readExchangeStatus(); }, 0x20, {}},
        {"readLabelsExchangeStatus",
         [&](FsLink& l) { (void)l.readLabelsExchangeStatus(); },
         0xBA,
         {}},
        {"readRegParam current",
         [&](FsLink& l) { (void)l.readRegParam(0, 1013); },
         0x44,
         {0xF5, 0x03}},
        {"readRegParam report 2",
         [&](FsLink& l) { (void)l.readRegParam(2, 1013); },
         0x44,
         {0x02, 0xF5, 0x03}},
        {"beginShiftOpen", [&](FsLink& l) { (void)l.beginShiftOpen(kInstant); }, 0x11, dt},
        {"beginShiftClose", [&](FsLink& l) { (void)l.beginShiftClose(kInstant); }, 0x13, dt},
        {"beginReceipt", [&](FsLink& l) { (void)l.beginReceipt(kInstant); }, 0x15, dt},
        {"beginCorrection", [&](FsLink& l) { (void)l.beginCorrection(kInstant); }, 0x17, dt},
        {"beginCalcReport", [&](FsLink& l) { (void)l.beginCalcReport(kInstant); }, 0x18, dt},
        {"beginFsClose", [&](FsLink& l) { (void)l.beginFsClose(); }, 0x04, {}},
        {"beginRegistration", [&](FsLink& l) { (void)l.beginRegistration(1, 4); }, 0xA2, {1, 4}},
        {"cancelDocument", [&](FsLink& l) { (void)l.cancelDocument(); }, 0x06, {}},
        {"sendItemData", [&](FsLink& l) { (void)l.sendItemData(2, sample); }, 0xB7,
         cat({{2}, sample.serialize()})},
        {"clearItemData", [&](FsLink& l) { (void)l.clearItemData(); }, 0xB3, {}},
        {"readDocumentTlv",
         [&](FsLink& l) { (void)l.readDocumentTlv(0x01020304); },
         0x45,
         {4, 3, 2, 1}},
        {"readArchiveDocument",
         [&](FsLink& l) { (void)l.readArchiveDocument(0x0A0B0C0D, rep); },
         0x40,
         {0x0D, 0x0C, 0x0B, 0x0A}},
        {"readOfdTicket", [&](FsLink& l) { (void)l.readOfdTicket(5, rep); }, 0x41, {5, 0, 0, 0}},
        {"readRegistrationArchive current",
         [&](FsLink& l) { (void)l.readRegistrationArchive(0, rep); },
         0x43,
         {}},
        {"readRegistrationArchive 3",
         [&](FsLink& l) { (void)l.readRegistrationArchive(3, rep); },
         0x43,
         {3}},
        {"readCounters", [&](FsLink& l) { (void)l.readCounters(1, rep); }, 0x36, {1}},
    };
    for (const Case& c : cases) {
        // Error 2 stops the document read after its first request.
        FsStandIn fs([](const Bytes&) { return reply(0x02); });
        FsLink link(fs.port());
        c.op(link);
        auto requests = fs.requests();
        // This must be an ASSERT: with no request recorded, the access to requests[0] below would
        // be out of range.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        // The whole frame is compared, so length field and CRC are covered along with command and
        // data.
        EXPECT_EQ(requests[0], FsReq(c.command, c.data).serialize()) << c.name;
    }
}

TEST(FsCommands, TwoCountersCommandIsNeverSent) {
    // 0xA7 is outside the request-length rule, so the read cannot reach the FS.
    FsStandIn fs([](const Bytes&) { return reply(0, seq(8)); });
    FsLink link(fs.port());
    const auto counters = link.readTwoCounters();
    EXPECT_EQ(code(counters), 1534);
    EXPECT_EQ(counters->first, 0u);
    EXPECT_EQ(counters->second, 0u);
    // The result code alone would not prove that the line stayed silent; the byte count does.
    EXPECT_EQ(fs.bytesReceived(), 0u);
}

// ---- answer sizes ----------------------------------------------------------------

TEST(FsCommands, AnswerSizeChecks) {
    using Op = std::function<std::uint16_t(FsLink&)>;
    // Case holds a reference to its operation, so each one is a named object that outlives the
    // table and can serve several rows.
    const Op fsNumber = [](FsLink& l) { return code(l.readFsNumber()); };
    const Op version = [](FsLink& l) { return code(l.readVersion()); };
    const Op release = [](FsLink& l) { return code(l.readRelease()); };
    const Op ffd = [](FsLink& l) { return code(l.readFfdVersions()); };
    const Op daysLeft = [](FsLink& l) { return code(l.readDaysLeft(kInstant)); };
    const Op memory = [](FsLink& l) { return code(l.readMemoryResource()); };
    const Op shiftParams = [](FsLink& l) { return code(l.readShiftParams()); };
    const Op exchange = [](FsLink& l) { return code(l.readExchangeStatus()); };
    const Op labelsOp = [](FsLink& l) { return code(l.readLabelsExchangeStatus()); };
    const Op lifetime = [](FsLink& l) { return code(l.readLifetime()); };
    const Op status = [](FsLink& l) { return code(l.readStatus()); };
    // Three kinds of size rule meet here. Number, version, release, FFD versions and days left
    // reject the other sizes tried; memory, shift and exchange set a minimum of 8, 5 and 13 bytes
    // and accept longer answers. The labels status needs exactly 13 bytes and reports 1535 where
    // the others report 1533. The status record is tried just below and just above its 30 bytes;
    // the accepted size is covered by StatusRecord.
    struct Case {
        const char* name;
        const Op& op;
        std::size_t size;
        std::uint16_t expected;
    } cases[] = {
        {"fs number", fsNumber, 16, 0},
        {"fs number", fsNumber, 15, 1533},
        {"fs number", fsNumber, 17, 1533},
        {"version", version, 17, 0},
        {"version", version, 16, 1533},
        {"release", release, 48, 0},
        {"release", release, 49, 1533},
        {"ffd", ffd, 2, 0},
        {"ffd", ffd, 3, 1533},
        {"days left", daysLeft, 2, 0},
        {"days left", daysLeft, 1, 1533},
        {"memory", memory, 8, 0},
        {"memory", memory, 9, 0},
        {"memory", memory, 12, 0},
        {"memory", memory, 7, 1533},
        {"shift", shiftParams, 5, 0},
        {"shift", shiftParams, 9, 0},
        {"shift", shiftParams, 4, 1533},
        {"exchange", exchange, 13, 0},
        {"exchange", exchange, 20, 0},
        {"exchange", exchange, 12, 1533},
        {"labels", labelsOp, 13, 0},
        {"labels", labelsOp, 12, 1535},
        {"labels", labelsOp, 14, 1535},
        {"lifetime", lifetime, 5, 0},
        {"lifetime", lifetime, 4, 1533},
        {"status", status, 29, 1533},
        {"status", status, 31, 1533},
    };
    for (const Case& c : cases) {
        // Bytes of value 1 decode without error in the rows that expect 0, so the size alone
        // decides the outcome.
        FsStandIn fs([&](const Bytes&) { return reply(0, Bytes(c.size, 1)); });
        FsLink link(fs.port());
        EXPECT_EQ(c.op(link), c.expected) << c.name << " with " << c.size << " bytes";
    }
}

// ---- decoding --------------------------------------------------------------------

TEST(FsCommands, StatusRecord) {
    const Bytes fsNumber = toBytes("9999078900012345");
    // Builds a full status record: 5 single bytes, 5 of date-time, 16 of FS number and 4 of last
    // document number make the 30 bytes that readStatus expects. Only the parts that differ
    // between rows are parameters.
    auto answer = [&](std::uint8_t phase, Bytes dt, std::uint32_t lastFd) {
        return cat({
            {phase},   // life phase
            {3},       // document open: a receipt
            {1},       // document data received
            {1},       // shift open
            {0x04},    // warnings
            dt,        // date-time of the last document
            fsNumber,  // FS number
            ByteWriter().u32(lastFd).take(),
        });
    };
    const Bytes dt = fsDateTime(kInstant);
    // A record of the right size can still be refused for its content: phases 0 and 2 give 1533.
    // Five zero date bytes pass in phase 1 with last document number 0, but are refused in phase 7
    // with number 9.
    struct Case {
        const char* name;
        Bytes answer;
        std::uint16_t expected;
    } cases[] = {
        {"fiscal mode", answer(3, dt, 0x01020304), 0},
        {"fresh FS without documents", answer(1, Bytes(5, 0), 0), 0},
        {"phase 0", answer(0, dt, 1), 1533},
        {"phase 2", answer(2, dt, 1), 1533},
        {"documents without a date", answer(7, Bytes(5, 0), 9), 1533},
    };
    for (const Case& c : cases) {
        FsStandIn fs([&](const Bytes&) { return reply(0, c.answer); });
        FsLink link(fs.port());
        const auto s = link.readStatus();
        EXPECT_EQ(code(s), c.expected) << c.name;
        if (c.expected != 0) {
            // A refused record must leave the default status behind, so that a caller who reads
            // the value anyway does not get half-decoded fields.
            EXPECT_EQ(*s, FsStatus()) << c.name;
            continue;
        }
        // The record builder sets these bytes alike for all rows, so the same checks fit both
        // accepted ones, even the fresh FS.
        EXPECT_EQ(s->currentDocType, 3);
        EXPECT_TRUE(s->docDataReceived);
        EXPECT_TRUE(s->shiftOpen);
        EXPECT_EQ(s->warnings, 0x04);
        EXPECT_EQ(s->fsNumber, "9999078900012345");
    }

    // The loop leaves out the fields that change from row to row. One more record checks them, and
    // with it that phase 15 is accepted.
    FsStandIn fs([&](const Bytes&) { return reply(0, answer(15, dt, 0x01020304)); });
    FsLink link(fs.port());
    const auto s = link.readStatus();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->phase, 15);
    EXPECT_EQ(s->dateTime, fromFsDateTime(dt));
    EXPECT_EQ(s->lastFdNumber, 0x01020304u);
}

TEST(FsCommands, DecodedValues) {
    // The script hands out its answers in order, so the reads below must follow the same order as
    // these rows. Two reads are made twice to see two variants of their answer.
    FsStandIn fs(FsStandIn::script({
        reply(0, {0x02, 0x04}),                                              // ffd versions
        reply(0, {0x01, 0x03}),                                              // ffd versions
        reply(0, cat({ByteWriter().u32(7).u32(9).take()})),                  // memory, 8 bytes
        reply(0, cat({ByteWriter().u32(7).u32(9).take(), {5}})),             // memory, 9 bytes
        reply(0, {1, 0x2C, 0x01, 0x05, 0x00, 0xEE}),                         // shift: open, 300, 5
        reply(0, {0x03, 0x01, 0x02, 0x00, 0x10, 0, 0, 0, 24, 3, 5, 14, 7}),  // exchange
        reply(0, {24, 12, 31, 0x05, 0x07}),                                  // lifetime
        reply(0, {0x6D, 0x01}),                                              // days left
        reply(0, cat({toBytes("FS-VER-012345678"), {0}})),                   // version, debug build
    }));
    FsLink link(fs.port());

    auto ffd = link.readFfdVersions();
    ASSERT_TRUE(ffd.ok());
    EXPECT_EQ(ffd->fs, 0);  // 2 is no data-format version
    EXPECT_EQ(ffd->highest, 4);
    ffd = link.readFfdVersions();
    ASSERT_TRUE(ffd.ok());
    EXPECT_EQ(ffd->fs, 1);
    EXPECT_EQ(ffd->highest, 3);

    auto mem = link.readMemoryResource();
    ASSERT_TRUE(mem.ok());
    // The third value is optional in the answer: with 8 bytes it stays -1, and a ninth byte
    // supplies it, as the next read shows.
    EXPECT_EQ(*mem, (FsMemoryResource{7, 9, -1}));
    mem = link.readMemoryResource();
    ASSERT_TRUE(mem.ok());
    EXPECT_EQ(*mem, (FsMemoryResource{7, 9, 5}));

    const auto shift = link.readShiftParams();
    ASSERT_TRUE(shift.ok());
    // 2C 01 is 0x012C, or 300, and 05 00 is 5. The sixth byte, EE, is extra and ignored.
    EXPECT_EQ(*shift, (ShiftParams{true, 300, 5}));

    const auto ex = link.readExchangeStatus();
    ASSERT_TRUE(ex.ok());
    // The 13 bytes split into two single bytes, a 16-bit count (02 00 is 2), a 32-bit number (10
    // 00 00 00 is 16) and five bytes of date-time.
    EXPECT_EQ(*ex, (ExchangeStatus{3, true, 2, 16, fromFsDateTime(Bytes{24, 3, 5, 14, 7})}));

    const auto life = link.readLifetime();
    ASSERT_TRUE(life.ok());
    EXPECT_EQ(life->expiryDate, fromFsDate(Bytes{24, 12, 31}));
    EXPECT_EQ(life->regsLeft, 5);
    EXPECT_EQ(life->regsDone, 7);
    // The five-byte answer has no day count, so the field stays at -1. The days come from the
    // separate readDaysLeft request, tested next.
    EXPECT_EQ(life->daysLeft, -1);

    const auto days = link.readDaysLeft(kInstant);
    ASSERT_TRUE(days.ok());
    // 6D 01 is 0x016D, or 365.
    EXPECT_EQ(*days, 365);

    const auto version = link.readVersion();
    ASSERT_TRUE(version.ok());
    // The first 16 bytes of the answer are the text and the seventeenth is the build flag, which
    // must not end up in the text.
    EXPECT_EQ(version->text, "FS-VER-012345678");
    EXPECT_FALSE(version->production);
}

// A failed read must still hold a usable value, the default of its type. An FS error is reported
// as 0x500 plus its number, so error 2 becomes 0x502.
TEST(FsCommands, OutputsResetOnFailure) {
    FsStandIn fs([](const Bytes&) { return reply(0x02); });  // FS error 2 to everything
    FsLink link(fs.port());
    const auto shift = link.readShiftParams();
    EXPECT_EQ(code(shift), 0x502);
    EXPECT_EQ(*shift, ShiftParams());
    const auto days = link.readDaysLeft(kInstant);
    EXPECT_EQ(code(days), 0x502);
    // A plain number has no telling default, so the caller names the fallback itself.
    EXPECT_EQ(days.valueOr(-1), -1);
    const auto version = link.readVersion();
    EXPECT_EQ(code(version), 0x502);
    EXPECT_EQ(version->text, "");
    EXPECT_TRUE(version->production);  // the default of a failed read
}

// ---- document read ---------------------------------------------------------------

TEST(FsCommands, DocumentRead) {
    const Bytes a = item(1000, {1, 2});
    const Bytes b = item(1012, {0, 0, 0, 1});
    const Bytes c = item(1077, seq(6));
    // The first answer gives the document type, low byte first, and each later one adds items
    // until status 8 ends the read. That status is the normal end here and yields 0, not 0x508,
    // and its data may still carry items. An answer whose items do not parse is dropped whole: the
    // good item before the bad bytes is lost, but reading goes on. After any error in the table
    // the type is 0 and the items are empty, including items already received.
    struct Case {
        const char* name;
        std::vector<Answer> script;
        std::uint16_t result;
        std::uint16_t type;
        TlvList items;
    } cases[] = {
        {"items then end with items",
         {reply(0, {3, 0, 9, 9}), reply(0, cat({a, b})), reply(0x08, c)},
         0,
         3,
         {Tlv(1000, {1, 2}), Tlv(1012, {0, 0, 0, 1}), Tlv(1077, seq(6))}},
        {"end at once with a short answer", {reply(0, {5, 0}), reply(0x08, {1, 2})}, 0, 5, {}},
        {"type from a short answer", {reply(0, {5}), reply(0x88)}, 0, 0, {}},
        {"answer that does not parse is dropped",
         {reply(0, {11, 0}), reply(0, cat({a, {0x01, 0x02, 0x05}})), reply(0, b), reply(0x08)},
         0,
         11,
         {Tlv(1012, {0, 0, 0, 1})}},
        {"FS error in the middle", {reply(0, {3, 0}), reply(0, a), reply(0x02, a)}, 0x502, 0, {}},
        {"unlisted FS status", {reply(0, {3, 0}), reply(0x0F)}, 1535, 0, {}},
        {"begin refused", {reply(0x09)}, 0x509, 0, {}},
    };
    for (const Case& cs : cases) {
        FsStandIn fs(FsStandIn::script(cs.script));
        FsLink link(fs.port());
        const auto doc = link.readDocumentTlv(42);
        EXPECT_EQ(code(doc), cs.result) << cs.name;
        EXPECT_EQ(doc->type, cs.type) << cs.name;
        EXPECT_EQ(doc->items, cs.items) << cs.name;
        auto requests = fs.requests();
        // Request 0 is the one that opens the document. The rest must be plain 0x46 requests
        // without data.
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i], FsReq(0x46).serialize()) << cs.name;
        }
    }
}

TEST(FsCommands, DocumentReadStopsOnDamagedFrame) {
    Bytes damaged = test::fsFrame(0, item(1000, {1}));
    // Only the last CRC byte changes, so start byte and length stay correct and the frame fails on
    // its checksum alone.
    damaged.back() ^= 0xFF;
    FsStandIn fs(FsStandIn::script({reply(0, {3, 0}), {{0, damaged}}, reply(0x08)}));
    FsLink link(fs.port());
    const auto doc = link.readDocumentTlv(1);
    EXPECT_EQ(code(doc), 1533);
    EXPECT_TRUE(doc->items.empty());
    // One request opens the document and one reads it. The third scripted answer is never asked
    // for: a broken frame ends the read, unlike a sound frame with unreadable items, which is
    // skipped.
    EXPECT_EQ(fs.requests().size(), 2u);
}

// ---- registration parameters --------------------------------------------------------

TEST(FsCommands, RegParams) {
    // Tag number from the request: [report] tag-low tag-high.
    auto tagOf = [](const Bytes& frame) {
        // Reading the tag from the end works with or without a leading report number. The data
        // must hold at least two bytes, otherwise the subtraction would wrap around.
        FsReq r;
        r.parse(frame);
        return loadLe16(r.data(), r.data().size() - 2);
    };
    // readRegParams asks for one tag per request. Status 8 means that the FS lacks the tag, so it
    // is skipped and all 31 are still asked for. Any other failure stops at once and drops what
    // was gathered, and the request count shows where: tag 1009 is third in the list, so its error
    // leaves 3 requests, and the wrong item for 1018 leaves 7.
    struct Case {
        const char* name;
        std::function<Answer(std::uint16_t tag)> fs;
        std::uint16_t result;
        std::size_t items;
        std::size_t requests;
    } cases[] = {
        {"FS has none", [](std::uint16_t) { return reply(0x08); }, 0, 0, 31},
        {"two present",
         [](std::uint16_t tag) {
             return tag == 1013 || tag == 1157 ? reply(0, item(tag, toBytes("00106")))
                                               : reply(0x08);
         },
         0, 2, 31},
        {"third tag fails",
         [](std::uint16_t tag) { return tag == 1009 ? reply(0x02) : reply(0, item(tag, {1})); },
         0x502, 0, 3},
        {"answer is not one item",
         [](std::uint16_t) {
             return reply(0, {1, 2, 3});
         },
         1533, 0, 1},
        {"item of another tag",
         [](std::uint16_t tag) { return reply(0, item(tag == 1018 ? 1013 : tag, {1})); }, 1533, 0,
         7},
    };
    for (const Case& c : cases) {
        FsStandIn fs([&](const Bytes& frame) { return c.fs(tagOf(frame)); });
        FsLink link(fs.port());
        const auto read = link.readRegParams(4);
        EXPECT_EQ(code(read), c.result) << c.name;
        const TlvList& out = *read;
        EXPECT_EQ(out.size(), c.items) << c.name;
        auto requests = fs.requests();
        // The count must hold before the loop, which uses the request index to look into
        // kRegParamTags.
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            FsReq r;
            r.parse(requests[i]);
            EXPECT_EQ(r.data()[0], 4) << c.name;  // the report number leads
            // The tags must be asked for in the order of the list, which is also the order of the
            // items returned.
            EXPECT_EQ(tagOf(requests[i]), FsLink::kRegParamTags[i]) << c.name;
        }
        // Only the row with two present tags returns two items, so the size is enough to pick it
        // out.
        if (c.items == 2) {
            EXPECT_EQ(out[0].tag(), 1013);
            EXPECT_EQ(out[1].tag(), 1157);
        }
    }
}

// ---- items and registration ---------------------------------------------------------

TEST(FsCommands, ItemDataReason) {
    FsStandIn fs(FsStandIn::script({
        reply(0x0B, {0x2C, 0x01, 0x07}),  // FS error 11 with a reason
        reply(0x0B, {0x2C}),              // reason missing
        reply(0x00, {0x2C, 0x01}),        // success: no reason read
    }));
    FsLink link(fs.port());
    Tlv t = Tlv().setText(1162, "code");
    // Each send overwrites this reply, so the reason has to be taken from it before the next send.
    FsRep copy;
    EXPECT_EQ(code(link.sendItemData(1, t, &copy)), 0x50B);
    // The reason is the first two data bytes, low byte first: 2C 01 is 300. The third byte is not
    // part of it but stays in the copied reply.
    EXPECT_EQ(FsLink::itemCheckReason(copy), 300);
    EXPECT_EQ(copy.data(), (Bytes{0x2C, 0x01, 0x07}));
    EXPECT_EQ(code(link.sendItemData(1, t, &copy)), 0x50B);
    // One byte is too short for a 16-bit reason, so the result is 0 instead of a half-read number.
    EXPECT_EQ(FsLink::itemCheckReason(copy), 0);
    EXPECT_EQ(code(link.sendItemData(2, t, &copy)), 0);
    EXPECT_EQ(FsLink::itemCheckReason(copy), 0);
}

// This call returns the FS reply itself and not a result wrapper, so a caller can read the data of
// a refusal too. The high bit of status 0x83 does not reach the code.
TEST(FsCommands, RegistrationBeginCarriesOutcomeInReply) {
    FsStandIn fs(FsStandIn::script({reply(0, {7, 7}), reply(0x83, {1})}));
    FsLink link(fs.port());
    FsRep ok = link.beginRegistration(1, 4);
    EXPECT_EQ(ok.code(), 0);
    EXPECT_EQ(ok.data(), (Bytes{7, 7}));
    FsRep refused = link.beginRegistration(1, 4);
    EXPECT_EQ(refused.code(), 0x03);  // low byte of 0x503
    EXPECT_EQ(refused.data(), Bytes{1});
}

// ---- port ------------------------------------------------------------------------

TEST(FsLinkPort, MissingDevice) {
    FsLink link("/nonexistent/ttyS1");
    // The reply starts out as a valid parsed frame, so the check below can tell that exec cleared
    // it even though nothing was received.
    FsRep rep(FsReq(0).serialize());
    EXPECT_EQ(code(link.exec(FsReq(0x30), rep, 100)), 1534);
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(rep.parseStatus(), FsRep::kNotParsed);  // reply emptied
    // The request is logged before the port is checked, so the diagnostic text shows what would
    // have been sent, followed by the reason it was not.
    EXPECT_EQ(link.lastText(), "IN:\n04 01 00 30 FF CD \nPORT IS NOT OPEN in exec");
}

}  // namespace
}  // namespace kkt
