// Archive answers (0x40, 0x41, 0x43) with any bytes: raw, and shaped to the
// sizes the layouts have so that the field decoders and printouts are reached.
#include <cstdint>
#include <iterator>

#include "archive/archive.h"

namespace {

// Calls the accessors and renders the printout only so that their code runs on the decoded values;
// the results are dropped. A null record, meaning the decoder refused the input, is skipped.
void use(const std::shared_ptr<kkt::FsArchiveReportBase>& rec) {
    if (!rec) return;
    (void)rec->shiftNumber();
    (void)rec->total().toString();
    for (const kkt::PrintBlock& b : rec->text()) (void)kkt::render(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    use(kkt::decodeArchiveDocument(in));
    use(kkt::decodeRegistrationResults(in));
    if (auto t = kkt::decodeOfdTicket(in)) {
        if (t->ofdSign.size() != kkt::FsArchiveOfdTicket::kSignSize) __builtin_trap();
        (void)kkt::ofdReceiptText(*t, {"header"});
    }
    // The shaped pass below takes its type from byte 0 and its size from byte 1, so shorter input
    // ends here.
    if (size < 2) return 0;

    static constexpr std::uint8_t kTypes[] = {1, 2, 3, 4, 5, 6, 11, 21, 31, 41};
    static constexpr std::size_t kSizes[] = {15, 19, 20, 45, 47, 48, 60, 64};
    const std::uint8_t type = kTypes[data[0] % std::size(kTypes)];
    const std::size_t partSize = kSizes[data[1] % std::size(kSizes)];
    kkt::Bytes part(in.begin() + 2, in.end());
    // Cuts or pads to the chosen size: with data[1] = 9, 9 % 8 picks 19 bytes, and any padding is
    // 9 too.
    part.resize(partSize, data[1]);
    kkt::Bytes answer{type, data[1]};
    answer.insert(answer.end(), part.begin(), part.end());
    auto rec = kkt::decodeArchiveDocument(answer);
    // Refusing the answer is allowed; decoding it as another type is not.
    if (rec && rec->docType != type) __builtin_trap();
    use(rec);
    auto reg = kkt::decodeRegistrationResults(part);
    if (reg && !reg->fromResults) __builtin_trap();
    use(reg);
    return 0;
}
