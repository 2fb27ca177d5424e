/*
 * Checks a JSON document and converts it for the host library, throwing InputError at the first
 * fault. The small field readers each convert one value; parseReceipt and planRegistration call
 * them after onlyKeys has refused unknown keys. A receipt then goes to host::planReceipt to become
 * commands, while a registration is encoded here as tagged items and a fixed-width block. The
 * readers take the key as present, so their callers test optional and required keys first.
 */
#include "tools/kktctl/documents_json.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "base/cp866.h"
#include "base/crc.h"
#include "tools/hostclient/kkthost.h"

namespace kkt::kktctl {
namespace {

using host::TlvWriter;
using nlohmann::json;

// One word of the JSON and the code it stands for. namedCode accepts either form.
struct Named {
    std::string_view name;
    std::uint8_t code;
};

// Settlement kinds of the finish command.
constexpr std::array kKinds = {Named{"sale", 1}, Named{"sale-refund", 2}, Named{"expense", 3},
                               Named{"expense-refund", 4}};
// Tax systems: the bit of the registered set.
constexpr std::array kTaxSystems = {
    Named{"osn", 1},  Named{"usn-income", 2}, Named{"usn-income-expense", 4},
    Named{"envd", 8}, Named{"esn", 16},       Named{"patent", 32}};
// The codes jump from 4 to 10, and namedCode accepts listed codes only, so 5 to 9 are refused.
constexpr std::array kSubjects = {Named{"goods", 1}, Named{"excise", 2}, Named{"work", 3},
                                  Named{"service", 4}, Named{"payment", 10}};
constexpr std::array kMethods = {Named{"prepayment-full", 1}, Named{"prepayment", 2},
                                 Named{"advance", 3},         Named{"full", 4},
                                 Named{"partial", 5},         Named{"credit", 6},
                                 Named{"credit-payment", 7}};

// Field limits in characters (CP866 bytes on the wire).
constexpr std::size_t kBuyerMax = 64;
// Shared by the user, address and place texts and the OFD name of a registration.
constexpr std::size_t kOrgTextMax = 256;
// Counts digits on both sides of the point, leading zeros included. Eleven digits keep the
// mantissa at or below 99999999999, well inside 64 bits.
constexpr std::size_t kQuantityDigitsMax = 11;

// Being noreturn, it can end a function that returns a value, as in namedCode and vatField.
[[noreturn]] void fail(const std::string& field, const std::string& why) {
    throw InputError(field + ": " + why);
}

// An empty field means the top level, where the key is reported bare; deeper down it gets its
// path, as in "items[0].colour". A misspelt optional key therefore stops the document instead of
// being ignored.
void onlyKeys(const json& obj, const std::string& field, std::set<std::string_view> allowed) {
    if (!obj.is_object()) fail(field, "must be an object");
    for (const auto& [key, value] : obj.items())
        if (!allowed.contains(key)) fail(field.empty() ? key : field + "." + key, "unknown key");
}

// Numbers are not converted: an INN written without quotes is refused, so leading zeros cannot get
// lost.
std::string textOf(const json& obj, const std::string& key, const std::string& field) {
    const json& v = obj.at(key);
    if (!v.is_string()) fail(field, "must be text");
    return v.get<std::string>();
}

// UTF-8 text as CP866 within a limit.
std::string cp866Field(const json& obj, const std::string& key, const std::string& field,
                       std::size_t max) {
    // Converted before measuring, so the limit counts CP866 bytes: a Cyrillic letter takes two
    // bytes in UTF-8 but counts as one here.
    std::string text = utf8ToCp866(textOf(obj, key, field));
    if (text.empty()) fail(field, "must not be empty");
    if (text.size() > max)
        fail(field, "too long: " + std::to_string(text.size()) + " characters, at most " +
                        std::to_string(max));
    return text;
}

// Takes a code as an unsigned number or a name spelled exactly as in the table, and returns the
// code. The caller may cast the result to the matching enum, since no value outside the table
// comes back. For tax systems that means one bit at a time: 3 is refused although it is 1 and 2
// together.
template <std::size_t N>
std::uint8_t namedCode(const json& obj, const std::string& key, const std::string& field,
                       const std::array<Named, N>& table) {
    const json& v = obj.at(key);
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        for (const auto& e : table)
            if (e.code == n) return e.code;
        fail(field, "code " + std::to_string(n) + " out of range");
    }
    if (v.is_string())
        for (const auto& e : table)
            if (e.name == v.get<std::string>()) return e.code;
    // Reached by an unknown name and by any other kind of value, negative and fractional numbers
    // included.
    std::string names;
    for (const auto& e : table) names += (names.empty() ? "" : ", ") + std::string(e.name);
    fail(field, "must be one of " + names);
}

// A JSON number is written back as text first, so numbers and strings pass through the same parser
// and the same error message.
std::int64_t amountField(const json& obj, const std::string& key, const std::string& field) {
    const json& v = obj.at(key);
    std::string text = v.is_string() ? v.get<std::string>() : v.dump();
    auto a = host::parseAmount(text);
    if (!a) fail(field, "\"" + text + "\" is not an amount in roubles (like \"12.50\")");
    return *a;
}

// Quantity as decimal text (or a whole number), up to three places; the
// places as written go to the register ("1.500" keeps three).
std::pair<std::uint8_t, std::int64_t> quantityField(const json& obj, const std::string& field) {
    // No quantity means one whole unit: no decimal places, mantissa 1.
    if (!obj.contains("quantity")) return {0, 1};
    const json& v = obj.at("quantity");
    // Only a string keeps its trailing zeros. "1.500" gives mantissa 1500 with 3 places, while the
    // number 1.500 is dumped as 1.5 and gives 15 with 1 place.
    std::string text = v.is_string() ? v.get<std::string>() : v.dump();
    std::int64_t mantissa = 0;
    int places = -1;
    std::size_t digits = 0;
    for (char c : text) {
        // Minus one means no point seen yet. A second point misses this branch and fails the digit
        // test below.
        if (c == '.' && places < 0) {
            places = 0;
            continue;
        }
        // The digit is counted only once the character has proved to be one, and the limit stops
        // the loop before the mantissa could overflow. A minus sign or an exponent also ends here.
        if (c < '0' || c > '9' || ++digits > kQuantityDigitsMax)
            fail(field, "\"" + text + "\" is not a quantity");
        mantissa = mantissa * 10 + (c - '0');
        if (places >= 0) ++places;
    }
    // A whole number never met a point, so the marker becomes zero places.
    if (places < 0) places = 0;
    if (digits == 0 || places > 3)
        fail(field, "\"" + text + "\" is not a quantity (3 places at most)");
    if (mantissa == 0) fail(field, "must be above zero");
    return {static_cast<std::uint8_t>(places), mantissa};
}

// The rate has no default: an item without one is refused, unlike an item without a unit.
host::Vat vatField(const json& item, const std::string& field) {
    if (!item.contains("vat")) fail(field, "missing");
    const json& v = item.at("vat");
    // The range is tested on the full 64-bit value before the cast, so the enum only ever receives
    // 1 to 12.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() >= 1 && v.get<std::uint64_t>() <= 12)
        return static_cast<host::Vat>(v.get<std::uint64_t>());
    if (v.is_string())
        if (auto rate = host::vatByName(v.get<std::string>())) return *rate;
    fail(field,
         "must be one of 22%, 22/122, 20%, 20/120, 10%, 10/110, 7%, 7/107, 5%, 5/105, 0%, none "
         "(or the code 1 to 12)");
}

std::uint8_t unitField(const json& item, const std::string& field) {
    const json& v = item.at("unit");
    // The 255 limit comes before the narrowing: without it 256 would turn into 0 and be looked up
    // as another unit.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255 &&
        host::isUnit(static_cast<std::uint8_t>(v.get<std::uint64_t>())))
        return static_cast<std::uint8_t>(v.get<std::uint64_t>());
    if (v.is_string())
        if (auto unit = host::unitByName(v.get<std::string>())) return *unit;
    fail(field,
         "must be a unit of measure: шт., г, кг, т, см, дм, м, кв.см, кв.дм, кв.м, мл, "
         "л, куб.м, кВт*ч, ГКал, сутки, час, мин, с, Кбайт, Мбайт, Гбайт, Тбайт (or its "
         "code)");
}

// UTF-8 text as CP866; the library checks the lengths.
std::string cp866Text(const json& obj, const std::string& key, const std::string& field) {
    return utf8ToCp866(textOf(obj, key, field));
}

}  // namespace

json parseJson(const std::string& text, const std::string& source) {
    // Only the parse error is translated, to the type that main reports as bad input.
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        throw InputError(source + ": malformed JSON: " + e.what());
    }
}

// Fills the library's receipt field by field; an absent optional key leaves the member as
// host::Receipt or host::Item initialises it. Lengths of names and other texts are not checked
// here but by the library when it plans the receipt.
host::Receipt parseReceipt(const json& doc, bool correction) {
    std::set<std::string_view> keys = {"kind",     "items", "payments", "buyer",
                                       "abridged", "tax",   "print"};
    // In a plain receipt the key stays unknown and is refused, so a correction basis cannot be
    // passed over unnoticed.
    if (correction) keys.insert("correction");
    onlyKeys(doc, "", keys);

    host::Receipt r;
    if (!doc.contains("kind")) fail("kind", "missing");
    r.kind = static_cast<host::Settlement>(namedCode(doc, "kind", "kind", kKinds));
    // The conditional yields a reference to one of the two members, so a single loop checks and
    // assigns both flags.
    for (const char* flag : {"abridged", "print"}) {
        if (!doc.contains(flag)) continue;
        if (!doc[flag].is_boolean()) fail(flag, "must be true or false");
        (std::string_view(flag) == "print" ? r.print : r.abridged) = doc[flag].get<bool>();
    }
    if (doc.contains("tax"))
        r.taxSystem = static_cast<host::TaxSystem>(namedCode(doc, "tax", "tax", kTaxSystems));
    if (doc.contains("buyer")) r.buyer = cp866Text(doc, "buyer", "buyer");
    if (correction) {
        if (!doc.contains("correction")) fail("correction", "missing");
        const json& c = doc["correction"];
        onlyKeys(c, "correction", {"type", "date", "number"});
        host::CorrectionBasis basis;
        if (c.contains("type")) {
            std::string t = c["type"].is_string() ? c["type"].get<std::string>() : "";
            if (t != "self" && t != "order") fail("correction.type", "must be self or order");
            basis.byOrder = t == "order";
        }
        if (!c.contains("date")) fail("correction.date", "missing");
        auto date = host::parseIsoTime(textOf(c, "date", "correction.date"));
        if (!date || *date < 0) fail("correction.date", "must be an ISO date like 2026-12-01");
        basis.date = *date;
        if (c.contains("number")) basis.number = cp866Text(c, "number", "correction.number");
        r.correction = basis;
    }

    // The type is tested before empty(), so an object or a text under this key gets the same
    // message as an empty list.
    if (!doc.contains("items") || !doc["items"].is_array() || doc["items"].empty())
        fail("items", "must be a list of at least one item");
    int n = 0;
    for (const json& item : doc["items"]) {
        // Counted from zero like the JSON list: a bad price in the second item is reported as
        // items[1].price.
        const std::string f = "items[" + std::to_string(n++) + "]";
        onlyKeys(item, f,
                 {"name", "price", "quantity", "unit", "vat", "subject", "method", "marking"});
        if (!item.contains("name")) fail(f + ".name", "missing");
        if (!item.contains("price")) fail(f + ".price", "missing");
        host::Item it;
        it.name = cp866Text(item, "name", f + ".name");
        it.price = amountField(item, "price", f + ".price");
        std::tie(it.quantityPlaces, it.quantity) = quantityField(item, f + ".quantity");
        it.vat = vatField(item, f + ".vat");
        if (item.contains("unit")) it.unit = unitField(item, f + ".unit");
        if (item.contains("subject"))
            it.subject =
                static_cast<host::Subject>(namedCode(item, "subject", f + ".subject", kSubjects));
        if (item.contains("method"))
            it.method =
                static_cast<host::Method>(namedCode(item, "method", f + ".method", kMethods));
        if (item.contains("marking")) {
            it.marking = cp866Text(item, "marking", f + ".marking");
            // Checked here because cp866Text lets an empty text through, and a marking that is
            // present must say something.
            if (it.marking.empty()) fail(f + ".marking", "must not be empty");
        }
        r.items.push_back(std::move(it));
    }

    // The whole object may be left out, and then all three amounts stay unset.
    if (doc.contains("payments")) {
        const json& p = doc["payments"];
        onlyKeys(p, "payments", {"cash", "cashless", "cash_given"});
        if (p.contains("cash")) r.cash = amountField(p, "cash", "payments.cash");
        if (p.contains("cashless")) r.cashless = amountField(p, "cashless", "payments.cashless");
        if (p.contains("cash_given"))
            r.cashGiven = amountField(p, "cash_given", "payments.cash_given");
        // cash_given alone is not a payment; it needs one of the other two beside it.
        if (!r.cash && !r.cashless) fail("payments", "give cash, cashless or both");
    }
    return r;
}

ReceiptPlan planReceipt(const json& doc, bool correction, std::size_t batchBytes) {
    const host::Receipt r = parseReceipt(doc, correction);
    // Problems found by the library become InputError too, so callers handle one type for every
    // kind of bad receipt.
    try {
        return host::planReceipt(r, batchBytes);
    } catch (const host::PlanError& e) {
        throw InputError(e.what());
    }
}

// Produces the two parts of a registration: tagged texts for the data command and the block for
// the finish. Required keys are checked first, so the code below can read them without testing
// again.
RegistrationPlan planRegistration(const json& doc, bool reregistration) {
    std::set<std::string_view> keys = {"inn",     "reg_number", "tax_systems", "modes",
                                       "ofd_inn", "ofd_name",   "user",        "address",
                                       "place",   "fns_site",   "email"};
    // Known only for a re-registration; a first registration that gives it is refused.
    if (reregistration) keys.insert("reasons");
    onlyKeys(doc, "", keys);
    for (const char* k : {"inn", "reg_number", "tax_systems", "user", "address", "place"})
        if (!doc.contains(k)) fail(k, "missing");

    // Checks length and digits only, and keeps the value as text. No check digit is computed.
    auto digits = [&](const char* key, std::size_t min, std::size_t max) {
        std::string v = textOf(doc, key, key);
        if (v.size() < min || v.size() > max ||
            v.find_first_not_of("0123456789") != std::string::npos)
            fail(key, "must be " + std::to_string(min) + " to " + std::to_string(max) + " digits");
        return v;
    };
    std::string inn = digits("inn", 10, 12);
    std::string reg = digits("reg_number", 16, 20);
    // An absent OFD INN becomes twelve zeros, which already fill the field, so the padding below
    // leaves them alone.
    std::string ofd = doc.contains("ofd_inn") ? digits("ofd_inn", 10, 12) : std::string(12, '0');

    std::uint8_t taxes = 0;
    if (!doc["tax_systems"].is_array() || doc["tax_systems"].empty())
        fail("tax_systems", "must be a list like [\"osn\"]");
    for (std::size_t i = 0; i < doc["tax_systems"].size(); ++i) {
        // namedCode reads a member by key, so the list element is wrapped in a small object.
        json one = {{"t", doc["tax_systems"][i]}};
        // The bits are joined: "osn" (1) and "patent" (32) give 33. Naming a system twice changes
        // nothing.
        taxes |= namedCode(one, "t", "tax_systems[" + std::to_string(i) + "]", kTaxSystems);
    }
    std::uint8_t mode = 0, extended = 0;
    if (doc.contains("modes")) {
        const json& m = doc["modes"];
        onlyKeys(m, "modes", {"mode", "extended"});
        // An absent key gives 0. The range is tested before the cast, which would otherwise turn
        // 256 into 0.
        auto byteField = [&](const char* key) -> std::uint8_t {
            if (!m.contains(key)) return 0;
            if (!m[key].is_number_unsigned() || m[key].get<std::uint64_t>() > 255)
                fail(std::string("modes.") + key, "must be 0 to 255");
            return static_cast<std::uint8_t>(m[key].get<std::uint64_t>());
        };
        mode = byteField("mode");
        extended = byteField("extended");
    }

    RegistrationPlan plan;
    TlvWriter data;
    data.text(1048, cp866Field(doc, "user", "user", kOrgTextMax));
    data.text(1009, cp866Field(doc, "address", "address", kOrgTextMax));
    data.text(1187, cp866Field(doc, "place", "place", kOrgTextMax));
    // Texts the register asks for unless it works offline.
    struct Optional {
        const char* key;
        std::uint16_t tag;
        std::size_t max;
    };
    // An absent text is left out of the data rather than sent empty. The e-mail address has the
    // shorter limit of 64, the other two 256.
    for (const Optional& t :
         {Optional{"ofd_name", 1046, kOrgTextMax}, Optional{"fns_site", 1060, kOrgTextMax},
          Optional{"email", 1117, kBuyerMax}})
        if (doc.contains(t.key)) data.text(t.tag, cp866Field(doc, t.key, t.key, t.max));
    plan.data = data.data();

    // The fields of the block have fixed widths, so short values are padded with spaces on the
    // right: a 10-digit INN gets two. Without this the fields after it would shift. Nothing is
    // cut, as digits() has already capped the lengths at 12, 20 and 12.
    inn.resize(12, ' ');
    reg.resize(20, ' ');
    ofd.resize(12, ' ');
    ByteWriter block;
    // The order is the layout: 12 and 20 characters, three single bytes, then 12 characters, 47
    // bytes in all. A re-registration adds four.
    block.text(inn).text(reg).u8(taxes).u8(mode).u8(extended).text(ofd);
    if (reregistration) {
        std::uint64_t reasons = 0;
        if (doc.contains("reasons")) {
            if (!doc["reasons"].is_number_unsigned() ||
                doc["reasons"].get<std::uint64_t>() > 0xFFFFFFFFu)
                fail("reasons", "must be a 32-bit number");
            reasons = doc["reasons"].get<std::uint64_t>();
        }
        // Written even when no reasons were given, as zero, so the block of a re-registration
        // keeps its length.
        block.u32(static_cast<std::uint32_t>(reasons));
    }
    plan.block = block.take();
    return plan;
}

}  // namespace kkt::kktctl
