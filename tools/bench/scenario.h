#pragma once
// Replaying a recorded scenario (GET /api/scenario) on a fresh bench: every
// step sent again through the bench's own API, its answer and the documents
// it printed compared with the recording.
#include <cstdio>
#include <string>

namespace kkt::bench {

class Bench;

// 0 when every step gave what was recorded, 1 when one differed or the
// file is no scenario; a line per step goes to `out`.
int replayScenario(const std::string& file, int port, Bench& bench, std::FILE* out);

}  // namespace kkt::bench
