/*
 * Runs the configuration commands: exec finds the method through the command table, and the method
 * checks the login, then the data, then reads or writes its store. Cashier commands add a kind
 * byte after the login, which decides the right they need. Device and printer settings share two
 * templates and differ only in the load and save calls passed in. Each failure is reported as a
 * result code, and several replies echo the host's data.
 */
#include "core/config_worker.h"

#include "core/clock_rule.h"
#include "core/command_codes.h"
#include "core/login.h"
#include "core/rights.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace kkt {
namespace {

// The kind byte of the cashier commands (1 to 3) after a successful login.
struct Kind {
    // Stays 0 when the login failed or no byte followed it, which no valid kind uses.
    std::uint8_t value = 0;
    Status status;
    ByteView rest;
};

// Bytes {1, 7} give kind 1 and rest {7}; {5} gives UnknownOperation. Empty input is no error here,
// so the callers decide: once the right is held, readCashier answers LoginHeaderMissing and
// writeCashier UnknownOperation.
Kind takeKind(ByteView rest) {
    Kind k;
    k.rest = rest;
    if (rest.empty()) return k;
    k.value = rest[0];
    k.rest = rest.subspan(1);
    if (k.value < 1 || k.value > 3) k.status = ResultCode::UnknownOperation;
    return k;
}

// Any kind other than 1 needs CashierKinds, including the 0 left by a failed login or a missing
// byte.
Right cashierRightFor(std::uint8_t kind) {
    return kind == 1 ? Right::Cashiers : Right::CashierKinds;
}

// A view only borrows the transaction's bytes; the reply needs bytes of its own.
Bytes copy(ByteView v) {
    return Bytes(v.begin(), v.end());
}

}  // namespace

// Code 257 finds readCashier. Code 448 has a CoreWorker handler, so handlerOf gives null and the
// reply is UnknownCommand.
CoreApiResult ConfigWorker::exec(const CoreTransaction& t) {
    if (auto handler = handlerOf<ConfigWorker>(t.code())) return (this->*handler)(t);
    return CoreApiResult(ResultCode::UnknownCommand);
}

CoreApiResult ConfigWorker::readCashier(const CoreTransaction& t) {
    Login login = cashierLogin(t.data());
    Kind kind = login.status.ok() ? takeKind(login.rest) : Kind{};
    // The right is checked before the login outcome, so a caller naming a
    // missing cashier learns nothing about which numbers exist.
    if (!holds(login.cashier, cashierRightFor(kind.value)))
        return CoreApiResult(ResultCode::NoRights);
    if (!login.status.ok()) return CoreApiResult(login.status);
    if (!kind.status.ok()) return CoreApiResult(kind.status);
    if (kind.rest.empty()) return CoreApiResult(ResultCode::LoginHeaderMissing);
    if (kind.value != 1) return CoreApiResult(ResultCode::UnknownOperation);
    const std::uint8_t number = kind.rest[0];
    Cashier record;
    if (!CashierStore::read(number, record)) return CoreApiResult(ResultCode::NoSuchRecord);
    // The reply carries the number the host asked for, whatever the stored record held.
    record.number = number;
    return CoreApiResult(ResultCode::Ok, record.encode());
}

CoreApiResult ConfigWorker::writeCashier(const CoreTransaction& t) {
    Login login = cashierLogin(t.data());
    // A failed login is echoed from the raw data after its first five bytes: 12 bytes give the
    // last 7, and 5 or fewer give none. This echo still includes the kind byte, which the later
    // ones leave out.
    ByteView after = t.data().size() > 5 ? ByteView(t.data()).subspan(5) : ByteView{};
    if (!login.status.ok()) return CoreApiResult(login.status.code(), copy(after));
    Kind kind = takeKind(login.rest);
    Bytes echo = copy(kind.rest);
    auto fail = [&](ResultCode c) { return CoreApiResult(c, echo); };
    if (!kind.status.ok()) return CoreApiResult(kind.status.code(), echo);
    if (!holds(login.cashier, cashierRightFor(kind.value))) return fail(ResultCode::NoRights);
    if (kind.value != 1) return fail(ResultCode::UnknownOperation);
    auto record = Cashier::fromHostBytes(kind.rest);
    if (!record) return fail(ResultCode::BadData);
    // Only an administrator may write an administrator record. An empty name or a zero password is
    // filled from the logged-in administrator, and the rights sent by the host are replaced by the
    // full set.
    if (record->isAdministrator()) {
        if (!login.cashier.isAdministrator()) return fail(ResultCode::NoRights);
        if (record->name.empty()) record->name = login.cashier.name;
        if (record->password == 0) {
            // Keep the pair consistent, or the administrator could be locked out.
            record->password = login.cashier.password;
            record->passwordText = login.cashier.passwordText;
        }
        record->rights = Cashier::kAllRights;
    }
    if (!CashierStore::write(*record)) return fail(ResultCode::CashierWriteFailed);
    return CoreApiResult(ResultCode::Ok, echo);
}

CoreApiResult ConfigWorker::readClock(const CoreTransaction& /*t*/) {
    ByteWriter w;
    // The end of 2099, about 4.1 billion seconds, still fits in 32 unsigned bits.
    w.u32(static_cast<std::uint32_t>(platform::clock().now()));
    return CoreApiResult(ResultCode::Ok, w.take());
}

CoreApiResult ConfigWorker::writeClock(const CoreTransaction& t) {
    Login login = requireLogin(t);
    if (!login.status.ok()) return CoreApiResult(login.status);
    if (login.rest.size() != 4) return CoreApiResult(ResultCode::BadData);
    // The low byte comes first: 00 F1 53 65 is 0x6553F100, or 1700000000.
    const std::int64_t when = loadLe32(login.rest);
    if (!isSettableTime(when, fsLink())) return CoreApiResult(ResultCode::DateTimeRejected);
    platform::clock().setTime(when);
    return CoreApiResult(ResultCode::Ok, copy(login.rest));
}

namespace {

// Reading and writing a numbered setting work alike for both stores.
template <class Load>
CoreApiResult readSetting(const CoreTransaction& t, Load load) {
    Login login = requireLogin(t);
    if (!login.status.ok()) return CoreApiResult(login.status);
    if (login.rest.empty()) return CoreApiResult(ResultCode::BadData);
    Bytes value = load().value(login.rest[0]);
    // An empty value marks a number the store does not know.
    if (value.empty()) return CoreApiResult(ResultCode::UnknownOperation);
    return CoreApiResult(ResultCode::Ok, std::move(value));
}

template <class Load, class Save>
CoreApiResult writeSetting(const CoreTransaction& t, Load load, Save save) {
    Login login = requireLogin(t);
    if (!login.status.ok()) return CoreApiResult(login.status);
    // One byte for the number and at least one for the value: {3, 1, 0} sets number 3 to the bytes
    // {1, 0}.
    if (login.rest.size() < 2) return CoreApiResult(ResultCode::BadData);
    // The change is made on a local copy, so a refused value returns before anything is saved.
    auto settings = load();
    if (!settings.setValue(login.rest[0], login.rest.subspan(1)))
        return CoreApiResult(ResultCode::UnknownOperation);
    // A setting the file did not take is not in force: the host hears of it.
    if (!save(settings)) return CoreApiResult(ResultCode::EepromFailed);
    return CoreApiResult(ResultCode::Ok);
}

}  // namespace

CoreApiResult ConfigWorker::readDeviceSetting(const CoreTransaction& t) {
    return readSetting(t, [] { return FrSettings::reload(); });
}

CoreApiResult ConfigWorker::writeDeviceSetting(const CoreTransaction& t) {
    // The lambdas hide a difference between the stores: FrSettings saves through a static call,
    // PrinterSettings through the object itself.
    return writeSetting(
        t, [] { return FrSettings::get(); },
        [](const FrSettings& s) { return FrSettings::save(s); });
}

CoreApiResult ConfigWorker::readPrinterSetting(const CoreTransaction& t) {
    return readSetting(t, [] { return PrinterSettings::load(); });
}

CoreApiResult ConfigWorker::writePrinterSetting(const CoreTransaction& t) {
    return writeSetting(
        t, [] { return PrinterSettings::load(); },
        [](const PrinterSettings& s) { return s.save(); });
}

}  // namespace kkt
