#pragma once
// Fiscal data primitives: TLV items and their containers, decimal amounts.
#include "fiscaldata/decimal.h"
#include "fiscaldata/tlv.h"
