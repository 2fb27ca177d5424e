#include "fs/fs_link.h"

#include "fs/fs_commands.h"
#include "platform/platform.h"

namespace kkt {

using namespace fs_cmd;

namespace {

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

// The common form of a status read: reset, exchange, check, decode.
template <typename Record>
std::uint16_t FsLink::readRecord(std::uint8_t command, Record& out,
                                 std::uint8_t (*decode)(const FsRep&, Record&)) {
    out = Record();
    FsRep rep;
    if (auto rc = runChecked(command, {}, rep)) return rc;
    return decode(rep, out) == 0 ? 0 : kBadAnswer;
}

FsLink::FsLink() : FsLink(platform::path(platform::kFsPort)) {}

FsLink::FsLink(std::string portPath, std::unique_ptr<platform::SerialPort> line)
    : port_(std::make_unique<FsPort>(std::move(portPath), std::move(line))) {}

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

std::uint16_t FsLink::run(std::uint8_t command, Bytes data, FsRep& reply) {
    return exec(FsReq(command, std::move(data)), reply, fsTimeoutMs(command));
}

std::uint16_t FsLink::run(std::uint8_t command, Bytes data) {
    FsRep reply;
    return run(command, std::move(data), reply);
}

std::uint16_t FsLink::runChecked(std::uint8_t command, Bytes data, FsRep& reply) {
    if (auto rc = run(command, std::move(data), reply)) return rc;
    return fsAnswerFits(command, reply.data()) ? 0 : code(fsCommand(command).misfit);
}

// ---- status and identity ----------------------------------------------------

std::uint16_t FsLink::readStatus(FsStatus& out) {
    return readRecord(kStatus, out, decodeFsStatus);
}

std::uint16_t FsLink::readFsNumber(std::string& number) {
    number.clear();
    FsRep rep;
    if (auto rc = runChecked(kFsNumber, {}, rep)) return rc;
    number = asText(rep.data());
    return 0;
}

std::uint16_t FsLink::readLifetime(FsLifetime& out) {
    return readRecord(kLifetime, out, decodeFsLifetime);
}

std::uint16_t FsLink::readVersion(std::string& text, bool& production) {
    text.clear();
    production = true;
    FsRep rep;
    if (auto rc = runChecked(kVersion, {}, rep)) return rc;
    ByteReader r(rep.data());
    text = asText(*r.take(16));
    production = *r.u8() != 0;
    return 0;
}

std::uint16_t FsLink::readRelease(std::string& text) {
    text.clear();
    FsRep rep;
    if (auto rc = runChecked(kRelease, {}, rep)) return rc;
    text = asText(rep.data());
    return 0;
}

std::uint16_t FsLink::readFfdVersions(std::uint8_t& fsVersion, std::uint8_t& highest) {
    fsVersion = highest = 0;
    FsRep rep;
    if (auto rc = runChecked(kFfdVersions, {}, rep)) return rc;
    ByteReader r(rep.data());
    fsVersion = ffdByte(*r.u8());
    highest = ffdByte(*r.u8());
    return 0;
}

std::uint16_t FsLink::readDaysLeft(std::int64_t instant, int& days) {
    days = -1;
    FsRep rep;
    if (auto rc = runChecked(kDaysLeft, fsDateTime(instant), rep)) return rc;
    days = *ByteReader(rep.data()).u16();
    return 0;
}

std::uint16_t FsLink::readMemoryResource(FsMemoryResource& out) {
    return readRecord(kMemoryResource, out, decodeFsMemoryResource);
}

std::uint16_t FsLink::readShiftParams(ShiftParams& out) {
    return readRecord(kShiftParams, out, decodeShiftParams);
}

std::uint16_t FsLink::readExchangeStatus(ExchangeStatus& out) {
    return readRecord(kExchangeStatus, out, decodeExchangeStatus);
}

std::uint16_t FsLink::readLabelsExchangeStatus(LabelsExchangeStatus& out) {
    return readRecord(kLabelsExchangeStatus, out, decodeLabelsExchangeStatus);
}

std::uint16_t FsLink::readRegParam(std::uint8_t report, std::uint16_t tag, Tlv& out) {
    out = Tlv();
    Bytes data = reportPrefix(report);
    data.push_back(static_cast<std::uint8_t>(tag));
    data.push_back(static_cast<std::uint8_t>(tag >> 8));
    FsRep rep;
    // An answer that is not one item, or an item of another tag (a late answer to
    // an earlier question), is a bad answer, not a parameter.
    if (auto rc = runChecked(kRegParam, std::move(data), rep)) return rc;
    if (!out.parse(rep.data()) || out.tag() != tag) {
        out = Tlv();
        return kBadAnswer;
    }
    return 0;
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
    return run(kBeginShiftOpen, fsDateTime(t));
}
std::uint16_t FsLink::beginShiftClose(std::int64_t t) {
    return run(kBeginShiftClose, fsDateTime(t));
}
std::uint16_t FsLink::beginReceipt(std::int64_t t) {
    return run(kBeginReceipt, fsDateTime(t));
}
std::uint16_t FsLink::beginCorrection(std::int64_t t) {
    return run(kBeginCorrection, fsDateTime(t));
}
std::uint16_t FsLink::beginCalcReport(std::int64_t t) {
    return run(kBeginCalcReport, fsDateTime(t));
}
std::uint16_t FsLink::beginFsClose() {
    return run(kBeginFsClose, {});
}

FsRep FsLink::beginRegistration(std::uint8_t kind, std::uint8_t ffdCode) {
    FsRep rep;
    std::uint16_t rc =
        exec(FsReq(kBeginRegistration, kind, ffdCode), rep, fsTimeoutMs(kBeginRegistration));
    if (rc != 0) rep.setOutcome(static_cast<std::uint8_t>(rc & 0xFF));
    return rep;
}

std::uint16_t FsLink::cancelDocument() {
    return run(kCancelDocument, {});
}

std::uint16_t FsLink::sendItemData(std::uint8_t mode, const Tlv& item, std::uint16_t& value,
                                   FsRep* reply) {
    value = 0;
    Bytes data{mode};
    Bytes wire = item.serialize();
    data.insert(data.end(), wire.begin(), wire.end());
    FsRep rep;
    std::uint16_t rc = run(kItemData, std::move(data), rep);
    if (rc == code(fsErrorCode(kItemCheckFailed)) && rep.data().size() >= 2) {
        value = loadLe16(rep.data());
    }
    if (reply) *reply = rep;
    return rc;
}

std::uint16_t FsLink::clearItemData() {
    return run(kClearItemData, {});
}

std::uint16_t FsLink::readTwoCounters(std::uint32_t& first, std::uint32_t& second) {
    first = second = 0;
    FsRep rep;
    if (auto rc = run(kTwoCounters, {}, rep)) return rc;
    if (fsAnswerFits(kTwoCounters, rep.data())) {
        ByteReader r(rep.data());
        first = *r.u32();
        second = *r.u32();
    }
    return 0;
}

std::uint16_t FsLink::readDocumentTlv(std::uint32_t number, std::uint16_t& type, TlvList& items) {
    items.clear();
    type = 0;
    FsRep rep;
    if (auto rc = run(kDocumentRead, le32(number), rep)) return rc;
    std::uint16_t docType = rep.data().size() >= 2 ? loadLe16(rep.data()) : 0;

    TlvList collected;
    bool ended = false;
    std::uint16_t failure = code(ResultCode::FsUnknownError);
    for (int reads = 0; reads < kMaxDocumentReads; ++reads) {
        std::uint16_t rc = run(kDocumentReadNext, {}, rep);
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
    return run(kArchiveDocument, le32(number), reply);
}

std::uint16_t FsLink::readOfdTicket(std::uint32_t number, FsRep& reply) {
    return run(kOfdTicket, le32(number), reply);
}

std::uint16_t FsLink::readRegistrationArchive(std::uint8_t report, FsRep& reply) {
    return run(kRegistrationArchive, reportPrefix(report), reply);
}

std::uint16_t FsLink::readCounters(std::uint8_t kind, FsRep& reply) {
    return run(kCounters, Bytes{kind}, reply);
}

}  // namespace kkt
