// A registration report from arbitrary bytes: byte 0 picks the kind and the
// check context, then a length byte splits command 7's payload from the
// registration block of command 163. The report is filled, checked, turned
// into the FS request and printed; the check must answer one of its codes.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "documents/registration_docs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    if (in.size() < 2) return 0;
    const std::uint8_t selector = in[0];
    const std::size_t split = std::min<std::size_t>(in[1], in.size() - 2);
    kkt::ByteView tlv = in.subspan(2, split);
    kkt::ByteView block = in.subspan(2 + split);

    kkt::ModelData model;
    model.setSerial("1234567890");
    model.sealIntegrity(kkt::Bytes(16, 1));
    auto doc = kkt::createRegDoc(kkt::parseRegBegin(in.first(1)), model, "", "", 1700000000);
    const kkt::Status taken = doc->addData(tlv);
    if (!taken.ok() && taken != kkt::ResultCode::BadData) __builtin_trap();
    doc->fillFromBlock(block, model);
    (void)doc->takeFsReply(block);
    doc->applySignedCopy(kkt::parseTlvList(block));

    kkt::FsFullStatus status;
    status.status = kkt::FsStatus{};
    status.status->phase = (selector & 2) ? 3 : 1;
    auto current = std::make_shared<const kkt::RegData>(doc->toRegData());
    kkt::RegCheckContext context{(selector & 4) ? &model : nullptr, current, &status};
    using kkt::ResultCode;
    switch (kkt::checkRegData(doc->regData(), context).code()) {
        case ResultCode::Ok:
        case ResultCode::SerialMismatch:
        case ResultCode::RegFieldInvalid:
        case ResultCode::RegInnInvalid:
        case ResultCode::RegNumberInvalid:
        case ResultCode::RegModelInvalid:
            break;
        default:
            __builtin_trap();
    }

    (void)kkt::registrationRequest(*doc, block).isValid();
    for (const kkt::DocText& part : doc->reportParts()) (void)kkt::renderText(part);
    (void)doc->validationFailureText();
    return 0;
}
