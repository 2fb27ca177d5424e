#pragma once
// What kktd's receipts cost inside the process, from outside tools where
// they are installed: system calls and EEPROM bytes (strace attached to the
// running register for a window of receipts) and instructions (the register
// restarted under callgrind, its counters zeroed before a window of
// receipts and dumped after it). Each figure is nothing when its tool is
// missing or fails, with the reason.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/receipt_rig.h"

namespace kkt::bench {

inline bool installed(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs argv to its end (at most timeoutS seconds); true on exit 0.
inline bool runTool(const std::vector<std::string>& argv, int timeoutS = 60) {
    std::vector<std::string> all = {"timeout", std::to_string(timeoutS)};
    all.insert(all.end(), argv.begin(), argv.end());
    std::string line;
    for (const std::string& a : all) line += "'" + a + "' ";
    return std::system((line + ">/dev/null 2>&1").c_str()) == 0;
}

inline pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// /proc/PID/task/TID of each of the process's threads.
inline std::vector<std::string> threads(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        out.push_back(e.path().string());
    return out;
}

inline bool allTraced(pid_t pid) {
    const auto ts = threads(pid);
    if (ts.empty()) return false;
    for (const std::string& t : ts) {
        std::ifstream in(t + "/status");
        std::string line;
        bool traced = false;
        while (std::getline(in, line))
            if (line.rfind("TracerPid:", 0) == 0) traced = std::atol(line.c_str() + 10) != 0;
        if (!traced) return false;
    }
    return true;
}

struct Window {
    std::string why;  // empty when measured
    double fsCallsPerByte = 0;
    double hostCallsPerByte = 0;
    double eepromBytesPerReceipt = 0;
};

// One line of strace -y: the call's name, its text and its result.
struct Call {
    std::string name, text;
    long result = -1;
};

inline std::optional<Call> parseCall(const std::string& line) {
    const std::size_t open = line.find('(');
    if (open == std::string::npos || open == 0) return std::nullopt;
    Call c;
    c.name = line.substr(0, open);
    c.text = line;
    // The result follows the call's closing parenthesis, padded to a column:
    // the last "= " with only spaces between it and a ')'.
    for (std::size_t eq = line.rfind("= "); eq != std::string::npos && eq > 0;
         eq = line.rfind("= ", eq - 1)) {
        const std::size_t before = line.find_last_not_of(' ', eq - 1);
        if (before != std::string::npos && line[before] == ')') {
            c.result = std::atol(line.c_str() + eq + 2);
            break;
        }
    }
    return c;
}

// Whether the call waits on or reads the descriptor shown as <path>: its
// first argument, or one of a poll's descriptors.
inline bool touches(const Call& c, const std::string& path) {
    const std::string tag = "<" + path + ">";
    if (c.name == "poll" || c.name == "ppoll") {
        const std::size_t end = c.text.find(']');
        return c.text.substr(0, end).find(tag) != std::string::npos;
    }
    const std::size_t at = c.text.find(tag);
    const std::size_t comma = c.text.find(',');
    return at != std::string::npos && (comma == std::string::npos || at < comma);
}

inline bool isRead(const Call& c) {
    return c.name == "read" || c.name == "pread64" || c.name == "readv" || c.name == "preadv";
}

// strace attached to every thread of the running kktd while `receipts`
// receipts run: the calls that wait for or read a line (poll, read, ioctl)
// per byte read from it, and the bytes read from the EEPROM per receipt.
inline Window straceWindow(ReceiptRig& rig, int receipts, const std::string& dir) {
    Window w;
    if (!installed("strace")) {
        w.why = "strace not installed";
        return w;
    }
    const std::string prefix = dir + "/strace";
    const pid_t tracer = spawn({"strace", "-f", "-ff", "-qq", "-y", "-e",
                                "trace=read,pread64,readv,preadv,poll,ppoll,select,pselect6,ioctl",
                                "-o", prefix, "-p", std::to_string(rig.pid())});
    const auto t0 = std::chrono::steady_clock::now();
    while (!allTraced(rig.pid())) {
        int st = 0;
        if (::waitpid(tracer, &st, WNOHANG) == tracer || msSince(t0) > 10000) {
            ::kill(tracer, SIGKILL);
            ::waitpid(tracer, &st, 0);
            w.why = "strace could not attach (ptrace refused?)";
            return w;
        }
        std::this_thread::sleep_for(20ms);
    }
    for (int i = 0; i < receipts; ++i) oneReceipt(rig, nullptr);
    ::kill(tracer, SIGINT);
    int st = 0;
    ::waitpid(tracer, &st, 0);

    // The ports' links under the root name the lines kktd opened.
    std::error_code ec;
    const auto lineOf = [&](std::string_view port) {
        return std::filesystem::canonical(rig.dev.root.path(std::string(port)), ec).string();
    };
    const std::string fsPath = lineOf(platform::kFsPort);
    const std::string hostPath = lineOf(platform::kHostPort);
    double fsCalls = 0, fsBytes = 0, hostCalls = 0, hostBytes = 0, eeprom = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind("strace", 0) != 0) continue;
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line)) {
            const auto c = parseCall(line);
            if (!c) continue;
            const long got = isRead(*c) && c->result > 0 ? c->result : 0;
            if (touches(*c, fsPath)) {
                ++fsCalls;
                fsBytes += static_cast<double>(got);
            } else if (touches(*c, hostPath)) {
                ++hostCalls;
                hostBytes += static_cast<double>(got);
            } else if (isRead(*c) && c->text.find("0-0050/eeprom>") != std::string::npos) {
                eeprom += static_cast<double>(got);
            }
        }
        std::filesystem::remove(e.path(), ec);
    }
    if (fsBytes == 0 || hostBytes == 0) {
        w.why = "strace saw no bytes read on the lines";
        return w;
    }
    w.fsCallsPerByte = fsCalls / fsBytes;
    w.hostCallsPerByte = hostCalls / hostBytes;
    w.eepromBytesPerReceipt = eeprom / receipts;
    return w;
}

// Instructions (both threads) per receipt: kktd restarted under callgrind,
// one receipt to warm up, the counters zeroed, `receipts` receipts, a dump.
// The rig's kktd is restarted plainly afterwards.
inline std::optional<double> callgrindWindow(ReceiptRig& rig, int receipts, const std::string& dir,
                                             std::string* why) {
    if (!installed("valgrind") || !installed("callgrind_control")) {
        *why = "valgrind not installed";
        return std::nullopt;
    }
    const std::string plain = test::kktdPath();
    const std::string wrapper = dir + "/kktd-callgrind";
    {
        std::ofstream out(wrapper);
        out << "#!/bin/sh\nexec valgrind --tool=callgrind -q --callgrind-out-file=" << dir
            << "/callgrind.out '" << plain << "' \"$@\"\n";
    }
    ::chmod(wrapper.c_str(), 0755);
    const char* before = std::getenv("KKT_KKTD");
    const std::string kept = before ? before : "";
    ::setenv("KKT_KKTD", wrapper.c_str(), 1);
    rig.restart();
    if (before)
        ::setenv("KKT_KKTD", kept.c_str(), 1);
    else
        ::unsetenv("KKT_KKTD");

    std::optional<double> result;
    const std::string pid = std::to_string(rig.pid());
    oneReceipt(rig, nullptr);
    if (!runTool({"callgrind_control", "-z", pid})) {
        *why = "callgrind_control could not reach kktd";
    } else {
        for (int i = 0; i < receipts; ++i) oneReceipt(rig, nullptr);
        if (!runTool({"callgrind_control", "-d", pid})) {
            *why = "callgrind_control could not reach kktd";
        } else {
            // The dump's file carries the number of the dump; the totals line
            // is the window's instructions.
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
                if (e.path().filename().string().rfind("callgrind.out.", 0) != 0) continue;
                std::ifstream in(e.path());
                std::string line;
                while (std::getline(in, line))
                    if (line.rfind("totals: ", 0) == 0 || line.rfind("summary: ", 0) == 0)
                        result = std::atof(line.c_str() + line.find(' ') + 1) / receipts;
            }
            if (!result) *why = "callgrind's dump had no totals";
        }
    }
    rig.restart();
    return result;
}

}  // namespace kkt::bench
