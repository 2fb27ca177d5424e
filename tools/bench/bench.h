#pragma once
// The register on a bench: the FS emulator, the virtual printer and the USB
// link in this process, kktd as a child under a private device root, and
// what a tester sees and switches, as JSON for the web page (web_api.h).
//
// Threads: the emulators call back on their serving threads; a pulse thread
// turns FS and paper activity into events at most every 100 ms; the HTTP
// threads call everything else. Every public method may be called from any
// thread.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "tools/fs-sim/fs_sim.h"
#include "tools/hostclient/hostclient.h"
#include "tools/printer-sim/printer_sim.h"
#include "tools/usb-sim/usb_link.h"

namespace kkt::bench {

// The names the API and the page use for a switch's states, one table each
// for both directions.
template <typename T>
struct Named {
    const char* name;
    T value;
};
inline constexpr Named<tools::PrinterState> kPrinterStates[] = {
    {"ready", tools::PrinterState::Ready},
    {"paper-end", tools::PrinterState::PaperEnd},
    {"silent", tools::PrinterState::Silent}};
inline constexpr Named<tools::FsMemory> kMemoryStates[] = {
    {"normal", tools::FsMemory::Normal},
    {"nearly-full", tools::FsMemory::NearlyFull},
    {"full", tools::FsMemory::Full}};

template <typename T, std::size_t N>
const char* nameOf(const Named<T> (&table)[N], T value) {
    for (const auto& n : table)
        if (n.value == value) return n.name;
    return table[0].name;
}
template <typename T, std::size_t N>
std::optional<T> valueOf(const Named<T> (&table)[N], const std::string& name) {
    for (const auto& n : table)
        if (name == n.name) return n.value;
    return std::nullopt;
}

struct BenchOptions {
    std::string kktd;    // the register program
    std::string kktctl;  // the host tool the command panel runs
    std::string root;    // empty: a fresh folder under /tmp
    bool keep = false;   // leave the root in place when stopping
    int paperMm = 80;
};

// Numbered events for the page's live view; the last ones are kept so a
// client that reconnects with its last id misses nothing recent.
class EventHub {
  public:
    struct Event {
        std::uint64_t id = 0;
        std::string type;
        std::string data;  // JSON text
    };
    void publish(const std::string& type, const nlohmann::json& data);
    // Events after `after`, waiting up to `wait` for one; empty on time-out
    // or stop. `lost` is set when some were dropped before they were read.
    std::vector<Event> since(std::uint64_t after, std::chrono::milliseconds wait, bool* lost);
    std::uint64_t last() const;
    void stop();
    bool stopped() const;

  private:
    static constexpr std::size_t kKept = 2000;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Event> events_;
    std::uint64_t next_ = 1;
    bool stopped_ = false;
};

// What a command of the panel gave.
struct CommandResult {
    int exitCode = -1;      // kktctl's exit code; -1 when it could not run
    nlohmann::json reply;   // its --json object (null when it printed none)
    std::string errorText;  // its standard error
    std::int64_t elapsedMs = 0;
    std::vector<std::string>
        faultsUsed;  // the FS faults its requests met, as the FS log names them
};

// A printed document's text with what changes from run to run (dates,
// times, fiscal signs) masked, so that two runs compare.
std::string comparableText(const std::string& text);

class Bench {
  public:
    static std::unique_ptr<Bench> start(const BenchOptions& options, std::string* error);
    ~Bench();  // kktd killed, emulators stopped, links removed, root removed unless kept
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // For a stop: event streams end and a running command is cut short, so
    // the HTTP threads can finish.
    void interrupt();

    const std::string& root() const { return root_; }
    const std::string& hostPort() const { return usb_->hostPort(); }
    EventHub& events() { return events_; }

    // ---- what the page shows
    nlohmann::json state();  // FS, printer, USB, register, faults in one object
    nlohmann::json fsState();
    nlohmann::json archive();
    std::optional<nlohmann::json> archiveEntry(std::uint32_t number);
    nlohmann::json paper();
    // One document: text, decoded commands. Number 0 is the one printing now.
    std::optional<nlohmann::json> paperEntry(int number);
    std::optional<Bytes> paperPng(int number);
    nlohmann::json trace();
    nlohmann::json fsLog();

    // ---- switches
    void setPrinterState(tools::PrinterState s);
    void setUsbAttached(bool attached);
    void addFault(const tools::FsFault& f);
    void clearFaults();
    void setMemory(tools::FsMemory m);
    void setDaysLeft(int days);
    void setOfdBacklog(bool on);
    void setOfdOnline(bool on);
    void acknowledgeOfd();

    // ---- host commands: kktctl with these arguments (after its global
    // options), `input` on its standard input; one at a time. `name` is
    // what the history and the live view call it.
    CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                             const std::string& input);
    // The commands run so far, oldest first: time, command, outcome, FD,
    // elapsed time and the faults they used.
    nlohmann::json history();
    void addHistory(nlohmann::json row);

    // ---- the tester's tools
    // The documents on the roll, newest first, each with its FD (when it
    // prints one) and its archive type; filtered by type name or title
    // (substring), FD and a text the paper holds.
    nlohmann::json documents(const std::string& type, std::optional<std::uint32_t> fd,
                             const std::string& text);
    // What the printer received for one document, as it came.
    std::optional<Bytes> paperRaw(int number);
    std::optional<std::string> paperText(int number);
    void clearRoll();
    // kktd killed outright and started again; the FS keeps what it holds.
    bool powerCut(std::string* error);
    // A fresh register: kktd stopped, its memory wiped, a new FS, the roll,
    // the trace and the history cleared, kktd started again.
    bool reset(std::string* error);
    // Everything of the session in one tar: trace, FS log, the paper as
    // text, the FS state file, the history, the scenario and kktd's log.
    std::string exportArchive();

    // ---- scenarios: every change made through the API, with its result
    // and the documents it printed, replayable on a fresh bench.
    void recordStep(nlohmann::json step);
    nlohmann::json scenario();
    void restartScenario();
    // The comparable texts of documents finished after `last` (a printer
    // number), once the printer has gone quiet; `last` moves on to the newest.
    nlohmann::json printedSince(int& last);
    // Where the printed documents of the next step begin.
    int lastDocument() const { return lastDocumentNumber(); }

  private:
    explicit Bench(BenchOptions options);
    bool startKktd(std::string* error);  // with kktdMutex_ held (or before any thread)
    CommandResult runKktctl(const std::vector<std::string>& args, const std::string& input);
    void killKktdLocked();
    int lastDocumentNumber() const;
    // The number of the newest finished document once it is past `after`
    // (or after 5 s without one).
    int waitForNewDocument(int after);
    void stopKktd();
    bool kktdRunning();
    void onHostBytes(char direction, ByteView bytes);
    void onFsRequest(const tools::FsLogEntry& e);
    void pulse();
    nlohmann::json fsStateLocked(const tools::FsModel& m);
    nlohmann::json switches();
    void publishSwitches();

    BenchOptions options_;
    std::string root_;
    bool ownRoot_ = false;
    EventHub events_;
    std::unique_ptr<tools::FsSim> fs_;
    std::unique_ptr<tools::PrinterSim> printer_;
    std::unique_ptr<tools::UsbLink> usb_;
    pid_t kktd_ = -1;
    std::mutex kktdMutex_;
    std::optional<int> kktdStatus_;

    // Host link trace: the frames seen on the cable, both ways.
    std::mutex traceMutex_;
    tools::ReplyDecoder toRegister_, toHost_;
    std::deque<nlohmann::json> trace_;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> pendingIds_;  // id -> command

    // Conditions set from the bench (the model keeps no getter for all of them).
    std::mutex switchMutex_;
    tools::FsMemory memory_ = tools::FsMemory::Normal;
    bool backlog_ = false;
    bool ofdOnline_ = true;
    std::optional<int> daysLeft_;

    // The FS requests as lines: the last ones kept, the new ones for the pulse.
    std::mutex fsLogMutex_;
    std::deque<std::string> fsLines_;
    std::vector<std::string> newFsLines_;

    // Pictures of finished documents, drawn once.
    std::mutex pngMutex_;
    std::map<int, Bytes> pngs_;

    // The history, the scenario and the command running now.
    std::mutex recordMutex_;
    std::deque<nlohmann::json> history_;
    std::vector<nlohmann::json> steps_;
    int lastStepDocument_ = 0;
    std::string runningName_;
    std::vector<std::string> runningFaults_;
    std::chrono::steady_clock::time_point runningSince_;

    std::mutex commandMutex_;
    std::atomic<pid_t> commandPid_{-1};
    std::atomic<bool> fsDirty_{false}, paperDirty_{false};
    std::atomic<bool> stopping_{false};
    std::thread pulse_;
};

}  // namespace kkt::bench
