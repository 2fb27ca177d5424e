// kkt-usb-sim: stands in for the USB cable and the gadget controller on a PC.
// It gives the register its gadget port (a pty linked at ROOT/dev/ttyGS0),
// gives the host program a second pty (ROOT/host/ttyUSB by default), relays
// bytes between them, and reports the controller state "configured" while it
// runs. Mode switches written by the register are shown on stderr.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tools/common/pty.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

void usage(FILE* out) {
    std::fputs(
        "usage: kkt-usb-sim [--root DIR] [--host-link PATH] [--state TEXT]\n"
        "  --root DIR        device root (default: $KKT_ROOT)\n"
        "  --host-link PATH  where the host side pty is linked (default ROOT/host/ttyUSB)\n"
        "  --state TEXT      controller state reported while running (default configured)\n"
        "exit codes: 0 stopped by a signal, 2 bad arguments, 3 set-up failed\n",
        out);
}

bool writeText(const std::string& path, const std::string& text) {
    kkt::platform::makeParentDirs(path);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return true;
}

std::string readText(const std::string& path) {
    auto b = kkt::platform::readAt(path, 0, 256);
    return b ? std::string(b->begin(), b->end()) : std::string();
}

bool pump(int from, int to) {
    unsigned char buf[4096];
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EIO;
    for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
        if (w > 0)
            done += w;
        else if (w < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* envRoot = std::getenv("KKT_ROOT");
    std::string root = envRoot ? envRoot : "";
    std::string hostLink;
    std::string state = "configured";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kkt-usb-sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            into = argv[++i];
        };
        if (a == "--root")
            value(root);
        else if (a == "--host-link")
            value(hostLink);
        else if (a == "--state")
            value(state);
        else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kkt-usb-sim: unknown argument %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (root.empty()) {
        std::fputs("kkt-usb-sim: no device root: pass --root or set KKT_ROOT\n", stderr);
        return 2;
    }
    if (hostLink.empty()) hostLink = root + "/host/ttyUSB";

    std::string err;
    auto device = kkt::tools::Pty::create(&err);
    auto host = device ? kkt::tools::Pty::create(&err) : std::nullopt;
    if (!device || !host || !device->linkTo(root + std::string(kkt::platform::kHostPort), &err) ||
        !host->linkTo(hostLink, &err)) {
        std::fprintf(stderr, "kkt-usb-sim: %s\n", err.c_str());
        return 3;
    }
    const std::string statePath = root + std::string(kkt::platform::kUdcStateFile);
    const std::string modePath = root + std::string(kkt::platform::kUdcModeFile);
    if (!writeText(statePath, state + "\n")) {
        std::fprintf(stderr, "kkt-usb-sim: cannot write %s\n", statePath.c_str());
        return 3;
    }
    if (readText(modePath).empty()) writeText(modePath, "peripheral");

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    std::fprintf(stderr, "kkt-usb-sim: register port %s, host port %s, state %s\n",
                 device->link().c_str(), host->link().c_str(), state.c_str());
    std::string mode = readText(modePath);
    while (!stopRequested) {
        pollfd fds[2] = {{device->master(), POLLIN, 0}, {host->master(), POLLIN, 0}};
        int r = ::poll(fds, 2, 200);
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            if ((fds[0].revents & POLLIN) && !pump(device->master(), host->master())) break;
            if ((fds[1].revents & POLLIN) && !pump(host->master(), device->master())) break;
        }
        std::string now = readText(modePath);
        if (now != mode) {
            std::fprintf(stderr, "kkt-usb-sim: controller mode -> %s\n", now.c_str());
            mode = now;
        }
    }
    writeText(statePath, "not attached\n");
    return 0;
}
