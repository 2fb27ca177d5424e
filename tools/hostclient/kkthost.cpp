/*
 * Drives a cash register from a host program: it packs commands as little binary records, sends
 * them over a HostClient and decodes the replies. A receipt takes two stages. First planReceipt
 * checks the whole Receipt and turns it into an ordered list of ready command bodies without
 * sending anything, throwing PlanError at the first bad field. Then Register::sell sends begin,
 * those steps and the finish, and sorts the result into a SaleState that Sale::message puts into
 * words. Register methods end in Register::call, which holds the request id counter and the single
 * repeat after a transport fault.
 */
#include "tools/hostclient/kkthost.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "base/cp866.h"
#include "platform/platform.h"

namespace kkt::host {
namespace {

// How long the register itself may take per command (its FS answer times
// plus printing); unlisted commands answer at once.
struct AnswerTime {
    std::uint16_t code;
    int ms;
};
// Times here are without the margin, which answerTimeMs adds to each. The lookup is linear, so the
// order of rows does not matter, but a code listed twice would use its first row.
constexpr std::array kAnswerTimes = {
    AnswerTime{5, 60000},   AnswerTime{7, 60000},   AnswerTime{183, 60000}, AnswerTime{439, 20000},
    AnswerTime{4, 30000},   AnswerTime{17, 30000},  AnswerTime{18, 30000},  AnswerTime{19, 30000},
    AnswerTime{20, 30000},  AnswerTime{21, 30000},  AnswerTime{22, 30000},  AnswerTime{23, 30000},
    AnswerTime{24, 30000},  AnswerTime{25, 30000},  AnswerTime{64, 30000},  AnswerTime{65, 30000},
    AnswerTime{67, 30000},  AnswerTime{162, 20000}, AnswerTime{163, 30000}, AnswerTime{261, 30000},
    AnswerTime{262, 30000}, AnswerTime{256, 30000}, AnswerTime{419, 30000}, AnswerTime{420, 30000},
};
constexpr int kQuickAnswerMs = 5000;
constexpr std::uint8_t kCutAfter = 0x10;  // print-text style bit: cut the paper
constexpr int kMarginMs = 5000;           // queueing and printing on top

// Fixed-width text ends at the first zero byte, or fills the whole field when there is none.
// Trailing spaces are kept.
std::string paddedText(ByteView b) {
    std::string s = asText(b);
    auto end = s.find('\0');
    if (end != std::string::npos) s.resize(end);
    return s;
}

// True for faults where a reply was missing or arrived damaged, so the command may already have
// run. Register::call then asks for the reply again instead of sending the command a second time.
bool transportRetry(Status s) {
    return s == Status::NoAnswer || s == Status::Incomplete || s == Status::BadCrc ||
           s == Status::BadPayload || s == Status::Noise;
}

}  // namespace

// Code 5 gives 60000 + 5000 = 65000 ms. Codes without a row are split at 256: command 6 gets 35000
// ms, command 321 gets 10000 ms.
int answerTimeMs(std::uint16_t code) {
    for (const auto& a : kAnswerTimes)
        if (a.code == code) return a.ms + kMarginMs;
    return code < 256 ? 30000 + kMarginMs : kQuickAnswerMs + kMarginMs;
}

// ---- decoders --------------------------------------------------------------------

std::optional<DocumentDone> decodeDocumentDone(ByteView data) {
    if (data.size() < 10) return std::nullopt;
    return DocumentDone{loadLe16(data, 0), loadLe32(data, 2), loadLe32(data, 6)};
}

// The first 12 bytes are required and the date after them is optional, so a short reply still
// decodes, with firstUnsentDate left empty.
std::optional<ReportDone> decodeReportDone(ByteView data) {
    if (data.size() < 12) return std::nullopt;
    ReportDone r{loadLe32(data, 0), loadLe32(data, 4), loadLe32(data, 8), {}};
    // Three zero bytes mean no date, not the year 2000. Bytes 24, 3, 5 become 2024-03-05.
    if (data.size() >= 15 && (data[12] | data[13] | data[14]) != 0) {
        char d[16];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", 2000 + data[12], data[13], data[14]);
        r.firstUnsentDate = d;
    }
    return r;
}

// The fields lie back to back: 2 + 4 + 20 + 32 + 8 = 66 bytes, which is the minimum checked here.
std::optional<ModelInfo> decodeModel(ByteView data) {
    if (data.size() < 66) return std::nullopt;
    return ModelInfo{loadLe16(data, 0), loadLe32(data, 2), paddedText(data.subspan(6, 20)),
                     paddedText(data.subspan(26, 32)), paddedText(data.subspan(58, 8))};
}

// Needs 30 bytes, the last four being the FD number at 26. Byte 2 is not used, and the shift
// counts as open for the value 1 alone.
std::optional<FsState> decodeFsState(ByteView data) {
    if (data.size() < 30) return std::nullopt;
    FsState s;
    s.phase = data[0];
    s.openDocument = data[1];
    s.shiftOpen = data[3] == 1;
    s.warnings = data[4];
    s.lastDocumentTime = fsDateTimeText(data.subspan(5, 5));
    s.fsNumber = paddedText(data.subspan(10, 16));
    s.lastFd = loadLe32(data, 26);
    return s;
}

// Bytes 20 to 39 are skipped. The last field is read as 64 unsigned bits and then reinterpreted as
// signed, so it can be negative.
std::optional<CashRecord> decodeCashRecord(ByteView data) {
    if (data.size() < 48) return std::nullopt;
    return CashRecord{loadLe16(data, 0), loadLe64(data, 2), loadLe16(data, 10), loadLe64(data, 12),
                      static_cast<std::int64_t>(loadLe64(data, 40))};
}

// Offsets are tied together: four blocks of 76 bytes starting at 6 end at 6 + 4 * 76 = 310,
// exactly where the corrections count begins. Changing one constant means checking the others.
std::optional<Totals> decodeTotals(ByteView data) {
    constexpr std::size_t kPacked = 354, kBlock = 76, kFirstBlock = 6, kCorrections = 310;
    if (data.size() < kPacked) return std::nullopt;
    // Sums are six bytes, low byte first, so the loop runs from the highest byte down. Bytes 10 27
    // 00 00 00 00 in hex give 0x2710, or 10000.
    auto sum = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (std::size_t i = 6; i-- > 0;) v = (v << 8) | data[at + i];
        return v;
    };
    // Reads the first 40 bytes of a block, a 32-bit count and six 6-byte sums, and leaves the
    // remaining 36 alone.
    auto block = [&](std::size_t at) {
        return OperationTotals{loadLe32(data, at), sum(at + 4),  sum(at + 10), sum(at + 16),
                               sum(at + 22),       sum(at + 28), sum(at + 34)};
    };
    Totals t;
    t.receipts = loadLe32(data, 2);
    t.sale = block(kFirstBlock);
    t.saleReturn = block(kFirstBlock + kBlock);
    t.expense = block(kFirstBlock + 2 * kBlock);
    t.expenseReturn = block(kFirstBlock + 3 * kBlock);
    t.corrections = loadLe32(data, kCorrections);
    return t;
}

// ---- text ------------------------------------------------------------------------

std::optional<std::int64_t> parseAmount(std::string_view text) {
    std::int64_t whole = 0;
    std::size_t at = 0;
    if (text.empty()) return std::nullopt;
    for (; at < text.size() && text[at] != '.'; ++at) {
        // The limit is tested before the next digit is added, so whole stays near 10^12 at most
        // and the final multiplication by 100 fits in 64 bits.
        if (text[at] < '0' || text[at] > '9' || whole > 100000000000LL) return std::nullopt;
        whole = whole * 10 + (text[at] - '0');
    }
    if (at == 0) return std::nullopt;
    std::int64_t cents = 0;
    if (at < text.size()) {
        std::string_view frac = text.substr(at + 1);
        if (frac.empty() || frac.size() > 2) return std::nullopt;
        for (char c : frac) {
            if (c < '0' || c > '9') return std::nullopt;
            cents = cents * 10 + (c - '0');
        }
        // A single decimal digit means tens of kopecks: ".5" is 50, not 5.
        if (frac.size() == 1) cents *= 10;
    }
    return whole * 100 + cents;
}

// The sign is printed apart from the digits, because -5 / 100 is 0 and would lose it: -5 kopecks
// must read "-0.05".
std::string amountText(std::int64_t kopecks) {
    char out[32];
    const char* sign = kopecks < 0 ? "-" : "";
    // Adding 1 before the negation and again after it keeps the most negative 64-bit value from
    // overflowing.
    std::uint64_t v = kopecks < 0 ? static_cast<std::uint64_t>(-(kopecks + 1)) + 1
                                  : static_cast<std::uint64_t>(kopecks);
    std::snprintf(out, sizeof out, "%s%llu.%02llu", sign, static_cast<unsigned long long>(v / 100),
                  static_cast<unsigned long long>(v % 100));
    return out;
}

std::string isoTime(std::int64_t seconds) {
    return platform::formatLocal(seconds, "%Y-%m-%dT%H:%M:%S");
}

// Accepts local time in three lengths: a date alone (10 characters) means midnight, a time without
// seconds (16) means second 0, and other lengths must match the full pattern as they stand.
std::optional<std::int64_t> parseIsoTime(std::string_view text) {
    std::string t(text);
    if (t.size() == 10) return platform::parseLocal(t + "T00:00:00", "%Y-%m-%dT%H:%M:%S");
    if (t.size() == 16) return platform::parseLocal(t + ":00", "%Y-%m-%dT%H:%M:%S");
    return platform::parseLocal(t, "%Y-%m-%dT%H:%M:%S");
}

// Five bytes hold year since 2000, month, day, hour and minute, and the seconds are written as 00.
// Short input or five zero bytes give an empty string, which callers must take as no time known.
// The ranges are not checked.
std::string fsDateTimeText(ByteView b) {
    if (b.size() < 5 || (b[0] | b[1] | b[2] | b[3] | b[4]) == 0) return "";
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:00", 2000 + b[0], b[1], b[2], b[3],
                  b[4]);
    return out;
}

// ---- fiscal data items -----------------------------------------------------------

TlvWriter& TlvWriter::bytes(std::uint16_t tag, ByteView value) {
    ByteWriter w;
    w.u16(tag).u16(static_cast<std::uint16_t>(value.size())).bytes(value);
    out_.insert(out_.end(), w.data().begin(), w.data().end());
    return *this;
}

TlvWriter& TlvWriter::u32(std::uint16_t tag, std::uint32_t v) {
    return bytes(tag, ByteWriter().u32(v).take());
}

// Writes the number low byte first in as few bytes as it needs: 300 becomes 2C 01 in hex. The do
// loop makes zero one zero byte instead of an empty value.
TlvWriter& TlvWriter::vln(std::uint16_t tag, std::uint64_t v) {
    Bytes b;
    do {
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
        v >>= 8;
    } while (v != 0);
    return bytes(tag, b);
}

// The number of decimal places comes first, then the digits as in vln. A quantity of 1.5 kept as
// 1500 with 3 places becomes 03 DC 05 in hex.
TlvWriter& TlvWriter::fvln(std::uint16_t tag, std::uint8_t places, std::uint64_t mantissa) {
    Bytes b{places};
    do {
        b.push_back(static_cast<std::uint8_t>(mantissa & 0xFF));
        mantissa >>= 8;
    } while (mantissa != 0);
    return bytes(tag, b);
}

// ---- the register ----------------------------------------------------------------

Outcome Register::call(std::uint16_t code, ByteView data, int timeoutMs) {
    // A timeout of zero or less means choose one: the fixed timeout if one is set, otherwise the
    // time for this command.
    if (timeoutMs <= 0) timeoutMs = fixedTimeoutMs_ > 0 ? fixedTimeoutMs_ : answerTimeMs(code);
    // Our own ids tell a repeated reply of this command from that of the
    // one before, which is all 05 can bring while this one is still running.
    const std::uint32_t id = nextId_++;
    // The counter skips zero when it wraps round, and the constructor also starts it above zero,
    // so no request goes out with id 0.
    if (nextId_ == 0) nextId_ = 1;
    auto reply = client_.call(code, data, id, timeoutMs);
    // A lost reply does not show whether the command ran. Sending it again could run it twice, so
    // resend asks for the stored reply, matched by the same id.
    if (!reply && transportRetry(client_.lastStatus())) {
        // The first error is copied before resend, which may replace the client's last status and
        // text. If the repeat fails too, the caller sees the first cause and not that of the
        // second attempt.
        const Status first = client_.lastStatus();
        const std::string why = client_.lastError();
        reply = client_.resend(timeoutMs, id);
        if (!reply) {
            Outcome late;
            late.status = first;
            late.error = why + "; asked again (05), the register had no reply to this request";
            return late;
        }
    }
    Outcome out;
    if (reply) {
        out.code = reply->code;
        out.data = std::move(reply->data);
    } else {
        out.status = client_.lastStatus();
        out.error = client_.lastError();
    }
    return out;
}

Register::Register(HostClient client, Login login) : client_(std::move(client)), login_(login) {
    // Ids start from the clock, so two programs in turn do not reuse them.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits of the millisecond clock, which could happen to be zero;
    // setting the lowest bit rules that out.
    nextId_ = static_cast<std::uint32_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) |
              1u;
}

// Commands that need a login carry the cashier number (1 byte) and the password (4 bytes) ahead of
// their own data. Commands sent through call directly, such as the receipt steps and the finish,
// go without them.
Bytes Register::withLogin(ByteView rest) const {
    return ByteWriter().u8(login_.cashier).u32(login_.password).bytes(rest).take();
}

Outcome Register::callWithLogin(std::uint16_t code, ByteView rest, int timeoutMs) {
    return call(code, withLogin(rest), timeoutMs);
}

Outcome Register::setClock(std::uint32_t seconds) {
    return callWithLogin(260, ByteWriter().u32(seconds).take());
}

Outcome Register::readCashier(std::uint8_t number) {
    return callWithLogin(257, Bytes{1, number});
}

Outcome Register::writeCashier(ByteView record) {
    return callWithLogin(258, ByteWriter().u8(1).bytes(record).take());
}

Outcome Register::writeSetting(std::uint8_t number, ByteView value) {
    return callWithLogin(321, ByteWriter().u8(number).bytes(value).take());
}

Outcome Register::writePrinterSetting(std::uint8_t number, ByteView value) {
    return callWithLogin(450, ByteWriter().u8(number).bytes(value).take());
}

// The print flags are the last of six bytes, after five zeros. For receipts planReceipt builds
// them: 1 for printing, 2 for the abridged form, so both together are 3.
Outcome Register::begin(std::uint16_t code, std::uint8_t printFlags) {
    return callWithLogin(code, Bytes{0, 0, 0, 0, 0, printFlags});
}

Outcome Register::beginRegistration(bool reregistration) {
    return callWithLogin(162, Bytes{static_cast<std::uint8_t>(reregistration ? 1 : 0), 4, 1});
}

Outcome Register::markingData(std::uint8_t action, ByteView tlvs) {
    return call(183, ByteWriter().u8(action).bytes(tlvs).take());
}

// After five zero bytes and the kind, the total goes out as its low five bytes, low byte first:
// 10000 becomes 10 27 00 00 00 in hex. Higher bytes would be dropped silently, so the total must
// fit in 40 bits.
Outcome Register::finishReceipt(std::uint8_t kind, std::uint64_t total) {
    ByteWriter w;
    w.bytes(Bytes(5, 0)).u8(kind);
    for (int i = 0; i < 5; ++i) w.u8(static_cast<std::uint8_t>(total >> (8 * i)));
    return call(22, w.data());
}

Outcome Register::finishRegistration(ByteView block) {
    return call(163, ByteWriter().bytes(Bytes(5, 0)).bytes(block).take());
}

// The registration number always takes exactly 20 characters: a shorter one is filled with spaces
// on the right and a longer one is cut.
Outcome Register::finishFsClose(std::string_view regNumber) {
    std::string padded(regNumber);
    padded.resize(20, ' ');
    return call(5, ByteWriter().bytes(Bytes(5, 0)).text(padded).take());
}

Outcome Register::cashIn(std::uint64_t kopecks) {
    return callWithLogin(419, ByteWriter().u64(kopecks).take());
}

Outcome Register::cashOut(std::uint64_t kopecks) {
    return callWithLogin(420, ByteWriter().u64(kopecks).take());
}

// The two archive reads share one request layout and differ in the command alone: 65 fetches the
// OFD receipt, 64 the document itself.
Outcome Register::archive(std::uint32_t fd, std::uint8_t flags, bool ofdReceipt) {
    return callWithLogin(ofdReceipt ? 65 : 64, ByteWriter().u32(fd).u8(flags).take());
}

Outcome Register::copy(std::uint32_t fd) {
    return callWithLogin(261, ByteWriter().u32(fd).take());
}

// The text must already be in CP866, since its bytes are copied unchanged after the four-byte
// header. Text kept in UTF-8 has to go through utf8ToCp866 first, as sell does.
Outcome Register::printText(std::string_view cp866, std::uint8_t align, std::uint8_t style) {
    Bytes data{0, align, 0, style};
    data.insert(data.end(), cp866.begin(), cp866.end());
    return call(451, data);
}

Outcome Register::printQr(std::string_view content, std::uint8_t flags) {
    return call(456, ByteWriter().u8(flags).u8(0).text(content).take());
}

// Here the flags are the second byte, after the kind, while printQr puts them first.
Outcome Register::printBarcode(std::uint8_t kind, std::string_view content, std::uint8_t flags) {
    return call(455, ByteWriter().u8(kind).u8(flags).text(content).take());
}

Outcome Register::printImage(std::uint16_t width, std::uint16_t height, ByteView rows,
                             std::uint8_t flags) {
    return call(454, ByteWriter().u16(width).u16(height).u8(flags).bytes(rows).take());
}

}  // namespace kkt::host

// ---- named codes -----------------------------------------------------------------

namespace kkt::host {
namespace {

// The percent is the tax on top of the net price. Since vatOf takes the tax out of a sum that
// already includes it, "20%" and "20/120" both hold 20 and give the same amount.
struct VatRow {
    Vat code;
    std::string_view name;
    std::uint16_t sumTag;  // 0: a newer rate, summed inside 1115
    std::int64_t percent;  // 0: the sum itself (0 % and none)
};
// Rows must stay in the order of the Vat codes, from 1 without gaps: vatRow finds a row by code -
// 1, and planReceipt uses the same index for its sums by rate. A new rate goes at the end.
constexpr std::array kVatRows = {
    VatRow{Vat::Rate20, "20%", tag::kVat20Sum, 20},
    VatRow{Vat::Rate10, "10%", tag::kVat10Sum, 10},
    VatRow{Vat::Rate20of120, "20/120", tag::kVat20of120Sum, 20},
    VatRow{Vat::Rate10of110, "10/110", tag::kVat10of110Sum, 10},
    VatRow{Vat::Rate0, "0%", tag::kVat0Sum, 0},
    VatRow{Vat::None, "none", tag::kNoVatSum, 0},
    VatRow{Vat::Rate5, "5%", 0, 5},
    VatRow{Vat::Rate7, "7%", 0, 7},
    VatRow{Vat::Rate5of105, "5/105", 0, 5},
    VatRow{Vat::Rate7of107, "7/107", 0, 7},
    VatRow{Vat::Rate22, "22%", 0, 22},
    VatRow{Vat::Rate22of122, "22/122", 0, 22},
};

// A Vat may hold a number cast from outside, so codes outside 1 to 12 give nullptr here, and
// callers have to check for it.
const VatRow* vatRow(Vat v) {
    const auto i = static_cast<std::size_t>(v);
    return i >= 1 && i <= kVatRows.size() ? &kVatRows[i - 1] : nullptr;
}

struct UnitRow {
    std::uint8_t code;
    std::string_view name;  // UTF-8
};
// Code 255 has an empty name: isUnit accepts it, but unitByName cannot find it. Code 0 is a real
// unit, so a missing unit must be told by an empty optional and not by zero.
constexpr std::array kUnitRows = {
    UnitRow{0, "шт."},    UnitRow{10, "г"},     UnitRow{11, "кг"},    UnitRow{12, "т"},
    UnitRow{20, "см"},    UnitRow{21, "дм"},    UnitRow{22, "м"},     UnitRow{30, "кв.см"},
    UnitRow{31, "кв.дм"}, UnitRow{32, "кв.м"},  UnitRow{40, "мл"},    UnitRow{41, "л"},
    UnitRow{42, "куб.м"}, UnitRow{50, "кВт*ч"}, UnitRow{51, "ГКал"},  UnitRow{70, "сутки"},
    UnitRow{71, "час"},   UnitRow{72, "мин"},   UnitRow{73, "с"},     UnitRow{80, "Кбайт"},
    UnitRow{81, "Мбайт"}, UnitRow{82, "Гбайт"}, UnitRow{83, "Тбайт"}, UnitRow{255, ""},
};

// The FS's error numbers, in our words.
struct FsErrorRow {
    std::uint8_t n;
    std::string_view meaning;
};
// The numbers have gaps, such as 10 and 19. Those give an empty meaning, and describeResult then
// prints the number alone.
constexpr std::array kFsErrors = {
    FsErrorRow{1, "unknown command, a request of the wrong length or data that do not parse"},
    FsErrorRow{2, "the FS is in another state (life phase, shift, or another document open)"},
    FsErrorRow{3, "the FS failed"},
    FsErrorRow{4, "the FS's crypto processor failed"},
    FsErrorRow{5, "the FS's life has ended"},
    FsErrorRow{6, "the FS archive is full"},
    FsErrorRow{7, "a date and time not valid, or earlier than the last document's"},
    FsErrorRow{8, "no such data in the FS (document, OFD receipt, report or item)"},
    FsErrorRow{9, "a parameter value not valid, or command data missing or short"},
    FsErrorRow{11, "marking data not expected here"},
    FsErrorRow{16, "more data than one document holds"},
    FsErrorRow{17, "no connection to the OFD"},
    FsErrorRow{18, "the FS's crypto processor is used up"},
    FsErrorRow{20, "the FS memory is full"},
    FsErrorRow{21, "documents have waited too long for the OFD"},
    FsErrorRow{22, "the shift has lasted more than 24 hours"},
    FsErrorRow{23, "too short an interval between two operations"},
    FsErrorRow{24, "a requisite of wrong length or value"},
};

}  // namespace

std::string_view vatName(Vat v) {
    const VatRow* r = vatRow(v);
    return r ? r->name : std::string_view();
}

std::optional<Vat> vatByName(std::string_view name) {
    for (const auto& r : kVatRows)
        if (r.name == name) return r.code;
    return std::nullopt;
}

// Finds the tax contained in a sum that includes it: 12000 at 20 % gives 12000 * 20 / 120 = 2000.
// Sums of zero or less and unknown rates give 0, while rates with no percent give the sum back, as
// their field holds the turnover.
std::int64_t vatOf(std::int64_t sum, Vat v) {
    const VatRow* r = vatRow(v);
    if (!r || sum <= 0) return 0;
    if (r->percent == 0) return sum;
    // sum * p / (100 + p), rounded once: up past a half, half to even.
    const std::int64_t den = 100 + r->percent;
    // Dividing first and treating the remainder apart gives the exact result without forming sum *
    // percent, which could overflow for a large sum.
    const std::int64_t q = sum / den, rest = sum % den;
    std::int64_t vat = q * r->percent + rest * r->percent / den;
    const std::int64_t left = rest * r->percent % den;
    // left / den is the fraction still to be rounded. At 20 %, a sum of 3 is exactly 0.5 and stays
    // at the even 0, while a sum of 9 is 1.5 and goes up to 2.
    if (2 * left > den || (2 * left == den && (vat & 1) != 0)) ++vat;
    return vat;
}

std::optional<std::uint8_t> unitByName(std::string_view utf8) {
    for (const auto& u : kUnitRows)
        if (!u.name.empty() && u.name == utf8) return u.code;
    return std::nullopt;
}

bool isUnit(std::uint8_t code) {
    for (const auto& u : kUnitRows)
        if (u.code == code) return true;
    return false;
}

std::string_view fsErrorMeaning(std::uint8_t n) {
    for (const auto& e : kFsErrors)
        if (e.n == n) return e.meaning;
    return {};
}

std::string describeResult(std::uint16_t code) {
    const std::string number = std::to_string(code);
    // Result codes from 0x501 to 0x53D carry an FS error number in their offset from 0x500: 0x508,
    // or 1288, is FS error 8.
    if (code > 0x500 && code <= 0x53D) {
        const auto n = static_cast<std::uint8_t>(code - 0x500);
        const std::string_view meaning = fsErrorMeaning(n);
        return number + " FS error " + std::to_string(n) +
               (meaning.empty() ? std::string() : ": " + std::string(meaning));
    }
    // The qualified name matters: without kkt:: the call would find this same function and
    // recurse.
    const ResultCodeInfo info = kkt::describeResult(code);
    return number + " " + std::string(info.name) + ": " + std::string(info.meaning);
}

// ---- a whole receipt -------------------------------------------------------------

namespace {

constexpr std::size_t kNameMax = 128;
constexpr std::size_t kBuyerMax = 64;
constexpr std::size_t kMarkingMax = 255;
constexpr std::size_t kBasisNumberMax = 32;
constexpr std::int64_t kQuantityMax = 99999999999;  // the digits, 3 places at most

std::string itemField(std::size_t i, const char* key) {
    return "items[" + std::to_string(i) + "]." + key;
}

// Length is counted in bytes, which equals characters in a one-byte encoding such as CP866 but not
// in UTF-8.
void textRule(const std::string& text, const std::string& field, std::size_t max) {
    if (text.empty()) throw PlanError(field, "must not be empty");
    if (text.size() > max)
        throw PlanError(field, "too long: " + std::to_string(text.size()) +
                                   " characters, at most " + std::to_string(max));
}

void amountRule(std::int64_t kopecks, const std::string& field) {
    if (kopecks < 0) throw PlanError(field, "must not be negative");
    if (kopecks > kMaxAmount)
        throw PlanError(field, amountText(kopecks) + " does not fit its field (at most " +
                                   amountText(kMaxAmount) + ")");
}

std::int64_t pow10(int n) {
    std::int64_t v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

// Price x quantity, rounded half up to kopecks; nothing when it cannot fit.
std::optional<std::int64_t> itemSum(std::int64_t price, std::int64_t quantity, int places) {
    const std::int64_t scale = pow10(places);
    // Tested by division before the multiplication, so price * quantity cannot overflow below. A
    // zero price skips the test because it would be the divisor. Products just above the limit
    // pass here and are caught after rounding.
    if (price != 0 && quantity > (kMaxAmount * scale + scale) / price) return std::nullopt;
    const std::int64_t sum = (price * quantity * 2 + scale) / (2 * scale);
    return sum > kMaxAmount ? std::nullopt : std::optional<std::int64_t>(sum);
}

std::uint64_t u(std::int64_t v) {
    return static_cast<std::uint64_t>(v);
}

// Fills 7s with the TLVs given, each kept whole, up to the batch size.
class Batcher {
  public:
    Batcher(std::vector<Step>& steps, std::size_t limit) : steps_(steps), limit_(limit) {}
    void add(const std::string& what, const Bytes& tlv) {
        // With a limit of 100, TLVs of 60, 30 and 20 bytes make one step of 90 and one of 20. A
        // limit of 0 gives each TLV its own step, and one larger than the limit goes alone and
        // uncut. Testing open_ first also guards back() on an empty list.
        const bool fits = open_ && limit_ > 0 && steps_.back().data.size() + tlv.size() <= limit_;
        if (!fits) {
            steps_.push_back({what, 7, {}});
            first_ = what;
            open_ = true;
        } else {
            // The label names the first and last part, such as "receipt details to item 3", so a
            // refusal can be traced to a range of items.
            steps_.back().what = first_ + " to " + what;
        }
        steps_.back().data.insert(steps_.back().data.end(), tlv.begin(), tlv.end());
    }
    // Any other command ends the batch.
    void other(Step step) {
        steps_.push_back(std::move(step));
        open_ = false;
    }

  private:
    std::vector<Step>& steps_;
    std::size_t limit_;
    bool open_ = false;
    std::string first_;
};

}  // namespace

// The steps come out in sending order: receipt details, items, payments, VAT sums. Errors name the
// field by its path, such as items[0].price, with the index from zero, while step labels count
// items from 1.
ReceiptPlan planReceipt(const Receipt& r, std::size_t batchBytes) {
    ReceiptPlan plan;
    plan.beginCode = r.correction ? 23 : 21;
    plan.kind = static_cast<std::uint8_t>(r.kind);
    if (plan.kind < 1 || plan.kind > 4) throw PlanError("kind", "must be 1 to 4");
    plan.printFlags = static_cast<std::uint8_t>((r.print ? 1 : 0) | (r.abridged ? 2 : 0));
    if (r.items.empty()) throw PlanError("items", "must be a list of at least one item");
    batchBytes = std::min(batchBytes, kMaxRequestData);

    Batcher batch(plan.steps, batchBytes);
    TlvWriter head;
    head.byte(tag::kTaxSystem, static_cast<std::uint8_t>(r.taxSystem));
    if (!r.buyer.empty()) {
        textRule(r.buyer, "buyer", kBuyerMax);
        head.text(tag::kBuyerContact, r.buyer);
    }
    if (r.correction) {
        textRule(r.correction->number, "correction.number", kBasisNumberMax);
        if (r.correction->date < 0 || r.correction->date > 0xFFFFFFFFLL)
            throw PlanError("correction.date", "out of range");
        TlvWriter basis;
        basis.u32(tag::kBasisDate, static_cast<std::uint32_t>(r.correction->date))
            .text(tag::kBasisNumber, r.correction->number);
        head.byte(tag::kCorrectionType, r.correction->byOrder ? 1 : 0)
            .nested(tag::kCorrectionBasis, basis);
    }
    batch.add("receipt details", head.data());

    // Turnover is gathered by rate and the tax taken once from each total, since rounding item by
    // item can differ: two items of 3 kopecks at 20 % give 0 + 0 apart, but 1 from their total of
    // 6.
    std::array<std::int64_t, kVatRows.size()> byRate{};
    // Kept apart from the sums because an item with a zero price still uses its rate, and that
    // rate must be reported with a zero amount.
    std::array<bool, kVatRows.size()> rateUsed{};
    for (std::size_t i = 0; i < r.items.size(); ++i) {
        const Item& it = r.items[i];
        textRule(it.name, itemField(i, "name"), kNameMax);
        amountRule(it.price, itemField(i, "price"));
        if (it.quantityPlaces > 3)
            throw PlanError(itemField(i, "quantity"), "3 decimal places at most");
        if (it.quantity <= 0) throw PlanError(itemField(i, "quantity"), "must be above zero");
        if (it.quantity > kQuantityMax) throw PlanError(itemField(i, "quantity"), "too large");
        const VatRow* rate = vatRow(it.vat);
        if (!rate) throw PlanError(itemField(i, "vat"), "not a VAT rate code (1 to 12)");
        if (it.unit && !isUnit(*it.unit))
            throw PlanError(itemField(i, "unit"), "not a unit of measure code");
        const auto sum = itemSum(it.price, it.quantity, it.quantityPlaces);
        if (!sum)
            throw PlanError(itemField(i, "price"),
                            "price x quantity does not fit the item sum (at most " +
                                amountText(kMaxAmount) + ")");
        TlvWriter fields;
        fields.byte(tag::kSubject, static_cast<std::uint8_t>(it.subject))
            .text(tag::kItemName, it.name)
            .byte(tag::kMethod, static_cast<std::uint8_t>(it.method))
            .byte(tag::kVatRate, static_cast<std::uint8_t>(it.vat))
            .vln(tag::kPrice, u(it.price))
            .fvln(tag::kQuantity, it.quantityPlaces, u(it.quantity))
            .vln(tag::kItemSum, u(*sum));
        if (it.unit) fields.byte(tag::kUnit, *it.unit);
        const std::string what = "item " + std::to_string(i + 1);
        // A marked item goes out as one command of its own, 439, with the marking code ahead of
        // the item. Going through other() closes the open batch, so later items cannot slip in
        // before it.
        if (!it.marking.empty()) {
            textRule(it.marking, itemField(i, "marking"), kMarkingMax);
            TlvWriter code, both;
            code.text(tag::kMarkingCode, it.marking);
            both.nested(tag::kMarking, code).nested(tag::kItem, fields);
            batch.other({what + " (marked)", 439, both.data()});
        } else {
            batch.add(what, TlvWriter().nested(tag::kItem, fields).data());
        }
        // vatRow has already accepted the code above, so this index stays inside both arrays.
        const auto at = static_cast<std::size_t>(it.vat) - 1;
        byRate[at] += *sum;
        rateUsed[at] = true;
        plan.total += *sum;
        // Checked after each item, not once at the end, so the running total cannot grow far
        // enough to overflow.
        if (plan.total > kMaxAmount)
            throw PlanError("items", "the total " + amountText(plan.total) +
                                         " does not fit its field (at most " +
                                         amountText(kMaxAmount) + ")");
    }

    TlvWriter payments;
    std::int64_t cash = r.cash.value_or(0);
    // With no payment given, the whole total counts as cash. If cashless alone is given, cash
    // stays 0 and the cashless amount must match the total by itself.
    if (!r.cash && !r.cashless) cash = plan.total;
    if (r.cash) amountRule(*r.cash, "payments.cash");
    if (r.cashless) amountRule(*r.cashless, "payments.cashless");
    const std::int64_t paid = cash + r.cashless.value_or(0);
    if (paid != plan.total)
        throw PlanError("payments", "add up to " + amountText(paid) + ", the items to " +
                                        amountText(plan.total));
    if (r.cashGiven) {
        amountRule(*r.cashGiven, "payments.cash_given");
        if (cash == 0) throw PlanError("payments.cash_given", "only with a cash payment");
        if (*r.cashGiven < cash)
            throw PlanError(
                "payments.cash_given",
                amountText(*r.cashGiven) + " is less than the cash due, " + amountText(cash));
        // The change comes from the cash part: 6000 due in cash and 10000 handed over give 4000.
        // It is not part of the payments sent to the register.
        plan.change = *r.cashGiven - cash;
    }
    // A zero cash amount is left out when there is a cashless one, but sent when there is not, so
    // a receipt with a zero total still carries a payment field.
    if (cash > 0 || !r.cashless) payments.vln(tag::kCash, u(cash));
    if (r.cashless) payments.vln(tag::kCashless, u(*r.cashless));
    batch.add("payments", payments.data());

    TlvWriter vat, newer;
    for (std::size_t i = 0; i < kVatRows.size(); ++i) {
        if (!rateUsed[i]) continue;
        const VatRow& row = kVatRows[i];
        const std::int64_t amount = vatOf(byRate[i], row.code);
        // Rates with their own tag go out as plain fields. The others become pairs of rate and
        // amount, gathered under one enclosing tag that is added after the loop if there are any.
        if (row.sumTag != 0) {
            vat.vln(row.sumTag, u(amount));
        } else {
            TlvWriter one;
            one.byte(tag::kVatRate, static_cast<std::uint8_t>(row.code))
                .vln(tag::kVatAmount, u(amount));
            newer.nested(tag::kVatOfRate, one);
        }
    }
    if (!newer.empty()) vat.nested(tag::kVatSums, newer);
    batch.other({"VAT sums", 183, ByteWriter().u8(3).bytes(vat.data()).take()});
    return plan;
}

// An error code from the printer alone is not enough: the reply must also carry the full document
// data. Taking this case for a refusal would invite selling a receipt twice that is already
// fiscal.
bool signedNotPrinted(const Outcome& finish) {
    return finish.replied() &&
           (finish.code == code(ResultCode::PrinterNotAvailable) ||
            finish.code == code(ResultCode::PrinterPaperEnd)) &&
           decodeDocumentDone(finish.data).has_value();
}

std::string Sale::message() const {
    char sign[16];
    // The sign is padded with zeros to ten digits, the most a 32-bit number can have, so leading
    // zeros are not lost.
    std::snprintf(sign, sizeof sign, "%010u", document.fiscalSign);
    const std::string signedText = "FD " + std::to_string(document.fd) + ", fiscal sign " + sign +
                                   ", total " + amountText(total);
    const std::string changeText = change > 0 ? ", change " + amountText(change) : "";
    switch (state) {
        case SaleState::Done:
            return "receipt " + std::to_string(document.number) +
                   " signed and printed: " + signedText + changeText;
        case SaleState::SignedNotPrinted:
            return "receipt signed by the FS but not printed (" + describeResult(outcome.code) +
                   "): " + signedText + changeText +
                   ". It is fiscal: do not sell it again. Once the printer is ready, print a "
                   "copy (command 261: kktctl copy " +
                   std::to_string(document.fd) + ")";
        case SaleState::Refused:
            return step + " refused: " + describeResult(outcome.code) +
                   (cancelled ? "; the document was cancelled, nothing was signed"
                              : "; nothing was signed");
        case SaleState::Stopped:
            return step + ": " + outcome.error +
                   "; nothing was signed (the finish was not sent); the register may still "
                   "hold the open document (kktctl status shows it; command 6 cancels it)";
        case SaleState::Unknown:
            return step + ": " + outcome.error +
                   "; the outcome is unknown: the FS may have signed the receipt. Do not sell "
                   "it again before you know: kktctl last shows the last document the FS "
                   "signed (its total " +
                   amountText(total) + " and time), kktctl status whether a document is open";
    }
    return "";
}

// Does not retry a failed sale; the state tells the caller what is known. Done and
// SignedNotPrinted carry a signed document, Refused and Stopped mean none was signed, and Unknown
// leaves it open.
Sale Register::sell(const ReceiptPlan& plan, const std::function<void(const Step&)>& onStep) {
    Sale sale;
    sale.total = plan.total;
    sale.change = plan.change;
    auto stepName = [](const std::string& what, std::uint16_t code) {
        return what + " (" + std::to_string(code) + ")";
    };
    // Ends the sale before the finish. A refusal proves that the register answers, so the open
    // document is cancelled at once; without a reply nothing more is sent and the document may
    // stay open, as message() warns.
    auto stop = [&](const std::string& what, std::uint16_t code, Outcome o, bool begun) {
        sale.step = stepName(what, code);
        sale.outcome = std::move(o);
        if (!sale.outcome.replied()) {
            sale.state = SaleState::Stopped;
            return sale;
        }
        sale.state = SaleState::Refused;
        // The refusal leaves an unsigned document (or none): cancel it.
        if (begun) sale.cancelled = cancel().ok();
        return sale;
    };

    Outcome o = begin(plan.beginCode, plan.printFlags);
    // When begin itself is refused, this sale has opened no document, so false keeps cancel from
    // being sent.
    if (!o.ok()) return stop("begin", plan.beginCode, std::move(o), false);
    for (const Step& s : plan.steps) {
        // The callback runs before the step is sent, so a caller showing progress names the step
        // now being waited for. Begin is not announced, but the finish is.
        if (onStep) onStep(s);
        o = call(s.code, s.data);
        if (!o.ok()) return stop(s.what, s.code, std::move(o), true);
    }
    if (onStep) onStep({"finish", 22, {}});
    o = finishReceipt(plan.kind, static_cast<std::uint64_t>(plan.total));
    sale.outcome = o;
    // A printer fault after signing must be caught here, before the refusal path below, which
    // would cancel and report that nothing was signed.
    if (o.ok() || signedNotPrinted(o)) {
        sale.document = *decodeDocumentDone(o.data);
        sale.state = o.ok() ? SaleState::Done : SaleState::SignedNotPrinted;
        // The change goes on its own slip under the receipt.
        if (o.ok() && plan.change > 0) {
            const std::string cash = amountText(plan.total + plan.change);
            // A failed slip shows in changePrinted alone. The state stays Done, because the
            // receipt is already signed and printed.
            sale.changePrinted = printText(utf8ToCp866("ПОЛУЧЕНО НАЛИЧНЫМИ " + cash + "\nСДАЧА " +
                                                       amountText(plan.change) + "\n"),
                                           0, kCutAfter)
                                     .ok();
        }
        return sale;
    }
    sale.step = stepName("finish", 22);
    // A finish without a reply may have been signed, unlike a step before it, so it gets its own
    // state and no cancel is sent.
    if (!o.replied()) {
        sale.state = SaleState::Unknown;
        return sale;
    }
    // The FS refused to sign: nothing fiscal happened; the register may
    // still hold its document.
    sale.state = SaleState::Refused;
    sale.cancelled = cancel().ok();
    return sale;
}

// Command 0x45 selects the document, then repeated 0x46 requests fetch its items in turn. On
// success the outcome is that of 0x45, with its data replaced by all the items joined together.
Outcome Register::documentTlv(std::uint32_t fd) {
    Outcome o = call(0x45, ByteWriter().u32(fd).take());
    if (!o.ok()) return o;
    Bytes all;
    // One item per answer; FS error 8 ends the document.
    for (int guard = 0; guard < 10000; ++guard) {
        Outcome item = call(0x46, {});
        // This must come before the ok() test: error 8 is the normal end here, and the next line
        // would return it as a failure. Other errors drop the items read so far.
        if (item.replied() && item.code == code(fsErrorCode(8))) break;
        if (!item.ok()) return item;
        all.insert(all.end(), item.data.begin(), item.data.end());
    }
    o.data = std::move(all);
    return o;
}

}  // namespace kkt::host
