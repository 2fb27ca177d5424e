/*
 * Sends one datagram per call over a fresh Unix socket, and derives the ping interval from the
 * period the manager set. Both functions read the environment each time; the only state kept is
 * the flag that limits failure logging.
 */
#include "platform/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/platform.h"

namespace kkt::platform {
namespace {

std::atomic<bool> gFailureLogged{false};

// Accepts only text that is a number to its end: "30s" fails. errno is cleared first because
// strtoull sets it on overflow but never resets it.
bool parseNumber(const char* text, unsigned long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

}  // namespace

bool notifyService(std::string_view message) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@')) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(name);
    // A name that fills sun_path is refused, which leaves room for the closing zero of a path.
    if (len >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, name, len);
    // An abstract name starts with a zero byte in place of '@'. Its end is known only from the
    // length, so addrLen covers exactly the name.
    if (name[0] == '@') addr.sun_path[0] = '\0';
    const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool sent = false;
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&addr),
                        addrLen) == static_cast<ssize_t>(message.size());
        if (!sent) err = errno;
        ::close(fd);
    }
    // exchange returns the old value, so one thread logs even when several fail together.
    if (!sent && !gFailureLogged.exchange(true))
        KKT_LOG_WARN("notify: sendto %s failed: %s (errno %d)", name, errnoText(err).c_str(), err);
    return sent;
}

long watchdogPingMs() {
    unsigned long long usec = 0, pid = 0;
    if (!parseNumber(std::getenv("WATCHDOG_USEC"), usec) || usec == 0) return 0;
    if (std::getenv("WATCHDOG_PID") && (!parseNumber(std::getenv("WATCHDOG_PID"), pid) ||
                                        pid != static_cast<unsigned long long>(::getpid())))
        return 0;
    // An hour at the most: a period beyond that is no watchdog, and the
    // milliseconds must fit a 32-bit long.
    const unsigned long long ms = std::min<unsigned long long>(usec / 2000, 3600000);
    // Dividing by 2000 turns microseconds into milliseconds and halves them: 30000000 gives 15000.
    // A period under 2000 would give 0, which means no watchdog, so it becomes 1.
    return ms == 0 ? 1 : static_cast<long>(ms);
}

}  // namespace kkt::platform
