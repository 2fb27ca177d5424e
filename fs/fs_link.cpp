#include "fs/fs_link.h"

#include "platform/platform.h"

namespace kkt {
namespace {

constexpr int kStatusTimeoutMs = 2000;
constexpr int kExchangeTimeoutMs = 8000;
constexpr int kLabelsTimeoutMs = 5000;
constexpr int kItemTimeoutMs = 10000;
constexpr int kRegistrationTimeoutMs = 20000;
constexpr int kDocumentTimeoutMs = 30000;
constexpr int kLongTimeoutMs = 60000;

constexpr std::uint8_t kNoSuchData = 8;        // FS error: end of data / not found
constexpr std::uint8_t kItemCheckFailed = 11;  // FS error with a reason code

// A document read that never reaches its end is given up after this many
// reads, so a faulty FS cannot hold the main thread for ever.
constexpr int kMaxDocumentReads = 4096;

constexpr std::uint16_t kBadAnswer = code(ResultCode::FsBadAnswer);

Bytes le32(std::uint32_t v) {
    return ByteWriter().u32(v).take();
}

// The report number travels only when it is not 0.
Bytes reportPrefix(std::uint8_t report) {
    return report != 0 ? Bytes{report} : Bytes{};
}

std::uint8_t ffdByte(std::uint8_t b) {
    return b == 1 || b == 3 || b == 4 ? b : 0;
}

// Appends the items of one answer when all of it parses.
void appendItems(const Bytes& data, TlvList& out) {
    bool ok = false;
    TlvList part = parseTlvList(data, &ok);
    if (!ok) return;
    out.insert(out.end(), std::make_move_iterator(part.begin()),
               std::make_move_iterator(part.end()));
}

}  // namespace

// The common form of a status read: reset, exchange, decode.
template <typename Record>
std::uint16_t FsLink::readRecord(std::uint8_t command, int timeoutMs, Record& out,
                                 std::uint8_t (*decode)(const FsRep&, Record&),
                                 std::uint16_t sizeFailure) {
    out = Record();
    FsRep rep;
    if (auto rc = run(command, {}, timeoutMs, rep)) return rc;
    return decode(rep, out) == 0 ? 0 : sizeFailure;
}

FsLink::FsLink() : FsLink(platform::path(platform::kFsPort)) {}

FsLink::FsLink(std::string portPath) : port_(std::make_unique<FsPort>(std::move(portPath))) {}

std::uint16_t FsLink::exec(const FsReq& request, FsRep& reply, int timeoutMs) {
    lastText_.clear();
    reply = FsRep();
    if (!port_ || (!port_->isOpen() && !port_->openPort())) {
        lastText_ = "IN:\n" + fsHexDump(request.serialize()) + "\n" + "PORT IS NOT OPEN in exec";
        return code(ResultCode::FsNoAnswer);
    }
    if (!port_->exchange(request, reply, timeoutMs)) {
        lastText_ =
            "IN:\n" + fsHexDump(request.serialize()) + "\nAPI EXEC ERROR\n" + port_->lastText();
        return code(ResultCode::FsNoAnswer);
    }
    if (reply.parseStatus() != 0) return kBadAnswer;
    return reply.fsResultCode();
}

std::uint16_t FsLink::run(std::uint8_t command, Bytes data, int timeoutMs, FsRep& reply) {
    return exec(FsReq(command, std::move(data)), reply, timeoutMs);
}

std::uint16_t FsLink::run(std::uint8_t command, Bytes data, int timeoutMs) {
    FsRep reply;
    return run(command, std::move(data), timeoutMs, reply);
}

// ---- status and identity ----------------------------------------------------

std::uint16_t FsLink::readStatus(FsStatus& out) {
    return readRecord(0x30, kStatusTimeoutMs, out, decodeFsStatus);
}

std::uint16_t FsLink::readFsNumber(std::string& number) {
    number.clear();
    FsRep rep;
    if (auto rc = run(0x31, {}, kStatusTimeoutMs, rep)) return rc;
    if (rep.data().size() != 16) return kBadAnswer;
    number = asText(rep.data());
    return 0;
}

std::uint16_t FsLink::readLifetime(FsLifetime& out) {
    return readRecord(0x32, kStatusTimeoutMs, out, decodeFsLifetime);
}

std::uint16_t FsLink::readVersion(std::string& text, bool& production) {
    text.clear();
    production = true;
    FsRep rep;
    if (auto rc = run(0x33, {}, kStatusTimeoutMs, rep)) return rc;
    const Bytes& d = rep.data();
    if (d.size() != 17) return kBadAnswer;
    text = asText(ByteView(d).first(16));
    production = d[16] != 0;
    return 0;
}

std::uint16_t FsLink::readRelease(std::string& text) {
    text.clear();
    FsRep rep;
    if (auto rc = run(0x3F, {}, kStatusTimeoutMs, rep)) return rc;
    if (rep.data().size() != 48) return kBadAnswer;
    text = asText(rep.data());
    return 0;
}

std::uint16_t FsLink::readFfdVersions(std::uint8_t& fsVersion, std::uint8_t& highest) {
    fsVersion = highest = 0;
    FsRep rep;
    if (auto rc = run(0x3A, {}, kStatusTimeoutMs, rep)) return rc;
    const Bytes& d = rep.data();
    if (d.size() != 2) return kBadAnswer;
    fsVersion = ffdByte(d[0]);
    highest = ffdByte(d[1]);
    return 0;
}

std::uint16_t FsLink::readDaysLeft(std::int64_t instant, int& days) {
    days = -1;
    FsRep rep;
    if (auto rc = run(0x3B, fsDateTime(instant), kStatusTimeoutMs, rep)) return rc;
    if (rep.data().size() != 2) return kBadAnswer;
    days = loadLe16(rep.data());
    return 0;
}

std::uint16_t FsLink::readMemoryResource(FsMemoryResource& out) {
    return readRecord(0x3D, kStatusTimeoutMs, out, decodeFsMemoryResource);
}

std::uint16_t FsLink::readShiftParams(ShiftParams& out) {
    return readRecord(0x10, kStatusTimeoutMs, out, decodeShiftParams);
}

std::uint16_t FsLink::readExchangeStatus(ExchangeStatus& out) {
    return readRecord(0x20, kExchangeTimeoutMs, out, decodeExchangeStatus);
}

std::uint16_t FsLink::readLabelsExchangeStatus(LabelsExchangeStatus& out) {
    return readRecord(0xBA, kLabelsTimeoutMs, out, decodeLabelsExchangeStatus,
                      code(ResultCode::FsUnknownError));
}

std::uint16_t FsLink::readRegParam(std::uint8_t report, std::uint16_t tag, Tlv& out) {
    out = Tlv();
    Bytes data = reportPrefix(report);
    data.push_back(static_cast<std::uint8_t>(tag));
    data.push_back(static_cast<std::uint8_t>(tag >> 8));
    FsRep rep;
    if (auto rc = run(0x44, std::move(data), kLongTimeoutMs, rep)) return rc;
    // An answer that is not one item is a bad answer, not an empty parameter.
    return out.parse(rep.data()) ? 0 : kBadAnswer;
}

std::uint16_t FsLink::readRegParams(std::uint8_t report, TlvList& out) {
    out.clear();
    TlvList items;
    for (std::uint16_t tag : kRegParamTags) {
        Tlv item;
        std::uint16_t rc = readRegParam(report, tag, item);
        if (rc == code(fsErrorCode(kNoSuchData))) continue;
        if (rc != 0) return rc;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return 0;
}

// ---- documents ----------------------------------------------------------------

std::uint16_t FsLink::beginShiftOpen(std::int64_t t) {
    return run(0x11, fsDateTime(t), kDocumentTimeoutMs);
}
std::uint16_t FsLink::beginShiftClose(std::int64_t t) {
    return run(0x13, fsDateTime(t), kDocumentTimeoutMs);
}
std::uint16_t FsLink::beginReceipt(std::int64_t t) {
    return run(0x15, fsDateTime(t), kDocumentTimeoutMs);
}
std::uint16_t FsLink::beginCorrection(std::int64_t t) {
    return run(0x17, fsDateTime(t), kDocumentTimeoutMs);
}
std::uint16_t FsLink::beginCalcReport(std::int64_t t) {
    return run(0x18, fsDateTime(t), kDocumentTimeoutMs);
}
std::uint16_t FsLink::beginFsClose() {
    return run(0x04, {}, kDocumentTimeoutMs);
}

FsRep FsLink::beginRegistration(std::uint8_t kind, std::uint8_t ffdCode) {
    FsRep rep;
    std::uint16_t rc = exec(FsReq(0xA2, kind, ffdCode), rep, kRegistrationTimeoutMs);
    if (rc != 0) rep.setOutcome(static_cast<std::uint8_t>(rc & 0xFF));
    return rep;
}

std::uint16_t FsLink::cancelDocument() {
    return run(0x06, {}, kStatusTimeoutMs);
}

std::uint16_t FsLink::sendItemData(std::uint8_t mode, const Tlv& item, std::uint16_t& value,
                                   FsRep* reply) {
    value = 0;
    Bytes data{mode};
    Bytes wire = item.serialize();
    data.insert(data.end(), wire.begin(), wire.end());
    FsRep rep;
    std::uint16_t rc = run(0xB7, std::move(data), kItemTimeoutMs, rep);
    if (rc == code(fsErrorCode(kItemCheckFailed)) && rep.data().size() >= 2) {
        value = loadLe16(rep.data());
    }
    if (reply) *reply = rep;
    return rc;
}

std::uint16_t FsLink::clearItemData() {
    return run(0xB3, {}, kItemTimeoutMs);
}

std::uint16_t FsLink::readTwoCounters(std::uint32_t& first, std::uint32_t& second) {
    first = second = 0;
    FsRep rep;
    if (auto rc = run(0xA7, {}, kItemTimeoutMs, rep)) return rc;
    if (rep.data().size() == 8) {
        first = loadLe32(rep.data(), 0);
        second = loadLe32(rep.data(), 4);
    }
    return 0;
}

std::uint16_t FsLink::readDocumentTlv(std::uint32_t number, std::uint16_t& type, TlvList& items) {
    items.clear();
    type = 0;
    FsRep rep;
    if (auto rc = run(0x45, le32(number), kRegistrationTimeoutMs, rep)) return rc;
    std::uint16_t docType = rep.data().size() >= 2 ? loadLe16(rep.data()) : 0;

    TlvList collected;
    bool ended = false;
    std::uint16_t failure = code(ResultCode::FsUnknownError);
    for (int reads = 0; reads < kMaxDocumentReads; ++reads) {
        std::uint16_t rc = run(0x46, {}, kItemTimeoutMs, rep);
        // A damaged frame must not pass its bytes off as document data.
        if (rc == kBadAnswer) {
            failure = rc;
            break;
        }
        std::uint8_t error = rep.fsError();
        if (error == 0) {
            appendItems(rep.data(), collected);
            continue;
        }
        if (error == kNoSuchData) {
            if (rep.data().size() >= 3) appendItems(rep.data(), collected);
            ended = true;
            break;
        }
        failure = rep.fsResultCode();
        break;
    }
    if (!ended) return failure;
    type = docType;
    items = std::move(collected);
    return 0;
}

// ---- archive and counters ---------------------------------------------------

std::uint16_t FsLink::readArchiveDocument(std::uint32_t number, FsRep& reply) {
    return run(0x40, le32(number), kDocumentTimeoutMs, reply);
}

std::uint16_t FsLink::readOfdTicket(std::uint32_t number, FsRep& reply) {
    return run(0x41, le32(number), kDocumentTimeoutMs, reply);
}

std::uint16_t FsLink::readRegistrationArchive(std::uint8_t report, FsRep& reply) {
    return run(0x43, reportPrefix(report), kDocumentTimeoutMs, reply);
}

std::uint16_t FsLink::readCounters(std::uint8_t kind, FsRep& reply) {
    return run(0x36, Bytes{kind}, kLongTimeoutMs, reply);
}

}  // namespace kkt
