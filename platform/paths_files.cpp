#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace kkt::platform {

const std::string& root() {
    static const std::string r = [] {
        const char* v = std::getenv("KKT_ROOT");
        std::string s = v ? v : "";
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }();
    return r;
}

bool simulated() {
    return !root().empty();
}

std::string path(std::string_view fixedPath) {
    return root() + std::string(fixedPath);
}

namespace {
thread_local OsError tlsError;
}

std::string OsError::text() const {
    return call + ": " + std::strerror(err);
}
const OsError& lastError() {
    return tlsError;
}
void setLastError(std::string call, int err) {
    tlsError.call = std::move(call);
    tlsError.err = err;
}

bool fileExists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::optional<Bytes> readAt(const std::string& p, long offset, std::size_t n) {
    FILE* f = std::fopen(p.c_str(), "r+");
    if (!f) {
        setLastError("fopen " + p, errno);
        return std::nullopt;
    }
    Bytes out(n);
    std::size_t got = 0;
    if (std::fseek(f, offset, SEEK_SET) == 0)
        got = std::fread(out.data(), 1, n, f);
    else
        setLastError("fseek " + p, errno);
    std::fclose(f);
    out.resize(got);
    return out;
}

bool writeAt(const std::string& p, long offset, ByteView data, bool create) {
    FILE* f = std::fopen(p.c_str(), "r+");
    if (!f && create && !fileExists(p)) f = std::fopen(p.c_str(), "w+");
    if (!f) {
        setLastError("fopen " + p, errno);
        return false;
    }
    bool ok = std::fseek(f, offset, SEEK_SET) == 0;
    if (ok && !data.empty()) ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (ok) ok = std::fflush(f) == 0;
    if (!ok) setLastError("fwrite " + p, errno);
    std::fclose(f);
    return ok;
}

bool makeParentDirs(const std::string& p) {
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        std::string dir = p.substr(0, i);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            setLastError("mkdir " + dir, errno);
            return false;
        }
    }
    return true;
}

}  // namespace kkt::platform
