#include "tools/kktctl/documents_json.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "base/cp866.h"
#include "base/crc.h"
#include "tools/hostclient/kkthost.h"

namespace kkt::kktctl {
namespace {

using host::TlvWriter;
using nlohmann::json;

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
constexpr std::array kSubjects = {Named{"goods", 1}, Named{"excise", 2}, Named{"work", 3},
                                  Named{"service", 4}, Named{"payment", 10}};
constexpr std::array kMethods = {Named{"prepayment-full", 1}, Named{"prepayment", 2},
                                 Named{"advance", 3},         Named{"full", 4},
                                 Named{"partial", 5},         Named{"credit", 6},
                                 Named{"credit-payment", 7}};

// VAT rates of an item: the rate code, the tag of the receipt's sum, and the
// share of the amount that is tax (numerator / denominator; 0 for none).
struct VatRate {
    std::string_view name;
    std::uint8_t code;
    std::uint16_t sumTag;
    int numerator;
    int denominator;
};
constexpr std::array kVatRates = {
    VatRate{"20%", 1, 1102, 20, 120},    VatRate{"10%", 2, 1103, 10, 110},
    VatRate{"20/120", 3, 1106, 20, 120}, VatRate{"10/110", 4, 1107, 10, 110},
    VatRate{"0%", 5, 1104, 0, 1},        VatRate{"none", 6, 1105, 0, 1},
};

// Field limits in characters (CP866 bytes on the wire).
constexpr std::size_t kNameMax = 128;
constexpr std::size_t kBuyerMax = 64;
constexpr std::size_t kMarkingMax = 255;
constexpr std::size_t kOrgTextMax = 256;
constexpr std::int64_t kQuantityMax = 99999999;

[[noreturn]] void fail(const std::string& field, const std::string& why) {
    throw InputError(field + ": " + why);
}

void onlyKeys(const json& obj, const std::string& field, std::set<std::string_view> allowed) {
    if (!obj.is_object()) fail(field, "must be an object");
    for (const auto& [key, value] : obj.items())
        if (!allowed.contains(key)) fail(field.empty() ? key : field + "." + key, "unknown key");
}

std::string textOf(const json& obj, const std::string& key, const std::string& field) {
    const json& v = obj.at(key);
    if (!v.is_string()) fail(field, "must be text");
    return v.get<std::string>();
}

// UTF-8 text as CP866 within a limit.
std::string cp866Field(const json& obj, const std::string& key, const std::string& field,
                       std::size_t max) {
    std::string text = utf8ToCp866(textOf(obj, key, field));
    if (text.empty()) fail(field, "must not be empty");
    if (text.size() > max)
        fail(field, "too long: " + std::to_string(text.size()) + " characters, at most " +
                        std::to_string(max));
    return text;
}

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
    std::string names;
    for (const auto& e : table) names += (names.empty() ? "" : ", ") + std::string(e.name);
    fail(field, "must be one of " + names);
}

std::int64_t amountField(const json& obj, const std::string& key, const std::string& field) {
    const json& v = obj.at(key);
    std::string text = v.is_string() ? v.get<std::string>() : v.dump();
    auto a = host::parseAmount(text);
    if (!a) fail(field, "\"" + text + "\" is not an amount in roubles (like \"12.50\")");
    return *a;
}

// Quantity as decimal text (or a whole number), up to three places.
std::pair<std::uint8_t, std::int64_t> quantityField(const json& obj, const std::string& field) {
    if (!obj.contains("quantity")) return {0, 1};
    const json& v = obj.at("quantity");
    std::string text = v.is_string() ? v.get<std::string>() : v.dump();
    std::int64_t mantissa = 0;
    int places = -1;
    for (char c : text) {
        if (c == '.' && places < 0) {
            places = 0;
            continue;
        }
        if (c < '0' || c > '9' || mantissa > kQuantityMax * 1000)
            fail(field, "\"" + text + "\" is not a quantity");
        mantissa = mantissa * 10 + (c - '0');
        if (places >= 0) ++places;
    }
    if (places < 0) places = 0;
    if (text.empty() || places > 3)
        fail(field, "\"" + text + "\" is not a quantity (3 places at most)");
    if (mantissa == 0) fail(field, "must be above zero");
    return {static_cast<std::uint8_t>(places), mantissa};
}

std::int64_t pow10(int n) {
    std::int64_t v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

// Amount * share, rounded half up to whole kopecks.
std::int64_t vatOf(std::int64_t amount, const VatRate& r) {
    if (r.numerator == 0) return amount;  // 0 % and none report the amount itself
    return (amount * r.numerator * 2 + r.denominator) / (2 * r.denominator);
}

const VatRate& vatField(const json& item, const std::string& field) {
    if (!item.contains("vat")) fail(field, "missing");
    const json& v = item.at("vat");
    if (v.is_string())
        for (const auto& r : kVatRates)
            if (r.name == v.get<std::string>()) return r;
    fail(field, "must be one of 20%, 10%, 20/120, 10/110, 0%, none");
}

}  // namespace

json parseJson(const std::string& text, const std::string& source) {
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        throw InputError(source + ": malformed JSON: " + e.what());
    }
}

ReceiptPlan planReceipt(const json& doc, bool correction) {
    std::set<std::string_view> keys = {"kind",     "items", "payments", "buyer",
                                       "abridged", "tax",   "print"};
    if (correction) keys.insert("correction");
    onlyKeys(doc, "", keys);

    ReceiptPlan plan;
    plan.beginCode = correction ? 23 : 21;
    if (!doc.contains("kind")) fail("kind", "missing");
    plan.kind = namedCode(doc, "kind", "kind", kKinds);
    bool abridged = false;
    if (doc.contains("abridged")) {
        if (!doc["abridged"].is_boolean()) fail("abridged", "must be true or false");
        abridged = doc["abridged"].get<bool>();
    }
    bool print = true;
    if (doc.contains("print")) {
        if (!doc["print"].is_boolean()) fail("print", "must be true or false");
        print = doc["print"].get<bool>();
    }
    plan.printFlags = static_cast<std::uint8_t>((print ? 1 : 0) | (abridged ? 2 : 0));

    TlvWriter head;
    head.byte(1055, doc.contains("tax") ? namedCode(doc, "tax", "tax", kTaxSystems) : 1);
    if (doc.contains("buyer")) head.text(1008, cp866Field(doc, "buyer", "buyer", kBuyerMax));
    if (correction) {
        if (!doc.contains("correction")) fail("correction", "missing");
        const json& c = doc["correction"];
        onlyKeys(c, "correction", {"type", "date", "number"});
        std::uint8_t type = 0;
        if (c.contains("type")) {
            std::string t = c["type"].is_string() ? c["type"].get<std::string>() : "";
            if (t != "self" && t != "order") fail("correction.type", "must be self or order");
            type = t == "order" ? 1 : 0;
        }
        if (!c.contains("date")) fail("correction.date", "missing");
        auto date = host::parseIsoTime(textOf(c, "date", "correction.date"));
        if (!date || *date < 0) fail("correction.date", "must be an ISO date like 2026-12-01");
        TlvWriter basis;
        basis.u32(1178, static_cast<std::uint32_t>(*date));
        basis.text(1179, c.contains("number") ? cp866Field(c, "number", "correction.number", 32)
                                              : std::string(" "));
        head.byte(1173, type).nested(1174, basis);
    }
    plan.steps.push_back({"receipt details", 7, head.data()});

    if (!doc.contains("items") || !doc["items"].is_array() || doc["items"].empty())
        fail("items", "must be a list of at least one item");
    std::map<std::uint16_t, std::pair<const VatRate*, std::int64_t>> byRate;
    int n = 0;
    for (const json& item : doc["items"]) {
        const std::string f = "items[" + std::to_string(n++) + "]";
        onlyKeys(item, f, {"name", "price", "quantity", "vat", "subject", "method", "marking"});
        if (!item.contains("name")) fail(f + ".name", "missing");
        if (!item.contains("price")) fail(f + ".price", "missing");
        const std::string name = cp866Field(item, "name", f + ".name", kNameMax);
        const std::int64_t price = amountField(item, "price", f + ".price");
        auto [places, quantity] = quantityField(item, f + ".quantity");
        const VatRate& vat = vatField(item, f + ".vat");
        const std::int64_t scale = pow10(places);
        const std::int64_t sum = (price * quantity * 2 + scale) / (2 * scale);
        TlvWriter fields;
        fields.byte(1212, item.contains("subject")
                              ? namedCode(item, "subject", f + ".subject", kSubjects)
                              : 1);
        fields.text(1030, name);
        fields.byte(
            1214, item.contains("method") ? namedCode(item, "method", f + ".method", kMethods) : 4);
        fields.byte(1199, vat.code).vln(1079, static_cast<std::uint64_t>(price));
        fields.fvln(1023, places, static_cast<std::uint64_t>(quantity));
        fields.vln(1043, static_cast<std::uint64_t>(sum));
        TlvWriter itemTlv;
        itemTlv.nested(1059, fields);
        const std::string what = "item " + std::to_string(n) + " (" + textOf(item, "name", f) + ")";
        if (item.contains("marking")) {
            TlvWriter code;
            code.text(2000, cp866Field(item, "marking", f + ".marking", kMarkingMax));
            TlvWriter both;
            both.nested(2007, code).bytes(1059, fields.data());
            plan.steps.push_back({what, 439, both.data()});
        } else {
            plan.steps.push_back({what, 7, itemTlv.data()});
        }
        auto& slot = byRate[vat.sumTag];
        slot.first = &vat;
        slot.second += sum;
        plan.total += sum;
    }

    TlvWriter payments;
    std::int64_t paid = 0;
    if (doc.contains("payments")) {
        const json& p = doc["payments"];
        onlyKeys(p, "payments", {"cash", "cashless"});
        if (p.contains("cash")) {
            std::int64_t cash = amountField(p, "cash", "payments.cash");
            payments.vln(1031, static_cast<std::uint64_t>(cash));
            paid += cash;
        }
        if (p.contains("cashless")) {
            std::int64_t card = amountField(p, "cashless", "payments.cashless");
            payments.vln(1081, static_cast<std::uint64_t>(card));
            paid += card;
        }
        if (paid != plan.total)
            fail("payments", "add up to " + host::amountText(paid) + ", the items to " +
                                 host::amountText(plan.total));
    } else {
        payments.vln(1031, static_cast<std::uint64_t>(plan.total));
    }
    plan.steps.push_back({"payments", 7, payments.data()});

    TlvWriter vat;
    for (const auto& [tag, rate] : byRate)
        vat.vln(tag, static_cast<std::uint64_t>(vatOf(rate.second, *rate.first)));
    plan.steps.push_back({"VAT sums", 183, ByteWriter().u8(3).bytes(vat.data()).take()});
    return plan;
}

RegistrationPlan planRegistration(const json& doc, bool reregistration) {
    std::set<std::string_view> keys = {"inn",     "reg_number", "tax_systems", "modes",
                                       "ofd_inn", "ofd_name",   "user",        "address",
                                       "place",   "fns_site",   "email"};
    if (reregistration) keys.insert("reasons");
    onlyKeys(doc, "", keys);
    for (const char* k : {"inn", "reg_number", "tax_systems", "user", "address", "place"})
        if (!doc.contains(k)) fail(k, "missing");

    auto digits = [&](const char* key, std::size_t min, std::size_t max) {
        std::string v = textOf(doc, key, key);
        if (v.size() < min || v.size() > max ||
            v.find_first_not_of("0123456789") != std::string::npos)
            fail(key, "must be " + std::to_string(min) + " to " + std::to_string(max) + " digits");
        return v;
    };
    std::string inn = digits("inn", 10, 12);
    std::string reg = digits("reg_number", 16, 20);
    std::string ofd = doc.contains("ofd_inn") ? digits("ofd_inn", 10, 12) : std::string(12, '0');

    std::uint8_t taxes = 0;
    if (!doc["tax_systems"].is_array() || doc["tax_systems"].empty())
        fail("tax_systems", "must be a list like [\"osn\"]");
    for (std::size_t i = 0; i < doc["tax_systems"].size(); ++i) {
        json one = {{"t", doc["tax_systems"][i]}};
        taxes |= namedCode(one, "t", "tax_systems[" + std::to_string(i) + "]", kTaxSystems);
    }
    std::uint8_t mode = 0, extended = 0;
    if (doc.contains("modes")) {
        const json& m = doc["modes"];
        onlyKeys(m, "modes", {"mode", "extended"});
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
    for (const Optional& t :
         {Optional{"ofd_name", 1046, kOrgTextMax}, Optional{"fns_site", 1060, kOrgTextMax},
          Optional{"email", 1117, kBuyerMax}})
        if (doc.contains(t.key)) data.text(t.tag, cp866Field(doc, t.key, t.key, t.max));
    plan.data = data.data();

    inn.resize(12, ' ');
    reg.resize(20, ' ');
    ofd.resize(12, ' ');
    ByteWriter block;
    block.text(inn).text(reg).u8(taxes).u8(mode).u8(extended).text(ofd);
    if (reregistration) {
        std::uint64_t reasons = 0;
        if (doc.contains("reasons")) {
            if (!doc["reasons"].is_number_unsigned() ||
                doc["reasons"].get<std::uint64_t>() > 0xFFFFFFFFu)
                fail("reasons", "must be a 32-bit number");
            reasons = doc["reasons"].get<std::uint64_t>();
        }
        block.u32(static_cast<std::uint32_t>(reasons));
    }
    plan.block = block.take();
    return plan;
}

}  // namespace kkt::kktctl
