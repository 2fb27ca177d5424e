#pragma once
// The FS link: every FS command goes through exec, which turns an exchange
// into a result code. One per process, owned by the core worker and lent to
// the workers; main thread only, no locks.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "fiscaldata/tlv.h"
#include "fs/fs_frames.h"
#include "fs/fs_port.h"
#include "fs/fs_records.h"
#include "registration/regdata.h"

namespace kkt {

struct FsVersion {
    std::string text;
    bool production = true;
};

// The data-format versions of the FS and the highest it supports; 0 when the
// byte names none.
struct FfdVersions {
    std::uint8_t fs = 0;
    std::uint8_t highest = 0;
};

struct TwoCounters {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

struct FsDocumentTlv {
    std::uint16_t type = 0;
    TlvList items;
};

class FsLink {
  public:
    // Answer time-out of the host's commands passed through; the register's
    // own take theirs from the FS command table.
    static constexpr int kPassThroughTimeoutMs = 10000;
    // Tags asked for when the registration parameters are rebuilt, in order.
    static constexpr const auto& kRegParamTags = kkt::kRegParamTags;

    FsLink();  // on the FS port of the device; not opened yet
    // The line is the real device unless one is given.
    explicit FsLink(std::string portPath,
                    std::unique_ptr<platform::SerialPort> line = platform::makeSerialPort());
    FsLink(const FsLink&) = delete;
    FsLink& operator=(const FsLink&) = delete;

    // Whether the port is open; a closed one (the FS link was lost) is opened
    // again first, tried at most once per back-off, which doubles with each
    // failure up to kMaxReopenPauseMs.
    bool isOpen();
    static constexpr long kFirstReopenPauseMs = 100;
    static constexpr long kMaxReopenPauseMs = 5000;
    // Ok for FS status 0; FsError1..FsError61 for an FS error; FsBadAnswer
    // for a bad frame; FsNoAnswer when there is no usable answer (port,
    // length rule, write, time-out); FsUnknownError for another FS status.
    // The reply holds whatever arrived, or the empty reply.
    Status exec(const FsReq& request, FsRep& reply, int timeoutMs);
    // Filled when exec answers FsNoAnswer, else empty.
    const std::string& lastText() const { return lastText_; }

    // ---- status and identity. A failed read holds the record's default;
    // FsBadAnswer when the answer does not fit the command's answer check.
    Result<FsStatus> readStatus();                            // 0x30
    Result<std::string> readFsNumber();                       // 0x31
    Result<FsLifetime> readLifetime();                        // 0x32
    Result<FsVersion> readVersion();                          // 0x33
    Result<std::string> readRelease();                        // 0x3F
    Result<FfdVersions> readFfdVersions();                    // 0x3A
    Result<int> readDaysLeft(std::int64_t instant);           // 0x3B
    Result<FsMemoryResource> readMemoryResource();            // 0x3D
    Result<ShiftParams> readShiftParams();                    // 0x10
    Result<ExchangeStatus> readExchangeStatus();              // 0x20
    Result<LabelsExchangeStatus> readLabelsExchangeStatus();  // 0xBA, FsUnknownError on size
    // One registration parameter (report 0 = the current one).
    Result<Tlv> readRegParam(std::uint8_t report, std::uint16_t tag);  // 0x44
    // Every tag of kRegParamTags; tags the FS does not have are skipped.
    Result<TlvList> readRegParams(std::uint8_t report);

    // ---- documents
    Status beginShiftOpen(std::int64_t instant);   // 0x11
    Status beginShiftClose(std::int64_t instant);  // 0x13
    Status beginReceipt(std::int64_t instant);     // 0x15
    Status beginCorrection(std::int64_t instant);  // 0x17
    Status beginCalcReport(std::int64_t instant);  // 0x18
    Status beginFsClose();                         // 0x04
    // The reply itself; after a failure its code byte holds the low byte of
    // the result code.
    FsRep beginRegistration(std::uint8_t kind, std::uint8_t ffdCode);  // 0xA2
    Status cancelDocument();                                           // 0x06
    // Mode byte and one item. The reply is copied to *reply when given.
    Status sendItemData(std::uint8_t mode, const Tlv& item, FsRep* reply = nullptr);  // 0xB7
    // The reason the FS gives with a failed item check (error 11): the first
    // two answer bytes; 0 for any other reply.
    static std::uint16_t itemCheckReason(const FsRep& reply);
    Status clearItemData();  // 0xB3
    // Both values only from an 8-byte answer; any other answer gives Ok and zeros.
    Result<TwoCounters> readTwoCounters();  // 0xA7
    // The document type and its items, read until the FS says end of data.
    Result<FsDocumentTlv> readDocumentTlv(std::uint32_t number);  // 0x45, 0x46

    // ---- archive and counters: the raw reply, decoded by the archive code.
    // The reply holds what arrived whatever the result.
    Status readArchiveDocument(std::uint32_t number, FsRep& reply);     // 0x40
    Status readOfdTicket(std::uint32_t number, FsRep& reply);           // 0x41
    Status readRegistrationArchive(std::uint8_t report, FsRep& reply);  // 0x43
    Status readCounters(std::uint8_t kind, FsRep& reply);               // 0x36

  private:
    // The command with its time-out from the FS command table.
    Status run(std::uint8_t command, Bytes data, FsRep& reply);
    Status run(std::uint8_t command, Bytes data);
    // As run, and a success answer must pass the command's answer check.
    Status runChecked(std::uint8_t command, Bytes data, FsRep& reply);
    template <typename Record>
    Result<Record> readRecord(std::uint8_t command, std::uint8_t (*decode)(const FsRep&, Record&));

    std::unique_ptr<FsPort> port_;
    std::string lastText_;
    bool openFailed_ = false;  // the last try to open failed
    std::chrono::steady_clock::time_point nextOpen_;
    long reopenPauseMs_ = kFirstReopenPauseMs;
};

}  // namespace kkt
