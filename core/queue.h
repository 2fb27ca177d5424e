#pragma once
// The processing queue: the only hand-off of commands between the host-link
// thread (producer, exec) and the main thread (consumer, pop/storeResult).
//
// Storage is process-wide: every queue object works on the same FIFO, result
// map and callback map. The queue mutex guards the FIFO; the results mutex
// guards the results and the callbacks; the two are never held together.
// Waiting costs nothing: a push wakes the consumer blocked in
// waitForTransaction and a stored result wakes its exec, through condition
// variables; under a test clock both look every 20 ms of that clock instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "base/records.h"

namespace kkt {

using DoneCallback = std::function<void()>;

class IProcessingQueue {
  public:
    virtual ~IProcessingQueue() = default;
    virtual bool exec(const CoreTransaction& t, CoreApiResult& out) = 0;
    virtual bool push(const CoreTransaction& t, DoneCallback done) = 0;
    virtual bool pop(CoreTransaction& out) = 0;
    virtual CoreTransaction popValue(bool* taken) = 0;
    virtual bool storeResult(const CoreApiResult& r) = 0;
    virtual bool hasResult(std::uint32_t id) = 0;
    virtual CoreApiResult takeResult(std::uint32_t id, bool* found) = 0;
    virtual std::size_t size() = 0;
};

class ProcessingQueue : public IProcessingQueue {
  public:
    ProcessingQueue();
    ~ProcessingQueue() override;
    ProcessingQueue(const ProcessingQueue&) = delete;
    ProcessingQueue& operator=(const ProcessingQueue&) = delete;

    bool exec(const CoreTransaction& t, CoreApiResult& out) override;
    bool push(const CoreTransaction& t, DoneCallback done) override;
    bool pop(CoreTransaction& out) override;
    CoreTransaction popValue(bool* taken) override;
    bool storeResult(const CoreApiResult& r) override;
    bool hasResult(std::uint32_t id) override;
    CoreApiResult takeResult(std::uint32_t id, bool* found) override;
    std::size_t size() override;
    // Returns once the FIFO holds a transaction (maybe taken by then).
    void waitForTransaction();
    // The same, or after ms at the most (the main loop's watchdog ping).
    void waitForTransaction(long ms);

  private:
    std::set<std::uint32_t> ownIds_;
    std::unique_ptr<std::uint8_t> token_;
};

class CoreQueue final : public ProcessingQueue {
  public:
    ~CoreQueue() override = default;
};

}  // namespace kkt
