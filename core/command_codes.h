#pragma once
// The host command codes and who takes each of them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kkt {

enum class Taker : std::uint8_t { Documents, FsWorker, Config, Core, HostLink };

struct CommandInfo {
    std::uint16_t code;
    Taker taker;
    std::string_view purpose;
};

// The entry for a listed code. FS-class codes below 256 without an entry are
// passed to the FS unchanged; any other code is unknown.
std::optional<CommandInfo> findCommand(std::uint16_t code);
std::string_view takerName(Taker t);

}  // namespace kkt
