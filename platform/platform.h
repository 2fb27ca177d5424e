#pragma once
// The only code that touches the operating system: relocatable paths, files,
// serial ports, the USB device controller, the clock and randomness.
//
// KKT_ROOT=DIR relocates every fixed path under DIR and makes the clock
// simulated: the register's time is the host's time plus the offset in
// seconds kept as decimal text in DIR/clock_offset.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kkt::platform {

// ---- paths ---------------------------------------------------------------
inline constexpr std::string_view kHostPort = "/dev/ttyGS0";
inline constexpr std::string_view kFsPort = "/dev/ttyS1";
inline constexpr std::string_view kPrinterPort = "/dev/ttyS0";
inline constexpr std::string_view kFrSettingsFile = "/nv/FR_SETTINGS";
inline constexpr std::string_view kPrinterSettingsFile = "/nv/PRINTER_SETTINGS";
inline constexpr std::string_view kCashiersFile = "/nv/CASHIERS";
inline constexpr std::string_view kEepromFile = "/sys/bus/i2c/devices/0-0050/eeprom";
inline constexpr std::string_view kUdcStateFile = "/sys/class/udc/musb-hdrc.1.auto/state";
inline constexpr std::string_view kUdcModeFile = "/sys/class/udc/musb-hdrc.1.auto/device/mode";
inline constexpr std::size_t kEepromSize = 4096;

// The root from KKT_ROOT (read once), empty on the real device.
const std::string& root();
bool simulated();
// A fixed path of the system: its configured place (platform/config.h), or
// the fixed one relocated under the root when one is set.
std::string path(std::string_view fixedPath);

// ---- errors --------------------------------------------------------------
// The last failed OS call of this thread and its errno.
struct OsError {
    std::string call;
    int err = 0;
    std::string text() const;
};
const OsError& lastError();
// The text of an errno value; unlike strerror, safe on both threads.
std::string errnoText(int err);
void setLastError(std::string call, int err);

// ---- files ---------------------------------------------------------------
bool fileExists(const std::string& path);  // an entry of any type
// Reads up to n bytes at offset and no more; nothing when the file cannot be
// opened for reading (a symlink is not followed).
std::optional<Bytes> readAt(const std::string& path, long offset, std::size_t n);
// Writes at offset in place and syncs; never through a symlink. The file is
// created when create is set and it does not exist. A failure may leave part
// of the bytes written: callers that need to know read back.
bool writeAt(const std::string& path, long offset, ByteView data, bool create);
// The same change as writeAt, made so that a power cut leaves either the old
// or the new file: the whole new content goes to a file beside it, is synced
// and renamed over the old one (a symlink there is replaced, not followed).
// Each failure up to the rename leaves the old file untouched and is
// reported through lastError; after the rename the new file is in force and
// the answer is true.
bool replaceAt(const std::string& path, long offset, ByteView data, bool create);
// What stands at a path, the path itself (a symlink is not followed).
enum class FileKind { Missing, Regular, Folder, Symlink, Other };
struct FileInfo {
    FileKind kind = FileKind::Missing;
    std::uint64_t size = 0;
};
FileInfo inspectFile(const std::string& path);
// Renames whatever stands at path to newPath (which must not exist).
bool renameAside(const std::string& path, const std::string& newPath);
bool makeParentDirs(const std::string& path);

// In-process files for fuzzing: while one is installed, every file call above
// (and the USB state read) goes to it instead of the OS, which keeps a run
// free of syscalls; nullptr restores the OS. Files are whole byte strings by
// path; folders are not kept.
class FileStore {
  public:
    virtual ~FileStore() = default;
    virtual const Bytes* find(const std::string& path) = 0;  // nullptr when absent
    virtual void put(const std::string& path, Bytes content) = 0;
    virtual void erase(const std::string& path) = 0;
};
void setFileStore(FileStore* store);
FileStore* fileStore();  // the installed one, or nullptr

// ---- serial ports ---------------------------------------------------------
// Raw 8N1, VMIN 0 / VTIME 100, DTR and RTS raised, then 10 ms pause.
// Returns the handle (> 0), -1 when the open fails, -2 for a speed not accepted.
int openSerial(const std::string& path, int baud);
// The same for one program alone: an advisory lock and the terminal's
// exclusive mode; -3 when another program holds the port. Closed with
// closeSerialExclusive.
int openSerialExclusive(const std::string& path, int baud);
void closeSerialExclusive(int fd);
int bytesWaiting(int fd);  // -1 on error
// Waits up to ms for input: the count waiting (> 0), 0 when none came, -1 on
// error. A byte ends the wait at once; under a test clock the wait is that
// clock's sleep.
int waitForInput(int fd, long ms);
int readByte(int fd);  // 0..255; -1 error; -2 no byte within the read time
// Waits up to ms for input as waitForInput does (0: only a look), then reads
// what has arrived, up to max bytes, in one read: the count (> 0), 0 when
// none came, -1 on error.
int readSome(int fd, std::uint8_t* buf, std::size_t max, long ms);
// As readSome, and a sign that the USB state may have changed ends the wait
// too (0). ms < 0 waits for one of them without a time-out where the state
// can signal, and up to kUdcRecheckMs where it cannot.
int readSomeOrUdc(int fd, std::uint8_t* buf, std::size_t max, long ms);
// Writes all bytes: the count of the last write, -1 for empty data or a bad
// handle, -EIO when a write returns 0, -errno otherwise.
long writeAll(int fd, ByteView data);
void discardQueues(int fd);
void discardInput(int fd);  // what has arrived; bytes still going out stay
void closeSerial(int fd);

// In-process serial devices for tests and fuzzing: while one is installed,
// every serial call above goes to it instead of the OS; nullptr restores the
// OS. Install it before any port is opened.
class SerialDevices {
  public:
    virtual ~SerialDevices() = default;
    virtual int open(const std::string& path, int baud) = 0;
    virtual int bytesWaiting(int fd) = 0;
    // A look, then the clock's sleep when nothing is waiting, then a look.
    virtual int waitForInput(int fd, long ms);
    virtual int readByte(int fd) = 0;
    // waitForInput, then readByte for each byte waiting.
    virtual int readSome(int fd, std::uint8_t* buf, std::size_t max, long ms);
    virtual long writeAll(int fd, ByteView data) = 0;
    virtual void discardInput(int fd) = 0;  // also serves discardQueues
    virtual void close(int fd) = 0;
};
void setSerialDevices(SerialDevices* devices);

// ---- USB device controller ------------------------------------------------
// The state text as cat would print it: pairs of newlines collapsed, a final
// newline added; a file that cannot be read gives just the newline. The file
// is read again only when it may have changed: the controller's sysfs
// notification or an inotify event on its folder says so, or
// kUdcRecheckMs have passed since the last read (for where neither works).
inline constexpr long kUdcRecheckMs = 500;
std::string readUdcState();
// Waits up to ms for a sign that the state changed; under a test clock, that
// clock's sleep.
void waitUdcChange(long ms);
bool writeUdcMode(std::string_view mode);
// The wait of readSomeOrUdc on a real port: 1 when input waits, 0 when the
// time ran out or the state may have changed, -1 on error.
int waitForInputOrUdcFile(int fd, long ms);

// ---- randomness -----------------------------------------------------------
Bytes randomBytes(std::size_t n);  // non-deterministic source

// ---- clock ------------------------------------------------------------------
// Every "now" of the system and every sleep go through this interface, so
// tests can inject a clock that advances instead of sleeping.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t now() = 0;  // seconds since 1970
    virtual std::chrono::steady_clock::time_point monotonic() = 0;
    virtual void sleepMs(long ms) = 0;  // resumed after signals; <= 0 does not sleep
    // Sets the system (and hardware) clock; under KKT_ROOT rewrites the offset.
    virtual bool setTime(std::int64_t t) = 0;
};

Clock& clock();
// Replaces the process clock (tests); nullptr restores the system clock.
void setClock(Clock* c);
// Whether the system clock is in use: only then may a wait block on the OS
// (poll, a condition variable). A test clock's time moves by its sleeps, so
// waits under it are made of them.
bool systemClockInUse();

// Local time helpers honouring TZ.
std::string formatLocal(std::int64_t t, const char* fmt);
std::optional<std::int64_t> parseLocal(const std::string& text, const char* fmt);

}  // namespace kkt::platform
