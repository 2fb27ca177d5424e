#pragma once
// The document object of each FS document type, in one table.
#include <memory>

#include "documents/base_doc.h"
#include "documents/receipt_docs.h"

namespace kkt {

// Empty for a type the register neither forms nor prints a copy of.
std::shared_ptr<BaseDoc> makeDocument(int type);
// A receipt, a correction or the strict-reporting form of either; empty for
// any other type.
std::shared_ptr<BaseReceiptDoc> makeReceiptDocument(int type);

}  // namespace kkt
