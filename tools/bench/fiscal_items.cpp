/*
 * Turns fiscal data items into JSON that people can read. describeItems starts the recursive
 * describe at depth 0, which looks each tag up in a sorted constant table for its name and the
 * kind of its value. Structures are parsed and described again one level down; other values go
 * through valueOf, and a few one-byte codes also get their meaning in words. Whatever does not fit
 * its kind is shown as hex rather than dropped, so a malformed or unknown item still appears in
 * the output. Nothing here keeps state between calls.
 */
#include "tools/bench/fiscal_items.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/cp866.h"
#include "fiscaldata/vocabularies.h"
#include "tools/hostclient/kkthost.h"

namespace kkt::bench {
namespace {

// Decides how valueOf reads the bytes. A Struct is handled earlier, by describe, and reaches
// valueOf only when it was not opened; Raw asks for hex outright and also stands in for a tag the
// table does not hold.
enum class Kind { Text, Number, Money, Quantity, Time, Sign, Struct, Raw };

// The name is a view of a string literal, so tagName can hand it out without a copy and it stays
// valid for the whole run.
struct TagInfo {
    std::uint16_t tag;
    Kind kind;
    std::string_view name;
};

// Sorted by tag for the binary search below.
constexpr std::array kTags = {
    TagInfo{1001, Kind::Number, "automatic mode"},
    TagInfo{1002, Kind::Number, "offline mode"},
    TagInfo{1008, Kind::Text, "buyer phone or e-mail"},
    TagInfo{1009, Kind::Text, "settlement address"},
    TagInfo{1012, Kind::Time, "date and time"},
    TagInfo{1013, Kind::Text, "register serial number"},
    TagInfo{1017, Kind::Text, "OFD INN"},
    TagInfo{1018, Kind::Text, "user INN"},
    TagInfo{1020, Kind::Money, "total"},
    TagInfo{1021, Kind::Text, "cashier"},
    TagInfo{1023, Kind::Quantity, "quantity"},
    TagInfo{1030, Kind::Text, "item name"},
    TagInfo{1031, Kind::Money, "cash"},
    TagInfo{1036, Kind::Text, "automat number"},
    TagInfo{1037, Kind::Text, "registration number"},
    TagInfo{1038, Kind::Number, "shift number"},
    TagInfo{1040, Kind::Number, "document number"},
    TagInfo{1041, Kind::Text, "FS number"},
    TagInfo{1042, Kind::Number, "receipt number in the shift"},
    TagInfo{1043, Kind::Money, "item sum"},
    TagInfo{1046, Kind::Text, "OFD name"},
    TagInfo{1048, Kind::Text, "user name"},
    TagInfo{1050, Kind::Number, "FS resource running out"},
    TagInfo{1051, Kind::Number, "FS to be replaced soon"},
    TagInfo{1052, Kind::Number, "FS memory full"},
    TagInfo{1053, Kind::Number, "OFD answer overdue"},
    TagInfo{1054, Kind::Number, "settlement kind"},
    TagInfo{1055, Kind::Number, "tax system"},
    TagInfo{1056, Kind::Number, "encryption"},
    TagInfo{1057, Kind::Number, "agent"},
    TagInfo{1059, Kind::Struct, "item"},
    TagInfo{1060, Kind::Text, "tax service site"},
    TagInfo{1062, Kind::Number, "tax systems"},
    TagInfo{1077, Kind::Sign, "fiscal sign"},
    TagInfo{1079, Kind::Money, "price"},
    TagInfo{1081, Kind::Money, "cashless"},
    TagInfo{1084, Kind::Struct, "additional user requisite"},
    TagInfo{1085, Kind::Text, "requisite name"},
    TagInfo{1086, Kind::Text, "requisite value"},
    TagInfo{1097, Kind::Number, "unsent documents"},
    TagInfo{1098, Kind::Time, "first unsent document"},
    TagInfo{1101, Kind::Number, "re-registration reason"},
    TagInfo{1102, Kind::Money, "VAT 20%"},
    TagInfo{1103, Kind::Money, "VAT 10%"},
    TagInfo{1104, Kind::Money, "turnover at VAT 0%"},
    TagInfo{1105, Kind::Money, "turnover without VAT"},
    TagInfo{1106, Kind::Money, "VAT 20/120"},
    TagInfo{1107, Kind::Money, "VAT 10/110"},
    TagInfo{1108, Kind::Number, "internet sales"},
    TagInfo{1109, Kind::Number, "services"},
    TagInfo{1110, Kind::Number, "strict-reporting forms"},
    TagInfo{1111, Kind::Number, "documents in the shift"},
    TagInfo{1116, Kind::Number, "first unsent document number"},
    TagInfo{1117, Kind::Text, "sender e-mail"},
    TagInfo{1118, Kind::Number, "receipts in the shift"},
    TagInfo{1126, Kind::Number, "lottery"},
    TagInfo{1157, Kind::Struct, "FS totals"},
    TagInfo{1158, Kind::Struct, "unsent totals"},
    TagInfo{1162, Kind::Raw, "product code"},
    TagInfo{1163, Kind::Struct, "product code"},
    TagInfo{1171, Kind::Text, "supplier phone"},
    TagInfo{1173, Kind::Number, "correction type"},
    TagInfo{1174, Kind::Struct, "correction basis"},
    TagInfo{1177, Kind::Text, "correction basis text"},
    TagInfo{1178, Kind::Time, "correction basis date"},
    TagInfo{1179, Kind::Text, "correction basis number"},
    TagInfo{1187, Kind::Text, "settlement place"},
    TagInfo{1188, Kind::Text, "register version"},
    TagInfo{1189, Kind::Number, "register data format"},
    TagInfo{1190, Kind::Number, "FS data format"},
    TagInfo{1191, Kind::Text, "additional item requisite"},
    TagInfo{1192, Kind::Text, "additional receipt requisite"},
    TagInfo{1193, Kind::Number, "gambling"},
    TagInfo{1194, Kind::Struct, "shift totals"},
    TagInfo{1197, Kind::Text, "unit"},
    TagInfo{1199, Kind::Number, "VAT rate"},
    TagInfo{1203, Kind::Text, "cashier INN"},
    TagInfo{1205, Kind::Number, "change reasons"},
    TagInfo{1206, Kind::Number, "operator message"},
    TagInfo{1207, Kind::Number, "excise goods"},
    TagInfo{1209, Kind::Number, "data format version"},
    TagInfo{1212, Kind::Number, "subject"},
    TagInfo{1213, Kind::Number, "FS key days left"},
    TagInfo{1214, Kind::Number, "payment method"},
    TagInfo{1215, Kind::Money, "prepayment"},
    TagInfo{1216, Kind::Money, "credit"},
    TagInfo{1217, Kind::Money, "counter-offer"},
    TagInfo{1221, Kind::Number, "automat"},
    TagInfo{1222, Kind::Number, "item agent"},
    TagInfo{1223, Kind::Struct, "agent data"},
    TagInfo{1224, Kind::Struct, "supplier data"},
    TagInfo{1225, Kind::Text, "supplier name"},
    TagInfo{1226, Kind::Text, "supplier INN"},
    TagInfo{1227, Kind::Text, "buyer"},
    TagInfo{1228, Kind::Text, "buyer INN"},
    TagInfo{1229, Kind::Money, "excise"},
    TagInfo{1230, Kind::Text, "country of origin"},
    TagInfo{1231, Kind::Text, "customs declaration"},
    TagInfo{1256, Kind::Struct, "buyer data"},
    TagInfo{1260, Kind::Struct, "industry item requisite"},
    TagInfo{1261, Kind::Struct, "industry receipt requisite"},
    TagInfo{1262, Kind::Text, "authority id"},
    TagInfo{1263, Kind::Text, "basis document date"},
    TagInfo{1264, Kind::Text, "basis document number"},
    TagInfo{1265, Kind::Text, "industry requisite value"},
    TagInfo{1270, Kind::Struct, "operational requisite"},
    TagInfo{1290, Kind::Number, "usage flags"},
    TagInfo{1291, Kind::Struct, "fraction"},
    TagInfo{1292, Kind::Text, "fraction text"},
    TagInfo{1293, Kind::Number, "numerator"},
    TagInfo{1294, Kind::Number, "denominator"},
    TagInfo{1300, Kind::Text, "unrecognised marking code"},
    TagInfo{1301, Kind::Text, "EAN-8 code"},
    TagInfo{1302, Kind::Text, "EAN-13 code"},
    TagInfo{1303, Kind::Text, "ITF-14 code"},
    TagInfo{1304, Kind::Text, "GS1.0 code"},
    TagInfo{1305, Kind::Text, "GS1.M code"},
    TagInfo{1306, Kind::Text, "short marking code"},
    TagInfo{1307, Kind::Text, "fur marking code"},
    TagInfo{1308, Kind::Text, "EGAIS-2.0 code"},
    TagInfo{1309, Kind::Text, "EGAIS-3.0 code"},
    TagInfo{2000, Kind::Text, "marking code"},
    TagInfo{2007, Kind::Struct, "marking check data"},
    TagInfo{2102, Kind::Number, "marking code mode"},
    TagInfo{2104, Kind::Number, "unsent for over 30 days"},
    TagInfo{2106, Kind::Number, "marking check result"},
    TagInfo{2108, Kind::Number, "marking unit"},
    TagInfo{2112, Kind::Number, "incorrect marking codes"},
    TagInfo{2113, Kind::Number, "incorrect notifications"},
};

// Gives a pointer into the constant table, or null for an unlisted tag. A row added out of order
// may be missed by the search with no error: its item would then show without a name and as hex.
const TagInfo* find(std::uint16_t tag) {
    auto it = std::lower_bound(kTags.begin(), kTags.end(), tag,
                               [](const TagInfo& t, std::uint16_t v) { return t.tag < v; });
    // lower_bound stops at the first row not below the tag, which need not be the tag itself: 1003
    // lands on 1008 and 2114 on the end, and both give null. The end test has to come first, since
    // the end cannot be dereferenced.
    return it != kTags.end() && it->tag == tag ? &*it : nullptr;
}

// Bytes below 0x20, line breaks and tabs included, make a value unfit to show as text. Bytes from
// 0x80 up pass, because CP866 keeps its Cyrillic letters there. An empty value passes too and is
// treated as text.
bool printable(const Bytes& v) {
    return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b >= 0x20; });
}

// A case returns only when the size or content suits the kind; otherwise it breaks out to the hex
// line at the end. The JSON type can therefore differ for one tag: a Number is normally a number
// but becomes a hex string when it is too long.
nlohmann::json valueOf(const Tlv& item, Kind kind) {
    const Bytes& v = item.value();
    switch (kind) {
        case Kind::Text:
            if (printable(v)) return cp866ToUtf8(asText(v));
            break;
        case Kind::Number:
            // Eight bytes fill a 64-bit integer; a longer value goes to hex instead of being cut
            // short.
            if (v.size() <= 8) return item.asVln();
            break;
        case Kind::Money:
            // Six bytes hold at most 2^48 - 1, so the cast to a signed 64-bit integer cannot turn
            // an amount negative.
            if (v.size() <= 6) return host::amountText(static_cast<std::int64_t>(item.asVln()));
            break;
        case Kind::Quantity:
            // An empty value is kept away from asFvln and ends up on the hex line, as does one
            // longer than nine bytes.
            if (!v.empty() && v.size() <= 9) return item.asFvln().toString();
            break;
        case Kind::Time:
            if (v.size() == 4) return host::isoTime(item.asU32());
            break;
        case Kind::Sign:
            if (v.size() == 4 || v.size() == 6) return item.asU32();
            break;
        case Kind::Struct:
        case Kind::Raw:
            break;
    }
    return toHex(v, true);
}

// Codes that print as words: the receipt's own names for them.
struct CodeNames {
    std::uint16_t tag;
    std::string_view (*name)(std::uint8_t);
};
// These tags are all of kind Number in kTags, so the word stands beside a numeric value. No tag is
// listed twice, so at most one row matches an item.
constexpr CodeNames kCodeNames[] = {
    {1199, vatRateName}, {1212, subjectTypeName}, {1214, paymentMethodName}, {2108, unitName}};

void nameTheCode(const Tlv& item, nlohmann::json& j) {
    for (const auto& c : kCodeNames) {
        // The size test guards the read of the first byte below: an empty value has none, and a
        // longer one must not be named by its first byte alone.
        if (c.tag != item.tag() || item.value().size() != 1) continue;
        const auto name = c.name(item.value()[0]);
        // A code without a name gets no value_name, and the plain value still shows. The names
        // come in CP866 and have to be converted, because JSON text must be UTF-8 and the library
        // throws when it dumps anything else.
        if (!name.empty()) j["value_name"] = cp866ToUtf8(name);
    }
}

// depth is the number of structures already opened around these items, 0 for the document's own
// list.
nlohmann::json describe(const TlvList& items, int depth) {
    // Deeper structures than any document has show as hex: a host can nest
    // an item in itself thousands of times.
    constexpr int kMaxDepth = 8;
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    nlohmann::json out = nlohmann::json::array();
    for (const Tlv& item : items) {
        const TagInfo* t = find(item.tag());
        nlohmann::json j = {{"tag", item.tag()}, {"name", t ? t->name : ""}};
        // Stays false for an ordinary value, for a structure nested too deep and for one whose
        // bytes do not parse. All three take the value branch below, so each object carries either
        // "items" or "value" and not both.
        bool ok = false;
        // With a limit of 8, structures met at depths 0 to 7 are opened and one met at depth 8 is
        // shown as hex. This bounds the recursion, and with it the stack, whatever the input
        // holds.
        if (t && t->kind == Kind::Struct && depth < kMaxDepth) {
            const TlvList inner = parseTlvList(item.value(), &ok);
            // The inner list is used only after a complete parse; otherwise it is discarded and
            // the whole structure is shown as hex.
            if (ok) j["items"] = describe(inner, depth + 1);
        }
        if (!ok) {
            j["value"] = valueOf(item, t ? t->kind : Kind::Raw);
            nameTheCode(item, j);
        }
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace

std::string_view tagName(std::uint16_t tag) {
    const TagInfo* t = find(tag);
    return t ? t->name : std::string_view{};
}

nlohmann::json describeItems(const TlvList& items) {
    return describe(items, 0);
}

std::string documentTypeName(std::uint8_t type) {
    switch (type) {
        case 1:
            return "registration";
        case 11:
            return "re-registration";
        case 2:
            return "shift opening";
        case 5:
            return "shift closing";
        case 3:
            return "receipt";
        case 4:
            return "strict-reporting form";
        case 31:
            return "correction";
        case 41:
            return "correction form";
        case 21:
            return "settlement-state report";
        case 6:
            return "FS closing";
        default:
            // to_string takes the byte as an int, so type 7 gives "document type 7" and not a
            // character.
            return "document type " + std::to_string(type);
    }
}

}  // namespace kkt::bench
