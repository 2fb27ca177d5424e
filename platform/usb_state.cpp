#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace kkt::platform {

namespace {

// The link asks for the state every 10 ms while it waits for a frame, so the
// last text is given again unless the file may have changed: a sysfs
// attribute raises POLLPRI once the controller notifies (poll on a plain file
// never does), and an inotify watch on the file's folder sees a plain file
// written or replaced, as on a PC. A read every kUdcRecheckMs covers a
// platform with neither. Only the host-link thread reads it.
class UdcStateFile {
  public:
    static constexpr long kSettleMs = 10;

    ~UdcStateFile() {
        if (fd_ >= 0) ::close(fd_);
        if (watch_ >= 0) ::close(watch_);
    }

    const std::string& read() {
        const auto now = clock().monotonic();
        if (!haveText_ || now - readAt_ >= std::chrono::milliseconds(kUdcRecheckMs) ||
            changeSignalled(0)) {
            drainWatch();
            text_ = readFile();
            readAt_ = now;
            haveText_ = true;
        }
        return text_;
    }

    // A signal ends the wait early, yet not before kSettleMs: a state that
    // keeps signalling (a removed attribute does) must not make a caller
    // that loops spin, and a controller passes through a few states at once.
    void waitChange(long ms) {
        if (!systemClockInUse() || handles() == 0) return clock().sleepMs(ms);
        if (changeSignalled(ms)) clock().sleepMs(std::min(ms, kSettleMs));
    }

    // The host link's idle wait: its port's input and the state's signals
    // together, so neither needs a periodic look.
    int waitInputOrChange(int port, long ms) {
        if (!systemClockInUse() || handles() == 0) {
            const int n = waitForInput(port, ms < 0 ? kUdcRecheckMs : ms);
            return n > 0 ? 1 : n;
        }
        pollfd p[3] = {{port, POLLIN, 0}, {-1, POLLPRI, 0}, {-1, POLLIN, 0}};
        if (fd_ >= 0) p[1].fd = fd_;
        if (watch_ >= 0) p[2].fd = watch_;
        int r;
        while ((r = ::poll(p, 3, ms < 0 ? -1 : static_cast<int>(ms))) < 0 && errno == EINTR) {
        }
        if (r < 0) {
            setLastError("poll", errno);
            return -1;
        }
        if (r == 0) return 0;
        if (p[0].revents & POLLIN) return 1;
        if (p[0].revents & (POLLHUP | POLLERR)) {
            // A hung-up port signals for ever: looked at again twice a second.
            clock().sleepMs(kUdcRecheckMs);
            return 0;
        }
        clock().sleepMs(kSettleMs);
        return 0;
    }

  private:
    // Opened afresh for each read, so a file replaced by a rename is seen;
    // kept open between reads for its POLLPRI.
    std::string readFile() {
        if (watch_ < 0) startWatch();
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::open(path(kUdcStateFile).c_str(), O_RDONLY | O_CLOEXEC);
        std::string out;
        if (fd_ >= 0 && !readAll(out)) {
            ::close(fd_);
            fd_ = -1;
            out.clear();
        }
        return out;
    }

    bool readAll(std::string& out) {
        char buf[127];
        off_t at = 0;
        for (;;) {
            ssize_t r = ::pread(fd_, buf, sizeof buf, at);
            if (r > 0) {
                out.append(buf, static_cast<std::size_t>(r));
                at += r;
                if (out.size() > 4096) return true;  // a state is one word; stop at nonsense
                continue;
            }
            if (r == 0) return true;
            if (errno == EINTR) continue;
            return false;
        }
    }

    // Tried again with every read until the folder exists.
    void startWatch() {
        std::string dir = path(kUdcStateFile);
        dir.erase(dir.rfind('/'));
        int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return;
        constexpr std::uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                          IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF |
                                          IN_MOVE_SELF;
        if (::inotify_add_watch(fd, dir.c_str(), kEvents) < 0) {
            ::close(fd);
            return;
        }
        watch_ = fd;
    }

    // The handles that can signal: the file itself and the folder watch.
    int handles() const { return (fd_ >= 0) + (watch_ >= 0); }

    bool changeSignalled(long ms) {
        pollfd p[2];
        nfds_t n = 0;
        if (fd_ >= 0) p[n++] = {fd_, POLLPRI, 0};
        if (watch_ >= 0) p[n++] = {watch_, POLLIN, 0};
        if (n == 0) return false;
        for (;;) {
            int r = ::poll(p, n, static_cast<int>(ms));
            if (r < 0 && errno == EINTR) continue;  // an early end is just a shorter wait
            return r > 0;
        }
    }

    // The events only say "look again", whatever they name; a watch whose
    // folder went away is dropped and made afresh with a later read.
    void drainWatch() {
        if (watch_ < 0) return;
        alignas(inotify_event) char buf[1024];
        bool lost = false;
        for (;;) {
            const ssize_t n = ::read(watch_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event e;
                std::memcpy(&e, buf + at, sizeof e);
                if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) lost = true;
                at += static_cast<ssize_t>(sizeof e + e.len);
            }
        }
        if (lost) {
            ::close(watch_);
            watch_ = -1;
        }
    }

    int fd_ = -1;
    int watch_ = -1;
    bool haveText_ = false;
    std::chrono::steady_clock::time_point readAt_;
    std::string text_;
};

UdcStateFile& udcStateFile() {
    static UdcStateFile file;
    return file;
}

}  // namespace

std::string readUdcState() {
    std::string raw;
    if (FileStore* s = fileStore()) {
        if (const Bytes* b = s->find(path(kUdcStateFile))) raw = asText(*b);
    } else {
        raw = udcStateFile().read();
    }
    std::string text;
    for (char c : raw) {
        if (c == '\n' && !text.empty() && text.back() == '\n') continue;
        text.push_back(c);
    }
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    return text;
}

void waitUdcChange(long ms) {
    udcStateFile().waitChange(ms);
}

int waitForInputOrUdcFile(int fd, long ms) {
    if (fileStore()) {
        const int n = waitForInput(fd, ms < 0 ? kUdcRecheckMs : ms);
        return n > 0 ? 1 : n;
    }
    return udcStateFile().waitInputOrChange(fd, ms);
}

bool writeUdcMode(std::string_view mode) {
    std::string p = path(kUdcModeFile);
    int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        setLastError("open " + p, errno);
        return false;
    }
    long r = writeAll(fd, asBytes(mode));
    ::close(fd);
    return r > 0;
}

}  // namespace kkt::platform
