// The right each command's row names, as the login of its header checks it.
#include "core/rights.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "core/login.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

constexpr std::uint32_t kPassword = 4321;

void storeCashier(std::uint8_t number, std::uint32_t rights) {
    Cashier c;
    c.number = number;
    c.rights = rights;
    c.password = kPassword;
    c.name = "C" + std::to_string(number);
    c.shortName = c.name;
    c.passwordText = std::to_string(kPassword);
    ASSERT_TRUE(CashierStore::write(c));
}

std::uint16_t loginResult(std::uint16_t command, std::uint8_t cashier) {
    const Bytes header = ByteWriter().u8(cashier).u32(kPassword).u8(1).take();
    return code(requireLogin(CoreTransaction(command, 1, header)).status);
}

TEST(CommandRights, EachCommandAsksForItsOwnRight) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(platform::path(platform::kCashiersFile)).parent_path());
    ASSERT_TRUE(CashierStore::ensureExists());
    storeCashier(1, 0x02);  // reports
    storeCashier(2, 0x08);  // registration and FS closing
    storeCashier(3, 0x40);  // shift opening
    storeCashier(4, 0x80);  // shift closing
    storeCashier(5, 0x04);  // settings
    // The administrator's record as stored lacks the settings right: the
    // document rights are its own anyway, the configuration ones are not.
    storeCashier(Cashier::kAdministrator, 0x01);

    const std::uint16_t refused = code(ResultCode::NoRights);
    const struct {
        std::uint16_t command;
        std::uint8_t cashier;
        std::uint16_t want;
    } cases[] = {
        // clang-format off
        {24, 1, 0},   {24, 2, refused},    // the settlement-state report
        {4, 2, 0},    {4, 1, refused},     // FS closing
        {162, 2, 0},  {162, 3, refused},   // registration
        {17, 3, 0},   {17, 4, refused},    // shift opening
        {19, 4, 0},   {19, 3, refused},    // shift closing
        {419, 3, 0},  {420, 4, 0},  {419, 1, refused},  // cash in and out
        {64, 1, 0},   {261, 2, refused},   // archive printouts
        {260, 5, 0},  {260, 1, refused},   // the clock
        {7, 1, 0},    {256, 5, 0},         // no right asked
        {24, Cashier::kAdministrator, 0},  {260, Cashier::kAdministrator, refused},
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ(loginResult(c.command, c.cashier), c.want)
            << c.command << " by cashier " << int(c.cashier);
}

}  // namespace
}  // namespace kkt
