#pragma once
// The FS emulator on a pty linked in a private folder, with an FsLink to it:
// for tests that drive the FS directly, without kktd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fs/fs.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test {

class EmulatedFs {
  public:
    // Starts the emulator; `started()` tells whether it runs (see error()).
    explicit EmulatedFs(const std::string& tag) {
        dir_ = std::filesystem::temp_directory_path() /
               ("kkt-" + tag + "-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        tools::FsSimOptions o;
        o.link = (dir_ / "ttyS1").string();
        sim_ = tools::FsSim::start(o, &error_);
        if (sim_) link_ = std::make_unique<FsLink>(o.link);
    }
    ~EmulatedFs() {
        link_.reset();
        sim_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    EmulatedFs(const EmulatedFs&) = delete;
    EmulatedFs& operator=(const EmulatedFs&) = delete;

    bool started() const { return sim_ != nullptr; }
    const std::string& error() const { return error_; }
    tools::FsSim& sim() { return *sim_; }
    FsLink& link() { return *link_; }

  private:
    std::filesystem::path dir_;
    std::string error_;
    std::unique_ptr<tools::FsSim> sim_;
    std::unique_ptr<FsLink> link_;
};

}  // namespace kkt::test
