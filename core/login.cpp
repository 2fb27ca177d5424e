/*
 * Turns the login header at the front of a command's data into a cashier or a refusal, then checks
 * the right its code needs. The header is five bytes, a number and a 32-bit password; the bytes
 * after it are passed on as the command's own data.
 */
#include "core/login.h"

#include <string>

#include "base/result_codes.h"
#include "core/command_codes.h"
#include "core/rights.h"
#include "kkt/build_config.h"

namespace kkt {
namespace {
constexpr std::uint8_t kServiceNumber = 255;
constexpr std::uint32_t kServiceRights = 2 + 4 + 2048;
}  // namespace

Cashier serviceCashier() {
    Cashier c;
    c.number = 1;
    c.rights = kServiceRights;
    c.name = "SERVICE";
    c.shortName = "SERVICE";
    c.password = build::kServiceAccessCode;
    c.passwordText = std::to_string(build::kServiceAccessCode);
    return c;
}

Login cashierLogin(ByteView data) {
    Login out;
    ByteReader r(data);
    auto number = r.u8();
    auto password = r.u32();
    if (!number || !password ||
        !((*number >= 1 && *number <= Cashier::kCount) || *number == kServiceNumber)) {
        out.status = ResultCode::LoginHeaderMissing;
        return out;
    }
    // Filled before the password is checked, so it is set even when the login is then refused.
    out.rest = r.rest();
    if (CashierStore::loginCheck(*number, *password, out.cashier)) return out;
    if (*number == kServiceNumber && *password == build::kServiceAccessCode) {
        out.cashier = serviceCashier();
        return out;
    }
    out.status = ResultCode::LoginFailed;
    return out;
}

Login requireLogin(const CoreTransaction& t) {
    Login login = cashierLogin(t.data());
    // Only an accepted login is tested for the right, so a failed one keeps its own status instead
    // of NoRights.
    if (login.status.ok() && !holds(login.cashier, rightOf(t.code())))
        login.status = ResultCode::NoRights;
    return login;
}

}  // namespace kkt
