// Command 319: the factory serial number, written once into the model data.
#include <algorithm>

#include "core/command_codes.h"
#include "core/core_worker.h"
#include "core/device_state.h"
#include "core/login.h"
#include "core/rights.h"
#include "settings/eeprom.h"

namespace kkt {
namespace {
constexpr std::size_t kMaxSerial = 20;
}  // namespace

// The order of the checks decides which code the host sees. On a blank record a serial of 21 bytes
// is BadData even from a cashier without the right, while a non-digit is reported only after the
// right is confirmed.
CoreApiResult CoreWorker::writeSerialNumber(const CoreTransaction& t) {
    Login login = cashierLogin(t.data());
    if (!login.status.ok()) return CoreApiResult(login.status);
    DeviceState& state = DeviceState::instance();
    ModelData model = state.modelData();
    if (model.isValid()) return CoreApiResult(ResultCode::ModelDataWritten);
    if (login.rest.size() > kMaxSerial) return CoreApiResult(ResultCode::BadData);
    // The right is asked only once the record is known to be blank.
    if (!holds(login.cashier, rightOf(t.code()))) return CoreApiResult(ResultCode::NoRights);
    if (!std::all_of(login.rest.begin(), login.rest.end(),
                     [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
        return CoreApiResult(ResultCode::BadData);

    model.setModelCode(kDefaultModelCode);
    model.setModelName(kDefaultModelName);
    model.setModelVariant(kDefaultModelVariant);
    model.setSerial(asText(login.rest));
    model.setVersion(kDefaultVersion);
    // Sealing follows the setters because the seal is made from the serial number and this
    // device's id. Start-up seals a copy the same way to recognise a record whose code or variant
    // is damaged.
    model.sealIntegrity(state.deviceId());
    if (!model.isValid()) return CoreApiResult(ResultCode::BadData);

    if (!eeprom::write(eeprom::kModelDataOffset, model.bytes()))
        return CoreApiResult(ResultCode::EepromFailed);
    auto back = eeprom::read(eeprom::kModelDataOffset, ModelData::kSize);
    auto stored = back ? ModelData::fromEeprom(*back) : std::nullopt;
    if (!stored) return CoreApiResult(ResultCode::EepromFailed);
    // Memory changes last and takes the copy read back from the chip, so a failed write or read
    // leaves DeviceState with its earlier model data.
    state.setModelData(*stored);
    return CoreApiResult(ResultCode::Ok);
}

}  // namespace kkt
