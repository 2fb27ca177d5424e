#pragma once
// The one table of host command codes: who takes each, the handler that runs
// it, the right it needs and the FS commands it sends.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/records.h"
#include "core/rights.h"
#include "fs/fs_frames.h"

namespace kkt {

class ConfigWorker;
class CoreWorker;
class DocumentsWorker;
class FsServiceWorker;

enum class Taker : std::uint8_t { Documents, FsWorker, Config, Core, HostLink };

template <class Worker>
using Handler = CoreApiResult (Worker::*)(const CoreTransaction&);

// No handler: the host link answers the code itself, or the FS takes it as
// it is.
using AnyHandler = std::variant<std::monostate, Handler<DocumentsWorker>, Handler<FsServiceWorker>,
                                Handler<ConfigWorker>, Handler<CoreWorker>>;

// The FS commands a host command sends on its main path without faults,
// each at its first occurrence, in order: the status and counter reads of
// the shared steps included, and before a finish the cashier's document data
// (07) the host did not send; the archive reads (64, 65, 67) as they go when
// asked to print. The fault suite runs every listed flow against these.
// Empty where no flow checks them: the configuration, printer and host-link
// commands.
class FsSequence {
  public:
    static constexpr std::size_t kMax = 16;
    constexpr FsSequence() = default;
    constexpr FsSequence(std::initializer_list<std::uint8_t> commands) {
        for (std::uint8_t c : commands)
            if (size_ < kMax) commands_[size_++] = c;
    }
    std::vector<std::uint8_t> commands() const {
        return {commands_.begin(), commands_.begin() + size_};
    }

  private:
    std::array<std::uint8_t, kMax> commands_{};
    std::size_t size_ = 0;
};

// What a finish does to the shift once the FS has signed its document: the
// shift's cash and times follow it.
enum class ShiftMove : std::uint8_t { None, Opens, Closes };

struct CommandInfo {
    std::uint16_t code;
    Taker taker;
    Right right;
    bool login;  // the data starts with a cashier login header
    AnyHandler handler;
    std::string_view purpose;
    FsSequence fs = {};
    ShiftMove shift = ShiftMove::None;
};

// Every listed row in code order (codes below 256 without a row excluded).
std::vector<CommandInfo> listedCommands();

// The entry for a listed code. FS-class codes below 256 without an entry are
// passed to the FS unchanged; any other code is unknown.
std::optional<CommandInfo> findCommand(std::uint16_t code);
std::string_view takerName(Taker t);

// The handler the worker has for the code, or none when the code is not its.
template <class Worker>
Handler<Worker> handlerOf(std::uint16_t code) {
    auto info = findCommand(code);
    if (!info) return nullptr;
    const auto* h = std::get_if<Handler<Worker>>(&info->handler);
    return h ? *h : nullptr;
}

// The right the code's row names (none for an unlisted code).
Right rightOf(std::uint16_t code);
// What the code's row does to the shift (nothing for an unlisted code).
ShiftMove shiftMoveOf(std::uint16_t code);

// Codes the FS workers take: every code below 256 and the rows above it whose
// taker is an FS worker.
bool isFsClass(std::uint16_t code);
// An FS-class transaction as an FS request: command = low 8 bits of the code,
// data unchanged. Any other transaction gives the empty (never sent) request.
FsReq makeFsRequest(const CoreTransaction& t);

}  // namespace kkt
