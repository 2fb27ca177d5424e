#pragma once
// Fiscal data primitives: TLV items and their containers, decimal amounts,
// item attribute vocabularies and the structured requisites.
#include "fiscaldata/decimal.h"
#include "fiscaldata/requisites.h"
#include "fiscaldata/tlv.h"
#include "fiscaldata/vocabularies.h"
