#pragma once
// The host library: one call per host command of the register, with typed
// requests and decoded replies, over the frame codec and the port of
// hostclient.h. kktctl is built on it; integrators link it as kkthost.
//
// Every call answers an Outcome: the transport status, the register's result
// code and the reply data. A lost or damaged reply is fetched again with the
// byte 05 (the register repeats its last reply); a command is never sent
// twice, since a repeated begin would find its own document open.
//
// A whole receipt: fill a Receipt, planReceipt checks it and builds the
// commands (nothing is sent for a receipt that breaks a rule), sell runs
// them and says what became of it: done, signed but not printed, refused
// (cancelled) or unknown.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "tools/hostclient/hostclient.h"

namespace kkt::host {

using kkt::ResultCode;

// Fiscal data tags of the calls below.
namespace tag {
inline constexpr std::uint16_t kBuyerContact = 1008;
inline constexpr std::uint16_t kQuantity = 1023;
inline constexpr std::uint16_t kItemName = 1030;
inline constexpr std::uint16_t kCash = 1031;
inline constexpr std::uint16_t kItemSum = 1043;
inline constexpr std::uint16_t kTaxSystem = 1055;
inline constexpr std::uint16_t kItem = 1059;
inline constexpr std::uint16_t kPrice = 1079;
inline constexpr std::uint16_t kCashless = 1081;
inline constexpr std::uint16_t kVat20Sum = 1102;
inline constexpr std::uint16_t kVat10Sum = 1103;
inline constexpr std::uint16_t kVat0Sum = 1104;
inline constexpr std::uint16_t kNoVatSum = 1105;
inline constexpr std::uint16_t kVat20of120Sum = 1106;
inline constexpr std::uint16_t kVat10of110Sum = 1107;
inline constexpr std::uint16_t kVatSums = 1115;    // the newer rates' sums
inline constexpr std::uint16_t kVatOfRate = 1119;  // one of them: 1199 and 1120
inline constexpr std::uint16_t kVatAmount = 1120;
inline constexpr std::uint16_t kCorrectionType = 1173;
inline constexpr std::uint16_t kCorrectionBasis = 1174;
inline constexpr std::uint16_t kBasisDate = 1178;
inline constexpr std::uint16_t kBasisNumber = 1179;
inline constexpr std::uint16_t kVatRate = 1199;
inline constexpr std::uint16_t kSubject = 1212;
inline constexpr std::uint16_t kMethod = 1214;
inline constexpr std::uint16_t kMarkingCode = 2000;
inline constexpr std::uint16_t kMarking = 2007;
inline constexpr std::uint16_t kUnit = 2108;
}  // namespace tag

// VAT rate of an item (1199).
enum class Vat : std::uint8_t {
    Rate20 = 1,
    Rate10 = 2,
    Rate20of120 = 3,
    Rate10of110 = 4,
    Rate0 = 5,
    None = 6,
    Rate5 = 7,
    Rate7 = 8,
    Rate5of105 = 9,
    Rate7of107 = 10,
    Rate22 = 11,
    Rate22of122 = 12,
};
// "22%", "22/122", ..., "0%", "none"; empty for a code outside 1..12.
std::string_view vatName(Vat v);
std::optional<Vat> vatByName(std::string_view name);
// The VAT in a gross sum at the rate, to the kopeck (half to even, as the
// register reckons it); 0 % and none give the sum itself.
std::int64_t vatOf(std::int64_t sum, Vat v);

// Unit of measure (2108): the register's printed names ("шт.", "кг", "л",
// ... in UTF-8) and codes.
std::optional<std::uint8_t> unitByName(std::string_view utf8);
bool isUnit(std::uint8_t code);

// Payment method of an item (1214).
enum class Method : std::uint8_t {
    PrepaymentFull = 1,
    Prepayment = 2,
    Advance = 3,
    Full = 4,
    Partial = 5,
    Credit = 6,
    CreditPayment = 7,
};
// Subject of an item (1212), the ones the tools name.
enum class Subject : std::uint8_t { Goods = 1, Excise = 2, Work = 3, Service = 4, Payment = 10 };
// Settlement kind of the finish (22).
enum class Settlement : std::uint8_t { Sale = 1, SaleRefund = 2, Expense = 3, ExpenseRefund = 4 };
// Tax system applied (1055).
enum class TaxSystem : std::uint8_t {
    Osn = 1,
    UsnIncome = 2,
    UsnIncomeExpense = 4,
    Envd = 8,
    Esn = 16,
    Patent = 32,
};

// "1288 FS error 8: no such data in the FS (...)": the code, its name and
// meaning; FS errors by their number.
std::string describeResult(std::uint16_t code);
// What the FS's error number n means (empty when we have no text for it).
std::string_view fsErrorMeaning(std::uint8_t n);

// The login of a fresh register: the administrator, password 30.
struct Login {
    std::uint8_t cashier = 20;
    std::uint32_t password = 30;
};

struct Outcome {
    Status status = Status::Ok;  // of the exchange; Ok when a reply arrived
    std::uint16_t code = 0;      // the register's result code
    Bytes data;
    std::string error;  // transport failure text
    bool replied() const { return status == Status::Ok; }
    bool ok() const { return replied() && code == 0; }
};

// "Complete" replies of the fiscal documents.
struct DocumentDone {
    std::uint16_t number = 0;  // shift number, or receipt number in the shift
    std::uint32_t fd = 0;
    std::uint32_t fiscalSign = 0;
};

struct ReportDone {
    std::uint32_t fd = 0;
    std::uint32_t fiscalSign = 0;
    std::uint32_t unsent = 0;
    std::string firstUnsentDate;  // ISO date, empty when none
};

struct ModelInfo {
    std::uint16_t modelCode = 0;
    std::uint32_t variant = 0;
    std::string serial;
    std::string name;
    std::string version;
};

struct FsState {
    std::uint8_t phase = 0;
    std::uint8_t openDocument = 0;
    bool shiftOpen = false;
    std::uint8_t warnings = 0;
    std::string lastDocumentTime;  // ISO
    std::string fsNumber;
    std::uint32_t lastFd = 0;
};

struct CashRecord {
    std::uint16_t shiftInCount = 0;
    std::uint64_t shiftInSum = 0;
    std::uint16_t shiftOutCount = 0;
    std::uint64_t shiftOutSum = 0;
    std::int64_t inDrawer = 0;
};

// The FS's totals of one operation kind (sale, sale return, expense,
// expense return), in kopecks.
struct OperationTotals {
    std::uint32_t count = 0;
    std::uint64_t total = 0, cash = 0, cashless = 0, prepayment = 0, credit = 0, other = 0;
};
// The FS's packed totals (FS command 0x36): the shift's or the FS's.
struct Totals {
    std::uint32_t receipts = 0;
    OperationTotals sale, saleReturn, expense, expenseReturn;
    std::uint32_t corrections = 0;
};

// Decoders of reply data; nothing when the data is too short.
std::optional<Totals> decodeTotals(ByteView data);
std::optional<DocumentDone> decodeDocumentDone(ByteView data);
std::optional<ReportDone> decodeReportDone(ByteView data);
std::optional<ModelInfo> decodeModel(ByteView data);
std::optional<FsState> decodeFsState(ByteView data);
std::optional<CashRecord> decodeCashRecord(ByteView data);

// Text helpers shared with the tools.
// "12.50" to kopecks: digits, at most two decimals, not negative.
std::optional<std::int64_t> parseAmount(std::string_view text);
std::string amountText(std::int64_t kopecks);
// Seconds since 1970 as "2026-12-18T10:54:06" (local time) and back.
std::string isoTime(std::int64_t seconds);
std::optional<std::int64_t> parseIsoTime(std::string_view text);
// The FS's five-byte date-time (year - 2000, month, day, hour, minute).
std::string fsDateTimeText(ByteView fiveBytes);

// A fiscal data item: tag, length, value (little-endian), for commands 7,
// 183, 439 and the registration data.
class TlvWriter {
  public:
    TlvWriter& bytes(std::uint16_t tag, ByteView value);
    TlvWriter& byte(std::uint16_t tag, std::uint8_t v) { return bytes(tag, Bytes{v}); }
    TlvWriter& u32(std::uint16_t tag, std::uint32_t v);
    TlvWriter& text(std::uint16_t tag, std::string_view cp866) {
        return bytes(tag, asBytes(cp866));
    }
    // Little-endian without high zero bytes (0 is one byte).
    TlvWriter& vln(std::uint16_t tag, std::uint64_t v);
    // Number of decimal places, then the mantissa as a VLN.
    TlvWriter& fvln(std::uint16_t tag, std::uint8_t places, std::uint64_t mantissa);
    TlvWriter& nested(std::uint16_t tag, const TlvWriter& inner) {
        return bytes(tag, inner.data());
    }
    const Bytes& data() const { return out_; }
    bool empty() const { return out_.empty(); }

  private:
    Bytes out_;
};

// The register's answer times, per command; the library waits a little longer.
int answerTimeMs(std::uint16_t code);

// The most command data the register takes in one request.
inline constexpr std::size_t kMaxRequestData = 2042;
// The largest amount in kopecks the finish's total field (40 bits) holds;
// item sums, prices and payments are held to it as well.
inline constexpr std::int64_t kMaxAmount = (std::int64_t{1} << 40) - 1;

// ---- a whole receipt -------------------------------------------------------------

struct Item {
    std::string name{};               // CP866, 1 to 128 characters
    std::int64_t price = 0;           // kopecks
    std::int64_t quantity = 1;        // the digits, with quantityPlaces decimals
    std::uint8_t quantityPlaces = 0;  // 0 to 3
    Vat vat = Vat::Rate22;
    Subject subject = Subject::Goods;
    Method method = Method::Full;
    std::optional<std::uint8_t> unit{};  // unit of measure (2108)
    std::string marking{};               // CP866; a marked item goes as 439
};

struct CorrectionBasis {
    bool byOrder = false;      // 1173: 0 on our own, 1 by order
    std::int64_t date = 0;     // seconds since 1970
    std::string number = " ";  // CP866
};

struct Receipt {
    Settlement kind = Settlement::Sale;
    TaxSystem taxSystem = TaxSystem::Osn;
    std::vector<Item> items{};
    // Neither given: all in cash.
    std::optional<std::int64_t> cash{}, cashless{};
    // The cash handed over; the change is it less the cash due.
    std::optional<std::int64_t> cashGiven{};
    std::string buyer{};  // CP866 phone or e-mail
    bool print = true;
    bool abridged = false;
    std::optional<CorrectionBasis> correction{};  // a correction receipt (23)
};

// A rule the receipt breaks: the field by its JSON name ("items[1].price",
// "payments") and why.
struct PlanError : std::runtime_error {
    PlanError(std::string f, const std::string& why)
        : std::runtime_error(f + ": " + why), field(std::move(f)) {}
    std::string field;
};

// One host command between the begin and the finish of a document.
struct Step {
    std::string what;  // "items 1 to 10", "payments", ...
    std::uint16_t code = 0;
    Bytes data;
};

struct ReceiptPlan {
    std::uint16_t beginCode = 21;  // 23 for a correction
    std::uint8_t printFlags = 1;   // bit 0 print, bit 1 abridged
    std::uint8_t kind = 1;         // settlement kind of the finish command
    std::vector<Step> steps;
    std::int64_t total = 0;   // kopecks
    std::int64_t change = 0;  // cash given less cash due
};

// Checks every rule and builds the commands; throws PlanError. Consecutive
// plain items (with the receipt details and the payments) share one 7 up to
// batchBytes of data; 0 sends each on its own.
ReceiptPlan planReceipt(const Receipt& r, std::size_t batchBytes = kMaxRequestData);

enum class SaleState {
    Done,              // signed and printed
    SignedNotPrinted,  // signed by the FS; the printing failed: never sell it again
    Refused,           // nothing signed; the document was cancelled
    Stopped,           // a step before the finish got no answer: nothing signed
    Unknown,           // the finish got no answer: it may have been signed
};

struct Sale {
    SaleState state = SaleState::Refused;
    DocumentDone document;   // Done, SignedNotPrinted
    std::int64_t total = 0;  // kopecks
    std::int64_t change = 0;
    std::string step;        // the step that failed, with its command
    Outcome outcome;         // that step's (the finish's when signed)
    bool cancelled = false;  // 6 was sent and answered 0
    bool changePrinted = false;
    // The whole story for a person, with what to do next.
    std::string message() const;
};

// True for a finish's answer that says the FS signed the document but the
// printer failed: a printer code with the FS's reply data.
bool signedNotPrinted(const Outcome& finish);

class Register {
  public:
    explicit Register(HostClient client, Login login = {});

    // One request; on no answer or a damaged reply, one re-send request.
    Outcome call(std::uint16_t code, ByteView data, int timeoutMs = 0);
    Outcome callWithLogin(std::uint16_t code, ByteView rest, int timeoutMs = 0);
    HostClient& client() { return client_; }
    // One time-out for every command instead of each command's own (0: own).
    void setAnswerTimeMs(int ms) { fixedTimeoutMs_ = ms; }
    const Login& login() const { return login_; }

    // Identity and state.
    Outcome protocolVersion() { return call(307, {}); }
    Outcome deviceId() { return call(306, {}); }
    Outcome model() { return call(305, {}); }
    Outcome fsStatus() { return call(0x30, {}); }
    Outcome shiftParams() { return call(0x10, {}); }
    // kind 0: the current (or last) shift; 1: the whole FS.
    Outcome totals(std::uint8_t kind) { return call(0x36, Bytes{kind}); }
    Outcome cashRecord() { return call(418, {}); }
    Outcome printerStatus() { return call(448, {}); }
    Outcome readClock() { return call(259, {}); }
    Outcome setClock(std::uint32_t seconds);

    // Configuration.
    Outcome readCashier(std::uint8_t number);
    Outcome writeCashier(ByteView record345);
    Outcome readSetting(std::uint8_t number) { return callWithLogin(320, Bytes{number}); }
    Outcome writeSetting(std::uint8_t number, ByteView value);
    Outcome readPrinterSetting(std::uint8_t number) { return callWithLogin(449, Bytes{number}); }
    Outcome writePrinterSetting(std::uint8_t number, ByteView value);
    Outcome writeSerial(std::string_view digits) { return callWithLogin(319, asBytes(digits)); }

    // Fiscal documents. Begin commands take the print flags (bit 0 print,
    // bit 1 abridged form).
    Outcome begin(std::uint16_t code, std::uint8_t printFlags = 1);
    Outcome beginRegistration(bool reregistration);
    Outcome addData(ByteView tlvs) { return call(7, tlvs); }
    Outcome markingData(std::uint8_t action, ByteView tlvs);
    Outcome markedItem(ByteView tlvs) { return call(439, tlvs); }
    Outcome finishReceipt(std::uint8_t kind, std::uint64_t totalKopecks);
    Outcome finishRegistration(ByteView block);
    Outcome finishFsClose(std::string_view regNumber);
    Outcome finish(std::uint16_t code) { return call(code, {}); }  // 18, 20, 25
    Outcome cancel() { return call(6, {}); }
    Outcome cashIn(std::uint64_t kopecks);
    Outcome cashOut(std::uint64_t kopecks);
    // flags 0: the stored document's data; 1: printed.
    Outcome archive(std::uint32_t fd, std::uint8_t flags, bool ofdReceipt = false);
    Outcome copy(std::uint32_t fd);
    // A document's items as the FS keeps them (FS commands 0x45, 0x46): the
    // TLV bytes, or the failing outcome.
    Outcome documentTlv(std::uint32_t fd);

    // Sells a whole receipt: begin, the steps, the finish. Cancels (6) only a
    // document known to be unsigned: after a refusal before or at the finish,
    // never after no answer and never once the FS has signed. The change is
    // printed when there is one. onStep sees each step before it is sent.
    Sale sell(const ReceiptPlan& plan, const std::function<void(const Step&)>& onStep = {});

    // The printer.
    Outcome printText(std::string_view cp866, std::uint8_t align = 0, std::uint8_t style = 0);
    Outcome printQr(std::string_view content, std::uint8_t flags = 1);
    Outcome printBarcode(std::uint8_t kind, std::string_view content, std::uint8_t flags = 1);
    Outcome printImage(std::uint16_t width, std::uint16_t height, ByteView rows,
                       std::uint8_t flags = 1);

  private:
    Bytes withLogin(ByteView rest) const;

    HostClient client_;
    Login login_;
    std::uint32_t nextId_ = 1;
    int fixedTimeoutMs_ = 0;
};

}  // namespace kkt::host
