#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace kkt::platform {

const std::string& root() {
    static const std::string r = [] {
        const char* v = std::getenv("KKT_ROOT");
        std::string s = v ? v : "";
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }();
    return r;
}

bool simulated() {
    return !root().empty();
}

std::string path(std::string_view fixedPath) {
    if (auto configured = configuredPath(fixedPath)) return *configured;
    return root() + std::string(fixedPath);
}

namespace {
thread_local OsError tlsError;
}

std::string errnoText(int err) {
    char buf[128] = {};
    // glibc gives its GNU form (a pointer), other C libraries the XSI one (a code).
    struct Pick {
        static const char* text(const char* r, const char*) { return r; }
        static const char* text(int rc, const char* b) { return rc == 0 ? b : "unknown error"; }
    };
    return Pick::text(::strerror_r(err, buf, sizeof buf), buf);
}

std::string OsError::text() const {
    return call + ": " + errnoText(err);
}
const OsError& lastError() {
    return tlsError;
}
void setLastError(std::string call, int err) {
    tlsError.call = std::move(call);
    tlsError.err = err;
}

namespace {
std::atomic<FileStore*> installedFiles{nullptr};

FileStore* store() {
    return installedFiles.load(std::memory_order_acquire);
}

// writeAt and replaceAt on an installed store: the same content, at once. An
// empty write past the end extends the file only when it replaces it.
bool storeWrite(FileStore& s, const std::string& p, long offset, ByteView data, bool create,
                bool replace) {
    const Bytes* old = s.find(p);
    if (!old && !create) {
        setLastError("open " + p, ENOENT);
        return false;
    }
    Bytes content = old ? *old : Bytes();
    const std::size_t at = static_cast<std::size_t>(offset);
    if ((replace || !data.empty()) && content.size() < at + data.size())
        content.resize(at + data.size(), 0);
    if (!data.empty()) std::copy(data.begin(), data.end(), content.begin() + static_cast<long>(at));
    s.put(p, std::move(content));
    return true;
}
// ---- crash points ---------------------------------------------------------
// Under a relocated root, KKT_FAULT="N[-M]:mode[:text]" makes the Nth (to
// the Mth) write-like call on a file (write, fsync, close, rename) whose
// "call path" (fsync-folder for the folder of a replaced file) contains
// text end the process (crash), fail with ENOSPC
// (nospace) or EIO (eio), or write half its bytes and then end the process
// (torn). KKT_FAULT_TRACE names a file that gets one line per such call:
// its number, the call and the path. The stress tests stop the register
// with these at every point where it changes what it stores.
enum class Fault { None, Crash, NoSpace, Io, Torn };

struct FaultPlan {
    long from = 0;
    long to = 0;
    Fault mode = Fault::None;
    std::string match;
    std::string trace;
};

const FaultPlan& faultPlan() {
    static const FaultPlan plan = [] {
        FaultPlan p;
        if (!simulated()) return p;
        if (const char* t = std::getenv("KKT_FAULT_TRACE")) p.trace = t;
        const char* f = std::getenv("KKT_FAULT");
        if (!f) return p;
        char* end = nullptr;
        p.from = p.to = std::strtol(f, &end, 10);
        if (*end == '-') p.to = std::strtol(end + 1, &end, 10);
        std::string rest = *end == ':' ? end + 1 : "";
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            p.match = rest.substr(colon + 1);
            rest.resize(colon);
        }
        p.mode = rest == "crash"     ? Fault::Crash
                 : rest == "nospace" ? Fault::NoSpace
                 : rest == "eio"     ? Fault::Io
                 : rest == "torn"    ? Fault::Torn
                                     : Fault::None;
        return p;
    }();
    return plan;
}

std::atomic<long> faultCalls{0};
std::atomic<long> matchedCalls{0};

[[noreturn]] void crashNow() {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

// The fault planned for this call, after counting and tracing it. A planned
// crash happens here; the errors are the caller's to give.
Fault faultAt(const char* call, const std::string& p) {
    const FaultPlan& plan = faultPlan();
    if (plan.from <= 0 && plan.trace.empty()) return Fault::None;
    const std::string what = std::string(call) + " " + p;
    const long n = ++faultCalls;
    if (!plan.trace.empty()) {
        const std::string line = std::to_string(n) + " " + what + "\n";
        int fd = ::open(plan.trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    if (what.find(plan.match) == std::string::npos) return Fault::None;
    const long m = ++matchedCalls;
    if (m < plan.from || m > plan.to) return Fault::None;
    if (plan.mode == Fault::Crash) crashNow();
    return plan.mode;
}

// An error fault as the call's failure; true when the call is to go on.
bool proceed(Fault f) {
    if (f == Fault::NoSpace || f == Fault::Io) {
        errno = f == Fault::NoSpace ? ENOSPC : EIO;
        return false;
    }
    return true;
}

// The whole of data at offset (or at the file position when offset < 0).
bool writeWhole(int fd, ByteView data, long offset, const std::string& p) {
    std::size_t done = 0;
    while (done < data.size()) {
        const Fault f = faultAt("write", p);
        if (!proceed(f)) return false;
        std::size_t n = data.size() - done;
        if (f == Fault::Torn) n = std::max<std::size_t>(1, n / 2);
        ssize_t w = offset < 0
                        ? ::write(fd, data.data() + done, n)
                        : ::pwrite(fd, data.data() + done, n, offset + static_cast<long>(done));
        if (f == Fault::Torn) crashNow();
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w == 0) {
            errno = EIO;
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

int faultyFsync(int fd, const std::string& p) {
    if (!proceed(faultAt("fsync", p))) return -1;
    return ::fsync(fd);
}

// The handle is closed whatever the fault.
int faultyClose(int fd, const std::string& p) {
    const bool go = proceed(faultAt("close", p));
    const int err = errno;
    const int r = ::close(fd);
    if (go) return r;
    errno = err;
    return -1;
}

// Writes data (at offset, or at the file position when offset < 0), syncs
// and closes the handle: the call that failed ("" when none did) and its
// errno in err.
std::string writeSyncClose(int fd, ByteView data, long offset, const std::string& p, int& err) {
    std::string call;
    if (!writeWhole(fd, data, offset, p))
        call = "write ";
    else if (faultyFsync(fd, p) != 0)
        call = "fsync ";
    err = errno;
    if (faultyClose(fd, p) != 0 && call.empty()) {
        call = "close ";
        err = errno;
    }
    return call;
}

int faultyRename(const std::string& from, const std::string& to) {
    if (!proceed(faultAt("rename", to))) return -1;
    return ::rename(from.c_str(), to.c_str());
}

}  // namespace

void setFileStore(FileStore* s) {
    installedFiles.store(s, std::memory_order_release);
}

FileStore* fileStore() {
    return store();
}

bool fileExists(const std::string& p) {
    if (FileStore* s = store()) return s->find(p) != nullptr;
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

FileInfo inspectFile(const std::string& p) {
    FileInfo info;
    if (FileStore* s = store()) {
        if (const Bytes* f = s->find(p)) info = {FileKind::Regular, f->size()};
        return info;
    }
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                : S_ISDIR(st.st_mode) ? FileKind::Folder
                : S_ISLNK(st.st_mode) ? FileKind::Symlink
                                      : FileKind::Other;
    return info;
}

bool renameAside(const std::string& p, const std::string& newPath) {
    if (FileStore* s = store()) {
        const Bytes* f = s->find(p);
        if (!f || s->find(newPath)) {
            setLastError("rename " + p, f ? EEXIST : ENOENT);
            return false;
        }
        s->put(newPath, *f);
        s->erase(p);
        return true;
    }
    struct stat st;
    if (::lstat(newPath.c_str(), &st) == 0) {
        setLastError("rename " + newPath, EEXIST);
        return false;
    }
    if (::rename(p.c_str(), newPath.c_str()) == 0) return true;
    setLastError("rename " + p, errno);
    return false;
}

std::optional<Bytes> readAt(const std::string& p, long offset, std::size_t n) {
    if (FileStore* s = store()) {
        const Bytes* f = s->find(p);
        if (!f) {
            setLastError("fopen " + p, ENOENT);
            return std::nullopt;
        }
        if (offset < 0) return Bytes();
        const std::size_t at = std::min(f->size(), static_cast<std::size_t>(offset));
        const std::size_t got = std::min(n, f->size() - at);
        return Bytes(f->begin() + static_cast<long>(at), f->begin() + static_cast<long>(at + got));
    }
    // Read-only, and only the bytes asked for: a file the register may not
    // write still reads, and a chip behind the file moves no more than the
    // record. A symlink is not followed, as for writes: what the register
    // reads is what it would write.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setLastError("open " + p, errno);
        return std::nullopt;
    }
    Bytes out(n);
    std::size_t got = 0;
    while (offset >= 0 && got < n) {
        ssize_t r = ::pread(fd, out.data() + got, n - got, offset + static_cast<long>(got));
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            setLastError("pread " + p, errno);
            break;
        }
    }
    ::close(fd);
    out.resize(got);
    return out;
}

bool writeAt(const std::string& p, long offset, ByteView data, bool create) {
    if (offset < 0) {
        setLastError("write " + p, EINVAL);
        return false;
    }
    if (FileStore* s = store()) return storeWrite(*s, p, offset, data, create, false);
    // Never through a symlink: the register writes its own files only.
    int fd = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create)
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        setLastError("open " + p, errno);
        return false;
    }
    int err = 0;
    const std::string call = writeSyncClose(fd, data, offset, p, err);
    if (call.empty()) return true;
    setLastError(call + p, err);
    return false;
}

namespace {

bool fail(std::string call, int err) {
    setLastError(std::move(call), err);
    return false;
}

// The whole content of a file; a missing file is empty content when it may
// be created.
bool readWhole(const std::string& p, bool create, Bytes& out, mode_t& mode) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT && create ? true : fail("open " + p, errno);
    struct stat st;
    if (::fstat(fd, &st) == 0) mode = st.st_mode & 07777;
    std::uint8_t buf[4096];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            out.insert(out.end(), buf, buf + r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            int err = errno;
            ::close(fd);
            return fail("read " + p, err);
        }
    }
    ::close(fd);
    return true;
}

std::string parentDir(const std::string& p) {
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

bool replaceAt(const std::string& p, long offset, ByteView data, bool create) {
    if (offset < 0) return fail("replace " + p, EINVAL);
    if (FileStore* s = store()) return storeWrite(*s, p, offset, data, create, true);
    Bytes content;
    mode_t mode = 0644;
    if (!readWhole(p, create, content, mode)) return false;
    const std::size_t at = static_cast<std::size_t>(offset);
    if (content.size() < at + data.size()) content.resize(at + data.size(), 0);
    std::copy(data.begin(), data.end(), content.begin() + static_cast<long>(at));

    // A .new left by a run that stopped half way is stale; whatever stands
    // at that name (a symlink too) goes, so the write lands in our folder.
    const std::string aside = p + ".new";
    ::unlink(aside.c_str());
    int fd =
        ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | S_IWUSR);
    if (fd < 0) return fail("open " + aside, errno);
    int err = 0;
    std::string call = writeSyncClose(fd, content, -1, aside, err);
    if (call.empty() && faultyRename(aside, p) != 0) {
        call = "rename ";
        err = errno;
    }
    if (!call.empty()) {
        ::unlink(aside.c_str());
        return fail(call + aside, err);
    }
    // The new content is in force from the rename on: a folder that will not
    // sync is worth a line in the log, not a failure the caller would take
    // as the old content still standing.
    const std::string dir = parentDir(p);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        KKT_LOG_WARN("%s replaced, folder not synced: open: %s", p.c_str(),
                     errnoText(errno).c_str());
        return true;
    }
    if (!proceed(faultAt("fsync-folder", p)) || ::fsync(dfd) != 0)
        KKT_LOG_WARN("%s replaced, folder not synced: fsync: %s", p.c_str(),
                     errnoText(errno).c_str());
    ::close(dfd);
    return true;
}

bool makeParentDirs(const std::string& p) {
    if (store()) return true;
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        std::string dir = p.substr(0, i);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            setLastError("mkdir " + dir, errno);
            return false;
        }
    }
    return true;
}

}  // namespace kkt::platform
