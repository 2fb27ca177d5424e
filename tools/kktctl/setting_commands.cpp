// The register's configuration: cashiers, device and printer settings, the
// factory serial number.
#include <algorithm>

#include "base/cp866.h"
#include "tools/kktctl/commands.h"
#include "tools/kktctl/documents_json.h"

namespace kkt::kktctl {
namespace {

using host::Outcome;
using nlohmann::json;

// The caller must make sure that at + size lies within b. The text ends at the first NUL; without
// one, find gives npos and min keeps the full size.
std::string paddedText(const Bytes& b, std::size_t at, std::size_t size) {
    std::string t(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + size));
    t.resize(std::min(t.size(), t.find('\0')));
    return cp866ToUtf8(t);
}

void cashierList(Session& s) {
    json list = json::array();
    for (std::uint8_t n = 1; n <= 20; ++n) {
        Outcome o = s.reg().readCashier(n);
        // Without a reply the whole list stops here. A refusal only skips this number, on the next
        // line.
        if (!o.replied()) s.need(o, "read cashier " + std::to_string(n));
        // The last field read ends at 333 + 12 = 345, so a shorter record is skipped before any
        // offset is used.
        if (!o.ok() || o.data.size() < 345) continue;
        // Both tests must hold: a cashier with no rights but with a name is still listed.
        if (loadLe32(o.data, 1) == 0 && o.data[13] == 0) continue;  // empty slot
        list.push_back({{"number", n},
                        {"rights", loadLe32(o.data, 1)},
                        {"name", paddedText(o.data, 13, 256)},
                        {"short_name", paddedText(o.data, 269, 32)},
                        {"inn", paddedText(o.data, 333, 12)}});
    }
    s.out().fields()["cashiers"] = list;
}

// Builds the 345-byte record at the same offsets that cashierList reads. All lengths are checked
// before the register is first used, so a bad argument fails without opening the port.
void cashierWrite(Session& s, const CashierArgs& a) {
    auto field = [](const std::string& utf8, std::size_t max, const char* what) {
        // The length is measured after conversion, because a Cyrillic letter takes two bytes in
        // UTF-8 but one in CP866.
        std::string t = utf8ToCp866(utf8);
        if (t.size() > max)
            throw InputError(std::string(what) + ": too long, at most " + std::to_string(max) +
                             " characters");
        return t;
    };
    // The limits 255 and 31 leave a closing NUL in the fields of 256 and 32 bytes. The INN may
    // fill all of its 12 bytes, which paddedText accepts.
    const std::string name = field(a.name, 255, "--name");
    // The name stands in for a missing short name and then has to meet the shorter limit: a name
    // of 40 characters needs its own --short-name.
    const std::string shortName =
        field(a.shortName.empty() ? a.name : a.shortName, 31, "--short-name");
    const std::string inn = field(a.inn, 12, "--inn");
    Bytes rec(345, 0);
    ByteWriter head;
    // Number, rights and password take 1 + 4 + 4 = 9 bytes; bytes 9 to 12 stay zero before the
    // name at 13.
    head.u8(static_cast<std::uint8_t>(a.number)).u32(a.rights).u32(a.password);
    std::copy(head.data().begin(), head.data().end(), rec.begin());
    auto put = [&](std::size_t at, const std::string& t) {
        std::copy(t.begin(), t.end(), rec.begin() + static_cast<long>(at));
    };
    put(13, name);
    put(269, shortName);
    // The password is stored twice, as a number in the head and here as decimal digits.
    put(301, std::to_string(a.password));
    put(333, inn);
    s.need(s.reg().writeCashier(rec), "write cashier");
    s.out().fields()["cashier"] = a.number;
}

// Setting values as hex ("0x0102") or text.
Bytes settingValue(const std::string& v) {
    // Only a lower-case "0x" marks hex; anything else is sent as text. The prefix has two
    // characters, so the parity of the whole string is that of the digits: "0x0102" gives two
    // bytes, "0x102" is refused.
    if (v.rfind("0x", 0) == 0) {
        auto b = parseHex(v.substr(2));
        if (!b || b->empty() || v.size() % 2 != 0) throw InputError("VALUE: bad hex " + v);
        return *b;
    }
    if (v.empty()) throw InputError("VALUE: must not be empty");
    return toBytes(utf8ToCp866(v));
}

// The cast to one byte loses nothing because the command line admits only 0 to 255.
void settingRead(Session& s, bool printer, int number) {
    Outcome o = s.need(printer ? s.reg().readPrinterSetting(static_cast<std::uint8_t>(number))
                               : s.reg().readSetting(static_cast<std::uint8_t>(number)),
                       "read setting");
    json& f = s.out().fields();
    f["setting"] = number;
    f["hex"] = toHex(o.data, false);
    // The hex form is given for every value, the text only when no control byte other than NUL
    // occurs: 41 42 00 gets both, 01 00 only hex.
    bool printable = true;
    for (auto b : o.data) printable = printable && (b >= 0x20 || b == 0);
    if (printable) f["text"] = cp866ToUtf8(asText(o.data));
}

void settingWrite(Session& s, bool printer, int number, const std::string& value) {
    // Parsed before the register is touched, so a bad value fails without opening the port.
    Bytes v = settingValue(value);
    s.need(printer ? s.reg().writePrinterSetting(static_cast<std::uint8_t>(number), v)
                   : s.reg().writeSetting(static_cast<std::uint8_t>(number), v),
           "write setting");
    s.out().fields()["setting"] = number;
}

void serial(Session& s, const std::string& digits) {
    // The number stays a string, which keeps leading zeros and allows 20 digits, more than every
    // 64-bit integer can hold.
    if (digits.empty() || digits.size() > 20 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        throw InputError("SERIAL: must be 1 to 20 decimal digits");
    s.need(s.reg().writeSerial(digits), "write serial number");
    s.out().fields()["serial"] = digits;
}

}  // namespace

// The options write into cl and the callbacks read it when they run, so cl must outlive both
// parsing and the command.
void addSettingCommands(CLI::App& app, CommandLine& cl) {
    auto* cashier = app.add_subcommand("cashier", "cashier records")->require_subcommand(1);
    cl.on(cashier->add_subcommand("list", "the cashiers in the store"), cashierList);
    CashierArgs& ca = cl.cashier;
    auto* cw = cashier->add_subcommand("write", "write cashier N");
    cw->add_option("N", ca.number, "1 to 20")->required()->check(CLI::Range(1, 20));
    cw->add_option("--name", ca.name, "name (UTF-8)")->required();
    cw->add_option("--short-name", ca.shortName, "short name (default: the name)");
    cw->add_option("--inn", ca.inn, "the cashier's INN");
    cw->add_option("--password", ca.password, "password")->required();
    cw->add_option("--rights", ca.rights, "rights bit set")->required();
    cl.on(cw, [&cl](Session& s) { cashierWrite(s, cl.cashier); });

    // Both groups share the same number and value fields in cl. The callbacks capture printer by
    // value, since the loop variable is gone by the time they run.
    for (bool printer : {false, true}) {
        auto* st = app.add_subcommand(printer ? "printer-setting" : "setting",
                                      printer ? "printer settings" : "device settings")
                       ->require_subcommand(1);
        auto* rd = st->add_subcommand("read", "read setting N");
        rd->add_option("N", cl.settingNumber)->required()->check(CLI::Range(0, 255));
        cl.on(rd, [&cl, printer](Session& s) { settingRead(s, printer, cl.settingNumber); });
        auto* wr = st->add_subcommand("write", "write setting N VALUE (text, or 0x hex)");
        wr->add_option("N", cl.settingNumber)->required()->check(CLI::Range(0, 255));
        wr->add_option("VALUE", cl.settingValue)->required();
        cl.on(wr, [&cl, printer](Session& s) {
            settingWrite(s, printer, cl.settingNumber, cl.settingValue);
        });
    }

    auto* ser = app.add_subcommand("serial", "write the factory serial number");
    ser->add_option("SERIAL", cl.serial, "up to 20 digits")->required();
    cl.on(ser, [&cl](Session& s) { serial(s, cl.serial); });
}

}  // namespace kkt::kktctl
