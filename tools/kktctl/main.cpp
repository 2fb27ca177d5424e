// kktctl: talks to the register over its host port from the command line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "platform/platform.h"
#include "tools/hostclient/hostclient.h"

namespace {

using kkt::tools::HostClient;
using kkt::tools::Reply;
using kkt::tools::Status;

// Exit codes, also listed in the help text.
constexpr int kExitOk = 0;
constexpr int kExitResultNotOk = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitNoAnswer = 4;
constexpr int kExitBadAnswer = 5;

constexpr int kDefaultTimeoutMs = 20000;
constexpr std::size_t kMaxRequestData = 2042;  // what the register accepts

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: kktctl [options] raw CODE [HEXDATA...] [--id ID]\n"
                 "       kktctl [options] resend\n"
                 "\n"
                 "  raw CODE [HEXDATA]  send command CODE (decimal or 0x hex) with the data\n"
                 "                      bytes in hex (spaces allowed, several words joined)\n"
                 "  resend              send the byte 05: the register repeats its last reply\n"
                 "\n"
                 "options:\n"
                 "  --port PATH    the register's port as the host sees it (default\n"
                 "                 $KKT_ROOT/host/ttyUSB, the host side of kkt-usb-sim;\n"
                 "                 /dev/ttyACM0 without KKT_ROOT)\n"
                 "  --timeout MS   how long to wait for the reply (default %d)\n"
                 "  --id ID        transaction id (default 0: the register picks one)\n"
                 "  --json         print the reply as one JSON object\n"
                 "  --trace        every frame in hex with time stamps on stderr\n"
                 "  -h, --help     this text\n"
                 "\n"
                 "exit codes:\n"
                 "  0  reply received, result code 0\n"
                 "  1  reply received, another result code\n"
                 "  2  bad command line\n"
                 "  3  the port cannot be opened or failed\n"
                 "  4  the register did not answer within the time-out\n"
                 "  5  the answer was not a valid reply frame\n",
                 kDefaultTimeoutMs);
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kktctl: %s\n", message.c_str());
    usage(stderr);
    std::exit(kExitUsage);
}

// Decimal or 0x-prefixed hexadecimal, at most `max`.
std::optional<unsigned long long> parseNumber(const std::string& text, unsigned long long max) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    int base = 10;
    std::string digits = text;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    if (digits.empty() || *end != '\0' || errno != 0 || v > max) return std::nullopt;
    return v;
}

std::string jsonText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Hex lines of 16 bytes with offsets and the printable ASCII beside them.
void printData(const kkt::Bytes& data) {
    if (data.size() <= 16) {
        std::printf("data    %zu bytes%s%s\n", data.size(), data.empty() ? "" : ": ",
                    kkt::toHex(data).c_str());
        return;
    }
    std::printf("data    %zu bytes\n", data.size());
    for (std::size_t at = 0; at < data.size(); at += 16) {
        kkt::ByteView row =
            kkt::ByteView(data).subspan(at, std::min<std::size_t>(16, data.size() - at));
        std::string text;
        for (std::uint8_t b : row) text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        std::printf("  %04zx  %-47s  %s\n", at, kkt::toHex(row).c_str(), text.c_str());
    }
}

int report(const Reply& r, bool json) {
    kkt::ResultCodeInfo info = kkt::describeResult(r.code);
    if (json) {
        std::printf(
            "{\"code\":%u,\"name\":%s,\"meaning\":%s,\"id\":%u,\"data\":\"%s\",\"frame\":\"%s\"}\n",
            r.code, jsonText(info.name).c_str(), jsonText(info.meaning).c_str(), r.id,
            kkt::toHex(r.data, false).c_str(), kkt::toHex(r.frame, false).c_str());
    } else {
        std::printf("result  %u (0x%04X) %.*s: %.*s\n", r.code, r.code,
                    static_cast<int>(info.name.size()), info.name.data(),
                    static_cast<int>(info.meaning.size()), info.meaning.data());
        std::printf("id      %u (0x%08X)\n", r.id, r.id);
        printData(r.data);
    }
    return r.code == 0 ? kExitOk : kExitResultNotOk;
}

int reportFailure(int exitCode, const std::string& kind, const std::string& message, bool json) {
    if (json)
        std::printf("{\"error\":%s,\"message\":%s}\n", jsonText(kind).c_str(),
                    jsonText(message).c_str());
    std::fprintf(stderr, "kktctl: %s\n", message.c_str());
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port;
    int timeoutMs = kDefaultTimeoutMs;
    std::uint32_t id = 0;
    bool json = false;
    bool trace = false;
    std::vector<std::string> words;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return kExitOk;
        } else if (a == "--port") {
            port = value();
        } else if (a == "--timeout") {
            std::string v = value();
            auto n = parseNumber(v, 3600000);
            if (!n || *n == 0) usageError("bad time-out " + v);
            timeoutMs = static_cast<int>(*n);
        } else if (a == "--id") {
            std::string v = value();
            auto n = parseNumber(v, 0xFFFFFFFFu);
            if (!n) usageError("bad transaction id " + v);
            id = static_cast<std::uint32_t>(*n);
        } else if (a == "--json") {
            json = true;
        } else if (a == "--trace") {
            trace = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            usageError("unknown option " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) usageError("no command given");

    const std::string command = words[0];
    std::uint16_t code = 0;
    kkt::Bytes data;
    if (command == "raw") {
        if (words.size() < 2) usageError("raw needs a command code");
        auto c = parseNumber(words[1], 0xFFFF);
        if (!c) usageError("bad command code " + words[1]);
        code = static_cast<std::uint16_t>(*c);
        std::string hex;
        for (std::size_t k = 2; k < words.size(); ++k) hex += words[k];
        auto bytes = kkt::parseHex(hex);
        if (!bytes || hex.size() % 2 != 0) usageError("bad hex data " + hex);
        data = *bytes;
        if (data.size() > kMaxRequestData)
            std::fprintf(stderr,
                         "kktctl: warning: %zu data bytes; the register takes at most %zu\n",
                         data.size(), kMaxRequestData);
    } else if (command == "resend") {
        if (words.size() > 1) usageError("resend takes no arguments");
    } else {
        usageError("unknown command " + command);
    }

    if (port.empty())
        port = kkt::platform::simulated() ? kkt::platform::root() + "/host/ttyUSB" : "/dev/ttyACM0";
    std::string error;
    auto client = HostClient::open(port, &error);
    if (!client)
        return reportFailure(kExitPort, "port", "cannot open " + port + ": " + error, json);
    if (trace) {
        client->setTrace([](const kkt::tools::TraceEvent& e) {
            std::fprintf(stderr, "%s\n", kkt::tools::formatTrace(e).c_str());
        });
    }

    auto reply =
        command == "raw" ? client->call(code, data, id, timeoutMs) : client->resend(timeoutMs);
    if (reply) return report(*reply, json);

    switch (client->lastStatus()) {
        case Status::NoAnswer:
            return reportFailure(kExitNoAnswer, "no-answer",
                                 "the register did not answer on " + port + " within " +
                                     std::to_string(timeoutMs) + " ms",
                                 json);
        case Status::Incomplete:
        case Status::BadCrc:
        case Status::BadPayload:
        case Status::Noise:
            return reportFailure(kExitBadAnswer, "bad-answer", client->lastError(), json);
        case Status::BadRequest:
            return reportFailure(kExitUsage, "bad-request", client->lastError(), json);
        default:
            return reportFailure(kExitPort, "port", port + ": " + client->lastError(), json);
    }
}
