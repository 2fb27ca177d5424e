#pragma once
// The register never takes a clock earlier than its build time or, once the
// FS is past its readiness phase, earlier than the last fiscal document.
// Nor is the clock ever set past what the FS can still sign: the day its
// life ends, and never past the end of 2099 (a clock there would end the
// register's life with one command). The FS status comes from the shared
// device state when it holds one, else from the FS.
#include <cstdint>

namespace kkt {

class FsLink;

// Build time in seconds since 1970 (local time), parsed once.
std::int64_t buildTime();
// The earliest acceptable time; fs may be null (cached status or build time only).
std::int64_t referenceTime(FsLink* fs);
bool isAcceptableTime(std::int64_t t, FsLink* fs);
// The latest time the clock may be set to: the last second before the FS's
// expiry day when the FS tells it, and never past 2099-12-31 23:59:59 local.
std::int64_t latestClockTime(FsLink* fs);
// Acceptable and not past the latest time.
bool isSettableTime(std::int64_t t, FsLink* fs);
// Sets the clock when t is settable; false otherwise or when setting failed.
bool setClock(std::int64_t t, FsLink* fs);

}  // namespace kkt
