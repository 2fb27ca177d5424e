// kkt-usb-sim: stands in for the USB cable and the gadget controller on a PC.
// It gives the register its gadget port (a pty linked at ROOT/dev/ttyGS0),
// gives the host program a second pty (ROOT/host/ttyUSB by default), relays
// bytes between them, and reports the controller state "configured" while it
// runs. Mode switches written by the register are shown on stderr.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/usb-sim/usb_link.h"

namespace {

void usage(FILE* out) {
    std::fputs(
        "usage: kkt-usb-sim [--root DIR] [--host-link PATH] [--state TEXT]\n"
        "  --root DIR        device root (default: $KKT_ROOT)\n"
        "  --host-link PATH  where the host side pty is linked (default ROOT/host/ttyUSB)\n"
        "  --state TEXT      controller state reported while running (default configured)\n"
        "exit codes: 0 stopped by a signal, 2 bad arguments, 3 set-up failed\n",
        out);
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

    // The signals are taken by sigwait, so the relay thread never sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string err;
    auto link = kkt::tools::UsbLink::start({root, hostLink, state}, &err);
    if (!link) {
        std::fprintf(stderr, "kkt-usb-sim: %s\n", err.c_str());
        return 3;
    }
    link->onMode([](const std::string& mode) {
        std::fprintf(stderr, "kkt-usb-sim: controller mode -> %s\n", mode.c_str());
    });
    std::fprintf(stderr, "kkt-usb-sim: register port %s, host port %s, state %s\n",
                 link->registerPort().c_str(), link->hostPort().c_str(), state.c_str());
    int sig = 0;
    sigwait(&stopSignals, &sig);
    return 0;
}
