#pragma once
// The serving thread of an emulator, with a pipe that wakes it to stop.
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace kkt::tools {

// The owner starts it and stops it, both from its own thread; the body polls
// stopFd() beside its port and returns once that is readable.
class ServingThread {
  public:
    ServingThread() = default;
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;
    ~ServingThread() { stop(); }

    // Makes the pipe; false when it cannot be had.
    bool open() { return ::pipe2(pipe_, O_CLOEXEC) == 0; }
    template <typename Body>
    void start(Body&& body) {
        thread_ = std::thread(std::forward<Body>(body));
    }
    int stopFd() const { return pipe_[0]; }

    // Wakes the body, waits for it and closes the pipe.
    void stop() {
        if (thread_.joinable()) {
            const char b = 0;
            [[maybe_unused]] auto n = ::write(pipe_[1], &b, 1);
            thread_.join();
        }
        for (int& fd : pipe_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

  private:
    int pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace kkt::tools
