// Model data from arbitrary EEPROM bytes: every reader and the checks must
// stay inside the 70-byte record.
#include <cstddef>
#include <cstdint>

#include "registration/registration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kkt::ByteView in(data, size);
    // Use the input both as it comes and cut or padded to the record size.
    kkt::Bytes fixed(in.begin(), in.end());
    fixed.resize(kkt::ModelData::kSize, 0xFF);
    for (kkt::ByteView raw : {in, kkt::ByteView(fixed)}) {
        auto m = kkt::ModelData::fromEeprom(raw);
        if (!m) continue;
        (void)m->modelCode();
        (void)m->modelVariant();
        if (m->serialText().size() > 20 || m->modelName().size() > 32 ||
            m->versionText().size() > 8)
            __builtin_trap();
        (void)m->isValid();
        if (m->sealIntegrity(in.first(in.size() < 16 ? in.size() : 16)) && !m->isValid())
            __builtin_trap();
        if (m->bytes().size() != kkt::ModelData::kSize) __builtin_trap();
    }
    std::string text(in.begin(), in.end());
    (void)kkt::isValidInn(kkt::normalizeInn(text));
    (void)kkt::regNumberForFs(text.substr(0, 16), text.size() > 16 ? text.substr(16, 12) : "",
                              text.size() > 28 ? text.substr(28) : "");
    (void)kkt::trimField(text);
    return 0;
}
