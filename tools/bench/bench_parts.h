#pragma once
// What the bench's files share: the wall clock of the events and what the
// page is told about one printed document.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "tools/printer-sim/printer_sim.h"

namespace kkt::bench {

inline std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The last of the centred lines a document opens with: its title.
std::string titleOf(const tools::escpos::Document& d);
// The FD number the document prints, 0 for none.
std::uint32_t fdOf(const tools::escpos::Document& d);
// Number, title, QR code, cut and FD: a document in the page's lists.
nlohmann::json documentSummary(const tools::escpos::Document& d);
// What the printer received for the document, as it came.
Bytes rawOf(const tools::escpos::Document& d);
// The document `number`; 0 (or its own number) is the one printing now.
std::optional<tools::escpos::Document> findDocument(tools::PrinterSim& p, int number);

}  // namespace kkt::bench
