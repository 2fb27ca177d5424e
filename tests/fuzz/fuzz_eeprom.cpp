// The EEPROM from arbitrary bytes, of any length: the model data, the cash
// record and the device id are read the way start-up reads them. A record
// that reads must write back and read the same; short files read as nothing.
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "registration/registration.h"
#include "settings/cash_status.h"
#include "settings/eeprom.h"
#include "tests/fuzz/fake_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kkt::fuzz::FakeDevices::instance();
    kkt::fuzz::putFile(kkt::platform::kEepromFile, kkt::ByteView(data, size));
    kkt::CashStatusData::forget();  // a new chip: read as at a start

    if (auto raw = kkt::eeprom::read(kkt::eeprom::kModelDataOffset, kkt::ModelData::kSize)) {
        if (raw->size() != kkt::ModelData::kSize) __builtin_trap();
        if (auto m = kkt::ModelData::fromEeprom(*raw)) {
            (void)m->isValid();
            if (m->bytes().size() != kkt::ModelData::kSize) __builtin_trap();
        }
    }
    if (auto id = kkt::eeprom::read(kkt::eeprom::kDeviceIdOffset, kkt::eeprom::kDeviceIdSize))
        if (id->size() != kkt::eeprom::kDeviceIdSize) __builtin_trap();
    if (auto cash = kkt::CashStatusData::readEeprom()) {
        if (!cash->writeEeprom()) __builtin_trap();
        kkt::CashStatusData::forget();  // read back from the chip, not from memory
        auto back = kkt::CashStatusData::readEeprom();
        if (!back || !(*back == *cash)) __builtin_trap();
    }
    // The dump formats the whole chip the same way whatever it holds, and
    // costs more than the rest: one input length in sixteen takes it.
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink && size % 16 == 0) (void)kkt::eeprom::dump(sink);
    return 0;
}
