#pragma once
// The fiscal storage emulator. FsModel is the FS itself: a state machine that
// takes one command (code and data) and gives the status byte and answer
// data, keeping phases, shift, documents, archive and totals the way the
// register expects. FsSim serves a model on a pseudo-terminal (or a given
// tty) with the FS frame protocol, fault injection, a request log and
// optional line-speed emulation. docs/fs-emulator.md describes the model.
//
// Threads: FsSim::start runs one serving thread that owns the port. Every
// public FsSim method may be called from any other thread; the model, the
// faults and the log are guarded by one mutex (withModel runs under it).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "fiscaldata/tlv.h"
#include "tools/common/pty.h"
#include "tools/common/serving_thread.h"

namespace kkt::tools {

// FS error numbers the emulator answers (the status byte of a reply).
namespace fs_error {
inline constexpr std::uint8_t kBadCommand = 0x01;    // unknown command, bad frame or length
inline constexpr std::uint8_t kWrongState = 0x02;    // not allowed in this phase / shift / document
inline constexpr std::uint8_t kFailure = 0x03;       // device failure (injected only)
inline constexpr std::uint8_t kLifetime = 0x05;      // lifetime over, no registrations left
inline constexpr std::uint8_t kBadDateTime = 0x07;   // invalid, or earlier than the last document
inline constexpr std::uint8_t kNoData = 0x08;        // no such document, tag or more data
inline constexpr std::uint8_t kBadParameter = 0x09;  // value out of range
inline constexpr std::uint8_t kTagNotAllowed = 0x0B;  // unexpected item; answer holds its tag
inline constexpr std::uint8_t kTooLarge = 0x10;       // document data over the limit
inline constexpr std::uint8_t kMemoryFull = 0x14;     // archive full
inline constexpr std::uint8_t kOfdBacklog = 0x15;     // unsent documents older than 30 days
inline constexpr std::uint8_t kShiftOver24h = 0x16;   // shift open for more than 24 hours
}  // namespace fs_error

// FS warning bits (status byte 4 of 0x30, tags 1050 to 1053).
namespace fs_warning {
inline constexpr std::uint8_t kUrgentReplacement = 0x01;  // fewer than 3 days left (1051)
inline constexpr std::uint8_t kResourceLow = 0x02;        // fewer than 30 days left (1050)
inline constexpr std::uint8_t kMemoryFull = 0x04;         // memory 99 % full (1052)
inline constexpr std::uint8_t kOfdTimeout = 0x08;         // OFD backlog over 30 days (1053)
}  // namespace fs_warning

// Whether the FS takes a request of the command with this much data; error 1
// otherwise. The emulator's own statement, not the register's table.
bool fsTakesRequest(std::uint8_t command, std::size_t dataSize);

enum class FsMemory : std::uint8_t { Normal, NearlyFull, Full };

struct FsAnswer {
    std::uint8_t status = 0;
    Bytes data;
};

// Per-operation totals; the short form uses count to counterOffer only.
struct FsOpCounters {
    std::uint32_t count = 0;
    std::uint64_t total = 0, cash = 0, electronic = 0, prepayment = 0, credit = 0, counterOffer = 0,
                  vat20 = 0, vat10 = 0, turnoverVat0 = 0, turnoverNoVat = 0, vat20of120 = 0,
                  vat10of110 = 0;
    void add(const FsOpCounters& o);
};

struct FsTotalsSet {
    std::uint32_t receiptCount = 0;
    FsOpCounters ops[4];  // income, income refund, expense, expense refund
    std::uint32_t correctionCount = 0;
    FsOpCounters corrections[4];
};

// One signed document as the archive keeps it.
struct FsArchivedDocument {
    std::uint32_t number = 0;
    std::uint8_t type = 0;  // 1, 2, 3, 4, 5, 6, 11, 21, 31, 41
    std::int64_t time = 0;
    std::uint32_t fiscalSign = 0;
    std::uint16_t shiftNumber = 0;
    bool toOfd = true;  // to be sent to the OFD (not in offline mode)
    bool ofdAck = false;
    std::int64_t ofdTime = 0;
    bool marked = false;  // a receipt with marking-code data
    Bytes record;         // 0x40 answer after the type and OFD bytes
    Bytes block;          // registrations: the registration block as received
    TlvList items;        // full TLV list, served by 0x45/0x46
    // Receipts: operation kind 1..4 and its sums (count 1).
    std::uint8_t kind = 0;
    bool correction = false;
    FsOpCounters sums;
};

class FsModel {
  public:
    struct Config {
        std::string fsNumber = "9999000000000001";  // 16 characters
        std::string key = "kkt-fs-sim";             // fiscal-sign key
        int lifetimeDays = 1100;
        std::uint8_t registrations = 30;  // reports allowed, the first included
        std::uint32_t capacity = 250000;  // documents the archive holds
        bool ofdOnline = true;            // OFD receipts come at once
    };

    FsModel();
    explicit FsModel(Config config, std::int64_t createdAt);

    // Executes one command. Never throws; bad input gives an FS error.
    FsAnswer execute(std::uint8_t command, ByteView data);
    // True when the last execute changed what the FS keeps.
    bool changed() const { return changed_; }

    // ---- device conditions
    void setMemory(FsMemory m) { memory_ = m; }
    // Moves the end of life to this many days after the reference time
    // (the last document's time, or the creation time).
    void setDaysLeft(int days);
    void setOfdBacklog(bool on) { backlog_ = on; }
    void setOfdOnline(bool on);
    // The OFD confirms every unsent document now.
    void acknowledgeAll();

    // ---- inspection
    const Config& config() const { return config_; }
    std::uint8_t phase() const { return phase_; }
    bool shiftOpen() const { return shiftOpen_; }
    std::uint16_t shiftNumber() const { return shiftNumber_; }
    std::uint8_t openDocumentType() const { return open_ ? open_->type : 0; }
    std::uint32_t lastDocumentNumber() const;
    const std::vector<FsArchivedDocument>& archive() const { return docs_; }
    const FsTotalsSet& fsTotals() const { return fsTotals_; }
    const FsTotalsSet& shiftTotals() const { return shiftTotals_; }
    std::uint8_t warnings() const;
    std::uint32_t unsentCount() const;
    std::int64_t expiry() const { return expiry_; }

    // ---- the fiscal sign of given bytes under the model's key.
    std::uint32_t sign(ByteView bytes) const;

    // Whole state as bytes, and back; nothing (with a reason) for a bad file.
    Bytes save() const;
    static std::optional<FsModel> load(ByteView bytes, std::string* error = nullptr);

  private:
    struct OpenDocument {
        std::uint8_t type = 0;
        std::int64_t time = 0;
        bool dataReceived = false;
        bool marked = false;
        std::uint32_t markChecks = 0;
        std::uint32_t markedItems = 0;
        Bytes data;  // TLV stream as received
    };

    FsAnswer dispatch(std::uint8_t command, ByteView data);
    FsAnswer status() const;
    FsAnswer lifetime() const;
    FsAnswer daysLeft(ByteView data) const;
    FsAnswer memoryResource() const;
    FsAnswer shiftParams() const;
    FsAnswer exchangeStatus() const;
    FsAnswer labelsStatus() const;
    FsAnswer counters(ByteView data) const;
    FsAnswer archiveRecord(ByteView data) const;
    FsAnswer ofdTicket(ByteView data) const;
    FsAnswer registrationResult(ByteView data) const;
    FsAnswer registrationParam(ByteView data) const;
    FsAnswer beginTlvRead(ByteView data);
    FsAnswer nextTlv();

    FsAnswer begin(std::uint8_t type, ByteView dateTime);
    FsAnswer beginRegistration(ByteView data);
    FsAnswer addData(ByteView data);
    FsAnswer addItemData(ByteView data);
    FsAnswer finish(std::uint8_t command, ByteView data);
    FsAnswer finishRegistration(ByteView data);

    std::optional<std::uint8_t> beginRefusal(std::uint8_t type, std::int64_t t) const;
    FsArchivedDocument& sealDocument(std::int64_t t, TlvList owned);
    void addDefaults(TlvList& items) const;
    void recordReceipt(FsArchivedDocument& d);
    void rebuildTotals();
    void updatePhaseAfterOfd();
    std::int64_t reference() const;
    int daysLeftAt(std::int64_t t) const;
    bool backlogged() const;
    const FsArchivedDocument* firstUnsent() const;
    const FsArchivedDocument* registration(std::uint8_t report) const;
    std::uint8_t regsDone() const;
    bool offlineMode() const;
    bool formsMode() const;
    Tlv totalsItem(std::uint16_t tag, const FsTotalsSet& t) const;
    Tlv unsentTotalsItem() const;

    Config config_;
    std::int64_t createdAt_ = 0;
    std::int64_t expiry_ = 0;
    std::uint8_t phase_ = 1;
    bool shiftOpen_ = false;
    std::uint16_t shiftNumber_ = 0;
    std::uint16_t receiptNumber_ = 0;
    std::int64_t shiftOpenTime_ = 0;
    std::uint32_t shiftFirstDoc_ = 0;
    FsMemory memory_ = FsMemory::Normal;
    bool backlog_ = false;
    std::optional<OpenDocument> open_;
    std::vector<FsArchivedDocument> docs_;
    FsTotalsSet fsTotals_, shiftTotals_;
    // The 0x45/0x46 read in progress: document index and next item.
    std::optional<std::size_t> readDoc_;
    std::size_t readItem_ = 0;
    bool changed_ = false;
};

// A fault for requests that match: a command (or any) for the next count.
struct FsFault {
    int command = -1;                   // -1: any command
    int count = 1;                      // matching requests it applies to; -1: all of them
    std::optional<std::uint8_t> error;  // answer this status, not executed
    bool silent = false;                // no answer, not executed
    bool lost = false;                  // executed, answer not sent
    int delayMs = 0;                    // answer after this pause
    bool badCrc = false;                // answer with a broken CRC
    int noise = 0;                      // bytes (never 0x04) sent before the frame
    int splitMs = -1;                   // >= 0: answer in two writes this far apart
    int truncate = -1;                  // >= 0: executed, answer data cut to this many bytes
    std::string text() const;
};
// "cmd=0x15,count=2,error=2", "next=3,silent", "cmd=30,delay=3000",
// "crc", "noise=5", "split=50", "lost", "truncate=4", "count=all".
std::optional<FsFault> parseFsFault(std::string_view spec, std::string* error = nullptr);

// One request and what was done with it.
struct FsLogEntry {
    std::int64_t wallMs = 0;     // wall clock, ms since 1970
    std::int64_t elapsedMs = 0;  // since the emulator started
    std::uint8_t command = 0;
    Bytes data;
    std::optional<std::uint8_t> status;  // none: no answer was sent
    Bytes answer;
    std::string fault;         // the fault applied, empty when none
    std::string text() const;  // one line for people
};

struct FsSimOptions {
    std::string link;       // symlink to the pty, e.g. $KKT_ROOT/dev/ttyS1
    std::string tty;        // serve this tty instead of a new pty
    std::string stateFile;  // keep the FS here across runs; empty: memory only
    int baud = 0;           // > 0: every answer byte takes its wire time
    FsModel::Config model;
    std::vector<FsFault> faults;
};

class FsSim {
  public:
    static std::unique_ptr<FsSim> start(const FsSimOptions& options, std::string* error = nullptr);
    ~FsSim();  // stops serving, removes the link
    FsSim(const FsSim&) = delete;
    FsSim& operator=(const FsSim&) = delete;

    // The device path the register opens (pty slave or the given tty).
    const std::string& ttyPath() const { return ttyPath_; }
    const std::string& linkPath() const;

    void addFault(const FsFault& f);
    void clearFaults();
    // The faults still waiting, with what is left of their counts.
    std::vector<FsFault> faults() const;
    std::vector<FsLogEntry> requestLog() const;
    void clearLog();
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Called on the serving thread after every request (tool output).
    void onRequest(std::function<void(const FsLogEntry&)> f);

    // Runs f on the model under the lock and saves the state when asked.
    template <typename F>
    auto withModel(F&& f) {
        std::lock_guard lock(mutex_);
        struct Saver {
            FsSim* sim;
            ~Saver() { sim->saveLocked(); }
        } saver{this};
        return f(model_);
    }
    // Runs f on the model under the lock, to read it: nothing is saved.
    template <typename F>
    auto readModel(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(static_cast<const FsModel&>(model_));
    }

  private:
    FsSim(FsSimOptions options, FsModel model);
    void serve();
    void handleFrame(ByteView frame);
    void send(Bytes bytes, const FsFault* fault);
    void writeOut(ByteView bytes);
    void saveLocked();

    FsSimOptions options_;
    std::optional<Pty> pty_;
    int fd_ = -1;  // the master, or the opened tty
    std::string ttyPath_;
    ServingThread serving_;
    std::chrono::steady_clock::time_point started_;

    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    FsModel model_;
    std::vector<FsFault> faults_;
    std::vector<FsLogEntry> log_;
    std::function<void(const FsLogEntry&)> onRequest_;
};

}  // namespace kkt::tools
