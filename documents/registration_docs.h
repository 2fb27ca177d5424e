#pragma once
// Registration and re-registration reports. The host forms one in three
// steps: command 162 creates the document (createRegDoc), commands 7 add
// registration parameters as TLV items (addData), command 163 delivers the
// fixed registration block, which fills the document (fillFromBlock), is
// checked (RegDataValidator) and goes to the FS as command 0xA3
// (registrationRequest). After the FS has signed the report the document
// takes the FD number and FP from the reply (takeFsReply), is refilled from
// the signed copy in the archive (applySignedCopy), yields the new current
// registration data (toRegData) and prints (reportParts). Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/fs_status.h"
#include "base/bytes.h"
#include "documents/base_doc.h"
#include "fs/fs_frames.h"
#include "registration/regdata.h"
#include "registration/registration.h"

namespace kkt {

// ---- command 162 ------------------------------------------------------------------

// The only format version the register registers with ("1.2").
inline constexpr std::uint8_t kRegFfdVersion = 4;

// Command data of 162 (after cashier number and password; the worker answers
// 1289 when it is empty): report kind (0 registration, anything else
// re-registration), requested format version (4 when absent), print flags
// (1 when absent).
struct RegBeginParams {
    std::uint8_t kind = 0;
    std::uint8_t ffdVersion = kRegFfdVersion;
    std::uint32_t printFlags = 1;

    bool isReRegistration() const { return kind != 0; }
};
RegBeginParams parseRegBegin(ByteView commandData);

// FfdNotSupported unless the host asks for version 4; checked before the FS
// is asked.
Status checkRequestedFfd(std::uint8_t requested);
// FfdNotSupportedByFs unless the FS's highest supported version (second value
// of FsLink::readFfdVersions) is above 3.
Status checkFsFfd(std::uint8_t fsHighest);

// ---- documents ----------------------------------------------------------------------

class BaseRegDoc : public BaseDoc {
  public:
    // Registration block sizes (bytes 5 onward of command 163).
    static constexpr std::size_t kRegBlockSize = 47;
    static constexpr std::size_t kReRegBlockSize = 51;  // + change reasons
    // Answer of 0xA3: FD number (4), FP (4).
    static constexpr std::size_t kFsReplySize = 8;

    ~BaseRegDoc() override = 0;

    // BaseDoc's clear, then the registration data emptied.
    void clear() override;
    // User name, INN, address, place, cashier line, short title; centred.
    DocText headerText() const override;
    // Format versions, firmware version, registration and serial numbers,
    // key resource, FD and FS numbers; then the fiscal sign.
    DocText footerText() const override;
    // Time and modes; OFD, automaton and tax systems; usage conditions;
    // change reasons.
    DocText bodyText() const override;
    // A non-empty TLV list, applied without clearing; else BadData.
    Status addData(ByteView payload) override;
    // Registration-data tags go to regData, 1012, 1040, 1041, 1077 to BaseDoc.
    void applyTlv(const Tlv& item) override;
    // The cashier, the register's serial number (1013) and its versions
    // (1188, 1189) where the host sent none.
    TlvList paperRequisites() const override;
    DocKind kind() const override { return DocKind::Registration; }
    BaseRegDoc* asRegistration() override { return this; }
    // Whether the signed copy brought the FS totals (1157): only a
    // re-registration's does.
    virtual bool hasFsTotals() const { return false; }

    // The registration block of command 163 into regData: INNs, number, tax
    // systems (bits 3, 6, 7 dropped), modes, usage conditions, the register's
    // own serial and versions, and for a re-registration of at least 51
    // bytes the change reasons. A short block fills what it holds.
    void fillFromBlock(ByteView block, const ModelData& model);

    // FD number and FP from the data of the 0xA3 reply: FsBadAnswer (nothing
    // stored) when it has fewer than 8 bytes.
    Status takeFsReply(ByteView replyData);
    // The signed copy read back from the archive (FsLink::readDocumentTlv):
    // applied without clearing, then the FD number and FP of the FS reply
    // stored again over it.
    void applySignedCopy(const TlvList& items);

    // The new current registration data: regData with the document's time,
    // FD number, FS number and fiscal sign.
    RegData toRegData() const;

    // The printed report as separately printed parts: header, body, for a
    // re-registration with change reasons the FS totals counters (when the
    // signed copy gave them), footer.
    // The worker prints them in order, stops at the first print error and
    // cuts after the footer.
    std::vector<DocText> reportParts() const;

    // What the register prints when the block fails the check, each text
    // followed by a line feed: the user INN as received, the same as a hex
    // dump, the registration number and the serial number. Plain text for
    // Printer::printText; the worker cuts after it.
    std::string validationFailureText() const;

    bool isReRegistration() const { return docType() == doctype::kReRegistration; }
    CoreRegData& regData() { return regData_; }
    const CoreRegData& regData() const { return regData_; }

  protected:
    using BaseDoc::BaseDoc;

  private:
    CoreRegData regData_;
    std::uint32_t replyFdNumber_ = 0;
    std::uint32_t replyFiscalSign_ = 0;
    bool haveReply_ = false;
};

// Registration report (type 1).
class RegDoc final : public BaseRegDoc {
  public:
    RegDoc() : BaseRegDoc(doctype::kRegistration) {}
    ~RegDoc() override;
};

// Re-registration report (type 11): also the FS totals of tag 1157.
class ReRegDoc final : public BaseRegDoc {
  public:
    ReRegDoc() : BaseRegDoc(doctype::kReRegistration) {}
    ~ReRegDoc() override;

    void clear() override;
    // 1157 fills fsTotals; the rest as BaseRegDoc.
    void applyTlv(const Tlv& item) override;

    const FsTotals& fsTotals() const { return fsTotals_; }
    bool hasFsTotals() const override { return hasFsTotals_; }
    // The FS totals when the report gives change reasons.
    DocText countersText(bool forms) const override;

  private:
    FsTotals fsTotals_;
    bool hasFsTotals_ = false;
};

// The document of command 162: RegDoc or ReRegDoc by the kind, print flags
// stored with the abridged bit cleared, the three format versions 4, the
// model's version text and trimmed serial, the time and the cashier.
std::shared_ptr<BaseRegDoc> createRegDoc(const RegBeginParams& params, const ModelData& model,
                                         std::string cashierName, std::string cashierInn,
                                         std::int64_t now);

// FS command 0xA3: the document's FS date-time, then the block unchanged
// (52 bytes for a registration, 56 for a re-registration; the FS link
// refuses other sizes).
FsReq registrationRequest(const BaseRegDoc& doc, ByteView block);

// ---- validation ---------------------------------------------------------------------

// What the check needs of the shared device state.
struct RegCheckContext {
    const ModelData* model = nullptr;        // the current ModelData; null when none
    RegDataHandle current;                   // the current RegData; null or empty when none
    const FsFullStatus* fsStatus = nullptr;  // the cached FS status; null when none
};

// The rules in their fixed order; the first failure decides the code:
// RegModelInvalid (model data missing or not valid), RegInnInvalid (user
// INN), RegNumberInvalid, RegFieldInvalid (a field rule), then in fiscal mode
// (a re-registration) RegFieldInvalid for no change reasons, RegNumberInvalid
// for another number than the current one, SerialMismatch when the current
// registration's serial is not this register's.
Status checkRegData(const CoreRegData& data, const RegCheckContext& context);

}  // namespace kkt
