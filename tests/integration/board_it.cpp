// kktd as the board runs it: its command line, its configuration file, its
// log and the service manager's readiness and watchdog notifications.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/fiscal_device.h"

namespace kkt::test {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Every entry under the root with its content, to show a run changed nothing.
std::map<std::string, std::string> snapshot(const KktRoot& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fsys::recursive_directory_iterator(root.dir())) {
        std::string content;
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        out[e.path().string()] = content;
    }
    return out;
}

void writeText(const std::string& path, const std::string& text) {
    fsys::create_directories(fsys::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Waits until the process's output holds `what` (true) or the time is up.
bool waitForOutput(KktProcess& p, const std::string& what, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (p.output().find(what) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until || !p.running()) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(BoardIt, CommandLinesAndConfigurationFiles) {
    struct Row {
        std::vector<std::string> args;  // after the program name; "@" stands for the root
        const char* config;             // the default configuration file's text, or none
        int status;                     // the exit status
        const char* says;               // a part of what it writes
    };
    const Row rows[] = {
        {{"--help"}, nullptr, 0, "usage: kktd"},
        {{"--version"}, nullptr, 0, "FFD 1.05 1.1 1.2"},
        {{"--log-stderr", "--bogus"}, nullptr, 2, "unknown argument \"--bogus\"\nusage: kktd"},
        {{"--log-stderr", "register"}, nullptr, 2, "unknown argument \"register\""},
        {{"--log-stderr", "-x"}, nullptr, 2, "unknown argument \"-x\""},
        {{"--log-stderr", "-d", "-s"}, nullptr, 2, "more than one mode"},
        {{"--log-stderr", "--config"}, nullptr, 2, "--config needs a file"},
        {{"--log-stderr", "--config", "@/etc/none.conf"},
         nullptr,
         2,
         "none.conf: No such file or directory"},
        // A good command line with a bad default file: the file is read first.
        {{"--log-stderr"},
         "fs_prot = /dev/ttyS1\n",
         2,
         "kktd.conf: line 1: unknown key \"fs_prot\""},
        {{"--log-stderr"},
         "# speeds\n\nfs_speed = 12345\n",
         2,
         "line 3: fs_speed \"12345\" is not a serial speed"},
        {{"--log-stderr"},
         "fs_port = dev/ttyS1\n",
         2,
         "line 1: fs_port \"dev/ttyS1\" must be an absolute path"},
        {{"--log-stderr"}, "fs_port /dev/ttyS1\n", 2, "line 1: expected key = value"},
        {{"--log-stderr"}, "fs_port = /a\nfs_port = /b\n", 2, "line 2: fs_port is set twice"},
        {{"--log-stderr"}, "eeprom =\n", 2, "line 1: eeprom has no value"},
        {{"--log-stderr"}, "usb_controller = ../udc\n", 2, "must be a name, not a path"},
        {{"--log-stderr"}, "log_level = loud\n", 2, "must be error, warning, info or debug"},
        {{"--log-stderr", "-d"}, "host_speed = 9600x\n", 2, "line 1: host_speed \"9600x\""},
    };
    for (const Row& row : rows) {
        KktRoot root;
        if (row.config) writeText(root.path("/etc/kkt/kktd.conf"), row.config);
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : row.args) {
            args.push_back(a.starts_with("@") ? root.dir() + a.substr(1) : a);
            shown += " " + a;
        }
        const auto before = snapshot(root);
        KktProcess p(root, args);
        EXPECT_EQ(p.wait(10000), row.status) << shown;
        EXPECT_NE(p.output().find(row.says), std::string::npos) << shown << ": " << p.output();
        EXPECT_FALSE(p.output().starts_with("1")) << shown << ": no self-check digit";
        EXPECT_EQ(snapshot(root), before) << shown << ": the run changed the root";
    }
}

// A configuration names the ports: the host and printer ports at their ptys
// themselves, the FS port at a path with nothing there.
TEST(BoardIt, ConfiguredPortsAndTheLogOfAMissingFsPort) {
    Device dev;
    tools::PrinterOptions printer;
    printer.link = dev.root.dir() + "/printer";
    printer.png = false;
    std::string error;
    dev.printerSim = tools::PrinterSim::start(printer, &error);
    ASSERT_TRUE(dev.printerSim) << error;
    const std::string missing = dev.root.dir() + "/no-fs";
    const std::string conf = dev.root.dir() + "/kktd.conf";
    writeText(conf, "# the emulators' ports\nhost_port = " +
                        fsys::canonical(dev.root.path("/dev/ttyGS0")).string() +
                        "\nprinter_port = " + fsys::canonical(printer.link).string() +
                        "\nfs_port = " + missing + "\nlog_level = debug\n");
    // The fixed names lead nowhere, so only the configured paths can work.
    fsys::remove(dev.root.path("/dev/ttyGS0"));
    fsys::remove(dev.root.path("/dev/ttyS0"));
    dev.start({"--config", conf, "--log-stderr"});
    KktProcess& p = *dev.process;
    ASSERT_TRUE(waitForOutput(p, "start-up done", 20s)) << p.output();
    EXPECT_NE(p.output().find("port " + missing +
                              " cannot be opened: open: No such file or directory (errno 2)"),
              std::string::npos)
        << p.output();
    EXPECT_NE(p.output().find("start-up: device id drawn (blank EEPROM)"), std::string::npos);
    EXPECT_EQ(p.output().find("printer"), std::string::npos) << "the printer answers";

    tools::HostClient client = dev.client();
    ASSERT_TRUE(client.call(307, {}, 1, 20000)) << "no answer on the configured host port";
    ASSERT_TRUE(client.call(999, {}, 2, 20000));
    EXPECT_TRUE(waitForOutput(p, "host command 999, 0 bytes: result 266", 5s)) << p.output();
    // Told once, not at every FS command that tries the port again.
    ASSERT_TRUE(client.call(48, {}, 3, 20000));
    const std::string out = p.output();
    const std::string line = "port " + missing + " cannot be opened";
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;
}

class BoardRecoveryIt : public FiscalDeviceTest {};

TEST_F(BoardRecoveryIt, DocumentLeftOpenIsCancelledAndLogged) {
    registerAndRestart();
    ASSERT_EQ(call(17, admin({0, 0, 0, 0, 0, 0})).code, 0);
    dev.process->kill();
    dev.process = std::make_unique<KktProcess>(dev.root, std::vector<std::string>{"--log-stderr"});
    waitReady();
    const std::string out = dev.process->output();
    EXPECT_NE(out.find("left open by the last run: cancelled"), std::string::npos) << out;
    EXPECT_NE(out.find("start-up: registration data loaded"), std::string::npos) << out;
}

// A listener where the service manager would be: READY=1 once start-up is
// over, then WATCHDOG=1 at half the period asked for.
TEST(BoardIt, ReadyAndWatchdogReachTheNotifySocket) {
    Device dev;
    const std::string socketPath = dev.root.dir() + "/notify";
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "400000", 1);  // a ping every 200 ms
    dev.startWithPrinter();
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");

    std::vector<std::string> got;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 30s &&
           std::count(got.begin(), got.end(), "WATCHDOG=1") < 5) {
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) got.emplace_back(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ASSERT_FALSE(got.empty()) << "nothing on the notify socket";
    EXPECT_EQ(got.front(), "READY=1");
    EXPECT_EQ(std::count(got.begin(), got.end(), "READY=1"), 1);
    EXPECT_GE(std::count(got.begin(), got.end(), "WATCHDOG=1"), 5);
}

}  // namespace
}  // namespace kkt::test
