#pragma once
// The FS side of an in-memory line: request frames (start byte, length of
// command and data, command, data, CRC) taken off what the register wrote
// as they complete, each answered with the reply frame of what `answer`
// gives for its command and data.
#include <cstdint>

#include "base/bytes.h"
#include "fs/fs_frames.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {

// `pending` keeps the bytes of a frame not yet complete between calls;
// `send` gets each reply frame.
template <typename Answer, typename Send>
void answerFsFrames(Bytes& pending, ByteView written, Answer&& answer, Send&& send) {
    pending.insert(pending.end(), written.begin(), written.end());
    while (pending.size() >= 3) {
        if (pending[0] != 0x04) {
            pending.erase(pending.begin());
            continue;
        }
        const std::size_t len = loadLe16(pending, 1);
        if (pending.size() < len + 5) return;
        if (len > 0) {
            const tools::FsAnswer a = answer(pending[3], ByteView(pending).subspan(4, len - 1));
            send(FsReq(a.status, a.data).serialize());
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(len + 5));
    }
}

}  // namespace kkt::test
