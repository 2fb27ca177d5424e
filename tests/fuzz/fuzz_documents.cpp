// A shift or state document from arbitrary bytes: byte 0 picks the class,
// the rest is command 7's payload and then a signed copy. The document must
// answer 0 or 278 and print whatever it took.
#include <cstdint>
#include <memory>

#include "base/result_codes.h"
#include "documents/shift_docs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    if (in.empty()) return 0;
    std::shared_ptr<kkt::BaseWorkDoc> doc;
    switch (in[0] % 4) {
        case 0:
            doc = std::make_shared<kkt::CycleOpenDoc>();
            break;
        case 1:
            doc = std::make_shared<kkt::CycleCloseDoc>();
            break;
        case 2:
            doc = std::make_shared<kkt::CalcReportDoc>();
            break;
        default:
            doc = std::make_shared<kkt::FsCloseDoc>();
            break;
    }
    doc->setAbridged((in[0] & 4) != 0);
    const kkt::ByteView payload = in.subspan(1);
    const kkt::Status taken = doc->addData(payload);
    if (!taken.ok() && taken != kkt::ResultCode::BadData) __builtin_trap();
    doc->applyTlvList(kkt::parseTlvList(payload), (in[0] & 8) != 0);
    (void)kkt::renderText(doc->headerText());
    (void)kkt::renderText(doc->bodyText());
    (void)kkt::renderText(doc->footerText(), true);
    return 0;
}
