// The at-rest scan: no file under the terminal root (the battery-backed registers aside) holds
// an 8-byte run of any of the keys, as bytes or as hex text in either case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ped_testroot.h"
#include "testhex.h"

namespace pedtest {

inline void expect_no_key_at_rest(PedRoot &root, const std::vector<Bytes> &keys) {
    root.term->ctl("log flush");
    std::vector<std::string> needles;
    for (const Bytes &k : keys)
        for (size_t i = 0; i + 8 <= k.size(); ++i) {
            std::string run(reinterpret_cast<const char *>(k.data() + i), 8);
            std::string hx = hex(run), lo = hx;
            for (char &ch : lo) ch = static_cast<char>(tolower(ch));
            needles.insert(needles.end(), {run, hx, lo});
        }
    namespace fs = std::filesystem;
    int files = 0;
    for (const auto &e : fs::recursive_directory_iterator(root.term->path("/"))) {
        if (!e.is_regular_file()) continue;
        std::string rel = e.path().string().substr(root.term->path("/").size());
        if (rel == "dev/bbl" || rel == "/dev/bbl") continue;
        std::string data = slurp(e.path().string());
        ++files;
        for (const std::string &n : needles) ASSERT_EQ(data.find(n), std::string::npos) << rel;
    }
    EXPECT_GT(files, 10);
}

}  // namespace pedtest
