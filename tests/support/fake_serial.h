#pragma once
// A serial line in memory: what the test queues is read back byte by byte,
// what the driver writes is kept. Shared state, so the test keeps a handle
// after giving the port to the driver. One thread only.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "platform/platform.h"
#include "platform/serial_port.h"

namespace kkt::test {

struct FakeLine {
    std::deque<std::uint8_t> input;  // bytes the driver has still to read
    Bytes output;                    // everything the driver wrote
    bool opens = true;               // whether open succeeds
    bool writes = true;              // whether writes succeed (-EIO when not)
    std::size_t chunk = SIZE_MAX;    // most bytes one readSome hands over
    bool open = false;
    int opensTried = 0;
    std::string path;  // of the last open
    // Called after each write with what was written, so a test can answer.
    std::function<void(FakeLine&, ByteView written)> peer;

    void feed(ByteView bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
};

class FakeSerialPort final : public platform::SerialPort {
  public:
    explicit FakeSerialPort(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

    bool open(const std::string& path, int /*baud*/) override {
        line_->path = path;
        ++line_->opensTried;
        if (line_->opens) line_->open = true;
        return line_->open;
    }
    bool isOpen() const override { return line_->open; }
    void close() override { line_->open = false; }
    int bytesWaiting() override { return line_->open ? static_cast<int>(line_->input.size()) : -1; }
    int waitForInput(long ms) override {
        if (line_->open && line_->input.empty()) platform::clock().sleepMs(ms);
        return bytesWaiting();
    }
    int readByte() override {
        if (!line_->open) return -1;
        if (line_->input.empty()) return -2;
        const int b = line_->input.front();
        line_->input.pop_front();
        return b;
    }
    int readSome(std::uint8_t* buf, std::size_t max, long ms) override {
        return SerialPort::readSome(buf, std::min(max, line_->chunk), ms);
    }
    long writeAll(ByteView data) override {
        if (!line_->open || data.empty()) return -1;
        if (!line_->writes) return -5;
        line_->output.insert(line_->output.end(), data.begin(), data.end());
        if (line_->peer) line_->peer(*line_, data);
        return static_cast<long>(data.size());
    }
    void discardQueues() override { line_->input.clear(); }
    void discardInput() override { line_->input.clear(); }

  private:
    std::shared_ptr<FakeLine> line_;
};

// A port on a fresh line, and the line.
inline std::pair<std::unique_ptr<platform::SerialPort>, std::shared_ptr<FakeLine>> fakeSerial() {
    auto line = std::make_shared<FakeLine>();
    return {std::make_unique<FakeSerialPort>(line), line};
}

}  // namespace kkt::test
