/*
 * Runs FS commands over the serial port and hands back decoded records, raw replies or a status.
 * Every command goes through exec, which opens the port when needed, makes the exchange and turns
 * the reply into a result. run adds the time-out from the command table, and runChecked also
 * requires a success answer to have the shape its row demands, which lets the readers take fields
 * without testing each one. Reads whose length the table leaves open use plain run and pass the
 * reply on.
 */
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

Bytes le32(std::uint32_t v) {
    return ByteWriter().u32(v).take();
}

// The report number travels only when it is not 0.
Bytes reportPrefix(std::uint8_t report) {
    // Without the byte the rest of the request moves up, so for report 0 a parameter request
    // begins with the tag itself.
    return report != 0 ? Bytes{report} : Bytes{};
}

std::uint8_t ffdByte(std::uint8_t b) {
    return b == 1 || b == 3 || b == 4 ? b : 0;
}

// Appends the items of one answer when all of it parses.
void appendItems(const Bytes& data, TlvList& out) {
    // Parsed into a separate list first, so an answer broken halfway adds nothing to the items
    // already collected.
    bool ok = false;
    TlvList part = parseTlvList(data, &ok);
    if (!ok) return;
    out.insert(out.end(), std::make_move_iterator(part.begin()),
               std::make_move_iterator(part.end()));
}

}  // namespace

// The common form of a status read: exchange, check, decode.
template <typename Record>
Result<Record> FsLink::readRecord(std::uint8_t command,
                                  std::uint8_t (*decode)(const FsRep&, Record&)) {
    // Two checks guard the record: runChecked refuses a wrong length by the table, then a nonzero
    // return from decode refuses the content. Either way the caller gets an error and no
    // half-filled record.
    FsRep rep;
    KKT_TRY(runChecked(command, {}, rep));
    Record out;
    if (decode(rep, out) != 0) return ResultCode::FsBadAnswer;
    return out;
}

FsLink::FsLink() : FsLink(platform::path(platform::kFsPort)) {}

FsLink::FsLink(std::string portPath, std::unique_ptr<platform::SerialPort> line)
    : port_(std::make_unique<FsPort>(std::move(portPath), std::move(line))) {}

// Not a plain query: it tries to open a closed port. After a failure further tries wait for a
// pause that doubles with each failure in a row up to kMaxReopenPauseMs, so a missing FS does not
// cost an open attempt on every command.
bool FsLink::isOpen() {
    if (!port_) return false;
    if (port_->isOpen()) return true;
    auto& clock = platform::clock();
    // Monotonic time, so setting the wall clock neither stretches nor cuts the pause. It is read
    // before the attempt, so the time the attempt takes counts towards the pause.
    const auto now = clock.monotonic();
    if (openFailed_ && now < nextOpen_) return false;
    if (port_->openPort()) {
        openFailed_ = false;
        reopenPauseMs_ = kFirstReopenPauseMs;
        return true;
    }
    // openFailed_ still tells of the previous attempt here and must be set only afterwards;
    // otherwise the first failure would double the pause too.
    if (openFailed_) reopenPauseMs_ = std::min(2 * reopenPauseMs_, kMaxReopenPauseMs);
    openFailed_ = true;
    nextOpen_ = now + std::chrono::milliseconds(reopenPauseMs_);
    return false;
}

Status FsLink::exec(const FsReq& request, FsRep& reply, int timeoutMs) {
    lastText_.clear();
    // Wipes what an earlier command left in the caller's object. If the exchange fails before a
    // frame is parsed, the reply shows kNotParsed and code 0x7F, not an old success.
    reply = FsRep();
    if (!isOpen()) {
        lastText_ = "IN:\n" + fsHexDump(request.serialize()) + "\n" + "PORT IS NOT OPEN in exec";
        return ResultCode::FsNoAnswer;
    }
    if (!port_->exchange(request, reply, timeoutMs)) {
        lastText_ =
            "IN:\n" + fsHexDump(request.serialize()) + "\nAPI EXEC ERROR\n" + port_->lastText();
        return ResultCode::FsNoAnswer;
    }
    // Has to come before the status byte is read: a frame with a wrong CRC still fills the code,
    // and a damaged status could pass for Ok.
    if (reply.parseStatus() != 0) return ResultCode::FsBadAnswer;
    return reply.fsResultCode();
}

// The table gives time-out 0 to commands only the host sends, so this form is for the commands of
// fs_cmd.
Status FsLink::run(std::uint8_t command, Bytes data, FsRep& reply) {
    return exec(FsReq(command, std::move(data)), reply, fsTimeoutMs(command));
}

Status FsLink::run(std::uint8_t command, Bytes data) {
    FsRep reply;
    return run(command, std::move(data), reply);
}

Status FsLink::runChecked(std::uint8_t command, Bytes data, FsRep& reply) {
    // Errors leave here, before the shape check, since the table describes only the data of a
    // success. A misfit then takes its result from the row: FsUnknownError for the labels exchange
    // status, FsBadAnswer for the others.
    KKT_TRY(run(command, std::move(data), reply));
    if (!fsAnswerFits(command, reply.data())) return fsCommand(command).misfit;
    return {};
}

// ---- status and identity ----------------------------------------------------

Result<FsStatus> FsLink::readStatus() {
    return readRecord(kStatus, decodeFsStatus);
}

Result<std::string> FsLink::readFsNumber() {
    FsRep rep;
    KKT_TRY(runChecked(kFsNumber, {}, rep));
    return asText(rep.data());
}

Result<FsLifetime> FsLink::readLifetime() {
    return readRecord(kLifetime, decodeFsLifetime);
}

Result<FsVersion> FsLink::readVersion() {
    FsRep rep;
    KKT_TRY(runChecked(kVersion, {}, rep));
    ByteReader r(rep.data());
    FsVersion v;
    // The optionals may be dereferenced untested because runChecked let through exactly 17 bytes,
    // 16 of text and one flag. Changing the size in the table means changing this read as well.
    v.text = asText(*r.take(16));
    v.production = *r.u8() != 0;
    return v;
}

Result<std::string> FsLink::readRelease() {
    FsRep rep;
    KKT_TRY(runChecked(kRelease, {}, rep));
    return asText(rep.data());
}

Result<FfdVersions> FsLink::readFfdVersions() {
    FsRep rep;
    KKT_TRY(runChecked(kFfdVersions, {}, rep));
    ByteReader r(rep.data());
    FfdVersions v;
    v.fs = ffdByte(*r.u8());
    v.highest = ffdByte(*r.u8());
    return v;
}

Result<int> FsLink::readDaysLeft(std::int64_t instant) {
    FsRep rep;
    // fsDateTime always yields the 5 bytes this command takes; an instant it cannot express goes
    // out as five zeros.
    KKT_TRY(runChecked(kDaysLeft, fsDateTime(instant), rep));
    return static_cast<int>(*ByteReader(rep.data()).u16());
}

Result<FsMemoryResource> FsLink::readMemoryResource() {
    return readRecord(kMemoryResource, decodeFsMemoryResource);
}

Result<ShiftParams> FsLink::readShiftParams() {
    return readRecord(kShiftParams, decodeShiftParams);
}

Result<ExchangeStatus> FsLink::readExchangeStatus() {
    return readRecord(kExchangeStatus, decodeExchangeStatus);
}

Result<LabelsExchangeStatus> FsLink::readLabelsExchangeStatus() {
    return readRecord(kLabelsExchangeStatus, decodeLabelsExchangeStatus);
}

Result<Tlv> FsLink::readRegParam(std::uint8_t report, std::uint16_t tag) {
    Bytes data = reportPrefix(report);
    // The tag goes low byte first: report 2 and tag 0x0412 are sent as 02 12 04.
    data.push_back(static_cast<std::uint8_t>(tag));
    data.push_back(static_cast<std::uint8_t>(tag >> 8));
    FsRep rep;
    // An answer that is not one item, or an item of another tag (a late answer to
    // an earlier question), is a bad answer, not a parameter.
    KKT_TRY(runChecked(kRegParam, std::move(data), rep));
    Tlv out;
    if (!out.parse(rep.data()) || out.tag() != tag) return ResultCode::FsBadAnswer;
    return out;
}

Result<TlvList> FsLink::readRegParams(std::uint8_t report) {
    TlvList items;
    for (std::uint16_t tag : kRegParamTags) {
        auto item = readRegParam(report, tag);
        // A parameter the FS does not hold is left out, so the list can be shorter than
        // kRegParamTags or even empty. Any other error ends the read and drops the items gathered
        // so far.
        if (item == fsErrorCode(kNoSuchData)) continue;
        KKT_TRY(item);
        items.push_back(std::move(item).value());
    }
    return items;
}

// ---- documents ----------------------------------------------------------------

Status FsLink::beginShiftOpen(std::int64_t t) {
    return run(kBeginShiftOpen, fsDateTime(t));
}
Status FsLink::beginShiftClose(std::int64_t t) {
    return run(kBeginShiftClose, fsDateTime(t));
}
Status FsLink::beginReceipt(std::int64_t t) {
    return run(kBeginReceipt, fsDateTime(t));
}
Status FsLink::beginCorrection(std::int64_t t) {
    return run(kBeginCorrection, fsDateTime(t));
}
Status FsLink::beginCalcReport(std::int64_t t) {
    return run(kBeginCalcReport, fsDateTime(t));
}
Status FsLink::beginFsClose() {
    return run(kBeginFsClose, {});
}

FsRep FsLink::beginRegistration(std::uint8_t kind, std::uint8_t ffdCode) {
    FsRep rep;
    const Status rc =
        exec(FsReq(kBeginRegistration, kind, ffdCode), rep, fsTimeoutMs(kBeginRegistration));
    // The caller gets a reply and no Status, so a failure has to travel in the code byte. It then
    // holds the low byte of the result code in place of the FS status.
    if (!rc.ok()) rep.setOutcome(static_cast<std::uint8_t>(code(rc) & 0xFF));
    return rep;
}

Status FsLink::cancelDocument() {
    return run(kCancelDocument, {});
}

Status FsLink::sendItemData(std::uint8_t mode, const Tlv& item, FsRep* reply) {
    Bytes data{mode};
    Bytes wire = item.serialize();
    data.insert(data.end(), wire.begin(), wire.end());
    FsRep rep;
    const Status rc = run(kItemData, std::move(data), rep);
    // Copied on failure as well, because itemCheckReason needs the data of the refused reply.
    if (reply) *reply = rep;
    return rc;
}

std::uint16_t FsLink::itemCheckReason(const FsRep& reply) {
    // 0 stands for no reason given. The parse status is tested first, so bytes of a damaged frame
    // are not read as a reason.
    if (reply.parseStatus() != 0 || reply.fsError() != kItemCheckFailed) return 0;
    return reply.data().size() >= 2 ? loadLe16(reply.data()) : 0;
}

Status FsLink::clearItemData() {
    return run(kClearItemData, {});
}

Result<TwoCounters> FsLink::readTwoCounters() {
    FsRep rep;
    KKT_TRY(run(kTwoCounters, {}, rep));
    TwoCounters out;
    // Uses run and tests the shape itself: a success with data of another size gives a default
    // TwoCounters and no error.
    if (fsAnswerFits(kTwoCounters, rep.data())) {
        ByteReader r(rep.data());
        out.first = *r.u32();
        out.second = *r.u32();
    }
    return out;
}

Result<FsDocumentTlv> FsLink::readDocumentTlv(std::uint32_t number) {
    FsRep rep;
    // This command selects the document and its answer supplies the type; the items come from the
    // reads that follow, so no other command may be put between them.
    KKT_TRY(run(kDocumentRead, le32(number), rep));
    FsDocumentTlv doc;
    doc.type = rep.data().size() >= 2 ? loadLe16(rep.data()) : 0;

    for (int reads = 0; reads < kMaxDocumentReads; ++reads) {
        const Status rc = run(kDocumentReadNext, {}, rep);
        // A damaged frame must not pass its bytes off as document data.
        if (rc == ResultCode::FsBadAnswer) return rc.code();
        // The FS error steers the loop: 0 means more may follow, kNoSuchData is the normal end,
        // anything else stops the read. exec resets rep each time, so an unanswered read shows
        // 0x7F here and not the status of the read before.
        std::uint8_t error = rep.fsError();
        if (error == 0) {
            appendItems(rep.data(), doc.items);
            continue;
        }
        if (error == kNoSuchData) {
            // The closing answer can carry items too, so they are added before the document is
            // returned.
            if (rep.data().size() >= 3) appendItems(rep.data(), doc.items);
            return doc;
        }
        return rep.fsResultCode();
    }
    return ResultCode::FsUnknownError;
}

// ---- archive and counters ---------------------------------------------------

Status FsLink::readArchiveDocument(std::uint32_t number, FsRep& reply) {
    // The four reads from here on return the reply as it came. Their table rows set no answer
    // length, so the caller must check the size before taking fields from it.
    return run(kArchiveDocument, le32(number), reply);
}

Status FsLink::readOfdTicket(std::uint32_t number, FsRep& reply) {
    return run(kOfdTicket, le32(number), reply);
}

Status FsLink::readRegistrationArchive(std::uint8_t report, FsRep& reply) {
    return run(kRegistrationArchive, reportPrefix(report), reply);
}

Status FsLink::readCounters(std::uint8_t kind, FsRep& reply) {
    return run(kCounters, Bytes{kind}, reply);
}

}  // namespace kkt
