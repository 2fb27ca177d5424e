/*
 * Turns a document type number into a fresh document object through one table pairing types with
 * creation functions. rowOf searches the table, makeDocument calls the function it finds, and
 * makeReceiptDocument narrows the result to a receipt. A type with no row gives an empty pointer
 * from both.
 */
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
};

constexpr DocRow kDocs[] = {
    {doctype::kRegistration, make<RegDoc>},
    {doctype::kReRegistration, make<ReRegDoc>},
    {doctype::kShiftOpen, make<CycleOpenDoc>},
    {doctype::kShiftClose, make<CycleCloseDoc>},
    {doctype::kCalcReport, make<CalcReportDoc>},
    {doctype::kFsClose, make<FsCloseDoc>},
    {doctype::kReceipt, make<ReceiptDoc>},
    {doctype::kStrictForm, make<FosaDoc>},
    {doctype::kCorrection, make<CorrectionDoc>},
    {doctype::kCorrectionForm, make<CorrectionFosaDoc>},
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
    std::shared_ptr<BaseDoc> doc = makeDocument(type);
    // An unknown type and a document that is not a receipt both end as null here, so the caller
    // cannot tell them apart.
    BaseReceiptDoc* receipt = doc ? doc->asReceipt() : nullptr;
    // The same object, seen as the receipt it is.
    return receipt ? std::shared_ptr<BaseReceiptDoc>(std::move(doc), receipt) : nullptr;
}

}  // namespace kkt
