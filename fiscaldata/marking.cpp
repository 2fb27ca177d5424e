#include "fiscaldata/marking.h"

namespace kkt {}  // namespace kkt
