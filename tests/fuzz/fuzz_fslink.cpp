// The FS port's frame reader and every FsLink answer reader against an FS
// that answers from the input: each answer is a kind byte and a piece, sent
// as a good frame (status 0 and the piece, or the piece's first byte as the
// status), as raw bytes, or not at all. Every reader must end with one of
// the link's result codes, whatever came back and however late.
#include <cstdint>
#include <deque>

#include "base/result_codes.h"
#include "fs/fs.h"
#include "tests/fuzz/fake_devices.h"

namespace {

// FS error numbers 1 to 61 map to the base code plus the number.
constexpr std::uint16_t kLastFsError = 61;

bool linkResult(std::uint16_t rc) {
    using kkt::ResultCode;
    const std::uint16_t base = kkt::code(ResultCode::FsErrorBase);
    return rc == 0 || (rc > base && rc <= base + kLastFsError) ||
           rc == kkt::code(ResultCode::FsBadAnswer) || rc == kkt::code(ResultCode::FsNoAnswer) ||
           rc == kkt::code(ResultCode::FsUnknownError);
}

void check(std::uint16_t rc) {
    if (!linkResult(rc)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& devices = kkt::fuzz::FakeDevices::instance();
    kkt::fuzz::FakePort& port = devices.serial.port("fs");
    port.input.clear();
    auto answers = std::make_shared<std::deque<kkt::Bytes>>();
    kkt::fuzz::Pieces pieces(kkt::ByteView(data, size));
    while (!pieces.empty()) {
        const std::uint8_t kind = pieces.byte();
        kkt::Bytes piece = pieces.piece();
        switch (kind % 4) {
            case 0:
                answers->push_back(kkt::FsReq(0, piece).serialize());
                break;
            case 1: {
                const std::uint8_t status = piece.empty() ? 0 : piece[0];
                if (!piece.empty()) piece.erase(piece.begin());
                answers->push_back(kkt::FsReq(status, piece).serialize());
                break;
            }
            case 2:
                answers->push_back(std::move(piece));
                break;
            default:
                answers->push_back({});  // silence
                break;
        }
    }
    port.peer = [answers](kkt::ByteView, kkt::fuzz::FakePort& p) {
        if (answers->empty()) return;
        p.send(answers->front());
        answers->pop_front();
    };

    kkt::FsLink fs("fs");
    const std::int64_t now = devices.clock.now();
    check(kkt::code(fs.readStatus()));
    check(kkt::code(fs.readFsNumber()));
    check(kkt::code(fs.readLifetime()));
    check(kkt::code(fs.readVersion()));
    check(kkt::code(fs.readRelease()));
    check(kkt::code(fs.readFfdVersions()));
    check(kkt::code(fs.readDaysLeft(now)));
    check(kkt::code(fs.readMemoryResource()));
    check(kkt::code(fs.readShiftParams()));
    check(kkt::code(fs.readExchangeStatus()));
    check(kkt::code(fs.readLabelsExchangeStatus()));
    const auto tlv = fs.readRegParam(0, 1018);
    check(kkt::code(tlv));
    check(kkt::code(fs.readRegParams(0)));
    check(kkt::code(fs.beginShiftOpen(now)));
    check(kkt::code(fs.beginReceipt(now)));
    (void)fs.beginRegistration(1, 4);
    check(kkt::code(fs.cancelDocument()));
    kkt::FsRep itemReply;
    check(kkt::code(fs.sendItemData(1, *tlv, &itemReply)));
    (void)kkt::FsLink::itemCheckReason(itemReply);
    check(kkt::code(fs.readTwoCounters()));
    check(kkt::code(fs.readDocumentTlv(1)));
    kkt::FsRep reply;
    check(kkt::code(fs.readArchiveDocument(1, reply)));
    check(kkt::code(fs.readOfdTicket(1, reply)));
    check(kkt::code(fs.readRegistrationArchive(0, reply)));
    check(kkt::code(fs.readCounters(0, reply)));
    port.peer = nullptr;
    return 0;
}
