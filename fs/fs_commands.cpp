/*
 * Keeps the rules of each FS command byte in one constant table and answers length questions from
 * it. The rows are spread at compile time over a 256-entry index, so a lookup is one array access
 * for any byte. findFsCommand shows an unlisted byte as nullptr, while fsCommand puts a substitute
 * row in its place that refuses every request. fsRequestFits applies a row to outgoing data and
 * fsAnswerFits to the data of an answer already known to be a success.
 */
#include "fs/fs_commands.h"

#include <array>

namespace kkt {
namespace {

using Rq = RequestRule;
using An = AnswerRule;

// The usual misfit result, short enough to keep the table in columns. Row 0xBA is the one that
// names another result.
constexpr ResultCode kBad = ResultCode::FsBadAnswer;

// The length field holds the code byte and the data in 16 bits.
constexpr std::size_t kMaxRequestData = 0xFFFE;

// Every command byte that may go out, and 0xA7, which the register asks for
// although no rule lets it out. Time-outs in ms.
// clang-format off
constexpr FsCommandInfo kCommands[] = {
    {0x04, "begin FS closing",           Rq::Any,      0,  30000, An::Any,     0,  kBad},
    {0x05, "finish FS closing",          Rq::Exact,    25, 60000, An::AtLeast, 8,  kBad},
    {0x06, "cancel document",            Rq::Any,      0,  2000,  An::Any,     0,  kBad},
    {0x07, "document data",              Rq::NonEmpty, 0,  60000, An::Any,     0,  kBad},
    {0x10, "shift parameters",           Rq::Any,      0,  2000,  An::AtLeast, 5,  kBad},
    {0x11, "begin shift opening",        Rq::Exact,    5,  30000, An::Any,     0,  kBad},
    {0x12, "finish shift opening",       Rq::Any,      0,  30000, An::AtLeast, 10, kBad},
    {0x13, "begin shift closing",        Rq::Exact,    5,  30000, An::Any,     0,  kBad},
    {0x14, "finish shift closing",       Rq::Any,      0,  30000, An::AtLeast, 11, kBad},
    {0x15, "begin receipt",              Rq::Exact,    5,  30000, An::Any,     0,  kBad},
    {0x16, "finish receipt",             Rq::Exact,    11, 30000, An::AtLeast, 10, kBad},
    {0x17, "begin correction",           Rq::Exact,    5,  30000, An::Any,     0,  kBad},
    {0x18, "begin settlement report",    Rq::Exact,    5,  30000, An::Any,     0,  kBad},
    {0x19, "finish settlement report",   Rq::Any,      0,  30000, An::AtLeast, 15, kBad},
    {0x20, "exchange status",            Rq::Any,      0,  8000,  An::AtLeast, 13, kBad},
    {0x21, "",                           Rq::Exact,    1,  0,     An::Any,     0,  kBad},
    {0x22, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0x23, "",                           Rq::Exact,    4,  0,     An::Any,     0,  kBad},
    {0x24, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0x25, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0x26, "",                           Rq::NonEmpty, 0,  0,     An::Any,     0,  kBad},
    {0x30, "status",                     Rq::Any,      0,  2000,  An::Exact,   30, kBad},
    {0x31, "FS number",                  Rq::Any,      0,  2000,  An::Exact,   16, kBad},
    {0x32, "lifetime",                   Rq::Any,      0,  2000,  An::Exact,   5,  kBad},
    {0x33, "version",                    Rq::Any,      0,  2000,  An::Exact,   17, kBad},
    {0x35, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0x36, "counters",                   Rq::Exact,    1,  60000, An::Any,     0,  kBad},
    {0x3A, "data format versions",       Rq::Any,      0,  2000,  An::Exact,   2,  kBad},
    {0x3B, "days left",                  Rq::Exact,    5,  2000,  An::Exact,   2,  kBad},
    {0x3D, "memory resource",            Rq::Any,      0,  2000,  An::AtLeast, 8,  kBad},
    {0x3F, "release",                    Rq::Any,      0,  2000,  An::Exact,   48, kBad},
    {0x40, "archive document",           Rq::Exact,    4,  30000, An::Any,     0,  kBad},
    {0x41, "OFD receipt",                Rq::Exact,    4,  30000, An::Any,     0,  kBad},
    {0x42, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0x43, "registration record",        Rq::Any,      0,  30000, An::Any,     0,  kBad},
    {0x44, "registration parameter",     Rq::Any,      0,  60000, An::OneTlv,  0,  kBad},
    {0x45, "document read",              Rq::Exact,    4,  20000, An::Any,     0,  kBad},
    {0x46, "document read, next part",   Rq::Any,      0,  10000, An::Any,     0,  kBad},
    {0x60, "",                           Rq::Exact,    1,  0,     An::Any,     0,  kBad},
    {0xA2, "begin registration",         Rq::Exact,    2,  20000, An::Any,     0,  kBad},
    {0xA3, "finish registration",        Rq::RegBlock, 0,  30000, An::AtLeast, 8,  kBad},
    {0xA7, "marking check counters",     Rq::Never,    0,  10000, An::Exact,   8,  kBad},
    {0xB0, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0xB1, "",                           Rq::NonEmpty, 0,  0,     An::Any,     0,  kBad},
    {0xB2, "",                           Rq::Exact,    1,  0,     An::Any,     0,  kBad},
    {0xB3, "clear item data",            Rq::Any,      0,  10000, An::Any,     0,  kBad},
    {0xB5, "",                           Rq::NonEmpty, 0,  0,     An::Any,     0,  kBad},
    {0xB6, "",                           Rq::NonEmpty, 0,  0,     An::Any,     0,  kBad},
    {0xB7, "item data",                  Rq::NonEmpty, 0,  10000, An::Any,     0,  kBad},
    {0xBA, "labels exchange status",     Rq::Any,      0,  5000,  An::Exact,   13, ResultCode::FsUnknownError},
    {0xBB, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0xBC, "",                           Rq::Exact,    4,  0,     An::Any,     0,  kBad},
    {0xBD, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0xBE, "",                           Rq::Any,      0,  0,     An::Any,     0,  kBad},
    {0xBF, "",                           Rq::NonEmpty, 0,  0,     An::Any,     0,  kBad},
    {0xD0, "",                           Rq::Exact,    5,  0,     An::Any,     0,  kBad},
    {0xD1, "",                           Rq::NonEmpty, 0,  0,     An::Any,     0,  kBad},
    {0xD3, "",                           Rq::Exact,    1,  0,     An::Any,     0,  kBad},
    {0xD4, "",                           Rq::Exact,    1,  0,     An::Any,     0,  kBad},
    {0xD5, "",                           Rq::Exact,    4,  0,     An::Any,     0,  kBad},
    {0xD6, "",                           Rq::NonEmpty, 0,  0,     An::Any,     0,  kBad},
    {0xD7, "",                           Rq::Exact,    1,  0,     An::Any,     0,  kBad},
};
// clang-format on

constexpr FsCommandInfo kNever{0, "", Rq::Never, 0, 0, An::Any, 0, kBad};

// Bytes without a row keep the nullptr that the empty braces give them. Two rows with the same
// code would compile without complaint and the later one would win, so each code must stand in the
// table once.
constexpr std::array<const FsCommandInfo*, 256> makeIndex() {
    std::array<const FsCommandInfo*, 256> index{};
    // The loop variable has to be a reference: the index stores addresses of the rows themselves,
    // and the address of a copy would dangle after each pass.
    for (const FsCommandInfo& c : kCommands) index[c.code] = &c;
    return index;
}

// Built by the compiler, so it is ready before any run-time initialisation and can be read from
// other static objects and from several threads without a lock.
constexpr std::array<const FsCommandInfo*, 256> kIndex = makeIndex();

}  // namespace

// No range check is needed, since a one-byte code cannot go past the 256 entries. Use this form
// where it matters whether the byte is listed, as fsCommand hides that.
const FsCommandInfo* findFsCommand(std::uint8_t code) {
    return kIndex[code];
}

// An unlisted byte gets kNever, so callers may use the reference without a test. They then see a
// time-out of 0, a request rule that refuses everything and an answer rule that accepts
// everything.
const FsCommandInfo& fsCommand(std::uint8_t code) {
    const FsCommandInfo* c = kIndex[code];
    return c ? *c : kNever;
}

bool fsRequestFits(std::uint8_t code, std::size_t n) {
    // Comes before the rules because Any and NonEmpty set no upper limit. 65534 data bytes and the
    // code byte make 65535, the largest value of the length field; one byte more would wrap the
    // field to 0 when the frame is written.
    if (n > kMaxRequestData) return false;
    const FsCommandInfo& c = fsCommand(code);
    // There is no default branch, so a compiler with switch warnings on can point here when a rule
    // is added to the enum. The return after the switch covers values outside the enum.
    switch (c.request) {
        case Rq::Any:
            return true;
        case Rq::Exact:
            return n == c.requestSize;
        case Rq::NonEmpty:
            return n > 0;
        case Rq::RegBlock:
            // Both lengths are fixed here and requestSize is not read, which is why the row of
            // 0xA3 holds 0 there.
            return n == 52 || n == 56;
        case Rq::Never:
            // Reached for unlisted bytes through kNever and for 0xA7, whose row still supplies a
            // time-out and an answer size to the code that asks for them.
            return false;
    }
    return false;
}

// Looks at the shape of the data only and knows nothing of the status byte. An error answer may
// well carry less than a success, so the status has to be checked first, as FsLink::runChecked
// does.
bool fsAnswerFits(std::uint8_t code, ByteView data) {
    const FsCommandInfo& c = fsCommand(code);
    switch (c.answer) {
        case An::Any:
            return true;
        case An::Exact:
            // For a status read this means 30 bytes, neither 29 nor 31. Decoders of such answers
            // may rely on the size, as FsLink::readVersion does when it takes 16 bytes and then
            // one more from its 17.
            return data.size() == c.answerSize;
        case An::AtLeast:
            // Extra bytes at the end are accepted, so code that decodes such an answer has to
            // allow for data longer than the minimum.
            return data.size() >= c.answerSize;
        case An::OneTlv: {
            // Tag and length, then exactly that many value bytes.
            ByteReader r(data);
            // Both fields must have been read before the length is used, and the && chain sees to
            // that. A header announcing 2 value bytes needs 6 bytes in all: with 5 the take fails,
            // with 7 the reader is not empty at the end. The tag value itself is not judged here;
            // FsLink::readRegParam compares it with the one it asked for.
            const auto tag = r.u16();
            const auto length = r.u16();
            return tag && length && r.take(*length) && r.empty();
        }
    }
    return false;
}

}  // namespace kkt
