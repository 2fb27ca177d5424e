#pragma once
// CP866, the register's single-byte code page. Fixed captions are written in
// readable Russian in the source and turned into CP866 at compile time:
//     constexpr std::string_view kCaption = "ИТОГ"_cp866;
// A character outside CP866 in such a literal fails the build.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kkt {
namespace cp866_detail {

// Code point to CP866 byte, or -1 when the code page lacks it.
constexpr int fromCodePoint(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    if (cp >= 0x410 && cp <= 0x43F) return static_cast<int>(0x80 + (cp - 0x410));
    if (cp >= 0x440 && cp <= 0x44F) return static_cast<int>(0xE0 + (cp - 0x440));
    switch (cp) {
        case 0x401:
            return 0xF0;  // Ё
        case 0x451:
            return 0xF1;  // ё
        case 0x404:
            return 0xF2;
        case 0x454:
            return 0xF3;
        case 0x407:
            return 0xF4;
        case 0x457:
            return 0xF5;
        case 0x40E:
            return 0xF6;
        case 0x45E:
            return 0xF7;
        case 0xB0:
            return 0xF8;  // °
        case 0x2219:
            return 0xF9;
        case 0xB7:
            return 0xFA;
        case 0x221A:
            return 0xFB;
        case 0x2116:
            return 0xFC;  // №
        case 0xA4:
            return 0xFD;
        case 0x25A0:
            return 0xFE;
        case 0xA0:
            return 0xFF;
        default:
            break;
    }
    return -1;
}

template <std::size_t N>
struct Utf8Literal {
    char text[N]{};
    constexpr Utf8Literal(const char (&in)[N]) { std::copy_n(in, N, text); }
};

template <std::size_t N>
struct Converted {
    std::array<char, N> bytes{};
    std::size_t size = 0;
    bool ok = true;
};

template <std::size_t N>
constexpr Converted<N> convert(const char (&in)[N]) {
    Converted<N> out;
    std::size_t i = 0;
    const std::size_t len = N - 1;  // drop the terminator
    while (i < len) {
        auto b = static_cast<unsigned char>(in[i]);
        char32_t cp = 0;
        std::size_t extra = 0;
        if (b < 0x80)
            cp = b;
        else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else {
            out.ok = false;
            return out;
        }
        if (extra && i + extra >= len) {
            out.ok = false;
            return out;
        }
        for (std::size_t k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        i += extra + 1;
        int v = fromCodePoint(cp);
        if (v < 0) {
            out.ok = false;
            return out;
        }
        out.bytes[out.size++] = static_cast<char>(v);
    }
    return out;
}

template <Utf8Literal L>
struct Holder {
    static constexpr auto value = convert(L.text);
    static_assert(value.ok, "caption holds a character outside CP866");
};

}  // namespace cp866_detail

template <cp866_detail::Utf8Literal L>
constexpr std::string_view operator""_cp866() {
    return {cp866_detail::Holder<L>::value.bytes.data(), cp866_detail::Holder<L>::value.size};
}

// Run-time conversions for tools and diagnostics. Characters without a CP866
// form become '?'.
std::string utf8ToCp866(std::string_view utf8);
std::string cp866ToUtf8(std::string_view cp866);
// Latin a-z and Cyrillic а-я and ё to capitals; every other byte as it is.
std::string upperCp866(std::string_view cp866);

}  // namespace kkt
