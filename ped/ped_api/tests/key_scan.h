// The key scan of a terminal root: no file under it (the battery-backed registers aside) holds an
// 8-byte run of any of the keys, as bytes or as hex text in either case. Logs are flushed first.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simtest/terminal.h"
#include "testhex.h"

namespace pedtest {

inline void expect_no_key_under(simtest::Terminal &term, const std::vector<Bytes> &keys) {
    term.ctl("log flush");
    std::vector<std::string> needles;
    for (const Bytes &k : keys)
        for (size_t i = 0; i + 8 <= k.size(); ++i) {
            std::string run(reinterpret_cast<const char *>(k.data() + i), 8);
            std::string hx = X(k.data() + i, 8), up = hx, lo = hx;
            for (char &ch : up) ch = static_cast<char>(toupper(ch));
            for (char &ch : lo) ch = static_cast<char>(tolower(ch));
            needles.insert(needles.end(), {run, up, lo});
        }
    namespace fs = std::filesystem;
    int files = 0;
    for (const auto &e : fs::recursive_directory_iterator(term.path("/"))) {
        if (!e.is_regular_file()) continue;
        std::string rel = e.path().string().substr(term.path("/").size());
        if (rel == "dev/bbl" || rel == "/dev/bbl") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream o;
        o << in.rdbuf();
        const std::string data = o.str();
        ++files;
        for (const std::string &n : needles) ASSERT_EQ(data.find(n), std::string::npos) << rel;
    }
    EXPECT_GT(files, 10);
}

}  // namespace pedtest
