#pragma once
// The cashier login header that starts the data of most configuration
// commands: number (1), password (4, LE), then the command's own data.
#include <cstdint>

#include "base/bytes.h"
#include "base/records.h"
#include "base/result.h"
#include "settings/settings.h"

namespace kkt {

struct Login {
    Status status;    // Ok, LoginHeaderMissing, LoginFailed or NoRights
    Cashier cashier;  // as found, also when the password was wrong
    ByteView rest;    // the data after the header
};

Login cashierLogin(ByteView data);

// The login of the transaction's header, refused with NoRights when the
// cashier lacks the right the command table names for its code.
Login requireLogin(const CoreTransaction& t);

// The built-in service login: number 255 with the service access code.
Cashier serviceCashier();

}  // namespace kkt
