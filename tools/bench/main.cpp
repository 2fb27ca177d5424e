// kkt-bench: the register on a bench in the browser. Starts the FS emulator,
// the virtual printer and the USB link in this process and kktd under a
// private device root, and serves the bench page on 127.0.0.1.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tools/bench/bench.h"
#include "tools/bench/http.h"
#include "tools/bench/http_guard.h"
#include "tools/bench/scenario.h"
#include "tools/bench/web_api.h"

namespace {

// Programs beside this one (the build puts them all in one folder).
std::string besideMe(const char* name) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(name) : (self.parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kkt-bench: the register on a bench, in the browser"};
    app.footer(
        "exit codes: 0 stopped by SIGINT or SIGTERM (or a replay as recorded); 1 start-up failed "
        "(or a replay differed); 2 bad arguments");
    int port = 8480;
    std::string address = "127.0.0.1";
    kkt::bench::BenchOptions o;
    o.kktd = besideMe("kktd");
    o.kktctl = besideMe("kktctl");
    std::string web = KKT_BENCH_WEB_DIR;
    std::string token;
    std::string replay;
    app.add_option("--port", port, "HTTP port (0: any free one; default 8480)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--address", address,
                   "address to serve on (default 127.0.0.1; another one opens the bench to "
                   "the network)");
    app.add_option("--token", token,
                   "secret every request must carry in X-Bench-Token (needed with an --address "
                   "other than loopback)");
    app.add_option("--replay", replay,
                   "replay a recorded scenario on a fresh register, compare, and exit 0 when "
                   "every step gave what was recorded, 1 when one did not");
    app.add_flag("--keep", o.keep, "leave the device root in place when stopping");
    app.add_option("--root", o.root, "device root to use (default: a fresh folder in /tmp)");
    app.add_option("--paper", o.paperMm, "paper width in mm, 58 or 80 (default 80)")
        ->check(CLI::IsMember({58, 80}));
    app.add_option("--kktd", o.kktd, "the register program (default: beside kkt-bench)");
    app.add_option("--kktctl", o.kktctl, "the host tool (default: beside kkt-bench)");
    app.add_option("--web", web, "folder of the page (default: the source tree's)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help exits 0; every other parse failure is a bad argument: 2.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    // A replay runs beside a bench the tester may have open: any free port.
    if (!replay.empty() && app.count("--port") == 0) port = 0;
    if (!kkt::bench::isLoopback(address) && token.size() < 16) {
        std::fprintf(stderr,
                     "kkt-bench: --address %s opens the bench to the network: give --token "
                     "with at least 16 characters\n",
                     address.c_str());
        return 2;
    }

    // SIGINT and SIGTERM are taken by one waiting thread; every other thread,
    // started from here on, has them blocked. A closed page never kills us.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    auto bench = kkt::bench::Bench::start(o, &error);
    if (!bench) {
        std::fprintf(stderr, "kkt-bench: %s\n", error.c_str());
        return 1;
    }
    kkt::bench::GuardOptions guard;
    guard.token = token;
    kkt::bench::GuardedServer server(guard);
    // A thread for every connection allowed at once, so that slow clients up
    // to that many never hold the page's own requests in a queue.
    const std::size_t threads = guard.limits.connections + 4;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_read_timeout(2);
    server.set_write_timeout(5);
    kkt::bench::installRoutes(server, *bench, web);
    const int bound = port == 0 ? server.bind_to_any_port(address.c_str())
                      : server.bind_to_port(address.c_str(), port) ? port
                                                                   : -1;
    if (bound <= 0) {
        std::fprintf(stderr, "kkt-bench: cannot serve on %s:%d\n", address.c_str(), port);
        return 1;
    }
    server.options().hosts = kkt::bench::hostsFor(address, bound);
    const bool v6 = address.find(':') != std::string::npos;
    std::printf("kkt-bench: http://%s:%d/%s (device root %s, host port %s)\n",
                (v6 ? "[" + address + "]" : address).c_str(), bound,
                token.empty() ? "" : ("#token=" + token).c_str(), bench->root().c_str(),
                bench->hostPort().c_str());
    std::fflush(stdout);

    if (!replay.empty()) {
        std::thread serving([&] { server.listen_after_bind(); });
        // Ctrl-C ends a replay at once (kktd goes with us).
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
        const int rc = kkt::bench::replayScenario(replay, bound, *bench, stdout);
        bench->interrupt();
        server.stop();
        serving.join();
        bench.reset();
        return rc;
    }
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        bench->interrupt();
        server.stop();
    });
    server.listen_after_bind();
    stopper.join();
    const std::string root = bench->root();
    bench.reset();
    std::printf("kkt-bench: stopped%s\n", o.keep ? (", files kept in " + root).c_str() : "");
    return 0;
}
