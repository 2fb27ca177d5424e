#include "core/queue.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <queue>

#include "platform/platform.h"

namespace kkt {
namespace {

// The process-wide containers, created on first use and kept until exit.
struct SharedQueueState {
    std::shared_ptr<std::queue<CoreTransaction, std::deque<CoreTransaction>>> fifo =
        std::make_shared<std::queue<CoreTransaction, std::deque<CoreTransaction>>>();
    std::shared_ptr<std::map<std::uint32_t, CoreApiResult>> results =
        std::make_shared<std::map<std::uint32_t, CoreApiResult>>();
    std::shared_ptr<std::map<std::uint32_t, DoneCallback>> done =
        std::make_shared<std::map<std::uint32_t, DoneCallback>>();
    std::shared_ptr<std::map<std::uint32_t, NotifyCallback>> notify =
        std::make_shared<std::map<std::uint32_t, NotifyCallback>>();
    std::mutex queueMutex;
    std::mutex resultsMutex;
};

SharedQueueState& shared() {
    static SharedQueueState* s = new SharedQueueState;  // never destroyed: threads may outlive main
    return *s;
}

bool waitAndTake(IProcessingQueue& q, const CoreTransaction& t, CoreApiResult& out,
                 NotifyCallback notify) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    if (!q.push(
            t, [flag] { flag->store(true); }, std::move(notify)))
        return false;
    while (!flag->load()) platform::clock().sleepMs(20);
    if (!q.hasResult(t.id())) return false;
    out = q.takeResult(t.id(), nullptr);
    return true;
}

}  // namespace

template <int I>
ProcessingQueue<I>::ProcessingQueue() : token_(std::make_unique<std::uint8_t>(0)) {
    shared();
}

template <int I>
ProcessingQueue<I>::~ProcessingQueue() {
    auto& s = shared();
    std::lock_guard lock(s.resultsMutex);
    for (auto id : ownIds_) {
        s.done->erase(id);
        s.notify->erase(id);
    }
}

template <int I>
bool ProcessingQueue<I>::exec(const CoreTransaction& t, CoreApiResult& out) {
    return waitAndTake(*this, t, out, {});
}

template <int I>
bool ProcessingQueue<I>::exec(const CoreTransaction& t, CoreApiResult& out, NotifyCallback n) {
    return waitAndTake(*this, t, out, std::move(n));
}

template <int I>
bool ProcessingQueue<I>::push(const CoreTransaction& t, DoneCallback done, NotifyCallback n) {
    auto& s = shared();
    if (done || n) ownIds_.insert(t.id());
    {
        std::lock_guard lock(s.resultsMutex);
        if (done) s.done->try_emplace(t.id(), std::move(done));
        if (n) s.notify->try_emplace(t.id(), std::move(n));
    }
    std::lock_guard lock(s.queueMutex);
    s.fifo->push(t);
    return true;
}

template <int I>
bool ProcessingQueue<I>::pop(CoreTransaction& out) {
    out = CoreTransaction{};
    auto& s = shared();
    std::lock_guard lock(s.queueMutex);
    if (s.fifo->empty()) return false;
    out = std::move(s.fifo->front());
    s.fifo->pop();
    return true;
}

template <int I>
CoreTransaction ProcessingQueue<I>::popValue(bool* taken) {
    CoreTransaction t;
    bool ok = pop(t);
    if (taken) *taken = ok;
    return t;
}

template <int I>
bool ProcessingQueue<I>::storeResult(const CoreApiResult& r) {
    if (r.id() == 0) return false;
    auto& s = shared();
    DoneCallback done;
    {
        std::lock_guard lock(s.resultsMutex);
        (*s.results)[r.id()] = r;
        auto it = s.done->find(r.id());
        if (it != s.done->end()) done = it->second;
    }
    if (done) done();
    return true;
}

template <int I>
bool ProcessingQueue<I>::hasResult(std::uint32_t id) {
    auto& s = shared();
    std::lock_guard lock(s.resultsMutex);
    return s.results->count(id) != 0;
}

template <int I>
CoreApiResult ProcessingQueue<I>::takeResult(std::uint32_t id, bool* found) {
    ownIds_.erase(id);
    auto& s = shared();
    CoreApiResult r;
    bool have = false;
    {
        std::lock_guard lock(s.resultsMutex);
        auto it = s.results->find(id);
        if (id != 0 && it != s.results->end()) {
            r = it->second;
            have = true;
        }
        s.results->erase(id);
        s.done->erase(id);
        s.notify->erase(id);
    }
    if (found) *found = have;
    return r;
}

template <int I>
std::size_t ProcessingQueue<I>::size() {
    auto& s = shared();
    std::lock_guard lock(s.queueMutex);
    return s.fifo->size();
}

template <int I>
bool ProcessingQueue<I>::notify(const CoreApiNotification& n) {
    if (n.id == 0) return false;
    auto& s = shared();
    std::lock_guard lock(s.resultsMutex);
    auto it = s.notify->find(n.id);
    if (it == s.notify->end()) return false;
    it->second(n);
    return true;
}

template class ProcessingQueue<1>;

}  // namespace kkt
