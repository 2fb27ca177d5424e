// The integrators' protocol reference checked against a running register:
// every example exchange of docs/host-protocol.md is sent, in the order of
// the document, to one fresh kktd with the FS emulator and the virtual
// printer, and the reference names every command and result code of the
// register's own tables.
//
// Example blocks are fenced as ```kkt; in them
//   > CODE [HEX]      a request (id 0: the register assigns one)
//   > raw HEX         bytes written to the line as they are
//   > resend          the byte 05
//   < RESULT [HEX]    the reply: RESULT by name or number, then the data;
//                     ?? stands for any one byte, * (last) for any rest
//   < frame HEX       the whole reply frame, with ?? and * as above
//   < same            the reply frame equals the previous one byte for byte
// "#" starts a comment; an indented line continues the line above it.
// KKT_PROTOCOL_TRACE=1 prints every reply, for writing new examples.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "core/command_codes.h"
#include "kkt/build_config.h"
#include "tests/support/kkt_harness.h"

namespace kkt::test {
namespace {

using namespace std::chrono_literals;

constexpr int kCallTimeoutMs = 70000;  // longer than any answer time-out of the register
constexpr std::uint32_t kDocumentedAdminPassword = 30;

std::vector<std::string> documentLines() {
    std::ifstream in(KKT_PROTOCOL_DOC);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::optional<std::uint16_t> resultByName(const std::string& token) {
    if (!token.empty() && std::isdigit(static_cast<unsigned char>(token[0]))) {
        const unsigned long n = std::stoul(token);
        return n <= 0xFFFF ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(n))
                           : std::nullopt;
    }
    for (std::uint32_t c = 0; c <= 0x5FF; ++c)
        if (describeResult(static_cast<std::uint16_t>(c)).name == token)
            return static_cast<std::uint16_t>(c);
    return std::nullopt;
}

struct Step {
    enum class Kind { Command, Raw, Resend };
    int line = 0;  // in the document, from 1
    std::string heading;
    Kind kind = Kind::Command;
    std::uint16_t code = 0;
    std::vector<std::string> request;  // hex words
    bool expectSame = false;
    bool wholeFrame = false;  // the pattern covers the frame, not the data
    std::uint16_t result = 0;
    std::vector<std::string> pattern;  // hex words, ?? and *
    bool hasReply = false;
};

// The exchanges of the ```kkt blocks, or a parse error naming the line.
std::vector<Step> parseExamples(const std::vector<std::string>& lines, std::string& error) {
    std::vector<Step> steps;
    std::string heading;
    bool inBlock = false;
    std::vector<std::string>* continued = nullptr;
    for (std::size_t i = 0; i < lines.size() && error.empty(); ++i) {
        const std::string& raw = lines[i];
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        if (!inBlock) {
            if (raw.rfind("#", 0) == 0) heading = raw.substr(raw.find_first_not_of("# "));
            inBlock = raw == "```kkt";
            continue;
        }
        if (raw == "```") {
            inBlock = false;
            continued = nullptr;
            continue;
        }
        const std::string text = raw.substr(0, raw.find('#'));
        auto w = words(text);
        if (w.empty()) continue;
        if (text[0] == ' ' || text[0] == '\t') {
            if (!continued)
                error = where + "continuation without a line above";
            else
                continued->insert(continued->end(), w.begin(), w.end());
            continue;
        }
        const std::string mark = w[0];
        w.erase(w.begin());
        if (mark == ">") {
            Step s;
            s.line = static_cast<int>(i + 1);
            s.heading = heading;
            if (w.empty()) {
                error = where + "request without a code";
            } else if (w[0] == "resend") {
                s.kind = Step::Kind::Resend;
            } else if (w[0] == "raw") {
                s.kind = Step::Kind::Raw;
                s.request.assign(w.begin() + 1, w.end());
            } else if (w[0].find_first_not_of("0123456789") == std::string::npos) {
                s.code = static_cast<std::uint16_t>(std::stoul(w[0]));
                s.request.assign(w.begin() + 1, w.end());
            } else {
                error = where + "bad request " + w[0];
            }
            steps.push_back(s);
            continued = &steps.back().request;
        } else if (mark == "<") {
            if (steps.empty() || steps.back().hasReply) {
                error = where + "reply without a request";
                break;
            }
            Step& s = steps.back();
            s.hasReply = true;
            if (!w.empty() && w[0] == "same") {
                s.expectSame = true;
                continued = nullptr;
                continue;
            }
            if (!w.empty() && w[0] == "frame") {
                s.wholeFrame = true;
                s.pattern.assign(w.begin() + 1, w.end());
                continued = &s.pattern;
                continue;
            }
            auto r = w.empty() ? std::nullopt : resultByName(w[0]);
            if (!r)
                error = where + "unknown result " + (w.empty() ? "" : w[0]);
            else
                s.result = *r;
            if (!w.empty()) s.pattern.assign(w.begin() + 1, w.end());
            continued = &s.pattern;
        } else {
            error = where + "neither > nor <: " + mark;
        }
    }
    if (error.empty() && inBlock) error = "a ```kkt block is not closed";
    for (const Step& s : steps)
        if (error.empty() && !s.hasReply)
            error = "line " + std::to_string(s.line) + ": request without a reply";
    return steps;
}

std::optional<Bytes> hexOf(const std::vector<std::string>& hex) {
    std::string all;
    for (const auto& w : hex) all += w;
    return parseHex(all);
}

// Nothing when the data fits the pattern, else what is wrong.
std::optional<std::string> mismatch(const std::vector<std::string>& pattern, const Bytes& data) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string& w = pattern[i];
        if (w == "*") {
            if (i + 1 != pattern.size()) return "* must come last";
            return std::nullopt;
        }
        if (w == "??") {
            if (at++ >= data.size()) return "data ends at byte " + std::to_string(at - 1);
            continue;
        }
        auto want = parseHex(w);
        if (!want || w.size() % 2) return "bad hex " + w;
        for (std::uint8_t b : *want) {
            if (at >= data.size()) return "data ends at byte " + std::to_string(at);
            if (data[at] != b) return "byte " + std::to_string(at) + " differs";
            ++at;
        }
    }
    if (at != data.size()) return std::to_string(data.size() - at) + " bytes more than shown";
    return std::nullopt;
}

std::string shown(const tools::Reply& r) {
    return std::to_string(r.code) + " " + std::string(describeResult(r.code).name) + " " +
           toHex(r.data);
}

TEST(ProtocolReference, ExamplesRunInOrderOnAFreshRegister) {
    if (build::kAdminPassword != kDocumentedAdminPassword)
        GTEST_SKIP() << "the examples log in with the default administrator password";
    std::string error;
    const auto steps = parseExamples(documentLines(), error);
    ASSERT_EQ(error, "");
    ASSERT_GT(steps.size(), 40u) << "the examples were not found";

    Device dev;
    dev.startWithEmulators();
    auto client = dev.client();
    // Waiting with 05 keeps the link's last reply as it is on a fresh link.
    std::optional<tools::Reply> first;
    for (int i = 0; i < 40 && !first; ++i) first = client.resend(500);
    ASSERT_TRUE(first) << "kktd did not answer";
    client.readRaw(300);             // answers to earlier 05 bytes read together
    std::size_t printed = SIZE_MAX;  // let the start-up banner finish
    while (dev.printerSim->received().size() != printed) {
        printed = dev.printerSim->received().size();
        std::this_thread::sleep_for(150ms);
    }

    const bool trace = std::getenv("KKT_PROTOCOL_TRACE") != nullptr;
    std::optional<tools::Reply> previous;
    for (const Step& s : steps) {
        SCOPED_TRACE("docs/host-protocol.md:" + std::to_string(s.line) + " (" + s.heading + ")");
        auto data = hexOf(s.request);
        ASSERT_TRUE(data) << "bad request hex";
        std::optional<tools::Reply> reply;
        switch (s.kind) {
            case Step::Kind::Command:
                reply = client.call(s.code, *data, 0, kCallTimeoutMs);
                break;
            case Step::Kind::Raw:
                ASSERT_TRUE(client.writeRaw(*data));
                reply = client.readReply(5000);
                break;
            case Step::Kind::Resend:
                reply = client.resend(5000);
                break;
        }
        if (trace && reply)
            std::fprintf(stderr, "line %d: %s | %s\n", s.line, shown(*reply).c_str(),
                         toHex(reply->frame).c_str());
        ASSERT_TRUE(reply) << "no reply: " << tools::statusText(client.lastStatus());
        if (s.expectSame) {
            ASSERT_TRUE(previous);
            ASSERT_EQ(toHex(reply->frame), toHex(previous->frame));
        } else if (s.wholeFrame) {
            auto wrong = mismatch(s.pattern, reply->frame);
            if (wrong) FAIL() << *wrong << "; got the frame " << toHex(reply->frame);
        } else {
            ASSERT_EQ(reply->code, s.result) << "got " << shown(*reply);
            auto wrong = mismatch(s.pattern, reply->data);
            if (wrong) FAIL() << *wrong << "; got " << shown(*reply);
        }
        previous = reply;
    }
}

// The codes of "### CODE ..." headings, and the rows "| CODE | NAME |" of the
// result-code table.
TEST(ProtocolReference, NamesEveryCommandAndResultCode) {
    const auto lines = documentLines();
    ASSERT_FALSE(lines.empty());
    const std::regex commandHeading(R"(^### (\d+)\b.*)");
    const std::regex resultRow(R"(^\| (\d+) \| `(\w+)` \|.*)");
    std::set<unsigned long> headed;
    std::map<unsigned long, std::string> rows;
    std::smatch m;
    for (const auto& l : lines) {
        if (std::regex_match(l, m, commandHeading)) headed.insert(std::stoul(m[1]));
        if (std::regex_match(l, m, resultRow)) rows[std::stoul(m[1])] = m[2];
    }

    const auto passedOn = findCommand(255)->purpose;  // an unlisted FS code
    for (unsigned c = 0; c <= 0xFFFF; ++c) {
        auto info = findCommand(static_cast<std::uint16_t>(c));
        const bool listed = info && info->purpose != passedOn;
        EXPECT_EQ(headed.count(c), listed ? 1u : 0u) << "command " << c;
    }
    for (unsigned c = 0; c <= 0x5FF; ++c) {
        const auto name = describeResult(static_cast<std::uint16_t>(c)).name;
        const bool known = name != "Unknown" && name != "FsError";
        if (!known) {
            EXPECT_EQ(rows.count(c), 0u) << "result " << c << " is not in the register's table";
            continue;
        }
        ASSERT_EQ(rows.count(c), 1u) << "result " << c << " " << name;
        EXPECT_EQ(rows[c], name) << "result " << c;
    }
}

}  // namespace
}  // namespace kkt::test
