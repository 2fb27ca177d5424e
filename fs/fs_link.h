#pragma once
// The FS link: every FS command goes through exec, which turns an exchange
// into a result code. One per process, owned by the core worker and lent to
// the workers; main thread only, no locks.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fiscaldata/tlv.h"
#include "fs/fs_frames.h"
#include "fs/fs_port.h"
#include "fs/fs_records.h"
#include "registration/regdata.h"

namespace kkt {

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

    bool isOpen() const { return port_ && port_->isOpen(); }
    // 0 status 0; 0x501..0x53D FS error; 1533 bad frame; 1534 no usable
    // answer (port, length rule, write, time-out); 1535 other FS status.
    // The reply holds whatever arrived, or the empty reply.
    std::uint16_t exec(const FsReq& request, FsRep& reply, int timeoutMs);
    // Filled when exec answers 1534, else empty.
    const std::string& lastText() const { return lastText_; }

    // ---- status and identity. Outputs are reset before the exchange and
    // stay reset on failure; 1533 when the answer does not fit the command's
    // answer check.
    std::uint16_t readStatus(FsStatus& out);                                        // 0x30
    std::uint16_t readFsNumber(std::string& number);                                // 0x31
    std::uint16_t readLifetime(FsLifetime& out);                                    // 0x32
    std::uint16_t readVersion(std::string& text, bool& production);                 // 0x33
    std::uint16_t readRelease(std::string& text);                                   // 0x3F
    std::uint16_t readFfdVersions(std::uint8_t& fsVersion, std::uint8_t& highest);  // 0x3A
    std::uint16_t readDaysLeft(std::int64_t instant, int& days);                    // 0x3B
    std::uint16_t readMemoryResource(FsMemoryResource& out);                        // 0x3D
    std::uint16_t readShiftParams(ShiftParams& out);                                // 0x10
    std::uint16_t readExchangeStatus(ExchangeStatus& out);                          // 0x20
    std::uint16_t readLabelsExchangeStatus(LabelsExchangeStatus& out);  // 0xBA, 1535 on size
    // One registration parameter (report 0 = the current one).
    std::uint16_t readRegParam(std::uint8_t report, std::uint16_t tag, Tlv& out);  // 0x44
    // Every tag of kRegParamTags; tags the FS does not have are skipped.
    std::uint16_t readRegParams(std::uint8_t report, TlvList& out);

    // ---- documents
    std::uint16_t beginShiftOpen(std::int64_t instant);   // 0x11
    std::uint16_t beginShiftClose(std::int64_t instant);  // 0x13
    std::uint16_t beginReceipt(std::int64_t instant);     // 0x15
    std::uint16_t beginCorrection(std::int64_t instant);  // 0x17
    std::uint16_t beginCalcReport(std::int64_t instant);  // 0x18
    std::uint16_t beginFsClose();                         // 0x04
    // The reply itself; after a failure its code byte holds the low byte of
    // the result code.
    FsRep beginRegistration(std::uint8_t kind, std::uint8_t ffdCode);  // 0xA2
    std::uint16_t cancelDocument();                                    // 0x06
    // Mode byte and one item. On FS error 11 value is the first two answer
    // bytes. The reply is copied to *reply when given.
    std::uint16_t sendItemData(std::uint8_t mode, const Tlv& item, std::uint16_t& value,
                               FsRep* reply = nullptr);  // 0xB7
    std::uint16_t clearItemData();                       // 0xB3
    // Both values only from an 8-byte answer; any other answer gives 0 and zeros.
    std::uint16_t readTwoCounters(std::uint32_t& first, std::uint32_t& second);  // 0xA7
    // The document type and its items, read until the FS says end of data.
    std::uint16_t readDocumentTlv(std::uint32_t number, std::uint16_t& type,
                                  TlvList& items);  // 0x45, 0x46

    // ---- archive and counters: the raw reply, decoded by the archive code.
    std::uint16_t readArchiveDocument(std::uint32_t number, FsRep& reply);     // 0x40
    std::uint16_t readOfdTicket(std::uint32_t number, FsRep& reply);           // 0x41
    std::uint16_t readRegistrationArchive(std::uint8_t report, FsRep& reply);  // 0x43
    std::uint16_t readCounters(std::uint8_t kind, FsRep& reply);               // 0x36

  private:
    // The command with its time-out from the FS command table.
    std::uint16_t run(std::uint8_t command, Bytes data, FsRep& reply);
    std::uint16_t run(std::uint8_t command, Bytes data);
    // As run, and a success answer must pass the command's answer check.
    std::uint16_t runChecked(std::uint8_t command, Bytes data, FsRep& reply);
    template <typename Record>
    std::uint16_t readRecord(std::uint8_t command, Record& out,
                             std::uint8_t (*decode)(const FsRep&, Record&));

    std::unique_ptr<FsPort> port_;
    std::string lastText_;
};

}  // namespace kkt
