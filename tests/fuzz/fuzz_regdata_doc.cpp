// Document data from arbitrary bytes: command 7's payload into a document of
// the work family, then its registration data and every printed part.
#include <cstdint>
#include <memory>

#include "documents/documents.h"

namespace {

class FuzzDoc : public kkt::BaseWorkDoc {
  public:
    FuzzDoc() : BaseWorkDoc(kkt::doctype::kShiftOpen) {}
    kkt::DocText bodyText() const override { return {}; }
    kkt::Status addData(kkt::ByteView payload) override { return addTlvData(payload); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    FuzzDoc doc;
    const kkt::Status taken = doc.addData(in);
    if (!taken.ok() && taken != kkt::ResultCode::BadData) __builtin_trap();
    if (size > 0) doc.setPrintFlags(data[0]);
    if (size > 1) doc.setCopy(data[1] & 1);

    auto reg = std::make_shared<kkt::RegData>(kkt::regDataFromParams(kkt::parseTlvList(in)));
    doc.setRegData(reg, size > 2 && (data[2] & 1));
    (void)kkt::renderText(doc.headerText());
    (void)kkt::renderText(doc.footerText(), true);
    (void)kkt::docTypeName(size > 3 ? data[3] : 0);
    return 0;
}
