// The session's record: everything of it in one tar, and the scenario of
// the steps taken, with the documents each printed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "tools/bench/bench.h"
#include "tools/bench/bench_parts.h"

namespace kkt::bench {

using nlohmann::json;

namespace {

// Once this many steps are kept, further ones are dropped; the start of the scenario stays, unlike
// the history, which loses its oldest rows.
constexpr std::size_t kStepsKept = 10000;

// A tar archive (ustar), written file by file.
class TarWriter {
  public:
    // Appends one file: a 512-byte header, the data, and zeros up to the next multiple of 512.
    void add(const std::string& name, const std::string& data) {
        char h[512] = {};
        // The field has 100 bytes and snprintf keeps one for the zero, so a name is cut after 99.
        std::snprintf(h, 100, "%s", name.c_str());
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        // Numbers are octal text: 1000 bytes are written as 00000001750.
        std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
        std::snprintf(h + 136, 12, "%011llo", static_cast<unsigned long long>(wallSeconds()));
        // Type '0' is a regular file.
        h[156] = '0';
        // Six bytes, so the closing zero of the magic is copied as well; the version after it has
        // none.
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        // The checksum is taken with its own field counted as spaces, so this and the sum must
        // come after every other field is filled in.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        // Read as unsigned char: with a signed char, the bytes of a non-ASCII name would lower the
        // sum.
        for (unsigned char c : h) sum += c;
        // Six digits and a zero; the eighth byte keeps its space from the memset.
        std::snprintf(h + 148, 8, "%06o", sum);
        out_.append(h, sizeof h);
        out_ += data;
        // 1000 bytes leave 488 in the last block and get 24 zeros; the outer remainder turns 512
        // into 0 when the data fills its block exactly.
        out_.append((512 - data.size() % 512) % 512, '\0');
    }
    // Two zero blocks end the archive. The buffer is moved out, so the writer is spent after this.
    std::string finish() {
        out_.append(1024, '\0');
        return std::move(out_);
    }

  private:
    static long long wallSeconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::string out_;
};

// Reads the whole file and then keeps its last `limit` bytes; a file that cannot be opened gives
// an empty text.
std::string fileText(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (text.size() > limit) text.erase(0, text.size() - limit);  // the end matters most
    return text;
}

}  // namespace

// Each part is read under its own lock, one after another, so a session still going on may move
// between two parts.
std::string Bench::exportArchive() {
    TarWriter tar;
    tar.add("kkt-session/trace.json", trace().dump(1));
    std::string log;
    for (const auto& l : fsLog()) log += l.get<std::string>() + "\n";
    tar.add("kkt-session/fs-log.txt", log);
    for (const auto& d : printer_->documents()) {
        char name[64];
        // Padded so that names sort by number: document 7 becomes kkt-session/paper/00007.
        std::snprintf(name, sizeof name, "kkt-session/paper/%05d", d.number);
        tar.add(std::string(name) + ".txt", d.text(options_.paperMm));
        const Bytes raw = rawOf(d);
        tar.add(std::string(name) + ".escpos", std::string(raw.begin(), raw.end()));
        if (auto png = paperPng(d.number))
            tar.add(std::string(name) + ".png", std::string(png->begin(), png->end()));
    }
    // The state file is written under the emulator's lock; read it there too.
    const std::string state = fs_->withModelRead(
        [&](const tools::FsModel&) { return fileText(root_ + "/fs-state.bin", 1 << 26); });
    tar.add("kkt-session/fs-state.bin", state);
    tar.add("kkt-session/fs.json", fsState().dump(1));
    tar.add("kkt-session/archive.json", archive().dump(1));
    tar.add("kkt-session/history.json", history().dump(1));
    tar.add("kkt-session/scenario.json", scenario().dump(1));
    tar.add("kkt-session/kktd.log", fileText(root_ + "/kktd.log", 4 << 20));
    return tar.finish();
}

// `last` goes in as the last document already reported and comes out as the last one returned
// here; it stays as it was when nothing new was printed.
json Bench::printedSince(int& last) {
    // The last document of a step may still be on its way to the cut: wait
    // while bytes come (the register may also leave the next header waiting).
    for (int i = 0; i < 30; ++i) {
        // The count of commands must hold still for 50 ms; a printer that stays busy is waited for
        // 30 times, about 1.5 s.
        const auto before = printer_->pendingDocument().commands.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (printer_->pendingDocument().commands.size() == before) break;
    }
    json out = json::array();
    for (const auto& d : printer_->documents()) {
        if (d.number <= last) continue;
        out.push_back({{"title", titleOf(d)}, {"text", comparableText(d.text(options_.paperMm))}});
        last = d.number;
    }
    return out;
}

// The mark is read under the lock, but printedSince runs without it: it can take over a second,
// and pulse and onFsRequest need recordMutex_ meanwhile.
void Bench::recordStep(json step) {
    int last;
    {
        std::lock_guard lock(recordMutex_);
        last = lastStepDocument_;
    }
    step["printed"] = printedSince(last);
    std::lock_guard lock(recordMutex_);
    // The mark may have been moved on while the lock was free, by restartScenario for one; max
    // keeps it from going back.
    lastStepDocument_ = std::max(lastStepDocument_, last);
    if (steps_.size() < kStepsKept) steps_.push_back(std::move(step));
}

json Bench::scenario() {
    std::lock_guard lock(recordMutex_);
    return {{"kkt_bench_scenario", 1}, {"paper_mm", options_.paperMm}, {"steps", steps_}};
}

// Moves the mark to the newest finished document, so the first new step does not claim what was
// printed before. With an empty roll the mark stays.
void Bench::restartScenario() {
    const auto docs = printer_->documents();
    std::lock_guard lock(recordMutex_);
    steps_.clear();
    if (!docs.empty()) lastStepDocument_ = docs.back().number;
}

// Replaces what differs from one run to the next, so that two runs of a scenario can be compared:
// "12.03.2025 14:05:33" becomes "DD.MM.YYYY hh:mm", the same as without seconds.
std::string comparableText(const std::string& text) {
    struct Mask {
        std::regex pattern;
        const char* with;
    };
    // Static, so the patterns are compiled on the first call and not for each document.
    static const Mask kMasks[] = {
        {std::regex(R"(\d\d\.\d\d\.\d{4})"), "DD.MM.YYYY"},
        {std::regex(R"(\d\d:\d\d(:\d\d)?)"), "hh:mm"},
        {std::regex(R"(ФП +\d+)"), "ФП #"},
        {std::regex(R"(t=\d{8}T\d{4,6})"), "t=#"},
        {std::regex(R"(fp=\d+)"), "fp=#"},
    };
    std::string out = text;
    // Each mask works on the result of the one before it.
    for (const auto& m : kMasks) out = std::regex_replace(out, m.pattern, m.with);
    return out;
}

}  // namespace kkt::bench
