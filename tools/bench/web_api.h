#pragma once
// The bench's HTTP face: the page's files and the JSON API of
// docs/bench-api.yaml, with server-sent events for the live view.
#include <cstddef>
#include <string>

namespace kkt::bench {

class Bench;
class GuardedServer;

inline constexpr std::size_t kMaxBody = 256 * 1024;  // no document of the register is bigger

// Adds every route of the bench to the server; webDir holds the page.
void installRoutes(GuardedServer& server, Bench& bench, const std::string& webDir);

}  // namespace kkt::bench
