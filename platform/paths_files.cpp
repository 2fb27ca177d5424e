#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/config.h"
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

std::string OsError::text() const {
    return call + ": " + std::strerror(err);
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
    FILE* f = std::fopen(p.c_str(), "r+");
    if (!f) {
        setLastError("fopen " + p, errno);
        return std::nullopt;
    }
    Bytes out(n);
    std::size_t got = 0;
    if (std::fseek(f, offset, SEEK_SET) == 0)
        got = std::fread(out.data(), 1, n, f);
    else
        setLastError("fseek " + p, errno);
    std::fclose(f);
    out.resize(got);
    return out;
}

bool writeAt(const std::string& p, long offset, ByteView data, bool create) {
    if (FileStore* s = store()) {
        if (offset < 0) {
            setLastError("fseek " + p, EINVAL);
            return false;
        }
        return storeWrite(*s, p, offset, data, create, false);
    }
    FILE* f = std::fopen(p.c_str(), "r+");
    if (!f && create && !fileExists(p)) f = std::fopen(p.c_str(), "w+");
    if (!f) {
        setLastError("fopen " + p, errno);
        return false;
    }
    bool ok = std::fseek(f, offset, SEEK_SET) == 0;
    if (ok && !data.empty()) ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (ok) ok = std::fflush(f) == 0;
    if (!ok) setLastError("fwrite " + p, errno);
    std::fclose(f);
    return ok;
}

namespace {

bool fail(std::string call, int err) {
    setLastError(std::move(call), err);
    return false;
}

// The whole content of a file; a missing file is empty content when it may
// be created.
bool readWhole(const std::string& p, bool create, Bytes& out, mode_t& mode) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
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

bool writeWhole(int fd, ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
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

    const std::string aside = p + ".new";
    int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail("open " + aside, errno);
    std::string call;
    if (!writeWhole(fd, content))
        call = "write ";
    else if (::fsync(fd) != 0)
        call = "fsync ";
    int err = errno;
    if (::close(fd) != 0 && call.empty()) {
        call = "close ";
        err = errno;
    }
    if (call.empty() && ::rename(aside.c_str(), p.c_str()) != 0) {
        call = "rename ";
        err = errno;
    }
    if (!call.empty()) {
        ::unlink(aside.c_str());
        return fail(call + aside, err);
    }
    // The rename itself lasts only once the folder is synced.
    const std::string dir = parentDir(p);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail("open " + dir, errno);
    bool synced = ::fsync(dfd) == 0;
    err = errno;
    ::close(dfd);
    return synced ? true : fail("fsync " + dir, err);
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
