#pragma once
// In-process stand-ins for what the fuzz targets would otherwise need real
// ports, files and a real clock for: the serial calls go to byte queues, the
// files to a map in memory (under a private device root, should anything
// reach the disk), and the clock moves only when slept or when a read finds
// nothing. Single-threaded, like the code they serve.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "platform/platform.h"

namespace kkt::fuzz {

// Points KKT_ROOT at a fresh folder, in memory where the system has one so
// the files' syncs cost nothing; must run before anything reads a path. The
// folder goes when the process exits.
inline const std::string& privateRoot() {
    static const std::string* dir = [] {
        char shm[] = "/dev/shm/kkt-fuzz-XXXXXX";
        char tmp[] = "/tmp/kkt-fuzz-XXXXXX";
        const char* made = ::mkdtemp(shm);
        if (!made) made = ::mkdtemp(tmp);
        auto* d = new std::string(made ? made : "/tmp/kkt-fuzz");
        ::setenv("KKT_ROOT", d->c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(privateRoot(), ec);
        });
        return d;
    }();
    return *dir;
}

class FakeClock final : public platform::Clock {
  public:
    std::int64_t now() override { return base_ + elapsedMs / 1000; }
    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsedMs));
    }
    void sleepMs(long ms) override {
        if (ms > 0) elapsedMs += ms;
    }
    bool setTime(std::int64_t t) override {
        base_ = t - elapsedMs / 1000;
        return true;
    }
    // Back to the start time; the monotonic time goes on.
    void restart() { base_ = start_ - elapsedMs / 1000; }
    // The start time becomes now: set-up that stamped documents at later
    // times must not leave every input before them.
    void startHere() { start_ = now(); }

    long long elapsedMs = 0;

  private:
    std::int64_t start_ = static_cast<std::int64_t>(std::time(nullptr));
    std::int64_t base_ = start_;
};

// One device line: what the peer has sent and waits to be read, and the
// peer itself, which sees every write and may answer into the queue.
struct FakePort {
    std::deque<std::uint8_t> input;
    std::function<void(ByteView written, FakePort& port)> peer;
    bool open = false;

    void send(ByteView bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
};

class FakeSerial final : public platform::SerialDevices {
  public:
    // A read that finds nothing takes this long, like the ports' read time.
    static constexpr long kReadTimeMs = 10000;
    // Peers answer at once, so an empty line stays empty until the next
    // write: each look at it lets this much time pass, which brings every
    // wait to its time-out in a few polls instead of thousands.
    static constexpr long kIdleLookMs = 5000;

    explicit FakeSerial(FakeClock& clock) : clock_(clock) {}

    // The line behind a path, made on first use.
    FakePort& port(const std::string& path) {
        auto it = fds_.find(path);
        if (it == fds_.end()) {
            it = fds_.emplace(path, kFirstFd + static_cast<int>(ports_.size())).first;
            ports_.push_back(std::make_unique<FakePort>());
        }
        return *ports_[static_cast<std::size_t>(it->second - kFirstFd)];
    }

    int open(const std::string& path, int) override {
        port(path).open = true;
        return fds_[path];
    }
    int bytesWaiting(int fd) override {
        FakePort* p = byFd(fd);
        if (!p) return -1;
        if (p->input.empty()) clock_.sleepMs(kIdleLookMs);
        return static_cast<int>(p->input.size());
    }
    int readByte(int fd) override {
        FakePort* p = byFd(fd);
        if (!p) return -1;
        if (p->input.empty()) {
            clock_.sleepMs(kReadTimeMs);
            return -2;
        }
        const std::uint8_t b = p->input.front();
        p->input.pop_front();
        return b;
    }
    long writeAll(int fd, ByteView data) override {
        FakePort* p = byFd(fd);
        if (!p) return -1;
        if (p->peer) p->peer(data, *p);
        return static_cast<long>(data.size());
    }
    void discardInput(int fd) override {
        if (FakePort* p = byFd(fd)) p->input.clear();
    }
    void close(int fd) override {
        if (FakePort* p = byFd(fd)) p->open = false;
    }

  private:
    static constexpr int kFirstFd = 100;

    FakePort* byFd(int fd) {
        const auto at = static_cast<std::size_t>(fd - kFirstFd);
        if (fd < kFirstFd || at >= ports_.size() || !ports_[at]->open) return nullptr;
        return ports_[at].get();
    }

    FakeClock& clock_;
    std::map<std::string, int> fds_;
    std::vector<std::unique_ptr<FakePort>> ports_;
};

class FakeFiles final : public platform::FileStore {
  public:
    const Bytes* find(const std::string& path) override {
        auto it = files_.find(path);
        return it == files_.end() ? nullptr : &it->second;
    }
    void put(const std::string& path, Bytes content) override { files_[path] = std::move(content); }
    void erase(const std::string& path) override { files_.erase(path); }

  private:
    std::unordered_map<std::string, Bytes> files_;
};

// The root, the clock, the serial devices and the files, installed once per
// process.
struct FakeDevices {
    FakeClock clock;
    FakeSerial serial{clock};
    FakeFiles files;

    static FakeDevices& instance() {
        static FakeDevices* devices = [] {
            privateRoot();
            auto* d = new FakeDevices;
            platform::setClock(&d->clock);
            platform::setSerialDevices(&d->serial);
            platform::setFileStore(&d->files);
            return d;
        }();
        return *devices;
    }
};

// Replaces a file of the device root (a fixed path such as /nv/CASHIERS).
inline void putFile(std::string_view fixedPath, ByteView bytes) {
    FakeDevices::instance().files.put(platform::path(fixedPath), Bytes(bytes.begin(), bytes.end()));
}

// A file's content; empty when there is none.
inline Bytes fileContent(std::string_view fixedPath) {
    const Bytes* b = FakeDevices::instance().files.find(platform::path(fixedPath));
    return b ? *b : Bytes();
}

// Cuts fuzz input into length-prefixed pieces: one length byte (255: two
// more bytes, little-endian, give it), then up to that many bytes (fewer at
// the end of the input).
class Pieces {
  public:
    explicit Pieces(ByteView in) : in_(in) {}
    bool empty() const { return in_.empty(); }
    std::uint8_t byte() {
        if (in_.empty()) return 0;
        const std::uint8_t b = in_[0];
        in_ = in_.subspan(1);
        return b;
    }
    Bytes piece() {
        std::size_t n = byte();
        if (n == kLongPiece) n = byte() | std::size_t{byte()} << 8;
        if (n > in_.size()) n = in_.size();
        Bytes out(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
        in_ = in_.subspan(n);
        return out;
    }

  private:
    static constexpr std::size_t kLongPiece = 255;
    ByteView in_;
};

}  // namespace kkt::fuzz
