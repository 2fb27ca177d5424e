/*
 * Tests the registration reports by hand-built input, with no FS behind them. The data follows the
 * path of a real report: the bytes of the begin command, creation of the document, TLV parameters,
 * the fixed-layout block, validation, the FS reply with the signed copy, and at last the printed
 * text. Most tests start from filled(), whose result passes validation, then spoil or vary one
 * detail and look at the outcome. The number, INN and serial constants depend on each other, so
 * changing one of them makes the validation tests fail with RegNumberInvalid or an INN error.
 */
#include "documents/registration_docs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <tuple>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "tests/archive/print_lines.h"

namespace kkt {
namespace {

using test::printedLines;

// A matching triple: the check part of the number is CRC-16 over ordinal,
// INN and serial (padded to 20).
constexpr std::string_view kInn = "7707083893";
constexpr std::string_view kSerial = "1234567890";
constexpr std::string_view kRegNumber = "0000000001015814";
// Twelve digits, so it fills its block field with no padding, unlike the ten-digit kInn. It also
// serves as a valid cashier INN.
constexpr std::string_view kOfdInn = "500100732259";

// The seal matters: checkRegData answers RegModelInvalid for a model that has a serial but was not
// sealed, and no later rule is reached.
ModelData validModel(std::string_view serial = kSerial) {
    ModelData m;
    m.setSerial(serial);
    m.sealIntegrity(Bytes(16, 0x5A));
    return m;
}

// The result is n characters long whatever comes in, since resize() also cuts a longer text. That
// keeps the fields after it at their offsets.
std::string padded(std::string_view s, std::size_t n) {
    std::string out(s);
    out.resize(n, ' ');
    return out;
}

// The registration block of command 163 (bytes 5 onward).
Bytes makeBlock(std::uint8_t taxSystems, std::uint8_t mode, std::uint8_t extended,
                std::optional<std::uint32_t> reasons = std::nullopt,
                std::string_view userInn = kInn, std::string_view regNumber = kRegNumber) {
    // The field sizes add up to 12 + 20 + 1 + 1 + 1 + 12 = 47 bytes, or 51 with the reasons. The
    // tests below depend on both lengths.
    ByteWriter w;
    w.text(padded(userInn, 12));    // 0: user INN, 10 digits and two spaces
    w.text(padded(regNumber, 20));  // 12: registration number, space padded
    w.u8(taxSystems);               // 32: tax systems
    w.u8(mode);                     // 33: mode byte
    w.u8(extended);                 // 34: extended mode byte
    w.text(padded(kOfdInn, 12));    // 35: OFD INN
    // nullopt and 0 differ here: nullopt gives the 47-byte form, while 0 gives 51 bytes with
    // reasons present but zero.
    if (reasons) w.u32(*reasons);   // 47: change reasons (re-registration)
    return w.take();
}

// The bytes go in as given, with no trimming or conversion, so blanks around a value reach the
// document and its own trimming can be tested. Cyrillic text must already be CP866.
Tlv text(std::uint16_t tag, std::string_view s) {
    return Tlv(tag, toBytes(s));
}

class RegDocTest : public ::testing::Test {
  protected:
    // The printed date depends on the time zone: 1700000000 is 14.11.2023 22:13:20 in UTC, and the
    // body tests expect exactly that hour. tzset() makes the C library take up the new TZ.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        setDefaultPaperWidth(58);
    }

    // A report as the host would leave it before command 163: created,
    // parameters given, the block applied.
    static std::shared_ptr<BaseRegDoc> filled(std::uint8_t kind, const Bytes& block,
                                              const ModelData& model = validModel()) {
        // The cashier's name arrives here rather than as a TLV item. Together with the six texts
        // below it gives an online report the mandatory texts that the validator asks for.
        auto doc = createRegDoc({kind, 4, 1}, model, std::string("Иванов"_cp866), "", 1700000000);
        TlvList items = {
            text(1009, "г. Москва, ул. Тверская, 1"_cp866),
            text(1046, "ОФД-Я"_cp866),
            text(1048, "ООО Ромашка"_cp866),
            text(1060, "www.nalog.gov.ru"),
            text(1117, "shop@example.ru"),
            text(1187, "Магазин"_cp866),
        };
        doc->applyTlvList(items, false);
        // The block supplies what the items leave out: user INN, registration number, OFD INN, tax
        // systems and modes. The serial and version come in at this step as well.
        doc->fillFromBlock(block, model);
        return doc;
    }
};

// ---- command 162 -------------------------------------------------------------------

TEST_F(RegDocTest, BeginParamsDefaultsAndVersionChecks) {
    // The second and third bytes are optional and default to version 4 and print flags 1. The
    // parser does not judge values: version 3 and kind 7 come through unchanged, and refusing a
    // version is left to checkRequestedFfd.
    struct Case {
        Bytes data;
        std::uint8_t kind, version;
        std::uint32_t printFlags;
    } cases[] = {
        {{0}, 0, 4, 1},
        {{1, 3}, 1, 3, 1},
        {{0, 4, 0}, 0, 4, 0},
        {{7, 4, 3, 99}, 7, 4, 3},  // extra bytes ignored
    };
    for (const auto& c : cases) {
        RegBeginParams p = parseRegBegin(c.data);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.ffdVersion, c.version);
        EXPECT_EQ(p.printFlags, c.printFlags);
    }
    // Re-registration is not tied to kind 1: 5 counts as one too, and createRegDoc makes a
    // ReRegDoc for kind 2 in the next test.
    EXPECT_TRUE(parseRegBegin(Bytes{5}).isReRegistration());

    // The two checks answer with different codes, so the host can tell a version it asked for
    // wrongly from one that the FS cannot handle.
    EXPECT_EQ(checkRequestedFfd(4), ResultCode::Ok);
    for (int v : {0, 1, 2, 3, 5})
        EXPECT_EQ(checkRequestedFfd(std::uint8_t(v)), ResultCode::FfdNotSupported) << v;
    EXPECT_EQ(checkFsFfd(4), ResultCode::Ok);
    for (int v : {0, 1, 3})
        EXPECT_EQ(checkFsFfd(std::uint8_t(v)), ResultCode::FfdNotSupportedByFs) << v;
}

TEST_F(RegDocTest, CreatedDocumentCarriesRegisterDetails) {
    // The model keeps the leading blank in serialText(), which is why the expected value below
    // drops one character with substr(1); the document holds the serial without it.
    ModelData m = validModel(" 42");  // a serial with a blank is trimmed
    m.setVersion("015");
    // Print flags 3 are bits 0x1 and 0x2; creation removes 0x2 and leaves 1. The single version
    // byte 4 ends up in three separate fields: the register's, the FS's and the document's.
    auto reg = createRegDoc({0, 4, 3}, m, std::string("Петров"_cp866), "500100732259", 1700000000);
    auto rereg = createRegDoc({2, 4, 1}, m, "", "", 5);

    EXPECT_EQ(reg->docType(), doctype::kRegistration);
    EXPECT_NE(dynamic_cast<RegDoc*>(reg.get()), nullptr);
    EXPECT_EQ(rereg->docType(), doctype::kReRegistration);
    EXPECT_NE(dynamic_cast<ReRegDoc*>(rereg.get()), nullptr);

    EXPECT_EQ(reg->printFlags(), 1u);  // abridged bit cleared, print bit kept
    EXPECT_EQ(reg->dateTime(), 1700000000u);
    const CoreRegData& d = reg->regData();
    EXPECT_EQ(d.kktFfdVersion, 4);
    EXPECT_EQ(d.ffdVersion, 4);
    EXPECT_EQ(d.fsFfdVersion, 4);
    EXPECT_EQ(d.kktVersion, "015");
    EXPECT_EQ(d.kktSerial, m.serialText().substr(1));
    EXPECT_EQ(d.cashierName, std::string("Петров"_cp866));
    EXPECT_EQ(d.cashierInn, "500100732259");
}

// ---- the registration block ------------------------------------------------------------

TEST_F(RegDocTest, BlockFillsRegistrationData) {
    ModelData m = validModel();
    m.setVersion("099");  // the block step writes the register's own "012"
    auto doc = createRegDoc({1, 4, 1}, m, "", "", 0);
    // usageFlags is merged, not replaced, so this bit must still be there after the block is
    // applied. The flags field behaves the other way, as ModeBitsGiveFlags shows.
    doc->regData().usageFlags = 0x1;  // a bit no mode byte decides
    // ОСН + ЕНВД; encryption + automatic + services + forms; excise + marked + bit 7.
    doc->fillFromBlock(makeBlock(0x09, 0x1D, 0x91, 0x00000005), m);

    // Tax byte 0x09 is 0x01 + 0x08, and 0x08 is removed. Mode 0x1D is 0x01 encryption, 0x04
    // automatic, 0x08 services and 0x10 forms: the first two go to flags, the others to
    // usageFlags. In the extended byte 0x91, 0x01 is excise, 0x10 marked goods, and 0x80 becomes
    // usage bit 0x4000.
    const CoreRegData& d = doc->regData();
    EXPECT_EQ(d.userInn, kInn);
    EXPECT_EQ(d.regNumber, kRegNumber);
    EXPECT_EQ(d.ofdInn, kOfdInn);
    EXPECT_EQ(d.taxSystems, 0x01);  // ЕНВД dropped
    EXPECT_EQ(d.flags, regflag::kAutomatic | regflag::kEncryption);
    EXPECT_EQ(d.usageFlags, 0x1u | usage::kServices | usage::kStrictForms | usage::kExcise |
                                usage::kMarked | 0x4000u);
    EXPECT_EQ(d.changeReasons, 5u);
    EXPECT_EQ(d.kktSerial, kSerial);
    EXPECT_EQ(d.kktVersion, "012");
    EXPECT_EQ(d.kktFfdVersion, 4);
    EXPECT_EQ(d.ffdVersion, 4);
}

// Two conditions must hold before reasons are read: the document is a re-registration and the
// block has the four bytes after offset 47. Otherwise the value is 0, not an error. The sample
// 0x80000001 has its top and bottom bits set, so a lost or sign-changed high bit would show.
TEST_F(RegDocTest, ChangeReasonsOnlyFromAFullReRegistrationBlock) {
    ModelData m = validModel();
    struct Case {
        std::uint8_t kind;
        Bytes block;
        std::uint32_t reasons;
    } cases[] = {
        {1, makeBlock(0, 0, 0, 0x80000001u), 0x80000001u},  // 51 bytes
        {1, makeBlock(0, 0, 0), 0},                         // 47 bytes
        {0, makeBlock(0, 0, 0, 0x80000001u), 0},            // a registration has none
    };
    for (const auto& c : cases) {
        auto doc = createRegDoc({c.kind, 4, 1}, m, "", "", 0);
        doc->fillFromBlock(c.block, m);
        EXPECT_EQ(doc->regData().changeReasons, c.reasons) << int(c.kind) << " " << c.block.size();
    }
}

TEST_F(RegDocTest, ModeBitsGiveFlags) {
    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
    } cases[] = {
        {0x01, regflag::kEncryption},
        {0x02, regflag::kOffline},
        {0x04, regflag::kAutomatic},
        {0xF8, 0},
    };
    ModelData m = validModel();
    for (const auto& c : cases) {
        auto doc = createRegDoc({0, 4, 1}, m, "", "", 0);
        // Starting with bits already set proves that the mode byte rebuilds flags from nothing:
        // with 0x02 only kOffline remains. Mode 0xF8 gives 0 because bits 3 to 7 select no flag
        // here.
        doc->regData().flags = 0xFFFF;
        doc->fillFromBlock(makeBlock(0, c.mode, 0), m);
        EXPECT_EQ(doc->regData().flags, c.flags) << int(c.mode);
    }
}

TEST_F(RegDocTest, ShortOrEmptyBlockFillsWhatItHolds) {
    ModelData m = validModel();
    auto doc = createRegDoc({1, 4, 1}, m, "", "", 0);
    Bytes full = makeBlock(0x01, 0x02, 0x01, 7);
    // Twenty bytes hold the 12-byte INN and the first 8 characters of the number, so
    // 0000000001015814 is cut to eight zeros. The tax, mode and reason bytes lie beyond the end
    // and read as zero instead of failing.
    doc->fillFromBlock(ByteView(full).first(20), m);
    EXPECT_EQ(doc->regData().userInn, kInn);
    EXPECT_EQ(doc->regData().regNumber, "00000000");
    EXPECT_EQ(doc->regData().taxSystems, 0);
    EXPECT_EQ(doc->regData().changeReasons, 0u);

    // The same document is used again on purpose: an empty block must wipe the INN taken from the
    // earlier one, not leave it in place.
    doc->fillFromBlock({}, m);
    EXPECT_EQ(doc->regData().userInn, "");
    EXPECT_EQ(doc->regData().flags, 0u);
}

TEST_F(RegDocTest, FsRequestIsDateTimeAndBlock) {
    ModelData m = validModel();
    // The request is 5 bytes of date-time followed by the block unchanged: 5 + 47 = 52 for a
    // registration, 5 + 51 = 56 with reasons.
    for (auto [kind, reasons, size] :
         {std::tuple{0, std::optional<std::uint32_t>{}, 52u}, {1, 3u, 56u}}) {
        auto doc = createRegDoc({std::uint8_t(kind), 4, 1}, m, "", "", 1700000000);
        Bytes block = makeBlock(1, 0, 0, reasons);
        FsReq req = registrationRequest(*doc, block);
        EXPECT_EQ(req.code(), 0xA3);
        ASSERT_EQ(req.data().size(), size);
        EXPECT_TRUE(req.isValid());
        EXPECT_EQ(Bytes(req.data().begin(), req.data().begin() + 5), fsDateTime(1700000000));
        EXPECT_EQ(Bytes(req.data().begin() + 5, req.data().end()), block);
    }
}

// ---- TLV items --------------------------------------------------------------------------

TEST_F(RegDocTest, ItemsGoToRegistrationDataDocumentOrTotals) {
    // Items are sorted by tag into three places: the registration data, the document's own fields
    // and, for 1157, the FS totals. Going through serializeTlvList and addData exercises the
    // parser as well. A tag with no field, such as 1038, is passed over and does not spoil the
    // result.
    ReRegDoc doc;
    TlvList totals = {Tlv().setU32(1134, 17)};
    Tlv fsTotals = Tlv().setStruct(1157, totals);
    EXPECT_EQ(doc.addData(serializeTlvList({
                  text(1018, " 7707083893 "),  // registration data, trimmed
                  Tlv().setU32(1205, 0x22),    // change reasons
                  Tlv().setByte(1189, 4),      // register's format version
                  Tlv().setU32(1040, 77),      // document
                  text(1041, "9999078900001234 "),
                  Tlv().setU32(1077, 123456),
                  Tlv().setU32(1012, 1700000000),
                  Tlv().setU32(1038, 5),  // no field here
                  fsTotals,
              })),
              ResultCode::Ok);
    EXPECT_EQ(doc.regData().userInn, kInn);
    EXPECT_EQ(doc.regData().changeReasons, 0x22u);
    EXPECT_EQ(doc.regData().kktFfdVersion, 4);
    EXPECT_EQ(doc.fdNumber(), 77u);
    EXPECT_EQ(doc.fsNumber(), "9999078900001234");
    EXPECT_EQ(doc.fiscalSign(), 123456u);
    EXPECT_EQ(doc.dateTime(), 1700000000u);
    EXPECT_EQ(doc.fsTotals().kind, FsTotals::kFs);
    EXPECT_EQ(doc.fsTotals().receiptCount, 17u);

    // A registration report has no totals: 1157 changes nothing there.
    RegDoc reg;
    // Comparing with a default CoreRegData shows that the ignored item left no trace in any
    // compared field.
    reg.applyTlv(fsTotals);
    EXPECT_EQ(reg.regData(), CoreRegData());

    // clear() returns the document to its default state, where the print flags are 2. That is not
    // the default of 1 that parseRegBegin gives when the host sends no flags.
    doc.clear();
    EXPECT_EQ(doc.regData(), CoreRegData());
    EXPECT_EQ(doc.fsTotals().receiptCount, 0u);
    EXPECT_EQ(doc.fdNumber(), 0u);
    EXPECT_EQ(doc.printFlags(), 2u);
}

// An empty payload is an error, not a list without items. The truncated one lacks the last byte of
// its value, so the item's stated length runs past the end.
TEST_F(RegDocTest, AddDataRejectsWhatIsNotATlvList) {
    RegDoc doc;
    Bytes good = Tlv().setU32(1205, 1).serialize();
    Bytes truncated(good.begin(), good.end() - 1);
    for (const Bytes& payload : {Bytes{}, truncated, Bytes{0, 0, 0, 0}})
        EXPECT_EQ(doc.addData(payload), ResultCode::BadData) << toHex(payload);
    // The same document accepts a proper list after three refusals, so a failed addData does not
    // block the next one.
    EXPECT_EQ(doc.addData(good), ResultCode::Ok);
}

// ---- FS reply and the new registration data ------------------------------------------------

TEST_F(RegDocTest, FsReplyAndSignedCopyMakeTheNewRegistrationData) {
    auto doc = filled(1, makeBlock(0x03, 0x00, 0x00, 0x1));
    // The reply carries two 32-bit numbers, 8 bytes in all, so 7 bytes are refused.
    EXPECT_EQ(doc->takeFsReply(Bytes(7, 0)), ResultCode::FsBadAnswer);
    EXPECT_EQ(doc->fdNumber(), 0u);

    ByteWriter reply;
    reply.u32(12);          // FD number
    // The value is above 2147483647, the largest signed 32-bit number, so keeping the fiscal sign
    // in a signed type would break the comparison below.
    reply.u32(3000000001);  // FP
    EXPECT_EQ(doc->takeFsReply(reply.take()), ResultCode::Ok);
    EXPECT_EQ(doc->fdNumber(), 12u);
    EXPECT_EQ(doc->fiscalSign(), 3000000001u);

    // The signed copy overrides the host's parameters, not the FS reply.
    doc->applySignedCopy({Tlv().setU32(1040, 99), text(1041, "9999078900001234"),
                          Tlv().setByte(1213, 0), Tlv(1213, Bytes{0x6D, 0x01}),
                          text(1048, "ООО Ромашка и Ко"_cp866)});
    // The copy said 99 in tag 1040, but the number from the FS reply stands. This relies on
    // takeFsReply being called before applySignedCopy, the order used for a real report.
    EXPECT_EQ(doc->fdNumber(), 12u);

    RegData reg = doc->toRegData();
    // The cast compares just the base part, which must be carried over whole. The remaining fields
    // of RegData come from the document: its date-time, numbers and fiscal sign.
    EXPECT_EQ(static_cast<const CoreRegData&>(reg), doc->regData());
    EXPECT_EQ(reg.userName, std::string("ООО Ромашка и Ко"_cp866));
    // The two-byte item 1213 is read low byte first: 0x6D + 0x01 * 256 = 109 + 256 = 365. The
    // one-byte item with 0 before it does not win.
    EXPECT_EQ(reg.keyResourceDays, 365);
    EXPECT_EQ(reg.regDateTime, 1700000000u);
    EXPECT_EQ(reg.fdNumber, 12u);
    EXPECT_EQ(reg.fiscalSign, 3000000001u);
    EXPECT_EQ(reg.fsNumber, "9999078900001234");
    EXPECT_TRUE(reg.isValid());
}

// ---- validation ------------------------------------------------------------------------------

struct ValidationCase {
    const char* name;
    // Edits a copy of data that passes validation, so the expected code comes from this edit
    // alone. Cases that break two rules show which of them is tested first.
    std::function<void(CoreRegData&)> change;
    ResultCode code;
};

TEST_F(RegDocTest, FieldRulesInOrder) {
    // One character over the limit of 256 for the address; the case with exactly 256 passes. Other
    // limits are probed from above too: the long e-mail is 57 letters plus the 8 characters of its
    // domain part, 65 in all, and is refused.
    const std::string longText(257, 'a');
    const ValidationCase cases[] = {
        {"complete", [](CoreRegData&) {}, ResultCode::Ok},
        {"user INN invalid", [](CoreRegData& d) { d.userInn = "7707083894"; },
         ResultCode::RegInnInvalid},
        {"user INN blanks removed", [](CoreRegData& d) { d.userInn = "77070 83893"; },
         ResultCode::Ok},
        {"user INN zeros", [](CoreRegData& d) { d.userInn = "0000000000"; },
         ResultCode::RegInnInvalid},
        {"number of another INN", [](CoreRegData& d) { d.regNumber = "0000000001015815"; },
         ResultCode::RegNumberInvalid},
        {"number without its zeros", [](CoreRegData& d) { d.regNumber = "1015814"; },
         ResultCode::Ok},
        {"INN before number",
         [](CoreRegData& d) {
             // Both values are wrong, and the INN's code is the one returned. The host sees the
             // first failure in a fixed order: INN, then number, then the other fields.
             d.userInn = "1";
             d.regNumber = "1";
         },
         ResultCode::RegInnInvalid},
        {"number before fields",
         [](CoreRegData& d) {
             d.regNumber = "";
             d.userName = "";
         },
         ResultCode::RegNumberInvalid},
        {"no address", [](CoreRegData& d) { d.settlementAddress.clear(); },
         ResultCode::RegFieldInvalid},
        {"address too long", [&](CoreRegData& d) { d.settlementAddress = longText; },
         ResultCode::RegFieldInvalid},
        {"address of 256", [](CoreRegData& d) { d.settlementAddress.assign(256, 'a'); },
         ResultCode::Ok},
        {"OFD INN invalid", [](CoreRegData& d) { d.ofdInn = "500100732258"; },
         ResultCode::RegFieldInvalid},
        {"OFD INN empty online", [](CoreRegData& d) { d.ofdInn.clear(); },
         ResultCode::RegFieldInvalid},
        {"no cashier", [](CoreRegData& d) { d.cashierName.clear(); }, ResultCode::RegFieldInvalid},
        {"no cashier, automatic",
         [](CoreRegData& d) {
             // An automatic register works without a cashier, so the missing name is accepted once
             // kAutomatic is set; the case before this one fails for the same missing name.
             d.cashierName.clear();
             d.flags = regflag::kAutomatic;
         },
         ResultCode::Ok},
        {"cashier of 65", [](CoreRegData& d) { d.cashierName.assign(65, 'a'); },
         ResultCode::RegFieldInvalid},
        {"automaton of 21", [](CoreRegData& d) { d.automatonNumber.assign(21, '1'); },
         ResultCode::RegFieldInvalid},
        {"no OFD name", [](CoreRegData& d) { d.ofdName.clear(); }, ResultCode::RegFieldInvalid},
        {"no user name", [](CoreRegData& d) { d.userName.clear(); }, ResultCode::RegFieldInvalid},
        {"user name too long", [&](CoreRegData& d) { d.userName = longText; },
         ResultCode::RegFieldInvalid},
        {"no tax site", [](CoreRegData& d) { d.fnsSite.clear(); }, ResultCode::RegFieldInvalid},
        {"e-mail none", [](CoreRegData& d) { d.senderEmail = "none"; }, ResultCode::Ok},
        {"e-mail without dot", [](CoreRegData& d) { d.senderEmail = "shop@example"; },
         ResultCode::RegFieldInvalid},
        {"e-mail without at", [](CoreRegData& d) { d.senderEmail = "shop.example.ru"; },
         ResultCode::RegFieldInvalid},
        {"e-mail empty online", [](CoreRegData& d) { d.senderEmail.clear(); },
         ResultCode::RegFieldInvalid},
        {"e-mail of 65", [](CoreRegData& d) { d.senderEmail = std::string(57, 'a') + "@mail.ru"; },
         ResultCode::RegFieldInvalid},
        {"no place", [](CoreRegData& d) { d.settlementPlace.clear(); },
         ResultCode::RegFieldInvalid},
        {"cashier INN invalid", [](CoreRegData& d) { d.cashierInn = "123"; },
         ResultCode::RegFieldInvalid},
        {"cashier INN valid", [](CoreRegData& d) { d.cashierInn = "500100732259"; },
         ResultCode::Ok},
        {"extra attribute of 33", [](CoreRegData& d) { d.extraRegAttribute.assign(33, 'a'); },
         ResultCode::RegFieldInvalid},
        {"extra data of 33", [](CoreRegData& d) { d.extraRegData.assign(33, 1); },
         ResultCode::RegFieldInvalid},
        {"extra data of 32", [](CoreRegData& d) { d.extraRegData.assign(32, 1); }, ResultCode::Ok},
        {"offline with encryption",
         [](CoreRegData& d) { d.flags = regflag::kOffline | regflag::kEncryption; },
         ResultCode::RegFieldInvalid},
        {"ЕНВД", [](CoreRegData& d) { d.taxSystems = 0x08; }, ResultCode::RegFieldInvalid},
        {"tax bit 7", [](CoreRegData& d) { d.taxSystems = 0x81; }, ResultCode::RegFieldInvalid},
        {"internet offline",
         [](CoreRegData& d) {
             // Settlement over the internet and offline mode exclude each other. Either of them
             // alone is accepted.
             d.flags = regflag::kOffline;
             d.usageFlags = usage::kInternet;
         },
         ResultCode::RegFieldInvalid},
        {"internet online", [](CoreRegData& d) { d.usageFlags = usage::kInternet; },
         ResultCode::Ok},
        // Offline: the operator's details may be missing.
        {"offline without OFD",
         [](CoreRegData& d) {
             d.flags = regflag::kOffline;
             // Twelve zeros count as no OFD INN, which offline mode permits. The user INN gets no
             // such allowance: zeros there give RegInnInvalid.
             d.ofdInn = "000000000000";
             d.ofdName.clear();
             d.fnsSite.clear();
             d.senderEmail.clear();
         },
         ResultCode::Ok},
        {"offline, OFD INN still checked",
         [](CoreRegData& d) {
             d.flags = regflag::kOffline;
             // Offline mode lets the OFD INN be missing, not wrong: a value that is present still
             // has to be a valid INN.
             d.ofdInn = "123";
         },
         ResultCode::RegFieldInvalid},
    };
    auto base = filled(0, makeBlock(0x01, 0x00, 0x00));
    ModelData m = validModel();
    // With neither current data nor FS status, the re-registration rules stay out and the cases
    // test field rules alone.
    RegCheckContext ctx{&m, nullptr, nullptr};
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the edits from adding up.
        CoreRegData d = base->regData();
        c.change(d);
        EXPECT_EQ(checkRegData(d, ctx), c.code) << c.name;
    }
}

TEST_F(RegDocTest, ModelDataComesFirst) {
    auto doc = filled(0, makeBlock(0x01, 0x00, 0x00, std::nullopt, "123"));  // bad INN too
    ModelData unsealed;
    unsealed.setSerial(kSerial);
    // A missing model and an unsealed one give the same code, and it comes ahead of the INN error
    // that this document would also cause. The casts give both list elements one pointer type,
    // without which the list's type could not be deduced.
    for (const ModelData* m :
         {static_cast<const ModelData*>(nullptr), static_cast<const ModelData*>(&unsealed)}) {
        EXPECT_EQ(checkRegData(doc->regData(), {m, nullptr, nullptr}), ResultCode::RegModelInvalid);
    }
    // The number is checked against this register's serial.
    ModelData other = validModel("1234567891");
    // The other model is sealed, so it passes the first check; its serial differs in the last
    // digit alone, and that is enough for the number to stop matching.
    auto good = filled(0, makeBlock(0x01, 0x00, 0x00));
    EXPECT_EQ(checkRegData(good->regData(), {&other, nullptr, nullptr}),
              ResultCode::RegNumberInvalid);
}

// checkRegData is not told the kind of report. The FS phase in the context turns these rules on:
// in phase 3 reasons are required and the number and serial must equal the current ones, while in
// phase 1, or with no status, zero reasons are accepted.
TEST_F(RegDocTest, ReRegistrationRulesInFiscalMode) {
    ModelData m = validModel();
    FsFullStatus fiscal;
    fiscal.status = FsStatus{};
    fiscal.status->phase = 3;
    FsFullStatus ready;
    ready.status = FsStatus{};
    ready.status->phase = 1;

    RegData current;
    // The blanks after the number and before the serial are deliberate: the comparison must ignore
    // them, or the first case would fail.
    current.regNumber = std::string(kRegNumber) + "  ";
    current.kktSerial = " " + std::string(kSerial);
    current.userInn = kInn;
    current.fsNumber = "9999078900001234";

    struct Case {
        const char* name;
        std::optional<std::uint32_t> reasons;
        const FsFullStatus* status;
        std::function<void(RegData&)> change;
        bool haveCurrent;
        ResultCode code;
    } cases[] = {
        {"reasons given", 0x4, &fiscal, [](RegData&) {}, true, ResultCode::Ok},
        {"no reasons", 0, &fiscal, [](RegData&) {}, true, ResultCode::RegFieldInvalid},
        {"47-byte block", std::nullopt, &fiscal, [](RegData&) {}, true,
         ResultCode::RegFieldInvalid},
        {"no reasons before FS", 0, &ready, [](RegData&) {}, true, ResultCode::Ok},
        {"no reasons without status", 0, nullptr, [](RegData&) {}, true, ResultCode::Ok},
        {"other number", 0x4, &fiscal, [](RegData& r) { r.regNumber = "0000000002000000"; }, true,
         ResultCode::RegNumberInvalid},
        {"other serial", 0x4, &fiscal, [](RegData& r) { r.kktSerial = "1234567891"; }, true,
         ResultCode::SerialMismatch},
        {"number before serial", 0x4, &fiscal,
         [](RegData& r) {
             // Number and serial both differ, and the number's code wins. With the case after this
             // one the order is reasons, number, serial.
             r.regNumber = "1";
             r.kktSerial = "2";
         },
         true, ResultCode::RegNumberInvalid},
        {"reasons before number", 0, &fiscal, [](RegData& r) { r.regNumber = "1"; }, true,
         ResultCode::RegFieldInvalid},
        {"no current data", 0x4, &fiscal, [](RegData& r) { r = RegData(); }, true, ResultCode::Ok},
        {"null current data", 0x4, &fiscal, [](RegData&) {}, false, ResultCode::Ok},
    };
    for (const auto& c : cases) {
        auto doc = filled(1, makeBlock(0x01, 0x00, 0x00, c.reasons));
        RegData cur = current;
        c.change(cur);
        // Null current data and a default RegData are treated alike: there is nothing to compare
        // with, so the number and serial comparisons are skipped and the report passes.
        RegCheckContext ctx{&m, c.haveCurrent ? std::make_shared<const RegData>(cur) : nullptr,
                            c.status};
        EXPECT_EQ(checkRegData(doc->regData(), ctx), c.code) << c.name;
    }
}

TEST_F(RegDocTest, ValidatorForgetsAnEarlierFailure) {
    ModelData m = validModel();
    auto doc = filled(0, makeBlock(0x01, 0x00, 0x00));
    // The failing call comes first so that any result kept between calls would show up in the
    // second, which must pass with the same document.
    EXPECT_FALSE(checkRegData(doc->regData(), {nullptr, nullptr, nullptr}).ok());
    EXPECT_TRUE(checkRegData(doc->regData(), {&m, nullptr, nullptr}).ok());
}

// ---- printed report ----------------------------------------------------------------------------

TEST_F(RegDocTest, HeaderWithCashierLine) {
    // The cashier's line gets the title unless the name already begins with that word in any
    // letter case; then a single blank is put in front instead. The match is on leading letters,
    // not on a whole word, and Latin letters do not match.
    struct Case {
        std::string_view name;
        std::string_view line;  // UTF-8; empty: no cashier line
    } cases[] = {
        {"Иванов"_cp866, "КАССИР Иванов"},
        {"кассир Иванов"_cp866, " кассир Иванов"},
        {"КаССиР"_cp866, " КаССиР"},
        {"Кассирова"_cp866, " Кассирова"},  // begins with the word all the same
        {"Старший кассир"_cp866, "КАССИР Старший кассир"},
        {"kassir"_cp866, "КАССИР kassir"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto doc = filled(0, makeBlock(0x01, 0x00, 0x00));
        doc->regData().cashierName = std::string(c.name);
        // Without a place its line is left out, so the expected list varies in the cashier line
        // alone. The copy tested after the loop keeps the place and shows where the line belongs.
        doc->regData().settlementPlace.clear();
        std::vector<std::string> expected = {"2/04 ООО Ромашка", "2/04 ИНН 7707083893",
                                             "2/04 г. Москва, ул. Тверская, 1"};
        if (!c.line.empty()) expected.push_back("2/04 " + std::string(c.line));
        expected.push_back("2/04 Отчет о рег.");
        DocText header = doc->headerText();
        EXPECT_EQ(header.size(), 1u);
        EXPECT_EQ(printedLines(header), expected) << cp866ToUtf8(c.name);
    }

    auto copy = filled(1, makeBlock(0x01, 0x00, 0x00, 1));
    // The copy mark joins the title after a line break, inside the same text element, so
    // printedLines returns the two as one entry.
    copy->setCopy(true);
    EXPECT_EQ(
        printedLines(copy->headerText()),
        (std::vector<std::string>{"2/04 ООО Ромашка", "2/04 ИНН 7707083893",
                                  "2/04 г. Москва, ул. Тверская, 1", "2/04 МЕСТО РАСЧЕТОВ Магазин",
                                  "2/04 КАССИР Иванов", "2/04 Отчет о перерег.\n(КОПИЯ)"}));
}

TEST_F(RegDocTest, UpperCaseOfCp866) {
    // In CP866 the lower-case letters are not in one run: а to п sit at 0xA0 and move down by
    // 0x20, р to я sit at 0xE0 and move down by 0x50, and ё is a pair of its own, 0xF1 to 0xF0. A
    // single offset would spoil part of the alphabet, hence the full row.
    EXPECT_EQ(upperCp866("абвгдежзийклмнопрстуфхцчшщъыьэюяё"_cp866),
              "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁ"_cp866);
    // Latin letters are raised too, while digits, blanks and the number sign must come through
    // unchanged.
    EXPECT_EQ(upperCp866("abc XYZ 09 №"_cp866), "ABC XYZ 09 №"_cp866);
}

TEST_F(RegDocTest, BodyOnline) {
    // ОСН + УСН доход; automatic + encryption + internet; lottery + marked.
    auto doc = filled(1, makeBlock(0x03, 0x25, 0x14, 0x00000105));
    // Printed because mode 0x25 contains the automatic bit 0x04; the offline test sets the same
    // number without that bit and expects no line.
    doc->regData().automatonNumber = "A-17";
    DocText body = doc->bodyText();
    EXPECT_EQ(body.size(), 4u);
    // Seconds are dropped from the time. Reasons are printed as bit positions counted from 1:
    // 0x105 has bits 0, 2 and 8 set, which gives 1, 3, 9.
    EXPECT_EQ(printedLines(body), (std::vector<std::string>{
                                      "2/02 14.11.2023 22:13",
                                      "2/02 АВТ.РЕЖ",
                                      "2/02 ШФД",
                                      "2/01 ИНН ОФД | 500100732259",
                                      "2/01 ОФД | ОФД-Я",
                                      "2/01 САЙТ ФНС | www.nalog.gov.ru",
                                      "2/01 ЭЛ.АДР.ОТПРАВИТЕЛЯ | shop@example.ru",
                                      "2/01 АВТОМАТ | A-17",
                                      "2/01 СНО | ОСН, УСН доход",
                                      "2/02 ККТ ДЛЯ ИНТЕРНЕТ",
                                      "2/02 ТМТ",
                                      "2/02 ПРОВЕДЕНИЕ ЛОТЕРЕИ",
                                      "2/02 ИЗМ. СВЕД. О ККТ | 1, 3, 9",
                                  }));
}

TEST_F(RegDocTest, BodyOfflineLeavesOutTheOperator) {
    // Offline, no automaton number shown without automatic mode, no tax
    // systems, no usage conditions, no reasons.
    auto doc = filled(0, makeBlock(0x00, 0x02, 0x00));
    doc->regData().automatonNumber = "A-17";
    DocText body = doc->bodyText();
    // filled() did supply the OFD name, site and e-mail, so their lines are missing because of
    // offline mode, not for want of data.
    EXPECT_EQ(printedLines(body),
              (std::vector<std::string>{"2/02 14.11.2023 22:13", "2/02 АВТОНОМНО"}));
    // One element remains of the four in the online body: groups without lines add no empty
    // element.
    EXPECT_EQ(body.size(), 1u);
}

TEST_F(RegDocTest, FooterHasEightLinesAndTheFiscalSign) {
    auto doc = filled(0, makeBlock(0x01, 0x00, 0x00));
    doc->setFdNumber(1);
    doc->setFsNumber("9999078900001234");
    doc->setFiscalSign(12345);
    // A version without a name leaves the value blank but keeps the label, so the footer still has
    // its eight lines.
    doc->regData().fsFfdVersion = 2;  // no name
    DocText footer = doc->footerText();
    ASSERT_EQ(footer.size(), 2u);
    // The fiscal sign is padded with zeros to ten digits, 12345 becoming 0000012345, and stands in
    // a second element after the eight lines.
    EXPECT_EQ(printedLines(footer), (std::vector<std::string>{
                                        "2/0C ФФД ККТ | 1.2",
                                        "2/0C ФФД ФН | ",
                                        "2/0C Номер версии формата ФД | 1.2",
                                        "2/0C ВЕР.ККТ | 012",
                                        "2/0C РН ККТ | 0000000001015814",
                                        "2/0C ЗН ККТ | 1234567890",
                                        "2/0C РЕСУРС КЛЮЧЕЙ | 0",
                                        "2/0C ФД 1 | ФН 9999078900001234",
                                        "3/0C ФП 0000012345",
                                    }));
}

// Totals are printed when three things hold together: the report is a re-registration, it has
// reasons, and item 1157 was received. Each of the last three cases fails at least one of these.
TEST_F(RegDocTest, ReportPartsAddFsTotalsForAReRegistrationWithReasons) {
    Tlv totals = Tlv().setStruct(1157, {Tlv().setU32(1134, 3)});
    struct Case {
        std::uint8_t kind;
        std::uint32_t reasons;
        bool copyHasTotals;
        bool withTotals;
    } cases[] = {
        {1, 0x2, true, true}, {1, 0x2, false, false}, {1, 0, true, false}, {0, 0, true, false}};
    for (const auto& c : cases) {
        auto doc = filled(c.kind, makeBlock(0x01, 0x10, 0x00, c.reasons));  // forms
        // Without a signed copy the totals are unknown, not zero.
        if (c.copyHasTotals) doc->applyTlv(totals);
        // The totals go between body and footer, at index 2, so the footer has to be taken with
        // back(): its index is 2 or 3 depending on the case.
        auto parts = doc->reportParts();
        ASSERT_EQ(parts.size(), c.withTotals ? 4u : 3u) << int(c.kind) << " " << c.reasons;
        EXPECT_EQ(printedLines(parts.front()), printedLines(doc->headerText()));
        EXPECT_EQ(printedLines(parts[1]), printedLines(doc->bodyText()));
        EXPECT_EQ(printedLines(parts.back()), printedLines(doc->footerText()));
        if (c.withTotals) {
            // Totals exist in ReRegDoc and not in the base class, so the pointer from createRegDoc
            // has to be cast down before they can be read.
            auto* re = dynamic_cast<ReRegDoc*>(doc.get());
            ASSERT_NE(re, nullptr);
            // Strict-reporting forms from the report's own usage conditions.
            EXPECT_EQ(printedLines(parts[2]), printedLines(printTotals(re->fsTotals(), true)));
            EXPECT_EQ(printedLines(parts[2])[1], "2/01 ВСЕГО БСО | 3");
        }
    }
}

TEST_F(RegDocTest, ValidationFailureText) {
    // The INN has a blank inside, which survives the trimming of the padding. The text shows it as
    // typed and then as hex codes, where the blank appears as 20 between 38 and 39; a second space
    // separates the first eight bytes from the rest. The registration number and serial follow.
    auto doc = filled(0, makeBlock(0x01, 0x00, 0x00, std::nullopt, "12345678 9"));
    EXPECT_EQ(doc->validationFailureText(),
              "12345678 9\n"
              "31 32 33 34 35 36 37 38  20 39 \n"
              "0000000001015814\n"
              "1234567890\n");
}

}  // namespace
}  // namespace kkt
