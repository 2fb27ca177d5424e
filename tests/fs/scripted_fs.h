#pragma once
// An FS stand-in that answers by command code, for tests of the register's
// own FS reads: one answer per command, 0x40 by document number and 0x36 by
// counter kind; anything unlisted gets FS error 1 (error 8 for an unknown
// document). The test thread fills the tables under the mutex; the stand-in
// thread reads them.
#include <map>
#include <mutex>
#include <string_view>

#include "tests/fs/fs_standin.h"

namespace kkt::test {

struct ScriptedFs {
    std::map<std::uint8_t, Answer> answers;
    std::map<std::uint32_t, Bytes> archive;   // 0x40 answers by number
    std::map<std::uint8_t, Answer> counters;  // 0x36 answers by kind
    std::mutex mutex;

    FsStandIn::Handler handler() {
        return [this](const Bytes& frame) {
            std::lock_guard lock(mutex);
            const std::uint8_t cmd = frame[3];
            if (cmd == 0x40 && frame.size() >= 8) {
                auto it = archive.find(loadLe32(frame, 4));
                return it == archive.end() ? reply(0x08) : reply(0, it->second);
            }
            if (cmd == 0x36 && frame.size() >= 5) {
                auto it = counters.find(frame[4]);
                return it == counters.end() ? reply(0x01) : it->second;
            }
            auto it = answers.find(cmd);
            return it == answers.end() ? reply(0x01) : it->second;
        };
    }
    void set(std::uint8_t cmd, Answer a) {
        std::lock_guard lock(mutex);
        answers[cmd] = std::move(a);
    }
};

// A 0x30 answer: phase, open document, data received, shift open, warnings,
// date-time of the last document (5, zeros when there is none), FS number
// (16), last document number (4).
inline Bytes statusAnswer(std::uint8_t phase, bool shiftOpen, std::uint32_t lastFd,
                          std::int64_t lastTime) {
    ByteWriter w;
    w.u8(phase).u8(0).u8(0).u8(shiftOpen ? 1 : 0).u8(0);
    w.bytes(lastFd ? fsDateTime(lastTime) : Bytes(5, 0));
    w.text(std::string_view("9999000000000001"));
    w.u32(lastFd);
    return w.take();
}

// A 0x40 answer for a shift report (type 2 or 5): type, OFD flag, date-time,
// FD (4), FP (4), shift number (2).
inline Bytes shiftReport(std::uint8_t type, std::int64_t t, std::uint32_t fd, std::uint16_t shift) {
    ByteWriter w;
    w.u8(type).u8(1).bytes(fsDateTime(t)).u32(fd).u32(0x1234).u16(shift);
    return w.take();
}

}  // namespace kkt::test
