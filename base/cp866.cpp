/*
 * Converts text between CP866 and UTF-8 at run time and raises CP866 letters to capitals. Both
 * directions go through Unicode code points: decoding uses the range rules and tables here, while
 * encoding asks the header's mapping first and then the box table.
 */
#include "base/cp866.h"

namespace kkt {
namespace {

// Handles up to three bytes, which covers the code points in these tables. 0x410 becomes D0 90.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Upper half of CP866 as code points; 0xB0..0xDF are the box-drawing characters.
constexpr char32_t kBox[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580};
// Must mirror the switch in fromCodePoint, or a character would not survive a round trip.
constexpr char32_t kTail[16] = {0x401, 0x451,  0x404, 0x454,  0x407,  0x457, 0x40E,  0x45E,
                                0xB0,  0x2219, 0xB7,  0x221A, 0x2116, 0xA4,  0x25A0, 0xA0};

// The lower-case Cyrillic letters are split by the box characters: 0xAF gives 0x43F, and the next
// letter, 0x440, sits at 0xE0.
char32_t toCodePoint(unsigned char b) {
    if (b < 0x80) return b;
    if (b < 0xB0) return 0x410 + (b - 0x80);
    if (b < 0xE0) return kBox[b - 0xB0];
    if (b < 0xF0) return 0x440 + (b - 0xE0);
    return kTail[b - 0xF0];
}

int boxToByte(char32_t cp) {
    for (int i = 0; i < 48; ++i)
        if (kBox[i] == cp) return 0xB0 + i;
    return -1;
}

}  // namespace

std::string cp866ToUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2);
    for (char c : in) appendUtf8(out, toCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string utf8ToCp866(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        char32_t cp;
        std::size_t extra;
        if (b < 0x80) {
            cp = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            // A byte that cannot start a sequence costs one '?', and decoding resumes at the next
            // byte.
            out.push_back('?');
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text becomes a single '?' and ends the conversion.
        if (extra && i + extra >= in.size()) {
            out.push_back('?');
            break;
        }
        for (std::size_t k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        i += extra + 1;
        int v = cp866_detail::fromCodePoint(cp);
        // fromCodePoint has no box characters, so they get a second lookup before the '?'
        // fallback.
        if (v < 0) v = boxToByte(cp);
        out.push_back(v < 0 ? '?' : static_cast<char>(v));
    }
    return out;
}

std::string upperCp866(std::string_view cp866) {
    std::string out(cp866);
    for (char& c : out) {
        auto b = static_cast<unsigned char>(c);
        // The two Cyrillic ranges need different offsets because the capitals are contiguous: 0xA0
        // becomes 0x80 and 0xE0 becomes 0x90.
        if (b >= 'a' && b <= 'z')
            b = static_cast<unsigned char>(b - 'a' + 'A');
        else if (b >= 0xA0 && b <= 0xAF)  // а..п
            b = static_cast<unsigned char>(b - 0x20);
        else if (b >= 0xE0 && b <= 0xEF)  // р..я
            b = static_cast<unsigned char>(b - 0x50);
        else if (b == 0xF1)  // ё
            b = 0xF0;
        c = static_cast<char>(b);
    }
    return out;
}

}  // namespace kkt
