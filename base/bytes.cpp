/*
 * Converts bytes to upper-case hex text and back.
 */
#include "base/bytes.h"

namespace kkt {

std::string toHex(ByteView b, bool spaced) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(b.size() * 3);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (spaced && i) s.push_back(' ');
        s.push_back(kDigits[b[i] >> 4]);
        s.push_back(kDigits[b[i] & 15]);
    }
    return s;
}

std::optional<Bytes> parseHex(std::string_view text) {
    Bytes out;
    // Holds the first digit of a pair, or -1 when none is waiting. Separators leave it alone, so
    // "0 A" still gives 0x0A.
    int high = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else if (ch == ' ' || ch == ':' || ch == '\t' || ch == '\n' || ch == ',')
            continue;
        else
            return std::nullopt;
        if (high < 0)
            high = v;
        else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // An odd digit count such as "0A1" is refused, while empty text gives an empty byte string.
    if (high >= 0) return std::nullopt;
    return out;
}

}  // namespace kkt
