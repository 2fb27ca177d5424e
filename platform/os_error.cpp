#include <cstring>
#include <string>

#include "platform/platform.h"

namespace kkt::platform {

namespace {
thread_local OsError tlsError;
}

std::string errnoText(int err) {
    char buf[128] = {};
    // glibc gives its GNU form (a pointer), other C libraries the XSI one (a code).
    struct Pick {
        static const char* text(const char* r, const char*) { return r; }
        static const char* text(int rc, const char* b) { return rc == 0 ? b : "unknown error"; }
    };
    return Pick::text(::strerror_r(err, buf, sizeof buf), buf);
}

std::string OsError::text() const {
    return call + ": " + errnoText(err);
}
const OsError& lastError() {
    return tlsError;
}
void setLastError(std::string call, int err) {
    tlsError.call = std::move(call);
    tlsError.err = err;
}

}  // namespace kkt::platform
