// The live view: FS and paper activity turned into events, the host link
// traced frame by frame, the FS requests as lines.
#include <algorithm>

#include "base/result_codes.h"
#include "core/command_codes.h"
#include "tools/bench/bench.h"
#include "tools/bench/bench_parts.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTraceKept = 1000;
constexpr std::size_t kFsLinesKept = 2000;

std::string commandName(std::uint16_t code) {
    auto info = findCommand(code);
    return info ? std::string(info->purpose) : "unknown command";
}

}  // namespace

// Turns the flags other threads set into events, about ten times a second, until stopping_ is set.
// Changes that fall within one round go out as one event.
void Bench::pulse() {
    unsigned runningTicks = 0;
    while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The flag is cleared before the state is read, so a change made during the reading sets
        // it again and is sent in the next round.
        if (fsDirty_.exchange(false)) {
            json j;
            // Read before fsLogMutex_ is taken, so onFsRequest is not kept waiting for the log
            // during the model read.
            j["state"] = fsState();
            std::lock_guard lock(fsLogMutex_);
            // Holds just the lines since the last "fs" event; copying and emptying it under one
            // lock sends each line once.
            j["log"] = newFsLines_;
            newFsLines_.clear();
            events_.publish("fs", j);
        }
        // A command that takes long shows how long, and what the FS was
        // last asked (settling a lost answer, waiting out a delay).
        json running;
        {
            std::lock_guard lock(recordMutex_);
            if (!runningName_.empty())
                running = {{"command", runningName_},
                           {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                              Clock::now() - runningSince_)
                                              .count()}};
        }
        // Every third round with a command running, so about every 300 ms. The count is not reset
        // between commands, so the first event of a command may come after one, two or three
        // rounds.
        if (!running.is_null() && ++runningTicks % 3 == 0) {
            std::lock_guard lock(fsLogMutex_);
            running["fs_last"] = fsLines_.empty() ? "" : fsLines_.back();
            events_.publish("running", running);
        }
        if (paperDirty_.exchange(false)) {
            const auto d = printer_->pendingDocument();
            if (!d.elements.empty())  // status queries alone print nothing
                events_.publish("printing",
                                {{"number", d.number}, {"commands", d.commands.size()}});
        }
    }
}

// Keeps the request as a line in two lists: fsLines_, bounded, for whoever asks for the log, and
// newFsLines_, which pulse empties. fsDirty_ is set last, so when pulse sees it the line is
// already there.
void Bench::onFsRequest(const tools::FsLogEntry& e) {
    {
        std::lock_guard lock(fsLogMutex_);
        fsLines_.push_back(e.text());
        if (fsLines_.size() > kFsLinesKept) fsLines_.pop_front();
        newFsLines_.push_back(fsLines_.back());
    }
    // The emulator's own log would grow without end; the lines above are kept.
    fs_->clearLog();
    if (!e.fault.empty()) {
        // A fault that fires while a command runs is noted against that command, once however
        // often it fires; outside a command it is left to the log line.
        std::lock_guard lock(recordMutex_);
        if (!runningName_.empty() && std::find(runningFaults_.begin(), runningFaults_.end(),
                                               e.fault) == runningFaults_.end())
            runningFaults_.push_back(e.fault);
    }
    fsDirty_ = true;
}

// Each direction has its own decoder, as the two streams are independent; one call may complete no
// item or several. The entries are gathered under traceMutex_ and published after it is released.
void Bench::onHostBytes(char direction, ByteView bytes) {
    std::vector<json> entries;
    {
        std::lock_guard lock(traceMutex_);
        tools::ReplyDecoder& dec = direction == '>' ? toRegister_ : toHost_;
        dec.feed(bytes);
        while (auto item = dec.next()) {
            json e;
            tools::TraceEvent t{direction, std::chrono::system_clock::now(), item->bytes, ""};
            e["dir"] = std::string(1, direction);
            e["ms"] = wallMs();
            e["hex"] = toHex(item->bytes);
            using Kind = tools::ReplyDecoder::Kind;
            // Both directions go through the same kind of decoder, so the code field means a
            // command when it goes to the register and a result when it comes back.
            if (item->kind == Kind::Reply && direction == '>') {
                const auto code = item->reply.code;
                e["code"] = code;
                e["name"] = commandName(code);
                e["id"] = item->reply.id;
                // Remembered so that the reply, which carries only the id and a result, can be
                // shown with its command. The 64 latest are kept.
                pendingIds_.emplace_back(item->reply.id, code);
                if (pendingIds_.size() > 64) pendingIds_.erase(pendingIds_.begin());
            } else if (item->kind == Kind::Reply) {
                const auto code = item->reply.code;
                e["result"] = code;
                e["name"] = std::string(describeResult(code).name);
                e["id"] = item->reply.id;
                // Searched from the newest, so a reused id finds its latest command: after (5, A),
                // (6, B), (5, C) a reply with id 5 is paired with C. The pair stays in the list,
                // so a repeated reply is paired again.
                auto it = std::find_if(pendingIds_.rbegin(), pendingIds_.rend(),
                                       [&](const auto& p) { return p.first == item->reply.id; });
                if (it != pendingIds_.rend()) {
                    e["command"] = it->second;
                    e["command_name"] = commandName(it->second);
                }
            } else if (direction == '>' && item->bytes == Bytes{0x05}) {
                t.note = "re-send request";
            } else {
                t.note = item->kind == Kind::BadCrc       ? "bad CRC"
                         : item->kind == Kind::BadPayload ? "payload too short"
                                                          : "noise";
            }
            if (!t.note.empty()) e["note"] = t.note;
            // Formatted last, as the line is made from t and its note must be set by then.
            e["line"] = tools::formatTrace(t);
            trace_.push_back(e);
            if (trace_.size() > kTraceKept) trace_.pop_front();
            entries.push_back(std::move(e));
        }
    }
    for (const auto& e : entries) events_.publish("trace", e);
}

// A copy made under the lock, oldest first; frames that come later do not touch it.
json Bench::trace() {
    std::lock_guard lock(traceMutex_);
    return json(std::vector<json>(trace_.begin(), trace_.end()));
}

json Bench::fsLog() {
    std::lock_guard lock(fsLogMutex_);
    return json(std::vector<std::string>(fsLines_.begin(), fsLines_.end()));
}

}  // namespace kkt::bench
