// What the host command table says of the FS-class codes, and its login
// column against the handlers.
#include "core/command_codes.h"

#include <gtest/gtest.h>

#include <optional>
#include <type_traits>
#include <variant>

#include "base/result_codes.h"
#include "core/config_worker.h"
#include "core/core_worker.h"
#include "core/documents_worker.h"
#include "core/fs_service_worker.h"
#include "tests/support/kkt_root.h"

namespace kkt {
namespace {

TEST(CommandTable, FsClassCodes) {
    struct Case {
        std::uint16_t code;
        bool fs;
    };
    const Case cases[] = {{0, true},    {255, true},  {256, true},  {257, false},  {261, true},
                          {262, true},  {305, false}, {418, true},  {419, true},   {420, true},
                          {438, false}, {439, true},  {448, false}, {65535, false}};
    for (const auto& c : cases) EXPECT_EQ(isFsClass(c.code), c.fs) << c.code;
}

TEST(CommandTable, FsRequestOfATransaction) {
    CoreTransaction marked(439, 1, {9, 8});
    FsReq r = makeFsRequest(marked);
    EXPECT_EQ(r.code(), 0xB7);
    EXPECT_EQ(r.data(), (Bytes{9, 8}));
    EXPECT_EQ(makeFsRequest(CoreTransaction(256, 1)).code(), 0x00);
    EXPECT_EQ(makeFsRequest(CoreTransaction(255, 1, {1})).code(), 0xFF);
    FsReq none = makeFsRequest(CoreTransaction(257, 1, {1}));  // not FS class
    EXPECT_EQ(none.code(), 0x7F);
    EXPECT_FALSE(none.hasData());
}

template <class>
struct WorkerOf;
template <class Worker>
struct WorkerOf<Handler<Worker>> {
    using type = Worker;
};

// The handler of a row run on its own, as dispatch would run it but without
// what an earlier document owes; none for a row the host link answers.
std::optional<CoreApiResult> runHandler(CoreWorker& core, const CommandInfo& row,
                                        const CoreTransaction& t) {
    return std::visit(
        [&](auto handler) -> std::optional<CoreApiResult> {
            using H = decltype(handler);
            if constexpr (std::is_same_v<H, std::monostate>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<H, Handler<CoreWorker>>) {
                return (core.*handler)(t);
            } else {
                typename WorkerOf<H>::type w(core.printer(), core.fsLink());
                return (w.*handler)(t);
            }
        },
        row.handler);
}

// A header of cashier number 0 is no login: exactly the handlers that read one
// refuse it, before anything else (the printer and the FS are never opened),
// as a missing header or, where the right is checked first, as no rights. A
// row marked bare whose handler reads a login, or the other way round, fails
// here.
TEST(CommandTable, LoginColumnIsWhatTheHandlerReads) {
    test::KktRoot root;
    CoreWorker core;
    const Bytes noCashier(64, 0);  // number 0, password 0, then the command's zeros
    int run = 0;
    for (const CommandInfo& row : listedCommands()) {
        const auto r = runHandler(core, row, CoreTransaction(row.code, 1, noCashier));
        if (!r) continue;
        ++run;
        const bool refused = r->code() == code(ResultCode::LoginHeaderMissing) ||
                             r->code() == code(ResultCode::NoRights);
        EXPECT_EQ(refused, row.login) << row.code << " answered " << r->code();
    }
    EXPECT_GT(run, 30);
}

}  // namespace
}  // namespace kkt
