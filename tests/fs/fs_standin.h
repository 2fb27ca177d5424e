#pragma once
// A scripted FS on the master side of a pseudo-terminal, for the tests of
// the FS link. Its thread collects each request frame and answers with the
// chunks the handler gives for it (each after its own pause). The test thread
// owns the object and reads what was received through the mutex-guarded
// accessors; the handler runs on the stand-in's thread.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "fs/fs_frames.h"
#include "tools/common/pty.h"

namespace kkt::test {

struct Chunk {
    int delayMs = 0;
    Bytes bytes;
};
using Answer = std::vector<Chunk>;  // empty: stay silent

// A well-formed frame with a status byte and data.
inline Bytes fsFrame(std::uint8_t status, Bytes data = {}) {
    return FsReq(status, std::move(data)).serialize();
}
inline Answer reply(std::uint8_t status, Bytes data = {}) {
    return {{0, fsFrame(status, std::move(data))}};
}

class FsStandIn {
  public:
    using Handler = std::function<Answer(const Bytes& requestFrame)>;

    // On a pseudo-terminal of its own; port() is the device to open.
    explicit FsStandIn(Handler handler = {}) : handler_(std::move(handler)) {
        pty_ = tools::Pty::create();
        if (!pty_) throw std::runtime_error("no pseudo-terminal");
        master_ = pty_->master();
        thread_ = std::thread([this] { run(); });
    }
    // On the master side of someone else's pseudo-terminal (kept open by them).
    FsStandIn(int master, Handler handler) : handler_(std::move(handler)), master_(master) {
        thread_ = std::thread([this] { run(); });
    }
    ~FsStandIn() {
        stop_ = true;
        thread_.join();
    }
    FsStandIn(const FsStandIn&) = delete;
    FsStandIn& operator=(const FsStandIn&) = delete;

    // Answers in order, one per request; silence once they run out.
    static Handler script(std::vector<Answer> answers) {
        auto queue = std::make_shared<std::deque<Answer>>(answers.begin(), answers.end());
        return [queue](const Bytes&) {
            if (queue->empty()) return Answer{};
            Answer a = std::move(queue->front());
            queue->pop_front();
            return a;
        };
    }

    const std::string& port() const { return pty_.value().slavePath(); }

    std::vector<Bytes> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t bytesReceived() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    void run() {
        Bytes frame;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            std::uint8_t buf[256];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard lock(mutex_);
                    ++received_;
                }
                if (frame.empty() && buf[i] != 0x04) continue;
                frame.push_back(buf[i]);
                if (frame.size() >= 3 && frame.size() == loadLe16(frame, 1) + 5u) {
                    answer(frame);
                    frame.clear();
                }
            }
        }
    }

    void answer(const Bytes& frame) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(frame);
        }
        if (!handler_) return;
        for (const Chunk& c : handler_(frame)) {
            if (c.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            std::size_t done = 0;
            while (done < c.bytes.size()) {
                ssize_t w = ::write(master_, c.bytes.data() + done, c.bytes.size() - done);
                if (w <= 0) return;
                done += static_cast<std::size_t>(w);
            }
        }
    }

    Handler handler_;
    std::optional<tools::Pty> pty_;
    int master_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::size_t received_ = 0;
    std::thread thread_;
};

}  // namespace kkt::test
