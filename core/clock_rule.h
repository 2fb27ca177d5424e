#pragma once
// The register never takes a clock earlier than its build time or, once the
// FS is past its readiness phase, earlier than the last fiscal document.
// The FS status comes from the shared device state when it holds one, else
// from the FS.
#include <cstdint>

namespace kkt {

class FsLink;

// Build time in seconds since 1970 (local time), parsed once.
std::int64_t buildTime();
// The earliest acceptable time; fs may be null (cached status or build time only).
std::int64_t referenceTime(FsLink* fs);
bool isAcceptableTime(std::int64_t t, FsLink* fs);
// Sets the clock when t is acceptable; false otherwise or when setting failed.
bool setClock(std::int64_t t, FsLink* fs);

}  // namespace kkt
