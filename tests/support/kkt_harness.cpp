/*
 * Runs the register's binary as a child process on a temporary root and joins its three ports to
 * pseudo-terminals whose master sides the test holds. Device links the ports in its constructor;
 * start() writes the USB state and only then launches the process, and the emulator variants set
 * up their emulators first and finish in start(). KktProcess gathers the child's output through a
 * non-blocking pipe and keeps its exit status once it is reaped. A test that answers the FS port
 * itself calls takeFs() before start().
 */
#include "tests/support/kkt_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "tests/fs/fs_standin.h"

#ifndef KKT_BIN_DIR
#error "KKT_BIN_DIR must name the build's bin folder"
#endif

namespace kkt::test {

// An empty KKT_KKTD counts as unset.
std::string kktdPath() {
    // KKT_KKTD runs another build of the register against this build's
    // emulators, e.g. a wrapper that starts the ARM kktd under an emulator.
    if (const char* other = std::getenv("KKT_KKTD"); other && *other) return other;
    return std::string(KKT_BIN_DIR) + "/kktd";
}

KktProcess::KktProcess(const KktRoot& root, std::vector<std::string> args, bool withLog) {
    if (withLog) args.push_back("--log-stderr");
    int pipeFds[2];
    // Close-on-exec drops both original pipe ends in kktd; the copies dup2 makes on 1 and 2 lack
    // the flag and stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string bin = kktdPath();
    std::string rootDir = root.dir();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // kktd goes with the test or benchmark that started it, even one
        // killed by a signal: left alone it would reopen its host port's
        // path, and the pty behind it may by then belong to the next run.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(pipeFds[1], 1);
        // A run that asks for its log on standard error gets it in output().
        if (std::find(args.begin(), args.end(), "--log-stderr") != args.end())
            ::dup2(pipeFds[1], 2);
        ::setenv("KKT_ROOT", rootDir.c_str(), 1);
        // execv takes mutable pointers, so these point into bin and args, which live until the
        // exec replaces the process.
        std::vector<char*> argv;
        argv.push_back(bin.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Non-blocking, so that output() can drain what has arrived and return while the child still
    // runs.
    outFd_ = pipeFds[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
}

KktProcess::~KktProcess() {
    kill();
    if (outFd_ >= 0) ::close(outFd_);
}

bool KktProcess::running() {
    // A reaped pid may be reused by the system, so once a status is stored it is not waited on
    // again.
    if (status_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // Shell convention: exit code 3 gives 3, death by signal 9 gives 128 + 9 = 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

std::optional<int> KktProcess::wait(int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Bytes written before the exit stay in the pipe, so they are collected here.
    output();
    return status_;
}

std::string KktProcess::output() {
    char buf[4096];
    for (;;) {
        ssize_t r = ::read(outFd_, buf, sizeof buf);
        // Covers both an empty pipe (EAGAIN) and end of file.
        if (r <= 0) break;
        out_.append(buf, static_cast<std::size_t>(r));
    }
    // The text accumulates: each call returns everything since the start, not just the new part.
    return out_;
}

void KktProcess::kill() {
    // running() reaps a child that has already ended, which keeps its own exit status from being
    // replaced by 137.
    if (pid_ > 0 && running()) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = 128 + SIGKILL;
    }
}

Device::Device()
    : host(*tools::Pty::create()), fs(*tools::Pty::create()), printer(*tools::Pty::create()) {
    host.linkTo(root.path(std::string(platform::kHostPort)));
    fs.linkTo(root.path(std::string(platform::kFsPort)));
    printer.linkTo(root.path(std::string(platform::kPrinterPort)));
}

// Defined here because FsStandIn is only forward-declared in the header, and unique_ptr needs the
// full type to delete it.
Device::~Device() = default;

int Device::takeFs() {
    fsTaken_ = true;
    fsRefuser_.reset();
    return fs.master();
}

void Device::start(std::vector<std::string> args, const std::string& usbState) {
    if (!fsTaken_ && !fsRefuser_)
        fsRefuser_ = std::make_unique<FsStandIn>(fs.master(), [](const Bytes&) {
            return reply(0x02);  // FS error 2: not in this state
        });
    root.setUsbState(usbState);
    usbState_ = usbState;
    process = std::make_unique<KktProcess>(root, std::move(args));
}

tools::HostClient Device::client(int listenMs) {
    tools::HostClient c = tools::HostClient::attach(host.master());
    // Without a running process or a configured USB there is no listener to wait for, so the
    // client is returned at once.
    if (process && process->running() && usbState_ == "configured") c.waitListening(listenMs);
    return c;
}

void Device::startWithPrinter(std::vector<std::string> args, const std::string& usbState) {
    tools::PrinterOptions options;
    options.link = root.path(std::string(platform::kPrinterPort));
    options.png = false;
    options.baud = printerBaud;
    std::string error;
    printerSim = tools::PrinterSim::start(options, &error);
    if (!printerSim) throw std::runtime_error("printer emulator: " + error);
    start(std::move(args), usbState);
}

void Device::startWithEmulators(std::vector<std::string> args, tools::FsSimOptions fsOptions,
                                const std::string& usbState) {
    takeFs();  // the emulator replaces the harness's own FS port
    fsOptions.link = root.path(std::string(platform::kFsPort));
    std::string error;
    fsSim = tools::FsSim::start(fsOptions, &error);
    if (!fsSim) throw std::runtime_error("FS emulator: " + error);
    startWithPrinter(std::move(args), usbState);
}

Bytes readFor(int fd, int timeoutMs, std::size_t until) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Recomputed each round so that the limit covers the whole call: with 500 ms and data
        // after 200, the next poll gets 300.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r <= 0) break;
        std::uint8_t buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
        // The result can exceed `until`, since one read takes up to 4096 bytes.
        if (until && out.size() >= until) break;
    }
    return out;
}

// Continues after partial writes and retries at once on EINTR or EAGAIN; another error ends the
// loop with the rest unsent.
void writeBytes(int fd, ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
}

}  // namespace kkt::test
