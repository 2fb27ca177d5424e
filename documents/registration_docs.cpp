/*
 * Builds the registration and re-registration documents, checks their data, forms the FS request
 * and lays out the printed report. The data comes from the fixed-layout block through
 * fillFromBlock and from TLV items through applyTlv, and both write to the same regData_.
 * checkRegData judges that data without changing it. After the FS answers, takeFsReply has to run
 * before applySignedCopy for the FD number and fiscal sign of the reply to prevail over those in
 * the copy. reportParts and toRegData then read the finished document.
 */
#include "documents/registration_docs.h"

#include <algorithm>
#include <string_view>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "fs/fs_commands.h"
#include "fs/fs_port.h"

namespace kkt {
namespace {

constexpr int kTextFont = 2;
constexpr std::uint8_t kCentreBold = PrintFormat::kCentre | PrintFormat::kEmphasised;

// Registration block layout.
constexpr std::size_t kUserInnAt = 0;
// The fields follow each other without gaps: the user INN fills bytes 0 to 11, the registration
// number 12 to 31, three single bytes 32 to 34, the OFD INN 35 to 46, and the change reasons start
// at 47. Changing a size therefore moves the offsets after it.
constexpr std::size_t kInnSize = 12;
constexpr std::size_t kRegNumberAt = 12;
constexpr std::size_t kRegNumberSize = 20;
constexpr std::size_t kTaxSystemsAt = 32;
constexpr std::size_t kModeAt = 33;
constexpr std::size_t kExtendedModeAt = 34;
constexpr std::size_t kOfdInnAt = 35;
constexpr std::size_t kChangeReasonsAt = 47;

// Tax systems the register does not register with (ЕНВД and two unnamed).
constexpr std::uint8_t kDroppedTaxSystems = 0xC8;

// Mode byte bits.
constexpr std::uint8_t kModeEncryption = 0x01;
constexpr std::uint8_t kModeOffline = 0x02;
constexpr std::uint8_t kModeAutomatic = 0x04;

// Field limits, in bytes.
constexpr std::size_t kLongText = 256;
constexpr std::size_t kCashierName = 64;
constexpr std::size_t kAutomatonNumber = 20;
constexpr std::size_t kEmail = 64;
constexpr std::size_t kExtraReg = 32;

// The part of [at, at + size) that the block holds.
ByteView field(ByteView block, std::size_t at, std::size_t size) {
    // Without this test the subtraction below would wrap for an offset past the end. A field cut
    // short gives what there is: from a 40-byte block, 12 bytes at offset 35 give 5.
    if (at >= block.size()) return {};
    return block.subspan(at, std::min(size, block.size() - at));
}

std::uint8_t byteAt(ByteView block, std::size_t at) {
    // A byte beyond the end reads as 0, which for the mode and tax bytes means no bits set.
    return at < block.size() ? block[at] : 0;
}

std::string trimmedField(ByteView block, std::size_t at, std::size_t size) {
    return trimField(asText(field(block, at, size)));
}

// The value may come from outside: made printable.
std::string spaced(std::string_view caption, std::string_view value) {
    std::string s(caption);
    s += ' ';
    s += printable(value);
    return s;
}

void addBlock(DocText& text, std::uint8_t attributes, std::vector<std::string> lines) {
    if (!lines.empty()) text.push_back(textBlock(kTextFont, attributes, std::move(lines)));
}

// An INN after normalizeInn: valid, or empty when that is allowed.
bool innRule(const std::string& text, bool mayBeEmpty) {
    std::string inn = normalizeInn(text);
    return inn.empty() ? mayBeEmpty : isValidInn(inn);
}

// At most limit bytes; empty only when that is allowed.
bool textRule(std::size_t size, std::size_t limit, bool mayBeEmpty) {
    // With a limit of 64, a size of 64 passes and 65 does not; a size of 0 depends on mayBeEmpty
    // alone.
    return size == 0 ? mayBeEmpty : size <= limit;
}

bool emailRule(const std::string& email, bool offline) {
    // The word "none" is accepted in any mode and has to be tested first, since it would fail the
    // search for "@" and a dot below.
    if (email == "none") return true;
    if (email.empty()) return offline;
    return email.size() <= kEmail && email.find('@') != std::string::npos &&
           email.find('.') != std::string::npos;
}

bool fieldRules(const CoreRegData& d) {
    // The offline mode relaxes the OFD's INN and name, the site and the sender address, which may
    // then be empty. It also rules out encryption and internet sales. The sizes are counted in
    // bytes.
    const bool offline = d.isOffline();
    return textRule(d.settlementAddress.size(), kLongText, false) && innRule(d.ofdInn, offline) &&
           textRule(d.cashierName.size(), kCashierName, d.isAutomatic()) &&
           d.automatonNumber.size() <= kAutomatonNumber &&
           textRule(d.ofdName.size(), kLongText, offline) &&
           textRule(d.userName.size(), kLongText, false) &&
           textRule(d.fnsSite.size(), kLongText, offline) && emailRule(d.senderEmail, offline) &&
           textRule(d.settlementPlace.size(), kLongText, false) && innRule(d.cashierInn, true) &&
           d.extraRegAttribute.size() <= kExtraReg && d.extraRegData.size() <= kExtraReg &&
           !(offline && d.isEncrypted()) && (d.taxSystems & kDroppedTaxSystems) == 0 &&
           !(offline && d.hasUsage(usage::kInternet));
}

}  // namespace

// ---- command 162 ------------------------------------------------------------------

RegBeginParams parseRegBegin(ByteView commandData) {
    // Each byte is optional: a command of one byte sets the kind and leaves the version and print
    // flags at their defaults.
    RegBeginParams p;
    if (commandData.size() > 0) p.kind = commandData[0];
    if (commandData.size() > 1) p.ffdVersion = commandData[1];
    if (commandData.size() > 2) p.printFlags = commandData[2];
    return p;
}

Status checkRequestedFfd(std::uint8_t requested) {
    return requested == kRegFfdVersion ? ResultCode::Ok : ResultCode::FfdNotSupported;
}

Status checkFsFfd(std::uint8_t fsHighest) {
    // A highest version of 4 passes and 3 is refused.
    return fsHighest > 3 ? ResultCode::Ok : ResultCode::FfdNotSupportedByFs;
}

std::shared_ptr<BaseRegDoc> createRegDoc(const RegBeginParams& params, const ModelData& model,
                                         std::string cashierName, std::string cashierInn,
                                         std::int64_t now) {
    std::shared_ptr<BaseRegDoc> doc;
    // The type is settled here once; the re-registration class is the one that can hold and print
    // the FS counters.
    if (params.isReRegistration())
        doc = std::make_shared<ReRegDoc>();
    else
        doc = std::make_shared<RegDoc>();
    doc->setPrintFlags(params.printFlags);
    doc->setAbridged(false);
    CoreRegData& reg = doc->regData();
    reg.kktFfdVersion = kRegFfdVersion;
    reg.ffdVersion = kRegFfdVersion;
    reg.fsFfdVersion = kRegFfdVersion;
    reg.kktVersion = model.versionText();
    // Trimmed so that padding in the stored serial number does not reach the document.
    reg.kktSerial = trimField(model.serialText());
    reg.cashierName = std::move(cashierName);
    reg.cashierInn = std::move(cashierInn);
    // registrationRequest sends this same time to the FS, so it must not be changed between
    // creating the document and forming the request.
    doc->setDateTime(now);
    return doc;
}

FsReq registrationRequest(const BaseRegDoc& doc, ByteView block) {
    // The FS takes the date and time in front of the block, and the block follows byte for byte.
    Bytes data = fsDateTime(doc.dateTime());
    data.insert(data.end(), block.begin(), block.end());
    return FsReq(fs_cmd::kFinishRegistration, std::move(data));
}

// ---- BaseRegDoc -----------------------------------------------------------------

BaseRegDoc::~BaseRegDoc() = default;

void BaseRegDoc::clear() {
    BaseDoc::clear();
    regData_.clear();
    replyFdNumber_ = 0;
    replyFiscalSign_ = 0;
    // Otherwise applySignedCopy would put the FD number and sign of an earlier reply into the next
    // document.
    haveReply_ = false;
}

DocText BaseRegDoc::headerText() const {
    const CoreRegData& d = regData_;
    std::vector<std::string> lines = {printable(d.userName), spaced("ИНН"_cp866, d.userInn),
                                      printable(d.settlementAddress)};
    // The settlement place and the cashier may be missing and then take no line, while the lines
    // in the initial list are printed whatever they hold.
    if (!d.settlementPlace.empty())
        lines.push_back(spaced("МЕСТО РАСЧЕТОВ"_cp866, d.settlementPlace));
    if (!d.cashierName.empty()) lines.push_back(cashierLine(d.cashierName, CashierLayout::Spaced));
    lines.push_back(shortTitle());
    return {textBlock(kTextFont, PrintFormat::kCentre, std::move(lines))};
}

DocText BaseRegDoc::bodyText() const {
    const CoreRegData& d = regData_;
    DocText text;

    // The time is the first line, so this block is printed even when no mode is set.
    std::vector<std::string> modes = {docTimeText(dateTime())};
    if (d.isAutomatic()) modes.emplace_back("АВТ.РЕЖ"_cp866);
    if (d.isOffline()) modes.emplace_back("АВТОНОМНО"_cp866);
    if (d.isEncrypted()) modes.emplace_back("ШФД"_cp866);
    addBlock(text, PrintFormat::kRight, std::move(modes));

    std::vector<std::string> details;
    // These lines belong to the exchange with the OFD, so an offline register leaves them out
    // together.
    if (!d.isOffline()) {
        details.push_back(tabbed("ИНН ОФД"_cp866, d.ofdInn));
        details.push_back(tabbed("ОФД"_cp866, d.ofdName));
        details.push_back(tabbed("САЙТ ФНС"_cp866, d.fnsSite));
        details.push_back(tabbed("ЭЛ.АДР.ОТПРАВИТЕЛЯ"_cp866, d.senderEmail));
    }
    if (d.isAutomatic() && !d.automatonNumber.empty())
        details.push_back(tabbed("АВТОМАТ"_cp866, d.automatonNumber));
    if (d.taxSystems != 0) details.push_back(tabbed("СНО"_cp866, taxSystemsText(d.taxSystems)));
    // For an offline register with no tax system and no automaton number the list is empty, and
    // addBlock then adds nothing.
    addBlock(text, PrintFormat::kLeft, std::move(details));

    std::vector<std::string> conditions;
    for (std::string_view name : usageFlagNames(d.usageFlags)) conditions.emplace_back(name);
    addBlock(text, PrintFormat::kRight, std::move(conditions));

    if (d.changeReasons != 0)
        addBlock(text, PrintFormat::kRight,
                 {tabbed("ИЗМ. СВЕД. О ККТ"_cp866, changeReasonsText(d.changeReasons))});
    return text;
}

DocText BaseRegDoc::footerText() const {
    const CoreRegData& d = regData_;
    std::vector<std::string> lines = {
        tabbed("ФФД ККТ"_cp866, ffdVersionName(d.kktFfdVersion)),
        tabbed("ФФД ФН"_cp866, ffdVersionName(d.fsFfdVersion)),
        tabbed("Номер версии формата ФД"_cp866, ffdVersionName(d.ffdVersion)),
        tabbed("ВЕР.ККТ"_cp866, d.kktVersion),
        tabbed("РН ККТ"_cp866, d.regNumber),
        tabbed("ЗН ККТ"_cp866, d.kktSerial),
        tabbed("РЕСУРС КЛЮЧЕЙ"_cp866, std::to_string(d.keyResourceDays)),
        tabbed(spaced("ФД"_cp866, std::to_string(fdNumber())), spaced("ФН"_cp866, fsNumber())),
    };
    // The fiscal sign is a block of its own and stays last, after the centred details.
    return {textBlock(kTextFont, kCentreBold, std::move(lines)), fiscalSignBlock(fiscalSign())};
}

TlvList BaseRegDoc::paperRequisites() const {
    constexpr std::uint16_t kSerial = 1013, kVersion = 1188, kFfdVersion = 1189;
    TlvList out = cashierRequisites(regData_.cashierName, regData_.cashierInn);
    // The register's own values are added unless the host sent the same tag, so a requisite does
    // not appear twice. An empty value is left out too.
    if (!regData_.kktSerial.empty() && !hostSent(kSerial))
        out.push_back(Tlv().setText(kSerial, regData_.kktSerial));
    if (!regData_.kktVersion.empty() && !hostSent(kVersion))
        out.push_back(Tlv().setText(kVersion, regData_.kktVersion));
    if (regData_.kktFfdVersion != 0 && !hostSent(kFfdVersion))
        out.push_back(Tlv().setByte(kFfdVersion, regData_.kktFfdVersion));
    return out;
}

Status BaseRegDoc::addData(ByteView payload) {
    return addTlvData(payload);
}

void BaseRegDoc::applyTlv(const Tlv& item) {
    switch (item.tag()) {
        // These four belong to the document itself and not to the registration data; toRegData
        // later copies them from the document.
        case 1012:
        case 1040:
        case 1041:
        case 1077:
            BaseDoc::applyTlv(item);
            break;
        default:
            regData_.applyTlv(item);  // tags of no registration level change nothing
            break;
    }
}

// Fills the registration data from the block and the model. A short block is not refused here:
// missing texts become empty and missing bytes 0, and it is left to checkRegData to judge the
// result.
void BaseRegDoc::fillFromBlock(ByteView block, const ModelData& model) {
    CoreRegData& d = regData_;
    d.userInn = trimmedField(block, kUserInnAt, kInnSize);
    d.regNumber = trimmedField(block, kRegNumberAt, kRegNumberSize);

    d.taxSystems = byteAt(block, kTaxSystemsAt);
    // A byte of 0x09 becomes 0x01, because 0x08 is among the dropped bits. fieldRules refuses
    // those bits outright, so a block that carries them would fail without this step.
    d.taxSystems &= static_cast<std::uint8_t>(~kDroppedTaxSystems);

    d.kktSerial = model.serialText();
    d.kktFfdVersion = kRegFfdVersion;
    d.kktVersion = std::string(kDefaultVersion);
    d.ffdVersion = kRegFfdVersion;

    d.ofdInn = trimmedField(block, kOfdInnAt, kInnSize);

    const std::uint8_t mode = byteAt(block, kModeAt);
    const std::uint8_t extended = byteAt(block, kExtendedModeAt);
    // The flags are built anew from the mode byte: 0x05 gives automatic and encryption, and
    // whatever was set before is lost.
    d.flags = 0;
    if (mode & kModeAutomatic) d.flags |= regflag::kAutomatic;
    if (mode & kModeOffline) d.flags |= regflag::kOffline;
    if (mode & kModeEncryption) d.flags |= regflag::kEncryption;
    // The bits of kFromModes alone are replaced by the mode bytes; the other usage flags keep what
    // they held.
    d.usageFlags = (d.usageFlags & ~usage::kFromModes) | usageFlagsFromModes(mode, extended);

    // The reasons are read for a re-registration with a full-sized block. In the other cases
    // changeReasons keeps its earlier value, which checkRegData may then refuse if it is zero.
    if (isReRegistration() && block.size() >= kReRegBlockSize)
        d.changeReasons = loadLe32(block.subspan(kChangeReasonsAt, 4));
}

Status BaseRegDoc::takeFsReply(ByteView replyData) {
    // Tested before anything is stored, so a reply that is too short leaves the document
    // unchanged.
    if (replyData.size() < kFsReplySize) return ResultCode::FsBadAnswer;
    // Kept apart from the document's own numbers because the signed copy may overwrite those;
    // applySignedCopy restores them from here.
    replyFdNumber_ = loadLe32(replyData.subspan(0, 4));
    replyFiscalSign_ = loadLe32(replyData.subspan(4, 4));
    haveReply_ = true;
    setFdNumber(replyFdNumber_);
    setFiscalSign(replyFiscalSign_);
    return {};
}

void BaseRegDoc::applySignedCopy(const TlvList& items) {
    // The copy may carry its own FD number and sign. With a reply in hand they are put back to the
    // reply's values below; without one, those of the copy stand.
    applyTlvList(items, false);
    if (!haveReply_) return;
    setFdNumber(replyFdNumber_);
    setFiscalSign(replyFiscalSign_);
}

RegData BaseRegDoc::toRegData() const {
    RegData reg;
    // Copies just the part that both types share; the time, numbers and sign live in the document
    // and are added one by one.
    static_cast<CoreRegData&>(reg) = regData_;
    // The clock is never set past 2099: the time fits the record's 32 bits.
    reg.regDateTime = static_cast<std::uint32_t>(dateTime());
    reg.fdNumber = fdNumber();
    reg.fsNumber = fsNumber();
    reg.fiscalSign = fiscalSign();
    return reg;
}

std::vector<DocText> BaseRegDoc::reportParts() const {
    std::vector<DocText> parts = {headerText(), bodyText()};
    // Counters only when the signed copy brought them: unknown is not zero.
    if (hasFsTotals()) {
        DocText counters = countersText(regData_.hasUsage(usage::kStrictForms));
        // A re-registration without change reasons returns no counters even though it has totals,
        // and an empty part is not added to the report.
        if (!counters.empty()) parts.push_back(std::move(counters));
    }
    parts.push_back(footerText());
    return parts;
}

std::string BaseRegDoc::validationFailureText() const {
    const CoreRegData& d = regData_;
    std::string s = d.userInn + '\n';
    // The INN is given a second time as a hex dump, which shows bytes that the plain line above
    // would not make visible.
    s += fsHexDump(asBytes(d.userInn)) + '\n';
    s += d.regNumber + '\n';
    s += d.kktSerial + '\n';
    return s;
}

// ---- RegDoc, ReRegDoc -------------------------------------------------------------

RegDoc::~RegDoc() = default;

ReRegDoc::~ReRegDoc() = default;

DocText ReRegDoc::countersText(bool forms) const {
    // The counters are tied to a change in the registration data, so with no reason given nothing
    // is printed even if totals were loaded.
    if (regData().changeReasons == 0) return {};
    return printTotals(fsTotals_, forms);
}

void ReRegDoc::clear() {
    BaseRegDoc::clear();
    fsTotals_.clear();
    hasFsTotals_ = false;
}

void ReRegDoc::applyTlv(const Tlv& item) {
    if (item.tag() == 1157) {
        // The flag takes the outcome of this load, so a repeated tag that fails to load also
        // withdraws totals accepted before.
        hasFsTotals_ = fsTotals_.load(item);
    } else {
        BaseRegDoc::applyTlv(item);
    }
}

// ---- validation ---------------------------------------------------------------------

Status checkRegData(const CoreRegData& data, const RegCheckContext& context) {
    // The model comes first because its serial number takes part in the check of the registration
    // number below.
    if (!context.model || !context.model->isValid()) return ResultCode::RegModelInvalid;
    const std::string serial = context.model->serialText();

    // The normalised INN is used for the checks alone, and the number is checked against both it
    // and the serial, so the INN has to be found valid first.
    const std::string inn = normalizeInn(data.userInn);
    if (!isValidInn(inn)) return ResultCode::RegInnInvalid;
    if (!isValidRegNumber(normalizeRegNumber(data.regNumber, inn, serial), inn, serial))
        return ResultCode::RegNumberInvalid;

    if (!fieldRules(data)) return ResultCode::RegFieldInvalid;

    // A first registration ends here: with no FS status, or an FS not yet registered, there is
    // nothing to compare with.
    if (!context.fsStatus || !context.fsStatus->isRegistered()) return {};
    // A re-registration: it must change something, of this register's
    // registration under the same number.
    if (data.changeReasons == 0) return ResultCode::RegFieldInvalid;
    const RegDataHandle& current = context.current;
    // A missing handle or a blank record holds no earlier registration, so the comparisons below
    // are skipped.
    if (!current || *current == RegData()) return {};
    // Both sides are trimmed, so numbers that differ in padding alone count as the same.
    if (trimField(data.regNumber) != trimField(current->regNumber))
        return ResultCode::RegNumberInvalid;
    if (trimField(current->kktSerial) != trimField(serial)) return ResultCode::SerialMismatch;
    return {};
}

}  // namespace kkt
