#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace kkt::platform {
namespace {

speed_t speedFor(int baud) {
    switch (baud) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 576000:
            return B576000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        case 1152000:
            return B1152000;
        case 1500000:
            return B1500000;
        case 2000000:
            return B2000000;
        case 2500000:
            return B2500000;
        case 3000000:
            return B3000000;
        case 3500000:
            return B3500000;
        case 4000000:
            return B4000000;
        default:
            return 0;
    }
}

std::atomic<SerialDevices*> installed{nullptr};

SerialDevices* devices() {
    return installed.load(std::memory_order_acquire);
}

void pauseMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A wait made of the clock's sleep, for devices that cannot be polled.
template <class Look>
int lookSleepLook(Look look, long ms) {
    const int n = look();
    if (n != 0) return n;
    clock().sleepMs(ms);
    return look();
}

// A port that cannot be opened is logged once per reason, not at every
// retry; its next successful open says so. Reopening a port that was open
// (the printer's reset does) is only a debug line.
constexpr int kWasOpen = 0;  // in place of the errno of the last failure

struct OpenFailures {
    std::mutex m;
    std::map<std::string, int> lastErrno;
};

OpenFailures& openFailures() {
    static OpenFailures* f = new OpenFailures;  // never destroyed: any thread may open
    return *f;
}

int failOpen(const std::string& call, const std::string& p, int err, int fd) {
    if (fd >= 0) ::close(fd);
    setLastError(call + " " + p, err);
    OpenFailures& f = openFailures();
    std::lock_guard lock(f.m);
    const auto it = f.lastErrno.try_emplace(p, kWasOpen).first;
    if (it->second != err)
        KKT_LOG_ERROR("port %s cannot be opened: %s: %s (errno %d)", p.c_str(), call.c_str(),
                      errnoText(err).c_str(), err);
    it->second = err;
    return -1;
}

void openedPort(const std::string& p, int baud) {
    OpenFailures& f = openFailures();
    std::lock_guard lock(f.m);
    auto [it, fresh] = f.lastErrno.try_emplace(p, kWasOpen);
    if (fresh)
        KKT_LOG_INFO("port %s open at %d baud", p.c_str(), baud);
    else if (it->second != kWasOpen)
        KKT_LOG_INFO("port %s open at %d baud after failing", p.c_str(), baud);
    else
        KKT_LOG_DEBUG("port %s open again", p.c_str());
    it->second = kWasOpen;
}

// One poll for input of up to ms (rounded up): 1 when input is there, 0 when
// none came, -1 on error. A hung-up line reports itself at once and for ever;
// the rest of the wait is slept (here, or by the caller that finds nothing
// to read after all: pauseUntil), so a caller that loops does not spin.
int pollInput(int fd, long ms, std::chrono::steady_clock::time_point& end) {
    end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            setLastError("poll", errno);
            return -1;
        }
        if (r == 0) return 0;
        if (p.revents & POLLIN) return 1;
        if (left > 0) pauseMs(static_cast<long>(left));
        return 0;
    }
}

void pauseUntil(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() > 0) pauseMs(static_cast<long>(left.count()));
}

// Input is there, so the read returns at once with what has arrived. A line
// that polls ready yet gives nothing has hung up: the rest of the wait (up to
// end) is slept.
int readReady(int fd, std::uint8_t* buf, std::size_t max,
              std::chrono::steady_clock::time_point end) {
    for (;;) {
        const ssize_t r = ::read(fd, buf, max);
        if (r > 0) return static_cast<int>(r);
        if (r == 0) {
            pauseUntil(end);
            return 0;
        }
        if (errno == EINTR) continue;
        setLastError("read", errno);
        return -1;
    }
}

}  // namespace

bool speedSupported(int baud) {
    return speedFor(baud) != 0;
}

void setSerialDevices(SerialDevices* d) {
    installed.store(d, std::memory_order_release);
}

namespace {

// Another program holds the port: its exclusive mode refuses the open, or
// its lock is taken. Checked before the port's settings are touched.
bool claimPort(int fd, const std::string& p) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        setLastError("flock " + p, errno);
        return false;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        setLastError("ioctl TIOCEXCL " + p, errno);
        return false;
    }
    return true;
}

int openSerialAs(const std::string& p, int baud, bool exclusive) {
    speed_t speed = speedFor(baud);
    if (speed == 0) {
        KKT_LOG_ERROR("port %s: speed %d not supported", p.c_str(), baud);
        return -2;
    }
    if (SerialDevices* d = devices()) return d->open(p, baud);
    int fd = ::open(p.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY && exclusive) {
            setLastError("open " + p, err);
            return -3;
        }
        return failOpen("open", p, err, -1);
    }
    if (exclusive && !claimPort(fd, p)) {
        const int err = lastError().err;
        ::close(fd);
        return err == EWOULDBLOCK || err == EBUSY ? -3 : -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return failOpen("fcntl", p, errno, fd);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return failOpen("tcgetattr", p, errno, fd);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 100;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return failOpen("tcsetattr", p, errno, fd);
    // A pseudo-terminal has no modem lines; its refusal is not an error.
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) == 0) {
        lines |= TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMSET, &lines);
    }
    pauseMs(10);
    openedPort(p, baud);
    if (fd == 0) {
        // Handle 0 counts as failure for the callers; keep it from leaking.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        return moved > 0 ? moved : -1;
    }
    return fd;
}

}  // namespace

int openSerial(const std::string& p, int baud) {
    return openSerialAs(p, baud, false);
}

int openSerialExclusive(const std::string& p, int baud) {
    return openSerialAs(p, baud, true);
}

void closeSerialExclusive(int fd) {
    // The exclusive mode outlives this handle on a pty whose other end stays
    // open; clear it so that the next program can open the port.
    if (!devices() && fd >= 0) ::ioctl(fd, TIOCNXCL);
    closeSerial(fd);
}

int bytesWaiting(int fd) {
    if (SerialDevices* d = devices()) return d->bytesWaiting(fd);
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) {
        setLastError("ioctl FIONREAD", errno);
        return -1;
    }
    return n;
}

int SerialDevices::waitForInput(int fd, long ms) {
    return lookSleepLook([&] { return bytesWaiting(fd); }, ms);
}

int waitForInput(int fd, long ms) {
    if (SerialDevices* d = devices()) return d->waitForInput(fd, ms);
    if (!systemClockInUse()) return lookSleepLook([&] { return bytesWaiting(fd); }, ms);
    std::chrono::steady_clock::time_point end;
    const int ready = pollInput(fd, ms, end);
    if (ready <= 0) return ready;
    const int n = bytesWaiting(fd);
    if (n == 0) pauseUntil(end);
    return n;
}

int SerialDevices::readSome(int fd, std::uint8_t* buf, std::size_t max, long ms) {
    const int waiting = waitForInput(fd, ms);
    if (waiting <= 0) return waiting;
    std::size_t n = 0;
    while (n < max && n < static_cast<std::size_t>(waiting)) {
        const int b = readByte(fd);
        if (b < 0) return n > 0 ? static_cast<int>(n) : (b == -1 ? -1 : 0);
        buf[n++] = static_cast<std::uint8_t>(b);
    }
    return static_cast<int>(n);
}

int readSome(int fd, std::uint8_t* buf, std::size_t max, long ms) {
    if (max == 0) return 0;
    if (SerialDevices* d = devices()) return d->readSome(fd, buf, max, ms);
    std::chrono::steady_clock::time_point end{};
    if (!systemClockInUse()) {
        const int waiting = waitForInput(fd, ms);
        if (waiting <= 0) return waiting;
    } else {
        const int ready = pollInput(fd, ms, end);
        if (ready <= 0) return ready;
    }
    return readReady(fd, buf, max, end);
}

int readSomeOrUdc(int fd, std::uint8_t* buf, std::size_t max, long ms) {
    if (devices()) return readSome(fd, buf, max, ms < 0 ? kUdcRecheckMs : ms);
    const int ready = waitForInputOrUdcFile(fd, ms);
    return ready <= 0 ? ready
                      : readReady(fd, buf, max,
                                  std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(kUdcRecheckMs));
}

int readByte(int fd) {
    if (SerialDevices* d = devices()) return d->readByte(fd);
    std::uint8_t b = 0;
    for (;;) {
        ssize_t r = ::read(fd, &b, 1);
        if (r == 1) return b;
        if (r == 0) return -2;
        if (errno == EINTR) continue;
        setLastError("read", errno);
        return -1;
    }
}

long writeAll(int fd, ByteView data) {
    if (data.empty() || fd < 0) return -1;
    if (SerialDevices* d = devices()) return d->writeAll(fd, data);
    std::size_t done = 0;
    long last = 0;
    while (done < data.size()) {
        ssize_t r = ::write(fd, data.data() + done, data.size() - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            last = r;
            continue;
        }
        if (r == 0) {
            errno = EIO;
            setLastError("write", EIO);
            return -EIO;
        }
        if (errno == EINTR) continue;
        setLastError("write", errno);
        return -errno;
    }
    return last;
}

void discardQueues(int fd) {
    if (SerialDevices* d = devices()) return d->discardInput(fd);
    ::tcflush(fd, TCIOFLUSH);
}

void discardInput(int fd) {
    if (SerialDevices* d = devices()) return d->discardInput(fd);
    ::tcflush(fd, TCIFLUSH);
}

void closeSerial(int fd) {
    if (SerialDevices* d = devices()) return d->close(fd);
    if (fd >= 0) ::close(fd);
}

}  // namespace kkt::platform
