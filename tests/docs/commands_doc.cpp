// Writes docs/commands.md from the command table and the result codes, or
// checks that the file in the tree is what the tables give.
//   commands_doc --write <file>   (re)writes the file
//   commands_doc --check <file>   fails when the file differs
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "base/result_codes.h"
#include "core/command_codes.h"

namespace {

using namespace kkt;

std::string_view rightName(Right r) {
    switch (r) {
        case Right::None:
            return "";
        case Right::Receipts:
            return "receipts";
        case Right::Reports:
            return "reports";
        case Right::Settings:
            return "settings";
        case Right::FiscalMode:
            return "registration and FS closing";
        case Right::SerialNumber:
            return "serial number";
        case Right::ShiftOpen:
            return "shift opening";
        case Right::ShiftClose:
            return "shift closing";
        case Right::Cash:
            return "cash";
        case Right::Corrections:
            return "corrections";
        case Right::Cashiers:
            return "cashiers";
        case Right::CashierKinds:
            return "cashier kinds 2 and 3";
    }
    return "?";
}

std::string hex(unsigned v, int digits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

std::string document() {
    std::ostringstream out;
    out << "# Host commands and result codes\n\n"
           "Generated from core/command_codes.cpp and base/result_codes.h by\n"
           "tests/docs/commands_doc.cpp; do not edit. After a change to the tables:\n"
           "`build-test/tests/commands_doc --write docs/commands.md` (the unit test\n"
           "`docs.commands_md` fails while the file is stale).\n\n"
           "## Commands\n\n"
           "FS commands: what the command sends to the FS on its main path without\n"
           "faults, each at its first occurrence, in order (hex), for the archive\n"
           "reads (64, 65, 67) as they print; the fault suite checks these against\n"
           "kktd. A code below 256 without a row goes to the FS unchanged; any other\n"
           "code without a row is unknown (266).\n\n"
           "| Code | Taken by | Right | Login | FS commands | Purpose |\n"
           "|-----:|----------|-------|-------|-------------|---------|\n";
    for (const CommandInfo& c : listedCommands()) {
        std::string fs;
        for (std::uint8_t b : c.fs.commands()) fs += (fs.empty() ? "" : " ") + hex(b, 2);
        out << "| " << c.code << " | " << takerName(c.taker) << " | " << rightName(c.right) << " | "
            << (c.login ? "yes" : "") << " | " << fs << " | " << c.purpose << " |\n";
    }
    out << "\n## Result codes\n\n"
           "Codes 0x501 to 0x53D not listed are the FS's own error numbers plus 0x500.\n\n"
           "| Code | Hex | Name | Meaning |\n"
           "|-----:|----:|------|---------|\n";
    for (unsigned n = 0; n <= 0xFFFF; ++n) {
        const ResultCodeInfo info = describeResult(static_cast<std::uint16_t>(n));
        if (info.name == "Unknown" || info.name == "FsError") continue;
        out << "| " << n << " | " << hex(n, 4) << " | " << info.name << " | " << info.meaning
            << " |\n";
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "--write" && mode != "--check") {
        std::fprintf(stderr, "usage: %s --write|--check <file>\n", argv[0]);
        return 2;
    }
    const std::string want = document();
    if (mode == "--write") {
        std::ofstream(argv[2], std::ios::binary) << want;
        return 0;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string have{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (have == want) return 0;
    std::fprintf(stderr, "%s is stale: run %s --write %s\n", argv[2], argv[0], argv[2]);
    return 1;
}
