// A receipt from arbitrary bytes: byte 0 picks the class and the form, the
// rest goes to every data command of a receipt, to the completion and to a
// signed copy. Every answer must be a code of these commands, and the
// receipt must print whatever it took.
#include <cstdint>
#include <memory>

#include "base/result_codes.h"
#include "documents/receipt_docs.h"

namespace {

bool isDataCode(kkt::ResultCode c) {
    using kkt::ResultCode;
    return c == ResultCode::Ok || c == ResultCode::BadData || c == ResultCode::FsError9 ||
           c == ResultCode::NoMarkedItemPending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    if (in.empty()) return 0;
    std::shared_ptr<kkt::BaseReceiptDoc> doc;
    switch (in[0] % 4) {
        case 0:
            doc = std::make_shared<kkt::ReceiptDoc>();
            break;
        case 1:
            doc = std::make_shared<kkt::FosaDoc>();
            break;
        case 2:
            doc = std::make_shared<kkt::CorrectionDoc>();
            break;
        default:
            doc = std::make_shared<kkt::CorrectionFosaDoc>();
            break;
    }
    doc->setAbridged((in[0] & 4) != 0);
    const kkt::ByteView payload = in.subspan(1);

    const kkt::Status taken = doc->addData(payload);
    if (!taken.ok() && taken != kkt::ResultCode::BadData) __builtin_trap();
    const kkt::ReceiptDataResult marking = doc->addMarkingData(payload);
    if (!isDataCode(marking.code())) __builtin_trap();
    if (*marking) (void)kkt::render(**marking);
    kkt::MarkedItemSets sets;
    const kkt::ReceiptDataResult marked = doc->addMarkedItem(payload, sets);
    if (*marked) (void)kkt::render(**marked);
    (void)sets.marking.serialize();
    (void)sets.item.serialize();
    doc->takeCompletion(payload.subspan(0, payload.size() < 6 ? payload.size() : 6));
    doc->applySignedTlvList(kkt::parseTlvList(payload), (in[0] & 8) != 0);

    for (const kkt::DocText& part :
         {doc->headerText(), doc->itemsText(), doc->bodyText(), doc->footerText()})
        (void)kkt::renderText(part);
    (void)doc->qrText();
    (void)doc->hasPendingMarkChecks();
    return 0;
}
