#pragma once
// Printed blocks as readable lines for comparisons: "<font>/<attributes hex>
// <text in UTF-8>", a TAB shown as " | ".
#include <cstdio>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "printing/print_block.h"

namespace kkt::test {

inline std::vector<std::string> printedLines(const std::vector<PrintBlock>& blocks) {
    std::vector<std::string> out;
    for (const PrintBlock& b : blocks) {
        char head[16];
        std::snprintf(head, sizeof head, "%d/%02X ", b.format.font(), b.format.attributes());
        for (const std::string& line : b.lines) {
            std::string text = cp866ToUtf8(line);
            for (auto tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t'))
                text.replace(tab, 1, " | ");
            out.push_back(head + text);
        }
    }
    return out;
}

}  // namespace kkt::test
