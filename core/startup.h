#pragma once
// The start-up sequence, run once on the main thread before the host link.
namespace kkt {
class CoreWorker;
void runStartup(CoreWorker& core);
}  // namespace kkt
