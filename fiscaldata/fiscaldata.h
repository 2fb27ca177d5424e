#pragma once
// Fiscal data primitives: TLV items and their containers, decimal amounts,
// item attribute vocabularies, the structured requisites, marking codes and
// receipt items.
#include "fiscaldata/decimal.h"
#include "fiscaldata/marking.h"
#include "fiscaldata/receipt_operation.h"
#include "fiscaldata/requisites.h"
#include "fiscaldata/tlv.h"
#include "fiscaldata/vocabularies.h"
