#pragma once
// The host library: one call per host command of the register, with typed
// requests and decoded replies, over the frame codec and the port of
// hostclient.h. kktctl is built on it; integrators link it as kkthost.
//
// Every call answers an Outcome: the transport status, the register's result
// code and the reply data. A lost or damaged reply is fetched again with the
// byte 05 (the register repeats its last reply); a command is never sent
// twice, since a repeated begin would find its own document open.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "tools/hostclient/hostclient.h"

namespace kkt::host {

using tools::HostClient;
using tools::Status;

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

// Decoders of reply data; nothing when the data is too short.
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
