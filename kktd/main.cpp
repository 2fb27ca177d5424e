// kktd: the register's firmware process.
//   (none)  normal operation     -c  erase the EEPROM, then dump it
//   -d      dump the EEPROM      -s  run the host link alone
// and the options of kUsage. A command line it does not understand ends it
// with status 2 before it opens a device or writes a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock_rule.h"
#include "core/core_worker.h"
#include "core/startup.h"
#include "hostlink/hostlink.h"
#include "kkt/build_config.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/notify.h"
#include "platform/platform.h"
#include "registration/regdata.h"
#include "registration/registration.h"
#include "settings/eeprom.h"

namespace {

constexpr const char* kUsage =
    "usage: kktd [--config FILE] [--log-stderr] [-c | -d | -s]\n"
    "       kktd --help | --version\n"
    "\n"
    "  (no mode)      run the register\n"
    "  -c             erase the EEPROM, then dump it\n"
    "  -d             dump the EEPROM\n"
    "  -s             run the host link alone\n"
    "  --config FILE  the configuration file (default /etc/kkt/kktd.conf)\n"
    "  --log-stderr   write the log to standard error as well as syslog\n"
    "  --help         this text\n"
    "  --version      the version, the build time and the FFD versions\n";

// A fixed sample number with a correct control digit.
constexpr const char* kSelfCheckInn = "1234567894";

// The FFD versions the register forms documents for.
constexpr std::uint8_t kFfdVersions[] = {1, 3, 4};

struct Options {
    char mode = 0;  // 0 (normal operation), 'c', 'd' or 's'
    std::string config;
    bool help = false, version = false, logStderr = false;
};

// Empty when the arguments are understood, else what is wrong.
std::string parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-c" || a == "-d" || a == "-s") {
            if (o.mode) return "more than one mode";
            o.mode = a[1];
        } else if (a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--log-stderr") {
            o.logStderr = true;
        } else if (a == "--config" || a.starts_with("--config=")) {
            if (!o.config.empty()) return "--config given twice";
            if (a == "--config") {
                if (++i == argc) return "--config needs a file";
                o.config = argv[i];
            } else {
                o.config = std::string(a.substr(9));
            }
            if (o.config.empty()) return "--config needs a file";
        } else {
            return "unknown argument \"" + std::string(a) + "\"";
        }
    }
    return {};
}

void printVersion() {
    std::printf("kktd %s\nbuilt %s\nFFD", KKT_VERSION,
                kkt::platform::formatLocal(kkt::buildTime(), "%Y-%m-%d %H:%M:%S").c_str());
    for (std::uint8_t v : kFfdVersions)
        std::printf(" %.*s", static_cast<int>(kkt::ffdVersionName(v).size()),
                    kkt::ffdVersionName(v).data());
    std::printf("\n");
}

void selfCheck() {
    std::string inn = kkt::normalizeInn(kSelfCheckInn);
    bool ok = !inn.empty() && kkt::isValidInn(inn);
    std::fputs(ok ? "1" : "0", stdout);
    std::fflush(stdout);
}

void runHostLink() {
    kkt::HostLink link(kkt::platform::path(kkt::platform::kHostPort));
    link.run();
}

// Sleeps only while the queue is empty: a push wakes it at once, and the next
// transaction is taken as soon as the last result is stored. Under a service
// watchdog it also wakes to ping, so a main loop stuck in one transaction
// for longer than the watchdog period gets the process restarted.
[[noreturn]] void mainLoop(kkt::CoreWorker& core) {
    const long pingMs = kkt::platform::watchdogPingMs();
    const long idleMs = pingMs > 0 ? pingMs : kkt::platform::kLogWindowMs;
    for (;;) {
        if (pingMs > 0) kkt::platform::notifyService("WATCHDOG=1");
        kkt::platform::logTick();
        kkt::CoreTransaction t;
        if (!core.queue().pop(t)) {
            core.queue().waitForTransaction(idleMs);
            continue;
        }
        const auto start = kkt::platform::clock().monotonic();
        kkt::CoreApiResult r = kkt::dispatch(core, t);
        r.setId(t.id());
        // The code and sizes only: the data may carry passwords.
        KKT_LOG_DEBUG("host command %u, %zu bytes: result %u, %zu bytes, %lld ms", t.code(),
                      t.data().size(), r.code(), r.data().size(),
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 kkt::platform::clock().monotonic() - start)
                                                 .count()));
        core.queue().storeResult(r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (std::string bad = parseArgs(argc, argv, o); !bad.empty()) {
        std::fprintf(stderr, "kktd: %s\n%s", bad.c_str(), kUsage);
        return 2;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.version) {
        printVersion();
        return 0;
    }
    const std::string configFile =
        o.config.empty() ? kkt::platform::path(kkt::platform::kConfigFile) : o.config;
    const kkt::platform::ConfigResult config = kkt::platform::loadConfigFile(configFile);
    if (!config.ok()) {
        std::fprintf(stderr, "kktd: %s\n", config.error.c_str());
        return 2;
    }
    // Only the default file may be missing: one named on the command line
    // that is not there is a mistake, not a wish for the fixed values.
    if (!o.config.empty() && !config.found) {
        std::fprintf(stderr, "kktd: %s: %s\n", configFile.c_str(),
                     kkt::platform::errnoText(ENOENT).c_str());
        return 2;
    }
    kkt::platform::applyConfig(config.config);
    kkt::platform::openLog("kktd");
    kkt::platform::setLogToStderr(o.logStderr);

    selfCheck();
    if (o.mode == 'c') {
        kkt::eeprom::erase();
        kkt::eeprom::dump(stdout);
        return 0;
    }
    if (o.mode == 'd') {
        kkt::eeprom::dump(stdout);
        return 0;
    }
    if (o.mode == 's') {
        runHostLink();
        return 0;
    }
    KKT_LOG_INFO("kktd %s starting, configuration %s%s", KKT_VERSION, configFile.c_str(),
                 config.found ? "" : " absent: fixed values");
    std::srand(static_cast<unsigned>(kkt::platform::clock().now()));
    static kkt::CoreWorker core;  // lives for the whole process
    kkt::runStartup(core);
    std::thread(runHostLink).detach();
    KKT_LOG_INFO("start-up done, host link on %s",
                 kkt::platform::path(kkt::platform::kHostPort).c_str());
    kkt::platform::notifyService("READY=1");
    mainLoop(core);
}
