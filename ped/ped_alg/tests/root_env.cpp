// The unit tests run on a simulated terminal of their own, so that files the daemon's code writes
// at platform paths ("/tmp/posinfo/sm_mode") land under its root and never on the PC, and the
// property and log clients reach the terminal's services.
#include <gtest/gtest.h>

#include <memory>

#include "platform_term.h"
#include "simtest/terminal.h"

namespace {

class TerminalEnv : public testing::Environment {
  public:
    void SetUp() override {
        term_ = std::make_unique<simtest::Terminal>();
        term_->use_here();
        pedtest::plat_attach();
    }
    void TearDown() override { term_.reset(); }

  private:
    std::unique_ptr<simtest::Terminal> term_;
};

const testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new TerminalEnv);

}  // namespace
