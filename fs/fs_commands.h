#pragma once
// The one table of FS commands: for each command byte the request data it
// takes, the answer time-out the register gives it and the answer data its
// success must carry. The frames, the link, the workers and the emulator
// read them here.
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result_codes.h"

namespace kkt {

// The command bytes the register sends of its own accord.
namespace fs_cmd {
inline constexpr std::uint8_t kBeginFsClose = 0x04;
inline constexpr std::uint8_t kFinishFsClose = 0x05;
inline constexpr std::uint8_t kCancelDocument = 0x06;
inline constexpr std::uint8_t kDocumentData = 0x07;
inline constexpr std::uint8_t kShiftParams = 0x10;
inline constexpr std::uint8_t kBeginShiftOpen = 0x11;
inline constexpr std::uint8_t kFinishShiftOpen = 0x12;
inline constexpr std::uint8_t kBeginShiftClose = 0x13;
inline constexpr std::uint8_t kFinishShiftClose = 0x14;
inline constexpr std::uint8_t kBeginReceipt = 0x15;
inline constexpr std::uint8_t kFinishReceipt = 0x16;
inline constexpr std::uint8_t kBeginCorrection = 0x17;
inline constexpr std::uint8_t kBeginCalcReport = 0x18;
inline constexpr std::uint8_t kFinishCalcReport = 0x19;
inline constexpr std::uint8_t kExchangeStatus = 0x20;
inline constexpr std::uint8_t kStatus = 0x30;
inline constexpr std::uint8_t kFsNumber = 0x31;
inline constexpr std::uint8_t kLifetime = 0x32;
inline constexpr std::uint8_t kVersion = 0x33;
inline constexpr std::uint8_t kCounters = 0x36;
inline constexpr std::uint8_t kFfdVersions = 0x3A;
inline constexpr std::uint8_t kDaysLeft = 0x3B;
inline constexpr std::uint8_t kMemoryResource = 0x3D;
inline constexpr std::uint8_t kRelease = 0x3F;
inline constexpr std::uint8_t kArchiveDocument = 0x40;
inline constexpr std::uint8_t kOfdTicket = 0x41;
inline constexpr std::uint8_t kRegistrationArchive = 0x43;
inline constexpr std::uint8_t kRegParam = 0x44;
inline constexpr std::uint8_t kDocumentRead = 0x45;
inline constexpr std::uint8_t kDocumentReadNext = 0x46;
inline constexpr std::uint8_t kBeginRegistration = 0xA2;
inline constexpr std::uint8_t kFinishRegistration = 0xA3;
inline constexpr std::uint8_t kTwoCounters = 0xA7;
inline constexpr std::uint8_t kClearItemData = 0xB3;
inline constexpr std::uint8_t kItemData = 0xB7;
inline constexpr std::uint8_t kLabelsExchangeStatus = 0xBA;
}  // namespace fs_cmd

// The request data a command takes.
enum class RequestRule : std::uint8_t {
    Never,     // the command is never sent
    Any,       // any length, also none
    Exact,     // exactly `requestSize` bytes
    NonEmpty,  // at least one byte
    RegBlock,  // the registration block: 52 or 56 bytes
};

// The answer data a success carries.
enum class AnswerRule : std::uint8_t {
    Any,
    Exact,    // exactly `answerSize` bytes
    AtLeast,  // `answerSize` bytes or more
    OneTlv,   // one tag-length-value item filling the answer
};

struct FsCommandInfo {
    std::uint8_t code;
    std::string_view name;  // empty for the codes only the host sends
    RequestRule request;
    std::uint16_t requestSize;
    // The register's own answer time-out; 0 when only the host sends it (the
    // pass-through has its own).
    int timeoutMs;
    AnswerRule answer;
    std::uint16_t answerSize;
    // What a success answer that does not fit is taken for.
    ResultCode misfit;
};

// The row of a command byte; nullptr for a byte no row lists (never sent).
const FsCommandInfo* findFsCommand(std::uint8_t code);
// The row of a command of fs_cmd.
const FsCommandInfo& fsCommand(std::uint8_t code);
// The register's answer time-out of a command of fs_cmd.
inline int fsTimeoutMs(std::uint8_t code) {
    return fsCommand(code).timeoutMs;
}

bool fsRequestFits(std::uint8_t code, std::size_t dataSize);
// Whether a success answer's data has the shape the command's answer has.
// FS answers carry no echo of the command, so this is also how an answer
// left over from an earlier request shows itself.
bool fsAnswerFits(std::uint8_t code, ByteView data);

}  // namespace kkt
