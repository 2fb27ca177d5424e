// The FS emulator on arbitrary requests, state files and fault texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/fs-sim/fs_sim.h"

namespace {

using kkt::Bytes;

// A model with a registration, an open shift and an open receipt, so that
// the input reaches the document commands too.
kkt::tools::FsModel readyModel() {
    kkt::tools::FsModel m(kkt::tools::FsModel::Config{}, 1735700000);
    const Bytes when = {25, 3, 1, 10, 0};
    m.execute(0xA2, Bytes{0, 4});
    Bytes reg = when;
    for (char c : std::string_view("7707083893  0000000001012345    "))
        reg.push_back(static_cast<std::uint8_t>(c));
    reg.insert(reg.end(), {0x01, 0x00, 0x00});
    for (char c : std::string_view("7704211201  ")) reg.push_back(static_cast<std::uint8_t>(c));
    m.execute(0xA3, reg);
    m.execute(0x11, when);
    m.execute(0x12, {});
    m.execute(0x15, when);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kkt::ByteView input(data, size);
    static const kkt::tools::FsModel ready = readyModel();
    kkt::tools::FsModel m = ready;
    // Records of command, length, data.
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::uint8_t cmd = data[at];
        const std::size_t len = std::min<std::size_t>(data[at + 1], size - at - 2);
        m.execute(cmd, input.subspan(at + 2, len));
        at += 2 + len;
    }
    if (auto loaded = kkt::tools::FsModel::load(m.save())) (void)loaded->execute(0x30, {});
    (void)kkt::tools::FsModel::load(input);
    (void)kkt::tools::parseFsFault(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
