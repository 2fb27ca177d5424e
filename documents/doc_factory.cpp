#include "documents/doc_factory.h"

#include "documents/registration_docs.h"
#include "documents/shift_docs.h"

namespace kkt {
namespace {

template <typename Doc>
std::shared_ptr<BaseDoc> make() {
    return std::make_shared<Doc>();
}

struct DocRow {
    int type;
    std::shared_ptr<BaseDoc> (*make)();
    bool receipt;  // of the receipt family (BaseReceiptDoc)
};

constexpr DocRow kDocs[] = {
    {doctype::kRegistration, make<RegDoc>, false},
    {doctype::kReRegistration, make<ReRegDoc>, false},
    {doctype::kShiftOpen, make<CycleOpenDoc>, false},
    {doctype::kShiftClose, make<CycleCloseDoc>, false},
    {doctype::kCalcReport, make<CalcReportDoc>, false},
    {doctype::kFsClose, make<FsCloseDoc>, false},
    {doctype::kReceipt, make<ReceiptDoc>, true},
    {doctype::kStrictForm, make<FosaDoc>, true},
    {doctype::kCorrection, make<CorrectionDoc>, true},
    {doctype::kCorrectionForm, make<CorrectionFosaDoc>, true},
};

const DocRow* rowOf(int type) {
    for (const DocRow& row : kDocs)
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace

std::shared_ptr<BaseDoc> makeDocument(int type) {
    const DocRow* row = rowOf(type);
    return row ? row->make() : nullptr;
}

std::shared_ptr<BaseReceiptDoc> makeReceiptDocument(int type) {
    const DocRow* row = rowOf(type);
    // The row says the type is of the family.
    return row && row->receipt ? std::static_pointer_cast<BaseReceiptDoc>(row->make()) : nullptr;
}

}  // namespace kkt
