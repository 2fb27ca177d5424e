#include "documents/receipt_docs.h"

namespace kkt {

BaseReceiptDoc::~BaseReceiptDoc() = default;

}  // namespace kkt
