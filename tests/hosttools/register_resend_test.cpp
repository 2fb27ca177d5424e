// The host library's recovery of a lost or damaged reply: one byte 05, never
// the command again, and a repeat that belongs to an earlier command is not
// taken for this one's answer. The test plays the register on a pty.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "hostframe/frame.h"
#include "tools/common/pty.h"
#include "tools/hostclient/kkthost.h"

namespace kkt::host {
namespace {

const Crc16Table kTable = makeCrc16Table();

Bytes readFor(int fd, std::size_t count, int timeoutMs = 2000) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        std::uint8_t buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes replyFrame(std::uint16_t code, std::uint32_t id, Bytes data) {
    CoreApiResult r(code, std::move(data));
    r.setId(id);
    return hostframe::encodeReply(kTable, r);
}

TEST(RegisterResend, ALostOrDamagedReplyIsFetchedWithOneResendByte) {
    enum class First { Silent, Damaged };
    struct Case {
        const char* what;
        First first;
        std::uint32_t repeatedIdOffset;  // 0: the repeat answers this command
        bool ok;
    } cases[] = {
        {"reply lost", First::Silent, 0, true},
        {"reply damaged", First::Damaged, 0, true},
        {"still busy: the repeat is the previous command's", First::Silent, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pty = tools::Pty::create();
        ASSERT_TRUE(pty);
        auto client = tools::HostClient::open(pty->slavePath());
        ASSERT_TRUE(client);
        Register reg(std::move(*client));

        const Bytes data{0x01, 0x02};
        const std::size_t requestSize = 1 + 2 + 2 + 4 + data.size() + 2;
        Bytes request, afterwards;
        std::thread registerSide([&] {
            request = readFor(pty->master(), requestSize);
            if (request.size() < requestSize) return;
            const std::uint32_t id = loadLe32(request, 5);  // 04, length (2), code (2), id
            const Bytes good = replyFrame(0, id + c.repeatedIdOffset, {0xAB});
            if (c.first == First::Damaged) {
                Bytes bad = replyFrame(0, id, {0xAB});
                bad.back() ^= 0xFF;  // the check sum broken on the way
                ASSERT_EQ(::write(pty->master(), bad.data(), bad.size()),
                          static_cast<ssize_t>(bad.size()));
            }
            afterwards = readFor(pty->master(), 1);
            ASSERT_EQ(::write(pty->master(), good.data(), good.size()),
                      static_cast<ssize_t>(good.size()));
            // Anything more would be the command sent a second time.
            Bytes more = readFor(pty->master(), 1, 400);
            afterwards.insert(afterwards.end(), more.begin(), more.end());
        });
        Outcome o = reg.call(300, data, 300);
        registerSide.join();

        ASSERT_EQ(request.size(), requestSize);
        EXPECT_EQ(loadLe16(request, 3), 300);
        EXPECT_EQ(afterwards, Bytes{hostframe::kResend}) << "one 05, no second request";
        EXPECT_EQ(o.ok(), c.ok) << o.error;
        if (c.ok) {
            EXPECT_EQ(o.data, Bytes{0xAB});
        } else {
            EXPECT_FALSE(o.replied());
        }
    }
}

// Another program on the line: its replies (a success with its own id, a
// frame error with id 0) come before this request's refusal; only the
// refusal is this command's answer.
TEST(RegisterReplies, AReplyOfAnotherRequestIsNeverTakenForThisOne) {
    auto pty = tools::Pty::create();
    ASSERT_TRUE(pty);
    auto client = HostClient::open(pty->slavePath());
    ASSERT_TRUE(client);
    Register reg(std::move(*client));
    for (int round = 0; round < 5; ++round) {
        const Bytes data = ByteWriter().u8(20).u32(30).u64(100).take();  // a payout
        const std::size_t requestSize = 1 + 2 + 2 + 4 + data.size() + 2;
        std::thread registerSide([&] {
            const Bytes request = readFor(pty->master(), requestSize);
            ASSERT_EQ(request.size(), requestSize);
            const std::uint32_t id = loadLe32(request, 5);
            Bytes burst = replyFrame(0, id + 1, {});  // another program's success
            const Bytes frameError = replyFrame(265, 0, {});
            const Bytes refusal = replyFrame(296, id, {});
            burst.insert(burst.end(), frameError.begin(), frameError.end());
            burst.insert(burst.end(), refusal.begin(), refusal.end());
            ASSERT_EQ(::write(pty->master(), burst.data(), burst.size()),
                      static_cast<ssize_t>(burst.size()));
        });
        Outcome o = reg.call(420, data, 2000);
        registerSide.join();
        ASSERT_TRUE(o.replied()) << o.error;
        EXPECT_EQ(o.code, 296) << "the refusal, not another request's success";
    }
}

TEST(RegisterReplies, ASecondProgramOnThePortIsToldItIsBusy) {
    auto pty = tools::Pty::create();
    ASSERT_TRUE(pty);
    {
        auto first = HostClient::open(pty->slavePath());
        ASSERT_TRUE(first);
        std::string error;
        Status why = Status::Ok;
        EXPECT_FALSE(HostClient::open(pty->slavePath(), &error, &why));
        EXPECT_EQ(why, Status::PortBusy);
        EXPECT_NE(error.find("port busy"), std::string::npos) << error;
    }
    EXPECT_TRUE(HostClient::open(pty->slavePath())) << "free again once the first has closed";
}

}  // namespace
}  // namespace kkt::host
