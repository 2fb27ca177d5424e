#include "fs/fs_records.h"

namespace kkt {
namespace {

// Parse status first, then the length window [min, max].
std::uint8_t checkAnswer(const FsRep& rep, std::size_t min, std::size_t max) {
    if (rep.parseStatus() != 0) return rep.parseStatus();
    std::size_t n = rep.data().size();
    return n >= min && n <= max ? 0 : 3;
}

constexpr std::size_t kAny = static_cast<std::size_t>(-1);

bool acceptedPhase(std::uint8_t p) {
    return p == 1 || p == 3 || p == 7 || p == 15;
}

}  // namespace

std::uint8_t decodeFsStatus(const FsRep& rep, FsStatus& out) {
    out = FsStatus();
    if (std::uint8_t r = checkAnswer(rep, 30, 30)) return r;
    ByteView d = rep.data();
    FsStatus s;
    s.phase = acceptedPhase(d[0]) ? d[0] : 127;
    s.currentDocType = d[1];
    s.docDataReceived = d[2] == 1;
    s.shiftOpen = d[3] == 1;
    s.warnings = d[4];
    s.dateTime = fromFsDateTime(d.subspan(5, 5));
    s.fsNumber = asText(d.subspan(10, 16));
    s.lastFdNumber = loadLe32(d, 26);
    if (s.phase == 127 || (s.dateTime == 0 && s.lastFdNumber != 0)) return 5;
    out = s;
    return 0;
}

std::uint8_t decodeFsLifetime(const FsRep& rep, FsLifetime& out) {
    out = FsLifetime();
    if (std::uint8_t r = checkAnswer(rep, 5, 5)) return r;
    ByteView d = rep.data();
    out.expiryDate = fromFsDate(d.subspan(0, 3));
    out.regsLeft = d[3];
    out.regsDone = d[4];
    return 0;
}

std::uint8_t decodeFsMemoryResource(const FsRep& rep, FsMemoryResource& out) {
    out = FsMemoryResource();
    if (std::uint8_t r = checkAnswer(rep, 8, kAny)) return r;
    ByteView d = rep.data();
    out.first = loadLe32(d, 0);
    out.second = loadLe32(d, 4);
    if (d.size() == 9) out.third = d[8];
    return 0;
}

std::uint8_t decodeShiftParams(const FsRep& rep, ShiftParams& out) {
    out = ShiftParams();
    if (std::uint8_t r = checkAnswer(rep, 5, kAny)) return r;
    ByteView d = rep.data();
    out.open = d[0] != 0;
    out.shiftNumber = loadLe16(d, 1);
    out.receiptNumber = loadLe16(d, 3);
    return 0;
}

std::uint8_t decodeExchangeStatus(const FsRep& rep, ExchangeStatus& out) {
    out = ExchangeStatus();
    if (std::uint8_t r = checkAnswer(rep, 13, kAny)) return r;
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
    if (std::uint8_t r = checkAnswer(rep, 13, 13)) return r;
    ByteView d = rep.data();
    out.status = d[0];
    out.count = loadLe16(d, 1);
    out.firstNumber = loadLe32(d, 3);
    out.dateTime = fromFsDateTime(d.subspan(7, 5));
    out.byte12 = d[12];
    return 0;
}

}  // namespace kkt
