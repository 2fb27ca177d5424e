#pragma once
// For unit tests whose code finds files through KKT_ROOT, which is read once
// per process: sets it to a fresh device root before any test runs.
//   const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "tests/support/kkt_root.h"

namespace kkt::test {

class ProcessRoot : public ::testing::Environment {
  public:
    void SetUp() override {
        root_ = std::make_unique<KktRoot>();
        ::setenv("KKT_ROOT", root_->dir().c_str(), 1);
        ASSERT_EQ(platform::root(), root_->dir());
    }
    void TearDown() override { root_.reset(); }

  private:
    std::unique_ptr<KktRoot> root_;
};

}  // namespace kkt::test
