// The numbered events of the live view.
#include "tools/bench/bench.h"

namespace kkt::bench {

using nlohmann::json;

// The id is given and the event queued under one lock, so the queue is in id order without gaps.
// Text that is not valid UTF-8 is replaced in the dump instead of throwing.
void EventHub::publish(const std::string& type, const json& data) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(
            {next_++, type, data.dump(-1, ' ', false, json::error_handler_t::replace)});
        if (events_.size() > kKept) events_.pop_front();
    }
    cv_.notify_all();
}

// Waits until there is an event newer than `after`, the hub is stopped or the time is up; the last
// can return an empty list.
std::vector<EventHub::Event> EventHub::since(std::uint64_t after, std::chrono::milliseconds wait,
                                             bool* lost) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return stopped_ || next_ - 1 > after; });
    std::vector<Event> out;
    // With 10 the oldest id kept, a reader at 5 has lost 6 to 9 (10 > 6), while one at 9 has lost
    // nothing (10 > 10 is false).
    if (lost) *lost = !events_.empty() && events_.front().id > after + 1;
    for (const auto& e : events_)
        if (e.id > after) out.push_back(e);
    return out;
}

std::uint64_t EventHub::last() const {
    std::lock_guard lock(mutex_);
    return next_ - 1;
}

bool EventHub::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void EventHub::stop() {
    {
        std::lock_guard lock(mutex_);
        // Wakes the waiting readers through the notify below, so they need not sit out their time.
        stopped_ = true;
    }
    cv_.notify_all();
}

}  // namespace kkt::bench
