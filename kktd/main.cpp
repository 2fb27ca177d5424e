// kktd: the register's firmware process.
//   (none)  normal operation     -c  erase the EEPROM, then dump it
//   -d      dump the EEPROM      -s  run the host link alone
//   --log-stderr (anywhere)       the diagnostic log on standard error too
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/core_worker.h"
#include "core/startup.h"
#include "hostlink/hostlink.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "registration/registration.h"
#include "settings/eeprom.h"

namespace {

// A fixed sample number with a correct control digit.
constexpr const char* kSelfCheckInn = "1234567894";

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
// transaction is taken as soon as the last result is stored.
[[noreturn]] void mainLoop(kkt::CoreWorker& core) {
    for (;;) {
        kkt::CoreTransaction t;
        if (!core.queue().pop(t)) {
            core.queue().waitForTransaction();
            continue;
        }
        kkt::CoreApiResult r = kkt::dispatch(core, t);
        r.setId(t.id());
        core.queue().storeResult(r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    selfCheck();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--log-stderr") == 0) kkt::platform::setLogToStderr(true);
    if (argc > 1) {
        if (std::strcmp(argv[1], "-c") == 0) {
            kkt::eeprom::erase();
            kkt::eeprom::dump(stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "-d") == 0) {
            kkt::eeprom::dump(stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "-s") == 0) {
            runHostLink();
            return 0;
        }
    }
    std::srand(static_cast<unsigned>(kkt::platform::clock().now()));
    static kkt::CoreWorker core;  // lives for the whole process
    kkt::runStartup(core);
    std::thread(runHostLink).detach();
    mainLoop(core);
}
