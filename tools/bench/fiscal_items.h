#pragma once
// The bench's reading of fiscal data items: a name for each tag it knows and
// the value as people read it (text, amount, number, date-time), nested
// structures opened item by item.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fiscaldata/tlv.h"

namespace kkt::bench {

// "" for a tag the table does not hold.
std::string_view tagName(std::uint16_t tag);
// [{"tag":1020,"name":"total","value":"137.30"}, {"tag":1059,...,"items":[...]}]
nlohmann::json describeItems(const TlvList& items);
// "receipt", "shift closing", ... ("document type N" for others).
std::string documentTypeName(std::uint8_t type);

}  // namespace kkt::bench
