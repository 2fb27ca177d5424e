// The /nv files from arbitrary bytes: the device settings and printer
// settings from one piece each, the cashier file from the rest. Loading must
// take any content and length; whatever loads saves and loads back the same.
#include <cstdint>

#include "platform/platform.h"
#include "settings/settings.h"
#include "tests/fuzz/fake_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kkt::fuzz::FakeDevices::instance();
    kkt::fuzz::Pieces pieces(kkt::ByteView(data, size));
    kkt::fuzz::putFile(kkt::platform::kFrSettingsFile, pieces.piece());
    kkt::fuzz::putFile(kkt::platform::kPrinterSettingsFile, pieces.piece());
    kkt::Bytes cashiers;
    while (!pieces.empty()) cashiers.push_back(pieces.byte());
    kkt::fuzz::putFile(kkt::platform::kCashiersFile, cashiers);

    const kkt::FrSettings fr = kkt::FrSettings::reload();
    if (fr.value(1).size() != 1) __builtin_trap();
    if (kkt::FrSettings::save(fr) && !(kkt::FrSettings::reload() == fr)) __builtin_trap();

    const kkt::PrinterSettings printer = kkt::PrinterSettings::load();
    if (printer.value(1).size() != 1 || printer.value(2).size() != 4) __builtin_trap();
    if (printer.save() && !(kkt::PrinterSettings::load() == printer)) __builtin_trap();

    kkt::CashierStore::clearCache();
    for (std::uint8_t n = 0; n <= kkt::Cashier::kCount + 1; ++n) {
        kkt::Cashier c;
        if (!kkt::CashierStore::read(n, c)) continue;
        if (n < 1 || n > kkt::Cashier::kCount) __builtin_trap();
        if (c.name.size() > 255 || c.shortName.size() > 31 || c.inn.size() > 12) __builtin_trap();
        kkt::Cashier again;
        (void)kkt::CashierStore::loginCheck(n, c.password, again);
        if (kkt::CashierStore::write(c) && (!kkt::CashierStore::read(n, again) || !(again == c)))
            __builtin_trap();
    }
    return 0;
}
