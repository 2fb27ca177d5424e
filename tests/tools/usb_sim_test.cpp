// The USB link emulator as a program: a host that reads none of the replies
// stalls only the replies, and SIGTERM still ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the program to end, up to `limit`; its status, or -1 if it did not.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

TEST(UsbSimTool, UnreadRepliesNeverStallRequestsAndSigtermEndsIt) {
    const auto root =
        std::filesystem::temp_directory_path() / ("kkt-usb-sim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const std::string gadget = (root / "dev/ttyGS0").string(),
                      host = (root / "host/ttyUSB").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(KKT_USB_SIM, KKT_USB_SIM, "--root", root.c_str(), nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::is_symlink(host); ++i) ::usleep(10000);
    ASSERT_TRUE(std::filesystem::is_symlink(host));
    const int reg = ::open(gadget.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int pc = ::open(host.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(reg, 0);
    ASSERT_GE(pc, 0);

    // The register answers a megabyte that the host never reads: what fits
    // is taken, the rest waits.
    const std::string reply(1 << 20, 'R');
    std::size_t sent = 0;
    for (auto idle = Clock::now(); Clock::now() - idle < std::chrono::milliseconds(500);) {
        const ssize_t n = ::write(reg, reply.data() + sent, reply.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            idle = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_GT(sent, 64u * 1024);  // more than the ptys alone hold

    // A request still crosses the other way.
    const std::string request = "request";
    ASSERT_EQ(::write(pc, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string got;
    for (auto until = Clock::now() + std::chrono::seconds(5);
         got.find(request) == std::string::npos && Clock::now() < until;) {
        pollfd p{reg, POLLIN, 0};
        char buf[256];
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(reg, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
    }
    EXPECT_NE(got.find(request), std::string::npos);

    ::kill(pid, SIGTERM);
    const int status = waitExit(pid, std::chrono::seconds(5));
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(reg);
    ::close(pc);
    EXPECT_FALSE(std::filesystem::is_symlink(host));
    std::filesystem::remove_all(root);
}

}  // namespace
