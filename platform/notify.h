#pragma once
// The service manager's notification protocol: one datagram per message to
// the socket named in NOTIFY_SOCKET (a path, or '@' for the abstract
// namespace). Without that variable every call does nothing, so kktd runs
// the same by hand.
#include <string_view>

namespace kkt::platform {

// Sends "READY=1", "WATCHDOG=1", "STATUS=..." and the like; false when no
// socket is named or the send fails (the failure is logged once).
bool notifyService(std::string_view message);

// How often to send "WATCHDOG=1": half the period the manager asked for in
// WATCHDOG_USEC (when WATCHDOG_PID, if set, is this process); 0 for none.
long watchdogPingMs();

}  // namespace kkt::platform
