/*
 * Checks Result, Status and the macros that hand a failure to the caller. The constexpr helpers
 * are tested by static_assert, so a break there stops the build; the rest runs as ordinary tests.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kkt {
namespace {

constexpr Result<int> half(int v) {
    if (v % 2 != 0) return ResultCode::BadData;
    return v / 2;
}

constexpr Result<int> quarter(int v) {
    KKT_TRY_ASSIGN(int h, half(v));
    return half(h);
}

static_assert(half(8).ok() && half(8).value() == 4);
static_assert(half(3) == ResultCode::BadData && half(3).valueOr(-1) == -1);
static_assert(quarter(8).value() == 2);
// half(6) gives 3, which is odd, so the second call fails.
static_assert(quarter(6) == ResultCode::BadData);  // the second step failed
static_assert(Status().ok() && !Status(ResultCode::NoRights).ok());
static_assert(code(Status(ResultCode::NoRights)) == code(ResultCode::NoRights));

// Runs the steps in order and stops at the first failure.
Status runSteps(const std::vector<ResultCode>& steps, int& ran) {
    for (ResultCode step : steps) {
        // Counted before the try, so the failing step is included: Ok, FsNoAnswer, NoRights gives
        // 2.
        ++ran;
        KKT_TRY(Status(step));
    }
    return {};
}

TEST(Result, TryStopsAtTheFirstFailure) {
    struct Case {
        std::vector<ResultCode> steps;
        ResultCode result;
        int ran;
    };
    const Case cases[] = {
        {{}, ResultCode::Ok, 0},
        {{ResultCode::Ok, ResultCode::Ok}, ResultCode::Ok, 2},
        {{ResultCode::Ok, ResultCode::FsNoAnswer, ResultCode::NoRights}, ResultCode::FsNoAnswer, 2},
    };
    for (const Case& c : cases) {
        int ran = 0;
        EXPECT_EQ(runSteps(c.steps, ran).code(), c.result);
        EXPECT_EQ(ran, c.ran);
    }
}

// A unique_ptr cannot be copied, so unboxed compiles only if the macro moves the value out.
Result<std::unique_ptr<int>> boxed(int v) {
    if (v < 0) return ResultCode::BadData;
    return std::make_unique<int>(v);
}

Result<int> unboxed(int v) {
    std::unique_ptr<int> p;
    KKT_TRY_ASSIGN(p, boxed(v));  // assigns an existing variable
    return *p;
}

TEST(Result, TryAssignMovesTheValueOut) {
    EXPECT_EQ(unboxed(5).value(), 5);
    EXPECT_EQ(unboxed(-1).code(), ResultCode::BadData);
}

}  // namespace
}  // namespace kkt
