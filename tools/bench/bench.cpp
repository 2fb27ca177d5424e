// The rig: the emulators started in this process, kktd as a child under
// the device root, its power cut and a fresh register.
#include "tools/bench/bench.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "tools/bench/bench_parts.h"

namespace kkt::bench {

using nlohmann::json;

Bench::Bench(BenchOptions options) : options_(std::move(options)) {}

// Brings the rig up in the order it depends on: root folder, FS, printer, USB link, then kktd,
// which finds its ports in place. On a failure the early return also destroys the half-built
// Bench, and the destructor stops whatever had been started.
std::unique_ptr<Bench> Bench::start(const BenchOptions& options, std::string* error) {
    std::unique_ptr<Bench> b(new Bench(options));
    if (options.root.empty()) {
        char tmpl[] = "/tmp/kkt-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            *error = std::string("mkdtemp: ") + std::strerror(errno);
            return nullptr;
        }
        b->root_ = tmpl;
        // Marks the folder as made here; a root passed in by the caller is kept by the destructor.
        b->ownRoot_ = true;
    } else {
        b->root_ = options.root;
    }
    // Only the parents of the path are created, so the dummy name x is what makes nv itself
    // appear.
    if (!platform::makeParentDirs(b->root_ + "/nv/x")) {
        *error = "cannot create " + b->root_ + "/nv";
        return nullptr;
    }

    tools::FsSimOptions fo;
    fo.link = b->root_ + std::string(platform::kFsPort);
    fo.stateFile = b->root_ + "/fs-state.bin";
    b->fs_ = tools::FsSim::start(fo, error);
    if (!b->fs_) return nullptr;
    b->fs_->onRequest([p = b.get()](const tools::FsLogEntry& e) { p->onFsRequest(e); });

    tools::PrinterOptions po;
    po.link = b->root_ + std::string(platform::kPrinterPort);
    po.outputDir = b->root_ + "/paper";
    po.paperMm = options.paperMm;
    po.png = false;  // the page's pictures are drawn on request
    b->printer_ = tools::PrinterSim::start(po, error);
    if (!b->printer_) return nullptr;
    b->printer_->onReceived([p = b.get()] { p->paperDirty_ = true; });
    b->printer_->onDocument([p = b.get()](const tools::escpos::Document& d) {
        json j = documentSummary(d);
        j["printed_ms"] = wallMs();  // the printer's end of the document
        p->events_.publish("paper", j);
    });

    b->usb_ = tools::UsbLink::start({b->root_, "", "configured"}, error);
    if (!b->usb_) return nullptr;
    b->usb_->onBytes([p = b.get()](char d, ByteView bytes) { p->onHostBytes(d, bytes); });

    if (!b->startKktd(error)) return nullptr;
    // Started last: an earlier failure leaves pulse_ not joinable, which the destructor checks
    // for.
    b->pulse_ = std::thread([p = b.get()] { p->pulse(); });
    // The register greets with a printed banner: it comes before any step.
    b->lastStepDocument_ = b->waitForNewDocument(0);
    return b;
}

Bench::~Bench() {
    // The pulse thread and the event readers are ended first, then kktd while its ports still
    // exist. The emulators go last but still inside this body, since their callbacks use the
    // object's members.
    stopping_ = true;
    if (pulse_.joinable()) pulse_.join();
    events_.stop();
    stopKktd();
    {
        std::lock_guard lock(commandMutex_);  // a command still running ends first
    }
    usb_.reset();
    printer_.reset();
    fs_.reset();
    if (ownRoot_ && !options_.keep) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

void Bench::interrupt() {
    stopping_ = true;
    events_.stop();
    // Read once, so the pid tested is the pid killed. The idle value -1 must not get through:
    // kill(-1) signals each process the user may signal.
    const pid_t pid = commandPid_.load();
    if (pid > 0) ::kill(pid, SIGKILL);
}

bool Bench::startKktd(std::string* error) {
    const std::string log = root_ + "/kktd.log";
    // Everything the child needs is made before the fork: other threads run.
    const std::string program = options_.kktd;
    const std::string rootVar = "KKT_ROOT=" + root_;
    std::vector<char*> env;
    // Leaves out an inherited KKT_ROOT, so the child sees a single value. The 9 characters include
    // the equals sign, which keeps a longer name such as KKT_ROOT2.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KKT_ROOT=", 9) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(rootVar.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // The register goes with the bench, even one killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The signal mask survives fork and exec; a SIGTERM blocked in the calling thread would
        // stay blocked in kktd, and stopKktd would have to fall back on SIGKILL.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execve(program.c_str(), argv, env.data());
        ::_exit(127);
    }
    // Success means only that the fork worked. A program that cannot be executed shows up later as
    // exit status 127.
    kktd_ = pid;
    return true;
}

void Bench::killKktdLocked() {
    // A stored status means the child has been reaped, and its pid may by now belong to another
    // process.
    if (kktd_ > 0 && !kktdStatus_) {
        ::kill(kktd_, SIGKILL);
        int st = 0;
        ::waitpid(kktd_, &st, 0);
    }
    kktd_ = -1;
    kktdStatus_.reset();
}

int Bench::lastDocumentNumber() const {
    const auto docs = printer_->documents();
    return docs.empty() ? 0 : docs.back().number;
}

int Bench::waitForNewDocument(int after) {
    for (int i = 0; i < 100 && lastDocumentNumber() <= after; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return lastDocumentNumber();
}

bool Bench::powerCut(std::string* error) {
    const int before = lastDocumentNumber();
    bool ok;
    {
        // Held over both steps so that kktdRunning cannot look in between, and released before the
        // wait for the banner, which can take 5 s.
        std::lock_guard lock(kktdMutex_);
        killKktdLocked();
        ok = startKktd(error);
    }
    publishSwitches();
    if (ok) waitForNewDocument(before);  // the banner of the start, part of this step
    return ok;
}

bool Bench::reset(std::string* error) {
    const int before = lastDocumentNumber();
    bool ok;
    {
        std::lock_guard lock(kktdMutex_);
        // kktd goes first, so it cannot write to its files or the FS while they are being wiped.
        killKktdLocked();
        fs_->clearFaults();
        fs_->withModel([](tools::FsModel& m) { m = tools::FsModel(); });
        {
            std::lock_guard s(switchMutex_);
            memory_ = tools::FsMemory::Normal;
            backlog_ = false;
            ofdOnline_ = true;
            daysLeft_.reset();
        }
        // The register's own memory: the EEPROM (serial number, ...) and
        // the files of settings, cashiers and its journal.
        std::error_code ec;
        std::filesystem::remove_all(root_ + "/nv", ec);
        std::filesystem::remove(root_ + std::string(platform::kEepromFile), ec);
        platform::makeParentDirs(root_ + "/nv/x");
        printer_->setState(tools::PrinterState::Ready);
        printer_->clearDocuments();
        usb_->setAttached(true);
        {
            std::lock_guard t(traceMutex_);
            trace_.clear();
            pendingIds_.clear();
            // Fresh decoders drop a half-received frame, which would otherwise run into the new
            // register's first bytes.
            toRegister_ = {};
            toHost_ = {};
        }
        {
            std::lock_guard f(fsLogMutex_);
            fsLines_.clear();
            newFsLines_.clear();
        }
        {
            std::lock_guard pn(pngMutex_);
            pngs_.clear();
        }
        {
            std::lock_guard r(recordMutex_);
            history_.clear();
        }
        ok = startKktd(error);
    }
    events_.publish("reset", json::object());
    fsDirty_ = true;
    publishSwitches();
    if (ok) waitForNewDocument(before);
    return ok;
}

bool Bench::kktdRunning() {
    std::lock_guard lock(kktdMutex_);
    if (kktd_ < 0 || kktdStatus_) return false;
    int st = 0;
    if (::waitpid(kktd_, &st, WNOHANG) == kktd_) {
        // Waiting reaps the child and can succeed only once, so the result is kept. A signal maps
        // to 128 plus its number, as in shells: SIGKILL gives 137.
        kktdStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

void Bench::stopKktd() {
    // Has to come before the lock, because kktdRunning takes the same non-recursive mutex.
    if (!kktdRunning()) return;
    std::lock_guard lock(kktdMutex_);
    ::kill(kktd_, SIGTERM);
    int st = 0;
    // Allows 50 x 20 ms, one second, for an orderly end before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(kktd_, &st, WNOHANG) == kktd_) {
            kktdStatus_ = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(kktd_, SIGKILL);
    ::waitpid(kktd_, &st, 0);
    kktdStatus_ = 128 + SIGKILL;
}

}  // namespace kkt::bench
