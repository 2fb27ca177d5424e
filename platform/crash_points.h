#pragma once
// The crash points of the file calls, for files.cpp alone (not part of the
// platform's interface).
#include <string>

#include "base/bytes.h"

namespace kkt::platform::crash_points {

// Under a relocated root, KKT_FAULT="N[-M]:mode[:text]" makes the Nth (to
// the Mth) write-like call on a file (write, fsync, close, rename) whose
// "call path" (fsync-folder for the folder of a replaced file) contains
// text end the process (crash), fail with ENOSPC
// (nospace) or EIO (eio), or write half its bytes and then end the process
// (torn). KKT_FAULT_TRACE names a file that gets one line per such call:
// its number, the call and the path. The stress tests stop the register
// with these at every point where it changes what it stores.
enum class Fault { None, Crash, NoSpace, Io, Torn };

// The fault planned for this call, after counting and tracing it. A planned
// crash happens here; the errors are the caller's to give.
Fault faultAt(const char* call, const std::string& p);
// An error fault as the call's failure; true when the call is to go on.
bool proceed(Fault f);
// The whole of data at offset (or at the file position when offset < 0).
bool writeWhole(int fd, ByteView data, long offset, const std::string& p);
int faultyFsync(int fd, const std::string& p);
// The handle is closed whatever the fault.
int faultyClose(int fd, const std::string& p);
// Writes data (at offset, or at the file position when offset < 0), syncs
// and closes the handle: the call that failed ("" when none did) and its
// errno in err.
std::string writeSyncClose(int fd, ByteView data, long offset, const std::string& p, int& err);
int faultyRename(const std::string& from, const std::string& to);

}  // namespace kkt::platform::crash_points
