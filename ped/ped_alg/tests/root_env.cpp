// The unit tests run with a private terminal root (no hub), so that files the daemon's code writes
// at platform paths ("/tmp/posinfo/sm_mode") land there and never on the PC.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

class PrivateRoot : public testing::Environment {
  public:
    void SetUp() override {
        const char *base = getenv("TERM_TEST_TMPDIR");
        if (!base) base = getenv("TMPDIR");
        dir_ = (std::filesystem::path(base ? base : ".") / ("pedroot." + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir_);
        setenv("TERMINAL_ROOT", dir_.c_str(), 1);
        term_root_reload();
        sim::client_reset();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

  private:
    std::string dir_;
};

const testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new PrivateRoot);

}  // namespace
