#include "core/startup.h"

#include <algorithm>

#include "core/core_worker.h"
#include "core/device_state.h"
#include "core/eeprom.h"
#include "core/printer_startup.h"
#include "platform/platform.h"
#include "registration/registration.h"
#include "settings/settings.h"

namespace kkt {
namespace {

// On a PC the board's EEPROM is a file; a missing one reads as a new board.
void provideSimulatedEeprom() {
    if (!platform::simulated()) return;
    std::string p = platform::path(platform::kEepromFile);
    if (platform::fileExists(p)) return;
    platform::makeParentDirs(p);
    platform::writeAt(p, 0, Bytes(platform::kEepromSize, 0xFF), true);
}

void loadIdentity() {
    auto id = eeprom::read(eeprom::kDeviceIdOffset, eeprom::kDeviceIdSize);
    if (!id) return;
    bool blank = std::all_of(id->begin(), id->end(), [](std::uint8_t b) { return b == 0xFF; });
    if (blank) *id = platform::randomBytes(eeprom::kDeviceIdSize);
    eeprom::write(eeprom::kDeviceIdOffset, *id);
    if (auto back = eeprom::read(eeprom::kDeviceIdOffset, eeprom::kDeviceIdSize))
        DeviceState::instance().setDeviceId(*back);
}

void loadModelData() {
    auto raw = eeprom::read(eeprom::kModelDataOffset, ModelData::kSize);
    if (!raw) return;
    auto m = ModelData::fromEeprom(*raw);
    if (m && m->modelCode() == kDefaultModelCode && m->modelVariant() == kDefaultModelVariant) {
        DeviceState::instance().setModelData(*m);
    } else {
        // A foreign or blank record: start from a clean EEPROM (the id drawn
        // above stays in force for this run).
        eeprom::erase();
    }
}

}  // namespace

void runStartup(CoreWorker& core) {
    if (platform::simulated()) platform::makeParentDirs(platform::path(platform::kCashiersFile));
    CashierStore::ensureExists();
    provideSimulatedEeprom();
    loadIdentity();
    loadModelData();
    if (core.printer()) startPrinter(*core.printer());
}

}  // namespace kkt
