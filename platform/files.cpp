#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crash_points.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace kkt::platform {
namespace {

using namespace crash_points;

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
