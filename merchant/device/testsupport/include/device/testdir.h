// Test fixture of the merchant application's data files: a fresh terminal root (no hub) and a
// fresh working directory inside it, made current for the test and left again at its end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simtest/terminal.h"

namespace merchtest {

class DataDir : public ::testing::Test {
  protected:
    void SetUp() override {
        term_ = std::make_unique<simtest::Terminal>(simtest::Terminal::Options{false, false});
        term_->use_here();
        work_ = term_->root() + "/app";
        std::filesystem::create_directories(work_ + "/data");
        std::filesystem::create_directories(term_->root() + "/data");
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(work_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        term_.reset();
    }

    // A file of the working directory, read or written whole.
    static std::vector<uint8_t> slurp(const std::string &name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    static bool exists(const std::string &name) { return std::filesystem::exists(name); }
    static unsigned mode_of(const std::string &name) {
        struct stat st;
        return stat(name.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
    }

    const std::string &work() const { return work_; }
    simtest::Terminal &term() { return *term_; }

  private:
    std::unique_ptr<simtest::Terminal> term_;
    std::string work_;
    std::filesystem::path old_cwd_;
};

}  // namespace merchtest
