/*
 * Runs the register's own codes for archived documents, last-shift times and cash, and hands the
 * remaining codes to the base worker. Handlers that take command data check the login first, then
 * the data and the devices they need, and answer with the first failure. Archive reads either
 * return the FS's raw reply or are turned into text, printed and cut; a stored copy is rebuilt as
 * a document from the FS's items. Cash operations share the stored cash record and the single
 * print journal entry, which is settled before a new one is written.
 */
#include "core/fs_service_worker.h"

#include <memory>
#include <optional>

#include "archive/archive.h"
#include "base/cp866.h"
#include "core/command_codes.h"
#include "core/device_ops.h"
#include "core/device_state.h"
#include "core/documents_worker.h"
#include "core/login.h"
#include "core/print_recovery.h"
#include "documents/base_doc.h"
#include "documents/doc_factory.h"
#include "documents/receipt_docs.h"
#include "documents/registration_docs.h"
#include "documents/shift_docs.h"
#include "fiscaldata/decimal.h"
#include "platform/platform.h"
#include "printing/printing.h"
#include "printing/text_blocks.h"
#include "registration/registration.h"
#include "settings/print_journal.h"

namespace kkt {
namespace {

// Sizes in bytes of the document number and the cash sum in the command data.
constexpr std::size_t kNumberSize = 4;
constexpr std::size_t kAmountSize = 8;
// The FS carries sums in 6 bytes; no cash sum or balance may pass that.
constexpr std::uint64_t kMaxCashSum = (std::uint64_t{1} << 48) - 1;

// The room left is found by subtraction, so the test itself cannot wrap; checking have first keeps
// that subtraction from going below zero. With have at the limit, only an add of 0 still fits.
bool fitsAfterAdding(std::uint64_t have, std::uint64_t add) {
    return have <= kMaxCashSum && add <= kMaxCashSum - have;
}

// The voucher's font selector and centred attribute.
constexpr int kVoucherFont = 2;
constexpr std::uint8_t kCentre = 0x04;

// A registration report read back from the archive is copied only while it
// is at most this old (seconds).
constexpr std::int64_t kRegCopyMaxAge = 2591999;

// Prints the text, then feeds and cuts: the first failure, else Ok.
Status printAndCut(Printer& p, const DocText& text) {
    // An empty text skips the printing but is still followed by a cut; a failed print returns
    // before the cut.
    if (!text.empty()) KKT_TRY(p.printText(renderText(text)));
    return p.cut();
}

// The value comes from the FS or the store: made printable.
std::string joined(std::string_view caption, std::string_view value) {
    std::string s(caption);
    s += ' ';
    s += printable(value);
    return s;
}

// The cashier login of the command with its right: the command data after
// the header, else the refusal.
Result<ByteView> authenticate(const CoreTransaction& t) {
    Login login = requireLogin(t);
    KKT_TRY(login.status);
    // Offsets in the handlers count from here: byte 0 is the first one after the one-byte cashier
    // number and the four-byte password.
    return login.rest;
}

std::string money(std::int64_t kopecks) {
    return Decimal(Decimal::kMoney, kopecks).toString();
}

}  // namespace

std::vector<std::string> registerHeaderLines(const RegData* reg, const FsFullStatus* status) {
    std::vector<std::string> lines;
    // Registration data that is present but not valid also drops the whole header, so a voucher
    // prints without it rather than with blank fields.
    if (!reg || !status || !reg->isValid()) return lines;
    lines.push_back(printable(reg->userName));
    lines.push_back(printable(reg->settlementAddress));
    if (!reg->settlementPlace.empty())
        lines.push_back(joined("МЕСТО РАСЧЕТОВ"_cp866, reg->settlementPlace));
    lines.push_back(joined("ЗН ККТ"_cp866, reg->kktSerial));
    lines.push_back(joined("РН ККТ"_cp866, reg->regNumber));
    lines.push_back(joined("ФН"_cp866, status->fsNumber()));
    lines.push_back(joined("ИНН"_cp866, reg->userInn));
    return lines;
}

CoreApiResult FsServiceWorker::exec(CoreWorker& core, const CoreTransaction& t) {
    // A code with no handler in this class goes to the base, which sends codes up to 255 to the FS
    // as they are and refuses higher ones with FsError1.
    if (auto handler = handlerOf<FsServiceWorker>(t.code())) return (this->*handler)(t);
    return FsFiscalWorker::exec(core, t);
}

// ---- archive ------------------------------------------------------------------------

CoreApiResult FsServiceWorker::archiveDocument(const CoreTransaction& t, bool ofdReceipt) {
    const auto login = authenticate(t);
    if (!login.ok()) return CoreApiResult(login.code());
    const ByteView data = *login;
    if (data.size() < kNumberSize) return CoreApiResult(ResultCode::FsError9);
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);

    // Bits 0 and 1 of the optional fifth byte ask for a printout. With four bytes only, or with
    // both bits clear as in 0x04, the FS's reply goes back raw and no printer is needed; 0x01 or
    // 0x02 goes on to print.
    if (data.size() == kNumberSize || (data[kNumberSize] & 0x03) == 0) {
        const std::uint8_t command = ofdReceipt ? fs_cmd::kOfdTicket : fs_cmd::kArchiveDocument;
        FsReq req(command, Bytes(data.begin(), data.begin() + kNumberSize));
        FsRep reply;
        const Status r = fs->exec(req, reply, fsTimeoutMs(command));
        return CoreApiResult(r.code(), reply.data());
    }

    // Checked before the archive is read, so a printer that is not ready ends the command without
    // fetching the document.
    if (const Status ready = printerReady(*this); !ready.ok()) return CoreApiResult(ready);
    // Taken as signed so that one test refuses both 0 and everything from 0x80000000 up: FF FF FF
    // FF becomes -1. The raw branch above leaves the number for the FS to judge.
    const auto number = static_cast<std::int32_t>(loadLe32(data, 0));
    if (number <= 0) return CoreApiResult(ResultCode::BadDocumentNumber);
    const auto n = static_cast<std::uint32_t>(number);

    FsRep reply;
    DocText text;
    if (ofdReceipt) {
        // The raw reply is collected beside the parsed receipt because the host gets it in either
        // case, with the read error or after the printing.
        const auto ticket = readOfdTicket(*fs, n, &reply);
        if (!ticket.ok()) return CoreApiResult(ticket.code(), reply.data());
        auto& state = DeviceState::instance();
        auto reg = state.regData();
        auto status = state.fsStatus();
        text = ofdReceiptText(*ticket, registerHeaderLines(reg.get(), status.get()));
    } else {
        const auto read = readArchiveDocument(*fs, n, &reply);
        if (!read.ok()) return CoreApiResult(read.code(), reply.data());
        const std::shared_ptr<FsArchiveReportBase>& doc = read.value();
        // An ok result may not be used unchecked: a null document is answered as an unknown FS
        // error, since the lines below need an object.
        if (!doc) return CoreApiResult(ResultCode::FsUnknownError);
        if (doc->ofdReceived) {
            // Without the receipt the document prints without its OFD block.
            if (const auto ticket = readOfdTicket(*fs, n); ticket.ok())
                doc->attachOfdTicket(*ticket);
        }
        text = doc->text();
    }
    // The code reports the printing while the data is the archived document, so the host still
    // receives the bytes when the printer failed.
    return CoreApiResult(printAndCut(*printer(), text).code(), reply.data());
}

CoreApiResult FsServiceWorker::registrationRecord(const CoreTransaction& t) {
    const auto login = authenticate(t);
    if (!login.ok()) return CoreApiResult(login.code());
    const ByteView data = *login;
    // Both bytes are optional. Missing flags count as 0 and select the raw reply; a missing report
    // number counts as 0. Data 01 02 prints report 2.
    const std::uint8_t flags = data.empty() ? 0 : data[0];
    const std::uint8_t report = data.size() > 1 ? data[1] : 0;
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);

    if ((flags & 0x03) == 0) {
        // The flags byte is for the register only and is stripped: 00 02 reaches the FS as 02, and
        // empty data as an empty request.
        Bytes rest = data.empty() ? Bytes{} : Bytes(data.begin() + 1, data.end());
        FsRep reply;
        const Status r = fs->exec(FsReq(fs_cmd::kRegistrationArchive, std::move(rest)), reply,
                                  fsTimeoutMs(fs_cmd::kRegistrationArchive));
        return CoreApiResult(r.code(), reply.data());
    }

    if (const Status ready = printerReady(*this); !ready.ok()) return CoreApiResult(ready);
    FsRep reply;
    const auto read = readRegistrationArchive(*fs, report, &reply);
    if (!read.ok()) return CoreApiResult(read.code(), reply.data());
    const std::shared_ptr<FsArchiveReportBase>& record = read.value();
    if (!record) return CoreApiResult(ResultCode::FsUnknownError);
    return CoreApiResult(printAndCut(*printer(), record->text()).code(), reply.data());
}

// ---- copies of stored documents ----------------------------------------------------

CoreApiResult FsServiceWorker::documentCopy(const CoreTransaction& t) {
    const auto login = authenticate(t);
    if (!login.ok()) return CoreApiResult(login.code());
    const ByteView data = *login;
    if (data.size() < kNumberSize) return CoreApiResult(ResultCode::FsError9);
    if (const Status ready = printerReady(*this); !ready.ok()) return CoreApiResult(ready);
    const auto number = static_cast<std::int32_t>(loadLe32(data, 0));
    if (number <= 0) return CoreApiResult(ResultCode::BadDocumentNumber);
    return CoreApiResult(printCopy(static_cast<std::uint32_t>(number)));
}

CoreApiResult FsServiceWorker::registrationCopy(const CoreTransaction& t) {
    const auto login = authenticate(t);
    if (!login.ok()) return CoreApiResult(login.code());
    const ByteView data = *login;
    const std::uint8_t report = data.empty() ? 0 : data[0];
    if (const Status ready = printerReady(*this); !ready.ok()) return CoreApiResult(ready);
    FsLink* fs = fsLink();
    if (!fs) return CoreApiResult(ResultCode::FsNoAnswer);
    // This read only supplies the record's date and document number; the copy itself is printed
    // from the document stored under that number.
    const auto read = readRegistrationArchive(*fs, report);
    if (!read.ok()) return CoreApiResult(read.code());
    const std::shared_ptr<FsArchiveReportBase>& record = read.value();
    if (!record) return CoreApiResult(ResultCode::FsUnknownError);
    // An age of 2591999 seconds, one short of 30 days, is still copied; 2592000 is not.
    if (platform::clock().now() - record->dateTime > kRegCopyMaxAge) {
        // Too old to copy: the parameters are still read, for their errors.
        if (const auto items = fs->readRegParams(report); !items.ok())
            return CoreApiResult(items.code());
        return CoreApiResult(ResultCode::FsUnknownError);
    }
    return CoreApiResult(printCopy(record->fdNumber));
}

Status FsServiceWorker::printCopy(std::uint32_t number) {
    // The empty caption becomes an empty first part, which the print loop skips.
    return printStoredDocument(*this, number, {});
}

Status printStoredDocument(const BaseWorker& w, std::uint32_t number, const DocText& caption) {
    FsLink* fs = w.fsLink();
    if (!fs) return ResultCode::FsNoAnswer;
    Printer* p = w.printer();
    if (!p || !p->isOpen()) return ResultCode::PrinterNotAvailable;
    KKT_TRY_ASSIGN(const FsDocumentTlv copy, fs->readDocumentTlv(number));
    const TlvList& items = copy.items;
    // The type stored in the copy picks the class; when the factory gives none, the copy ends here
    // with nothing printed.
    std::shared_ptr<BaseDoc> doc = makeDocument(copy.type);
    if (!doc) return ResultCode::FsUnknownError;

    auto& state = DeviceState::instance();
    auto reg = state.regData();
    // The FS's own copy: its time, numbers and fiscal sign are the document's.
    doc->applySignedTlvList(items, false);
    // The text is built by printedParts further down, so the copy marks, the FS number and the
    // registration data must all be set before that call.
    doc->setCopy(true);
    doc->setAbridged(false);
    doc->setPrinted(true);
    // The number in the copy wins; the cached status fills it in only when the copy's field is
    // blank, and without a cached status it stays blank.
    if (trimField(doc->fsNumber()).empty()) {
        if (auto status = state.fsStatus()) doc->setFsNumber(status->fsNumber());
    }
    // Data that failed to load would blank the INN and number the copy has.
    if (reg && reg->isValid()) doc->setRegData(reg, false);

    // Without registration data the strict forms count as off and the copy still prints.
    const bool forms = reg && reg->hasUsage(usage::kStrictForms);
    std::vector<DocText> parts = doc->printedParts(forms);
    parts.insert(parts.begin(), caption);
    for (const DocText& part : parts) {
        // The first part that fails ends the copy without a cut; the parts before it are already
        // on paper.
        if (!part.empty()) KKT_TRY(p->printText(renderText(part)));
    }
    return p->cut();
}

Status printCashVoucher(Printer& p, const CashVoucher& v, const DocText& caption) {
    auto& state = DeviceState::instance();
    auto reg = state.regData();
    auto status = state.fsStatus();
    // These lines may come back empty; the voucher's own lines are added regardless, so it prints
    // without a header.
    std::vector<std::string> lines = registerHeaderLines(reg.get(), status.get());
    lines.emplace_back(v.cashIn ? "ВНЕСЕНИЕ"_cp866 : "ВЫПЛАТА"_cp866);
    lines.push_back(tabbed(joined("СМЕНА"_cp866, std::to_string(v.shift)), docTimeText(v.time)));
    lines.push_back(tabbed("СУММА"_cp866, money(v.amount)));
    lines.push_back(tabbed("НАЛИЧНОСТЬ В КАССЕ"_cp866, money(v.drawer)));
    DocText text = caption;
    text.push_back(textBlock(kVoucherFont, kCentre, std::move(lines)));
    return printAndCut(p, text);
}

// ---- shift times --------------------------------------------------------------------

CoreApiResult FsServiceWorker::lastShiftTimes(const CoreTransaction& /*t*/) {
    const auto status = readFsStatus(*this);
    if (!status.ok()) return CoreApiResult(status.code());
    const auto shift = readFsShiftParams(*this, false);
    if (!shift.ok()) return CoreApiResult(shift.code());
    // The search runs on the records just read, not on an older snapshot.
    FsFullStatus fresh;
    // The cached snapshot only supplies the fields that the two fresh reads do not replace;
    // without one they keep their defaults.
    if (auto cached = DeviceState::instance().fsStatus()) fresh = *cached;
    fresh.status = *status;
    fresh.shift = *shift;
    const auto read = readLastShiftTimes(*fsLink(), &fresh);
    if (!read.ok()) return CoreApiResult(read.code());
    const ShiftTimes& times = read.value();
    // The answer is the opening time followed by the closing time, each narrowed to 32 bits.
    return CoreApiResult(0, ByteWriter()
                                .u32(static_cast<std::uint32_t>(times.open))
                                .u32(static_cast<std::uint32_t>(times.close))
                                .take());
}

// ---- cash ---------------------------------------------------------------------------

CoreApiResult FsServiceWorker::cashRecord(const CoreTransaction& /*t*/) {
    const auto cash = loadCashStatus(*this);
    if (!cash.ok()) return CoreApiResult(cash.code());
    return CoreApiResult(0, cash->serialize());
}

CoreApiResult FsServiceWorker::cashMove(const CoreTransaction& t, bool cashIn) {
    const auto login = authenticate(t);
    if (!login.ok()) return CoreApiResult(login.code());
    const ByteView data = *login;
    // The length must match exactly, so trailing bytes are refused too, unlike the archive codes,
    // which need at least four bytes.
    if (data.size() != kAmountSize) return CoreApiResult(ResultCode::FsError9);
    const auto amount = static_cast<std::int64_t>(loadLe64(data, 0));
    if (amount <= 0 || static_cast<std::uint64_t>(amount) > kMaxCashSum)
        return CoreApiResult(ResultCode::FsError9);

    // A voucher or printout still owed goes first: the journal has one slot.
    if (const Status owed = settlePrintJournal(*this); !owed.ok()) return CoreApiResult(owed);
    const auto loaded = loadCashStatus(*this);
    if (!loaded.ok()) return CoreApiResult(loaded.code());
    CashStatusData cash = *loaded;
    // A payout may empty the drawer but not overdraw it: with 500 in the drawer, 500 passes and
    // 501 is refused.
    if (!cashIn && cash.cashInDrawer < amount) return CoreApiResult(ResultCode::CashShortage);
    const auto sum = static_cast<std::uint64_t>(amount);
    // Every sum is tested before one is changed. The drawer is signed, so it must be non-negative
    // before the cast; a cash-out needs no drawer test here because the shortage check has covered
    // it.
    const bool fits =
        cashIn ? fitsAfterAdding(cash.shiftCashInSum, sum) &&
                     fitsAfterAdding(cash.totalCashInSum, sum) && cash.cashInDrawer >= 0 &&
                     fitsAfterAdding(static_cast<std::uint64_t>(cash.cashInDrawer), sum)
               : fitsAfterAdding(cash.shiftCashOutSum, sum) &&
                     fitsAfterAdding(cash.totalCashOutSum, sum);
    if (!fits) return CoreApiResult(ResultCode::FsError9);
    // The shift comes from the FS itself, and is asked for before the journal or the record is
    // touched, so a closed shift leaves both unchanged.
    const auto read = readFsShiftParams(*this, false);
    if (!read.ok()) return CoreApiResult(read.code());
    const ShiftParams& shift = *read;
    if (!shift.open) return CoreApiResult(ResultCode::ShiftNotOpen);

    if (cashIn) {
        ++cash.shiftCashInCount;
        ++cash.totalCashInCount;
        cash.shiftCashInSum += sum;
        cash.totalCashInSum += sum;
        cash.cashInDrawer += amount;
    } else {
        ++cash.shiftCashOutCount;
        ++cash.totalCashOutCount;
        cash.shiftCashOutSum += sum;
        cash.totalCashOutSum += sum;
        cash.cashInDrawer -= amount;
    }
    // The all-time count as it stood before this operation: 7 was raised to 8 above, so 7 is kept.
    // The cast keeps 16 bits, so a count that wrapped to 0 gives 65535.
    const auto countBefore =
        static_cast<std::uint16_t>((cashIn ? cash.totalCashInCount : cash.totalCashOutCount) - 1);
    // One reading of the clock serves the journal entry and the voucher, so a voucher printed
    // later from the entry can carry the same time.
    const std::int64_t at = platform::clock().now();
    // The voucher is owed from the moment the record may change.
    PrintJournal owed;
    owed.kind = cashIn ? PrintJournal::Kind::CashIn : PrintJournal::Kind::CashOut;
    owed.amount = amount;
    owed.countBefore = countBefore;
    owed.shift = static_cast<std::uint16_t>(shift.shiftNumber);
    owed.time = at;
    // The order is journal, record, voucher, clear. A stop in between leaves the entry in place
    // for settlePrintJournal, which runs at the start of the next cash operation.
    PrintJournal::save(owed);
    // With the write refused there is no operation to print a voucher for, so the entry is
    // withdrawn before the error is returned.
    if (!cash.writeEeprom()) {
        PrintJournal::clear();
        return CoreApiResult(ResultCode::EepromFailed);
    }
    // The voucher shows the drawer as a fresh load gives it; if that load fails, the balance
    // worked out above is printed.
    if (const auto reloaded = loadCashStatus(*this); reloaded.ok()) cash = *reloaded;

    // The operation is done and recorded; a printer fault does not undo it.
    if (Printer* p = printer(); p && p->isOpen())
        printCashVoucher(*p, {cashIn, amount, owed.shift, at, cash.cashInDrawer}).ignore();
    // Cleared whether or not the voucher came out, so a closed or failing printer leaves nothing
    // owed and the host still gets success.
    PrintJournal::clear();
    return CoreApiResult(0);
}

}  // namespace kkt
