#include "core/startup.h"

#include <algorithm>

#include "archive/fs_status.h"
#include "base/cp866.h"
#include "core/clock_rule.h"
#include "core/core_worker.h"
#include "core/device_ops.h"
#include "core/device_state.h"
#include "core/print_recovery.h"
#include "core/printer_startup.h"
#include "fs/fs.h"
#include "platform/log.h"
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

bool allErased(ByteView b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0xFF; });
}

// The id is drawn once, on a blank chip, and kept from then on: the model
// data's seal is made with it.
void loadIdentity() {
    auto id = eeprom::read(eeprom::kDeviceIdOffset, eeprom::kDeviceIdSize);
    if (!id) {
        KKT_LOG_ERROR("device id unreadable: %s", platform::lastError().text().c_str());
        return;
    }
    if (allErased(*id)) {
        *id = platform::randomBytes(eeprom::kDeviceIdSize);
        if (eeprom::write(eeprom::kDeviceIdOffset, *id))
            KKT_LOG_INFO("start-up: device id drawn (blank EEPROM) and stored");
        else
            KKT_LOG_ERROR("device id drawn but not stored (%s): a new one at the next start",
                          platform::lastError().text().c_str());
    }
    DeviceState::instance().setDeviceId(*id);
}

// Our record with only its model code or variant damaged still carries the
// seal of its serial number with this device's id: it is put right.
std::optional<ModelData> repairedModelData(const ModelData& damaged) {
    ModelData m = damaged;
    m.setModelCode(kDefaultModelCode);
    m.setModelVariant(kDefaultModelVariant);
    if (!m.sealIntegrity(DeviceState::instance().deviceId()) ||
        m.integrityCode() != damaged.integrityCode())
        return std::nullopt;
    return m;
}

// A record that is not ours is reported and left as it is: the chip's other
// records (the cash record, the device id) stay, and until a serial number
// is written the documents are refused.
void loadModelData() {
    auto raw = eeprom::read(eeprom::kModelDataOffset, ModelData::kSize);
    if (!raw) {
        KKT_LOG_ERROR("model data unreadable: %s", platform::lastError().text().c_str());
        return;
    }
    auto m = ModelData::fromEeprom(*raw);
    if (!m) return;
    if (m->modelCode() == kDefaultModelCode && m->modelVariant() == kDefaultModelVariant) {
        DeviceState::instance().setModelData(*m);
        KKT_LOG_INFO("start-up: model data of serial %s", m->serialText().c_str());
        return;
    }
    if (allErased(*raw)) {
        KKT_LOG_INFO("model data blank: no serial number written yet");
        return;
    }
    if (auto fixed = repairedModelData(*m)) {
        if (eeprom::write(eeprom::kModelDataOffset, fixed->bytes()))
            KKT_LOG_WARN("model data code or variant damaged (%s): put right",
                         toHex(*raw, false).c_str());
        else
            KKT_LOG_ERROR("model data code or variant damaged, not written back: %s",
                          platform::lastError().text().c_str());
        DeviceState::instance().setModelData(*fixed);
        return;
    }
    KKT_LOG_ERROR(
        "model data foreign or damaged, left as it is (%s): documents refused until "
        "a serial number is written",
        toHex(*raw, false).c_str());
}

// The full status with the marking exchange, which the full read itself
// leaves alone at start-up (no registration flags yet).
void loadFsStatus(FsLink& fs) {
    DeviceState::instance().setFsStatus(std::make_shared<const FsFullStatus>());
    FsFullStatusPtr status = std::make_shared<FsFullStatus>();
    if (const Status read = readFullStatus(fs, status, 0, 0); !read.ok())
        KKT_LOG_WARN("start-up: FS status not read (result %u)", code(read.code()));
    // A fresh process holds no document: one the FS still has open was left
    // by a run that ended between its begin and finish.
    if (status->status && status->status->currentDocType != 0 && fs.cancelDocument().ok()) {
        KKT_LOG_WARN("start-up: FS document of type %u left open by the last run: cancelled",
                     status->status->currentDocType);
        if (const auto now = fs.readStatus(); now.ok()) status->status = *now;
    }
    if (const auto labels = fs.readLabelsExchangeStatus(); labels.ok())
        status->labelsExchange = *labels;
    DeviceState::instance().setFsStatus(status);
    if (status->status)
        KKT_LOG_INFO("start-up: FS %s phase %u, last document %u, shift %s",
                     status->fsNumber().c_str(), status->status->phase,
                     status->status->lastFdNumber, status->status->shiftOpen ? "open" : "closed");
}

void correctClock(FsLink& fs) {
    const std::int64_t now = platform::clock().now();
    if (isAcceptableTime(now, &fs)) return;
    KKT_LOG_WARN("start-up: clock %s is too early: setting it",
                 platform::formatLocal(now, "%Y-%m-%d %H:%M:%S").c_str());
    auto status = DeviceState::instance().fsStatus();
    if (status && status->isRegistered())
        setClock(status->status->dateTime, &fs);  // refused when still too early
    else
        setClock(buildTime(), &fs);
}

void loadRegData(FsLink& fs) {
    auto status = DeviceState::instance().fsStatus();
    if (!status || !status->isRegistered()) return;
    if (const Status loaded = loadRegDataFromFs(fs); loaded.ok())
        KKT_LOG_INFO("start-up: registration data loaded");
    else
        KKT_LOG_WARN("start-up: registration data not loaded (result %u)", code(loaded.code()));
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
    // The start-up slip is best effort: a printer fault shows at the first print.
    printer.printImage(builtinLogo(), format).ignore();
    printer.printText(text).ignore();
    printer.cut().ignore();
}

}  // namespace

void runStartup(CoreWorker& core) {
    if (platform::simulated()) platform::makeParentDirs(platform::path(platform::kCashiersFile));
    checkStores();
    FrSettings::reload();  // sets the rounding of amounts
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
        if (const Status ready = startPrinter(*printer); !ready.ok())
            KKT_LOG_WARN("start-up: printer not ready (result %u)", code(ready.code()));
        printBanner(*printer);
    }
    // A printout or voucher a cut left owing goes out before the host is served.
    // Unsettled, it is asked again before the next document command.
    if (core.fsLink()) settlePrintJournal(core).ignore();
}

}  // namespace kkt
