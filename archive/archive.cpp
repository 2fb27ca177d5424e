// Archive records: decoding of the 0x40, 0x41 and 0x43 answers, the FS reads
// and the backward search for the last document of a type.
#include "archive/archive.h"

#include <algorithm>

#include "base/result_codes.h"
#include "registration/registration.h"

namespace kkt {

namespace {

// Turns raw FS answers into typed archive records and OFD receipts, and walks the archive
// backwards for the newest document of a type. A read function runs one exchange on the link and
// hands the reply bytes to a decode function, which picks a record class and lets its parse fill
// the fields. Registration records come in two field orders, so fromResults has to be set before
// parse runs; the parsers then bring the 0x43 order into the 0x40 order. The answer length selects
// the registration layout, and a parse method refuses a length it does not know.
constexpr std::size_t kDateTime = 5;
constexpr std::size_t kInn = 12;
constexpr std::size_t kRegNumber = 20;
constexpr std::size_t kShortReg = 47;  // registration layout of data-format code 2
constexpr std::size_t kLongReg = 60;   // registration layout of data-format code 4

// Date-time, FD number and FP: the head every 0x40 document part starts with.
bool readHead(ByteReader& r, FsArchiveReportBase& rec) {
    // The reader advances with each call, so the three reads must stay in this order. They use 5 +
    // 4 + 4 = 13 bytes, and the concrete record's own fields start right after them. rec is left
    // unchanged when one is missing.
    auto dt = r.take(kDateTime);
    auto fd = r.u32();
    auto fp = r.u32();
    if (!dt || !fd || !fp) return false;
    rec.dateTime = fromFsDateTime(*dt);
    rec.fdNumber = *fd;
    rec.fiscalSign = *fp;
    return true;
}

std::string trimmedText(ByteReader& r, std::size_t n) {
    return trimField(asText(r.take(n).value_or(ByteView{})));
}

// A 0x43 answer has the FD number and FP at its end; put them after the
// date-time as in a 0x40 answer.
Bytes toArchiveOrder(ByteView data) {
    // Callers pass a whole record; anything shorter is returned unchanged.
    if (data.size() < kDateTime + 8) return Bytes(data.begin(), data.end());
    // With a 47-byte record, bytes 39 to 46 move to offset 5 and the 34 bytes from offset 5 move
    // to offset 13. The length does not change, so the layout's size checks still hold afterwards.
    Bytes out(data.begin(), data.begin() + kDateTime);
    out.insert(out.end(), data.end() - 8, data.end());
    out.insert(out.end(), data.begin() + kDateTime, data.end() - 8);
    return out;
}

// The data with n bytes at offset taken out.
Bytes without(ByteView data, std::size_t at, std::size_t n) {
    // Needs at + n to be within the data; the callers take both from a length they have just
    // matched.
    Bytes out(data.begin(), data.begin() + at);
    out.insert(out.end(), data.begin() + at + n, data.end());
    return out;
}

std::shared_ptr<FsArchiveReportBase> makeRecord(std::uint8_t type) {
    switch (type) {
        case 1:
            return std::make_shared<FsArchiveRegReport>();
        case 2:
            return std::make_shared<FsArchiveReportCycleOpen>();
        case 5:
            return std::make_shared<FsArchiveReportCycleClose>();
        case 3:
        case 4:
        case 31:
        case 41: {
            auto check = std::make_shared<FsArchiveReportCheck>();
            // parse never sets these two flags, so they must come from the type here: 3 leaves
            // both false, 4 sets form, 31 sets correction and 41 sets both.
            check->form = type == 4 || type == 41;
            check->correction = type == 31 || type == 41;
            return check;
        }
        case 6:
            return std::make_shared<FsArchiveCloseReport>();
        case 11:
            return std::make_shared<FsArchiveReRegReport>();
        case 21:
            return std::make_shared<FsArchiveReportCycleState>();
        default:
            return nullptr;
    }
}

// Lowest number a document of the type can have; nothing for a type that
// is not an archived document.
std::optional<std::uint32_t> lowestNumber(std::uint16_t type) {
    switch (type) {
        case 1:
            return 0;
        case 2:
        case 11:
        case 21:
            return 1;
        case 3:
        case 4:
        case 5:
        case 6:
        case 31:
        case 41:
            return 2;
        default:
            return std::nullopt;
    }
}

// Runs one exchange into rep and copies the reply out when asked.
template <typename Exchange>
Status exchange(Exchange run, FsRep& rep, FsRep* reply) {
    const Status rc = run(rep);
    // Copied before the status is looked at, so the caller also gets the reply of a failed
    // exchange.
    if (reply) *reply = rep;
    return rc;
}

}  // namespace

void FsArchiveReportBase::attachOfdTicket(const FsArchiveOfdTicket& ticket) {
    // ofdReceived is not touched, so text() still leaves the receipt block out for a record whose
    // flag byte was 0.
    ofdSignText = ticket.ofdSign;
    ofdReceiptTime = ticket.dateTime;
}

bool FsArchiveReportCycleOpen::parse(ByteView data) {
    // The 13-byte head plus a 2-byte shift number. The closing report inherits this method.
    if (data.size() != 15) return false;
    ByteReader r(data);
    if (!readHead(r, *this)) return false;
    shift = r.u16().value_or(0);
    return true;
}

bool FsArchiveReportCheck::parse(ByteView data) {
    // 13 bytes of head, 1 of operation type and 5 of sum.
    if (data.size() != 19) return false;
    ByteReader r(data);
    if (!readHead(r, *this)) return false;
    operationType = r.u8().value_or(0);
    ByteView total = r.take(5).value_or(ByteView{});
    sum = 0;
    // The sum is little-endian, so the loop runs from the last byte down: 10 27 00 00 00 gives
    // 0x2710, or 10000 kopecks. Five bytes always fit the signed 64-bit field.
    for (std::size_t i = total.size(); i > 0; --i) sum = (sum << 8) | total[i - 1];
    return true;
}

bool FsArchiveReportCycleState::parse(ByteView data) {
    if (data.size() != 20) return false;
    ByteReader r(data);
    if (!readHead(r, *this)) return false;
    unsentCount = r.u32().value_or(0);
    firstUnsentDate = fromFsDate(r.take(3).value_or(ByteView{}));
    return true;
}

bool FsArchiveRegReport::parseShort(ByteView data) {
    ByteReader r(data);
    // Tests for at least 47 bytes (13 + 12 + 20 + 1 + 1), not exactly 47, because parseLong passes
    // its whole 60-byte record.
    if (data.size() < kShortReg || !readHead(r, *this)) return false;
    userInn = trimmedText(r, kInn);
    regNumber = trimmedText(r, kRegNumber);
    taxation = r.u8().value_or(0);
    workMode = r.u8().value_or(0);
    return !userInn.empty() && !regNumber.empty();
}

bool FsArchiveRegReport::parse(ByteView data) {
    // Passed on as received: parseLong does its own reordering, and doing it twice would scramble
    // the fields.
    if (data.size() == kLongReg) return parseLong(data);
    if (data.size() != kShortReg) return false;
    ffdCode = 2;
    return parseShort(fromResults ? toArchiveOrder(data) : Bytes(data.begin(), data.end()));
}

bool FsArchiveRegReport::parseLong(ByteView data) {
    if (data.size() != kLongReg) return false;
    ffdCode = 4;
    // Needs a name of its own because the reader below works on a view into it after parseShort
    // has returned.
    const Bytes ordered = fromResults ? toArchiveOrder(data) : Bytes(data.begin(), data.end());
    // The result is held back so that the extended fields are filled even when a text is empty.
    const bool texts = parseShort(ordered);
    ByteReader r(ByteView(ordered).subspan(kShortReg));
    extWorkMode = r.u8().value_or(0);
    ofdInn = trimmedText(r, kInn);
    if (ofdInn.find("00000") != std::string::npos) ofdInn.clear();
    return texts;
}

bool FsArchiveReRegReport::parse(ByteView data) {
    switch (data.size()) {
        case kLongReg:
            return parseLong(data);
        case 64: {
            // In 0x43 order the reason comes before the closing 8 bytes, at 64 - 8 - 4 = 52; in
            // 0x40 order it ends the record, at 60. Cutting it out leaves a plain 60-byte record
            // in the order it came in.
            const std::size_t at = fromResults ? 52 : 60;
            reasonBits = loadLe32(data, at);
            return parseLong(without(data, at, 4));
        }
        case 48: {
            // The same with a one-byte reason: 48 - 8 - 1 = 39, or 47 when it is last.
            const std::size_t at = fromResults ? 39 : 47;
            reasonByte = data[at];
            return FsArchiveRegReport::parse(without(data, at, 1));
        }
        default:
            return false;
    }
}

bool FsArchiveCloseReport::parse(ByteView data) {
    // 13 + 12 + 20 bytes. This layout has no taxation or work mode, so those inherited fields keep
    // their 0.
    if (data.size() != 45) return false;
    ByteReader r(data);
    if (!readHead(r, *this)) return false;
    userInn = trimmedText(r, kInn);
    regNumber = trimmedText(r, kRegNumber);
    return !userInn.empty() && !regNumber.empty();
}

// ---- decoding ------------------------------------------------------------------

std::shared_ptr<FsArchiveReportBase> decodeArchiveDocument(ByteView answer) {
    if (answer.size() < 3) return nullptr;
    auto rec = makeRecord(answer[0]);
    if (!rec || !rec->parse(answer.subspan(2))) return nullptr;
    rec->docType = answer[0];
    rec->ofdReceived = answer[1] != 0;
    return rec;
}

std::shared_ptr<FsArchiveReportBase> decodeRegistrationResults(ByteView answer) {
    std::shared_ptr<FsArchiveReportBase> rec;
    if (answer.size() == 48 || answer.size() == 64) {
        rec = std::make_shared<FsArchiveReRegReport>();
        rec->docType = 11;
    } else {
        rec = std::make_shared<FsArchiveRegReport>();
        rec->docType = 1;
    }
    // Must be set before parse, which reads it to choose the field order and the place of the
    // reason.
    rec->fromResults = true;
    // No flag byte is read from this answer, and the printed body leaves out the receipt line for
    // such records.
    rec->ofdReceived = true;
    if (!rec->parse(answer)) return nullptr;
    return rec;
}

std::optional<FsArchiveOfdTicket> decodeOfdTicket(ByteView answer) {
    // 5 + 18 + 4 = 27 bytes, so the dereferences below always find a value. Extra bytes are
    // ignored.
    if (answer.size() < FsArchiveOfdTicket::kSize) return std::nullopt;
    ByteReader r(answer);
    FsArchiveOfdTicket t;
    t.dateTime = fromFsDateTime(*r.take(kDateTime));
    ByteView sign = *r.take(FsArchiveOfdTicket::kSignSize);
    t.ofdSign.assign(sign.begin(), sign.end());
    t.fdNumber = *r.u32();
    return t;
}

// ---- FS reads ------------------------------------------------------------------

Result<std::shared_ptr<FsArchiveReportBase>> readArchiveDocument(FsLink& fs, std::uint32_t number,
                                                                 FsRep* reply) {
    FsRep rep;
    auto run = [&](FsRep& r) { return fs.readArchiveDocument(number, r); };
    KKT_TRY(exchange(run, rep, reply));
    // The decoder tests this too; testing here gives a too short answer its own code instead of
    // FsBadAnswer.
    if (rep.data().size() < 3) return ResultCode::FsUnknownError;
    auto out = decodeArchiveDocument(rep.data());
    if (!out) return ResultCode::FsBadAnswer;
    return out;
}

Result<FsArchiveOfdTicket> readOfdTicket(FsLink& fs, std::uint32_t number, FsRep* reply) {
    FsRep rep;
    auto run = [&](FsRep& r) { return fs.readOfdTicket(number, r); };
    KKT_TRY(exchange(run, rep, reply));
    auto out = decodeOfdTicket(rep.data());
    if (!out) return ResultCode::FsBadAnswer;
    return std::move(*out);
}

Result<std::shared_ptr<FsArchiveReportBase>> readRegistrationArchive(FsLink& fs,
                                                                     std::uint8_t report,
                                                                     FsRep* reply) {
    FsRep rep;
    auto run = [&](FsRep& r) { return fs.readRegistrationArchive(report, r); };
    KKT_TRY(exchange(run, rep, reply));
    return decodeRegistrationResults(rep.data());
}

Result<std::shared_ptr<FsArchiveReportBase>> findLastDocument(FsLink& fs, const FsStatus& status,
                                                              std::uint16_t type,
                                                              std::uint32_t from) {
    const auto lowest = lowestNumber(type);
    if (status.phase <= 2 || !lowest) return ResultCode::FsError8;
    // Clamping to the last document number avoids asking for documents that do not exist yet. A
    // from of 0 reads nothing.
    for (std::uint32_t n = std::min(from, status.lastFdNumber); n > *lowest; --n) {
        // A failed read ends the whole search. That includes a record that cannot be decoded,
        // which arrives as FsBadAnswer.
        KKT_TRY_ASSIGN(auto rec, readArchiveDocument(fs, n));
        if (rec->docType == type) return rec;
    }
    return ResultCode::FsError8;
}

}  // namespace kkt
