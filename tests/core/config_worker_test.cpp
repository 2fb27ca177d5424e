// Settings commands of the configuration worker against files it cannot write.
#include "core/config_worker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/bytes.h"
#include "kkt/build_config.h"
#include "platform/platform.h"
#include "printing/printing.h"
#include "settings/settings.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

namespace fs = std::filesystem;

// GoogleTest takes ownership of the environment, and a namespace-scope initializer registers it
// before main can start the tests.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

// The administrator's login, then the setting number and its value.
Bytes admin(Bytes rest) {
    // One byte of cashier number and four of password come first, so the setting {1, 80} goes out
    // as seven bytes.
    return ByteWriter().u8(20).u32(build::kAdminPassword).bytes(rest).take();
}

TEST(ConfigWorkerSettings, AFailedSaveIsReportedAndChangesNothing) {
    fs::create_directories(fs::path(platform::path(platform::kCashiersFile)).parent_path());
    ASSERT_TRUE(CashierStore::ensureExists());
    FrSettings::reload();
    struct Case {
        std::uint16_t code;
        std::string_view file;
        Bytes setting;  // number, value
    } cases[] = {{321, platform::kFrSettingsFile, {1, 1}},
                 {450, platform::kPrinterSettingsFile, {1, 80}},
                 {450, platform::kPrinterSettingsFile, {2, 1, 2, 3, 4}}};
    for (const Case& c : cases) {
        const std::string path = platform::path(c.file);
        // The third case meets the file the second one saved, and a directory cannot be created
        // over a regular file.
        fs::remove_all(path);
        fs::create_directories(path);  // a folder in the way of the file
        ConfigWorker worker(nullptr, nullptr);
        const std::uint8_t width = defaultPaperWidth();
        // Held by value, so the check after the refused command compares with the earlier settings
        // and not with the live object.
        const FrSettings rounding = FrSettings::get();
        EXPECT_EQ(worker.exec(CoreTransaction(c.code, 1, admin(c.setting))).code(), 281) << c.code;
        EXPECT_EQ(defaultPaperWidth(), width) << c.code;
        EXPECT_EQ(FrSettings::get(), rounding) << c.code;

        fs::remove_all(path);
        // The same setting passes once the folder is gone, which ties the 281 to the save and not
        // to the request.
        EXPECT_EQ(worker.exec(CoreTransaction(c.code, 2, admin(c.setting))).code(), 0) << c.code;
    }
    // The 80 accepted in the second case is gone because the third deletes that file before
    // saving.
    EXPECT_EQ(defaultPaperWidth(), 60) << "setting 2 of a new file takes the default width";
    EXPECT_EQ(FrSettings::get().roundingMode, 1);
}

}  // namespace
}  // namespace kkt
