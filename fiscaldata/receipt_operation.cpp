#include "fiscaldata/receipt_operation.h"

namespace kkt {}  // namespace kkt
