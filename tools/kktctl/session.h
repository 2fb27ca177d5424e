#pragma once
// kktctl's frame for every command: the global options, what a command
// prints, the register session it talks through and how a failed step turns
// into an exit code.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/hostclient/kkthost.h"

namespace kkt::kktctl {

// Exit codes, also listed in the help text.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitNoAnswer = 4;
constexpr int kExitBadAnswer = 5;
constexpr int kExitSignedNotPrinted = 6;
constexpr int kExitOutcomeUnknown = 7;
constexpr int kExitPortBusy = 8;

struct Options {
    std::string port;
    int timeoutMs = 0;  // 0: the register's own time for the command, and a margin
    std::uint32_t id = 0;
    bool json = false;
    bool trace = false;
    int cashier = 20;
    std::uint32_t password = 30;
};

// What a command prints: human lines by default, one JSON object with --json.
class Output {
  public:
    explicit Output(bool asJson) : json_(asJson) {}
    nlohmann::json& fields() { return obj_; }
    void line(const std::string& text);
    void finish();

  private:
    static void printHuman(const nlohmann::json& j, const std::string& prefix);
    bool json_;
    nlohmann::json obj_ = nlohmann::json::object();
};

nlohmann::json resultJson(std::uint16_t code);
std::string resultText(std::uint16_t code);

// A failed step: the transport or the register's refusal, as an exit code.
struct Failure {
    int exitCode;
    std::string kind;
    std::string message;
    std::optional<std::uint16_t> code;
};

Failure failureOf(const host::Outcome& o, const std::string& step, const std::string& port);

// Thrown to end the command with its failure.
struct Stop {
    Failure failure;
};

class Session {
  public:
    Session(const Options& o, Output& out) : opts_(o), out_(out) {}

    // Opened on first use, so that bad input fails before the port is touched.
    host::Register& reg();

    // The outcome when the register said 0; otherwise the command stops.
    host::Outcome need(const host::Outcome& o, const std::string& step);

    // Sends a raw command with the chosen time-out and id.
    host::Outcome raw(std::uint16_t code, const Bytes& data);
    // The byte 05: the register repeats its last reply.
    host::Outcome resend();
    std::uint32_t lastId = 0;
    Bytes lastFrame;

    Output& out() { return out_; }
    const Options& opts() const { return opts_; }

  private:
    host::Outcome outcomeOf(const std::optional<host::Reply>& reply);
    const Options& opts_;
    Output& out_;
    std::optional<host::Register> reg_;
};

// The shift's state, its number and its receipts from the shift parameters;
// null when the register gave none.
nlohmann::json shiftParamsJson(const host::Outcome& o);

// The file's text, or standard input for "-".
std::string readInput(const std::string& file);

}  // namespace kkt::kktctl
