/*
 * Turns raw FS replies into plain records. Each decoder resets the output, lets checkAnswer refuse
 * a bad frame or misfit answer, and only then reads fields at fixed offsets. The offsets are not
 * checked again, so they rely on the size rule of the command's row.
 */
#include "fs/fs_records.h"

#include "fs/fs_commands.h"

namespace kkt {
namespace {

// Parse status first, then the answer check of the command's row.
std::uint8_t checkAnswer(const FsRep& rep, std::uint8_t command) {
    if (rep.parseStatus() != 0) return rep.parseStatus();
    return fsAnswerFits(command, rep.data()) ? 0 : 3;
}

// The accepted values have their low bits set without a gap, so 5 (binary 101) and 0 are refused.
bool acceptedPhase(std::uint8_t p) {
    return p == 1 || p == 3 || p == 7 || p == 15;
}

}  // namespace

std::uint8_t decodeFsStatus(const FsRep& rep, FsStatus& out) {
    out = FsStatus();
    if (std::uint8_t r = checkAnswer(rep, fs_cmd::kStatus)) return r;
    ByteView d = rep.data();
    // Filled apart from out because the record can still be rejected below, and out must then stay
    // at its default.
    FsStatus s;
    s.phase = acceptedPhase(d[0]) ? d[0] : 127;
    s.currentDocType = d[1];
    s.docDataReceived = d[2] == 1;
    s.shiftOpen = d[3] == 1;
    s.warnings = d[4];
    s.dateTime = fromFsDateTime(d.subspan(5, 5));
    s.fsNumber = asText(d.subspan(10, 16));
    s.lastFdNumber = loadLe32(d, 26);
    // A zero time passes only while no document is counted: time 0 with lastFdNumber 12 gives 5.
    if (s.phase == 127 || (s.dateTime == 0 && s.lastFdNumber != 0)) return 5;
    out = s;
    return 0;
}

std::uint8_t decodeFsLifetime(const FsRep& rep, FsLifetime& out) {
    out = FsLifetime();
    if (std::uint8_t r = checkAnswer(rep, fs_cmd::kLifetime)) return r;
    ByteView d = rep.data();
    out.expiryDate = fromFsDate(d.subspan(0, 3));
    out.regsLeft = d[3];
    out.regsDone = d[4];
    return 0;
}

std::uint8_t decodeFsMemoryResource(const FsRep& rep, FsMemoryResource& out) {
    out = FsMemoryResource();
    if (std::uint8_t r = checkAnswer(rep, fs_cmd::kMemoryResource)) return r;
    ByteView d = rep.data();
    out.first = loadLe32(d, 0);
    out.second = loadLe32(d, 4);
    // Stays -1 without the ninth byte, which no byte value can equal.
    if (d.size() == 9) out.third = d[8];
    return 0;
}

std::uint8_t decodeShiftParams(const FsRep& rep, ShiftParams& out) {
    out = ShiftParams();
    if (std::uint8_t r = checkAnswer(rep, fs_cmd::kShiftParams)) return r;
    ByteView d = rep.data();
    // Any nonzero byte means open here, while decodeFsStatus takes only 1 for its shiftOpen.
    out.open = d[0] != 0;
    out.shiftNumber = loadLe16(d, 1);
    out.receiptNumber = loadLe16(d, 3);
    return 0;
}

std::uint8_t decodeExchangeStatus(const FsRep& rep, ExchangeStatus& out) {
    out = ExchangeStatus();
    if (std::uint8_t r = checkAnswer(rep, fs_cmd::kExchangeStatus)) return r;
    ByteView d = rep.data();
    out.statusBits = d[0];
    out.reading = d[1] != 0;
    out.unsentCount = loadLe16(d, 2);
    out.firstUnsentNumber = loadLe32(d, 4);
    out.firstUnsentDateTime = fromFsDateTime(d.subspan(8, 5));
    return 0;
}

std::uint8_t decodeLabelsExchangeStatus(const FsRep& rep, LabelsExchangeStatus& out) {
    out = LabelsExchangeStatus();
    if (std::uint8_t r = checkAnswer(rep, fs_cmd::kLabelsExchangeStatus)) return r;
    ByteView d = rep.data();
    out.status = d[0];
    out.count = loadLe16(d, 1);
    out.firstNumber = loadLe32(d, 3);
    out.dateTime = fromFsDateTime(d.subspan(7, 5));
    out.byte12 = d[12];
    return 0;
}

}  // namespace kkt
