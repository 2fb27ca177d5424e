/*
 * Builds a throwaway folder that mirrors the device's file tree, and reads and writes the files in
 * it by their fixed device paths. The constructor makes a unique folder and calls reset(), which
 * lays down the default files through writeFile(); the destructor deletes the tree.
 */
#include "tests/support/kkt_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"

namespace kkt::test {
namespace fsys = std::filesystem;

KktRoot::KktRoot(const std::string& parent) {
    const fsys::path in = parent.empty() ? fsys::temp_directory_path() : fsys::path(parent);
    std::string tmpl = (in / "kkt-root-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so tmpl then holds the real name.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    reset();
}

void KktRoot::reset() {
    std::error_code ec;
    std::vector<fsys::path> old;
    // Paths are listed first and removed afterwards, because deleting entries during the iteration
    // could affect what it still visits.
    for (const auto& entry : fsys::directory_iterator(dir_, ec)) old.push_back(entry.path());
    for (const auto& p : old) fsys::remove_all(p, ec);
    for (const char* d :
         {"/dev", "/nv", "/sys/bus/i2c/devices/0-0050", "/sys/class/udc/musb-hdrc.1.auto/device"})
        fsys::create_directories(dir_ + d);
    // All bytes 0xFF, as an erased EEPROM reads.
    writeFile(std::string(platform::kEepromFile), Bytes(platform::kEepromSize, 0xFF));
    writeFile(std::string(platform::kUdcModeFile), asBytes("peripheral"));
    setUsbState("not attached");
}

KktRoot::~KktRoot() {
    std::error_code ec;
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    fsys::remove_all(dir_, ec);
}

void KktRoot::setUsbState(const std::string& state) {
    writeFile(std::string(platform::kUdcStateFile), asBytes(state + "\n"));
}

std::string KktRoot::usbMode() const {
    auto b = readFile(std::string(platform::kUdcModeFile));
    // A missing mode file and an empty one both give an empty string.
    return b ? asText(*b) : std::string();
}

void KktRoot::setClockOffset(long long seconds) {
    writeFile("/clock_offset", asBytes(std::to_string(seconds) + "\n"));
}

void KktRoot::writeFile(const std::string& fixed, ByteView data) {
    // Plain concatenation, so `fixed` needs its leading slash.
    std::string p = path(fixed);
    fsys::create_directories(fsys::path(p).parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + p);
    if (!data.empty() && ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        throw std::runtime_error("short write " + p);
    ::close(fd);
}

std::optional<Bytes> KktRoot::readFile(const std::string& fixed) const {
    std::string p = path(fixed);
    // Lets a caller tell a file that does not exist from an empty one.
    if (!fsys::exists(p)) return std::nullopt;
    return platform::readAt(p, 0, static_cast<std::size_t>(fsys::file_size(p)));
}

}  // namespace kkt::test
