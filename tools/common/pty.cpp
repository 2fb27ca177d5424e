/*
 * Opens a pseudo-terminal pair and owns both descriptors, along with a symbolic link to the slave
 * if one is made. The pair is built step by step in a local Pty, so an early return closes
 * whatever was already open. The link can be added afterwards, as it needs the slave's path.
 * Destruction and move assignment share one clean-up routine, and a move empties its source so
 * that each resource is released once.
 */
#include "tools/common/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace kkt::tools {
namespace {
// Must run straight after the failed call, before another one can change errno.
void setError(std::string* e, const std::string& call) {
    if (e) *e = call + ": " + std::strerror(errno);
}
}  // namespace

std::optional<Pty> Pty::create(std::string* error) {
    Pty p;
    p.master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master_ < 0) {
        setError(error, "posix_openpt");
        return std::nullopt;
    }
    if (::grantpt(p.master_) != 0 || ::unlockpt(p.master_) != 0) {
        setError(error, "grantpt/unlockpt");
        return std::nullopt;
    }
    char name[128];
    if (::ptsname_r(p.master_, name, sizeof name) != 0) {
        setError(error, "ptsname_r");
        return std::nullopt;
    }
    p.slavePath_ = name;
    p.slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slave_ < 0) {
        setError(error, "open " + p.slavePath_);
        return std::nullopt;
    }
    termios tio{};
    if (::tcgetattr(p.slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(p.slave_, TCSANOW, &tio);
    }
    return p;
}

Pty::Pty(Pty&& o) noexcept
    : master_(o.master_),
      slave_(o.slave_),
      slavePath_(std::move(o.slavePath_)),
      link_(std::move(o.link_)) {
    // Without this the source's destructor would close descriptors that now belong to this object.
    // The link is cleared explicitly because a moved-from string may still hold text.
    o.master_ = o.slave_ = -1;
    o.link_.clear();
}

Pty& Pty::operator=(Pty&& o) noexcept {
    if (this != &o) {
        // What this object held goes first, or its descriptors and link would leak.
        release();
        master_ = o.master_;
        slave_ = o.slave_;
        slavePath_ = std::move(o.slavePath_);
        link_ = std::move(o.link_);
        o.master_ = o.slave_ = -1;
        o.link_.clear();
    }
    return *this;
}

Pty::~Pty() {
    release();
}

void Pty::release() {
    if (!link_.empty()) ::unlink(link_.c_str());
    link_.clear();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

bool Pty::linkTo(const std::string& path, std::string* error) {
    if (!platform::makeParentDirs(path)) {
        if (error) *error = platform::lastError().text();
        return false;
    }
    ::unlink(path.c_str());
    if (::symlink(slavePath_.c_str(), path.c_str()) != 0) {
        setError(error, "symlink " + path);
        return false;
    }
    // Recorded after the symlink succeeds, so release() has no link to remove when making it
    // failed.
    link_ = path;
    return true;
}

}  // namespace kkt::tools
