// The command panel: kktctl run as a child, one command at a time, and the
// history of what ran.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/bench/bench.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Counted from the start of runKktctl, so it covers making the pipes and the fork as well as the
// exchange.
constexpr auto kCommandLimit = std::chrono::seconds(180);
constexpr std::size_t kHistoryKept = 1000;

// Reads what a child writes and feeds it what it reads, until both ends close
// or the deadline passes; false on the deadline.
bool exchangeWithChild(int in, int out, int err, const std::string& input, std::string& stdoutText,
                       std::string& stderrText, Clock::time_point deadline) {
    // Bytes of input the pipe has taken so far; a long input goes out in several writes, each
    // going on from here.
    std::size_t written = 0;
    // With nothing to send, the write end is closed at once, so a child that reads its input sees
    // the end of it instead of waiting.
    if (input.empty()) {
        ::close(in);
        in = -1;
    }
    // The input end is not part of the condition: a child that finishes without reading everything
    // does not hold the loop.
    while (out >= 0 || err >= 0) {
        // A closed end is -1, and poll skips negative descriptors and leaves their revents at 0,
        // so the three places in the array stay fixed.
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int n = ::poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buf[4096];
        int* ends[2] = {&out, &err};
        std::string* texts[2] = {&stdoutText, &stderrText};
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read too: bytes the child left in the pipe still come out, and the read
            // that returns 0 then closes the end.
            if (*ends[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(*ends[i], buf, sizeof buf);
            if (got > 0) {
                texts[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(*ends[i]);
                *ends[i] = -1;
            }
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(in, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // On a lasting error, such as a child that closed its input, the rest of the input is
            // given up by counting it as written, which closes the end below.
            if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
            if (written >= input.size()) {
                ::close(in);
                in = -1;
            }
        }
    }
    // Taken before the clean-up below. Leaving the loop by the deadline or a failed poll leaves an
    // output end open, and that gives false.
    const bool done = out < 0 && err < 0;
    for (int fd : {in, out, err})
        if (fd >= 0) ::close(fd);
    return done;
}

}  // namespace

// commandMutex_ is held for the whole run, so a second caller waits for the first command to end.
// recordMutex_ is held only before and after it, because pulse and onFsRequest take it while the
// child runs.
CommandResult Bench::runCommand(const std::string& name, const std::vector<std::string>& args,
                                const std::string& input) {
    std::lock_guard lock(commandMutex_);
    {
        std::lock_guard r(recordMutex_);
        runningName_ = name;
        runningSince_ = Clock::now();
        runningFaults_.clear();
    }
    CommandResult r = runKktctl(args, input);
    std::lock_guard rl(recordMutex_);
    runningName_.clear();
    // onFsRequest filled the list while the name was set; clearing the name and taking the list
    // under one lock keeps later faults out of this result.
    r.faultsUsed = std::move(runningFaults_);
    return r;
}

// Starts the child, feeds and reads it through three pipes, reaps it and parses its reply. If a
// pipe cannot be made, the ends already open are closed and the result goes back as it was
// constructed.
CommandResult Bench::runKktctl(const std::vector<std::string>& args, const std::string& input) {
    CommandResult r;
    const auto began = Clock::now();
    std::vector<std::string> argv = {options_.kktctl, "--port", usb_->hostPort(), "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], out[2], err[2];
    // O_CLOEXEC closes these ends at exec, while the copies dup2 makes on 0, 1 and 2 stay open.
    // Without it the child would hold its own write end of stdin and never see the input end.
    if (::pipe2(in, O_CLOEXEC) != 0) return r;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        for (int fd : in) ::close(fd);
        return r;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return r;
    }
    // Built before the fork, so the child allocates nothing between fork and exec. The pointers
    // lead into argv, which must not change until then.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A signal mask passes through fork and exec, so without this the child would start with
        // whatever this thread blocks.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's three ends are closed by now, which leaves this side's three.
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]}) ::close(fd);
        r.errorText = "fork failed";
        return r;
    }
    commandPid_ = pid;
    // The pid is stored before the flag is read, so a stop flagged before there was a pid to kill
    // still ends this child.
    if (stopping_) ::kill(pid, SIGKILL);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::string stdoutText;
    // The three ends belong to the exchange from here on, which closes them in every case; stderr
    // goes straight into errorText.
    const bool finished = exchangeWithChild(in[1], out[0], err[0], input, stdoutText, r.errorText,
                                            began + kCommandLimit);
    // Killed before the wait, or waitpid could block for as long as the child cares to run.
    if (!finished) ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    commandPid_ = -1;
    // -1 stands for a child ended by a signal, the kill at the time limit included; 127 is also
    // what the child returns when execv fails.
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (!finished) r.errorText += "kkt-bench: the command did not end in time and was stopped\n";
    // --json prints one object on the last line.
    const auto lastLine =
        stdoutText.find_last_of('\n', stdoutText.size() >= 2 ? stdoutText.size() - 2 : 0);
    // The search starts before a closing newline: in "a\n{}\n", 5 characters, it goes back from
    // index 3, finds the newline at 1 and leaves "{}\n".
    const std::string tail =
        lastLine == std::string::npos ? stdoutText : stdoutText.substr(lastLine + 1);
    // Parsing without exceptions gives a discarded value for text that is not JSON, an empty
    // output included; the caller then sees null.
    r.reply = json::parse(tail, nullptr, false);
    if (r.reply.is_discarded()) r.reply = nullptr;
    r.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    return r;
}

json Bench::history() {
    std::lock_guard lock(recordMutex_);
    return json(std::vector<json>(history_.begin(), history_.end()));
}

// Rows stand oldest first; past kHistoryKept the oldest goes.
void Bench::addHistory(json row) {
    std::lock_guard lock(recordMutex_);
    history_.push_back(std::move(row));
    if (history_.size() > kHistoryKept) history_.pop_front();
}

}  // namespace kkt::bench
