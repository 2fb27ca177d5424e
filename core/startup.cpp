#include "core/startup.h"

#include <algorithm>

#include "archive/fs_status.h"
#include "base/cp866.h"
#include "core/clock_rule.h"
#include "core/core_worker.h"
#include "core/device_ops.h"
#include "core/device_state.h"
#include "core/printer_startup.h"
#include "fs/fs.h"
#include "platform/platform.h"
#include "printing/printing.h"
#include "printing/text_blocks.h"
#include "registration/regdata.h"
#include "registration/registration.h"
#include "settings/eeprom.h"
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

// The full status with the marking exchange, which the full read itself
// leaves alone at start-up (no registration flags yet).
void loadFsStatus(FsLink& fs) {
    DeviceState::instance().setFsStatus(std::make_shared<const FsFullStatus>());
    FsFullStatusPtr status = std::make_shared<FsFullStatus>();
    readFullStatus(fs, status, 0, 0);
    // A fresh process holds no document: one the FS still has open was left
    // by a run that ended between its begin and finish.
    if (status->status && status->status->currentDocType != 0 && fs.cancelDocument().ok()) {
        if (const auto now = fs.readStatus(); now.ok()) status->status = *now;
    }
    if (const auto labels = fs.readLabelsExchangeStatus(); labels.ok())
        status->labelsExchange = *labels;
    DeviceState::instance().setFsStatus(status);
}

void correctClock(FsLink& fs) {
    const std::int64_t now = platform::clock().now();
    if (isAcceptableTime(now, &fs)) return;
    auto status = DeviceState::instance().fsStatus();
    if (status && status->isRegistered())
        setClock(status->status->dateTime, &fs);  // refused when still too early
    else
        setClock(buildTime(), &fs);
}

void loadRegData(FsLink& fs) {
    auto status = DeviceState::instance().fsStatus();
    if (!status || !status->isRegistered()) return;
    loadRegDataFromFs(fs);
}

// "*****" / model and version / owner lines when fiscal / serial / date and
// time / "*****", centred and emphasised, under the logo.
void printBanner(Printer& printer) {
    const PrintFormat format =
        PrintFormat::make(defaultPaperWidth(), 3, PrintFormat::kCentre | PrintFormat::kEmphasised);
    const std::string stars(static_cast<std::size_t>(lineWidth(format)), '*');
    const ModelData model = DeviceState::instance().modelData();
    const auto status = DeviceState::instance().fsStatus();
    const auto reg = DeviceState::instance().regData();
    const std::int64_t now = platform::clock().now();

    std::vector<std::string> lines{stars, model.modelName() + " " + model.versionText()};
    if (status && reg && status->isRegistered()) {
        lines.push_back(printable(reg->userName));
        lines.push_back(printable(reg->settlementAddress));
        lines.push_back(printable(reg->settlementPlace));
        lines.push_back(tabbed("ИНН"_cp866, reg->userInn));
        lines.push_back(tabbed("РН ККТ"_cp866, reg->regNumber));
    }
    lines.push_back(std::string("ЗН"_cp866) + "\t" + model.serialText());
    lines.push_back(platform::formatLocal(now, "%d.%m.%Y") + "\t" +
                    platform::formatLocal(now, "%H:%M:%S"));
    lines.push_back(stars);

    const Bytes text = render(PrintBlock::text(std::move(lines), format));
    printer.printImage(builtinLogo(), format);
    printer.printText(text);
    printer.cut();
}

}  // namespace

void runStartup(CoreWorker& core) {
    FrSettings::reload();  // sets the rounding of amounts
    if (platform::simulated()) platform::makeParentDirs(platform::path(platform::kCashiersFile));
    CashierStore::ensureExists();
    provideSimulatedEeprom();
    loadIdentity();
    loadModelData();
    if (FsLink* fs = core.fsLink()) {
        loadFsStatus(*fs);
        correctClock(*fs);
        loadRegData(*fs);
        (void)loadCashStatus(core);
    }
    if (Printer* printer = core.printer()) {
        startPrinter(*printer);
        printBanner(*printer);
    }
}

}  // namespace kkt
