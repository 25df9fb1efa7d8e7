// Shared by the installer's format tests: files, programs and golden transcripts.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simtest/terminal.h"

namespace insttest {

inline std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(uint8_t(b));
    return out;
}

inline void write_file(const std::string &path, const void *data, size_t n) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char *>(data), std::streamsize(n));
    ASSERT_TRUE(f.good()) << path;
}
inline void write_file(const std::string &path, const std::string &s) {
    write_file(path, s.data(), s.size());
}
inline void write_file(const std::string &path, const std::vector<uint8_t> &b) {
    write_file(path, b.data(), b.size());
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The full path of a program on PATH ("" when there is none).
inline std::string which(const std::string &name) {
    const char *path = getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// A shell command's standard output (the command runs under /bin/sh).
inline simtest::RunResult sh(simtest::Terminal &term, const std::string &cmd) {
    return term.run({"/bin/sh", "-c", cmd});
}

// Compares a transcript with installer/tests/golden/<name>; UPDATE_GOLDEN=1 rewrites it.
inline void expect_golden(const std::string &name, const std::string &actual) {
    std::string path = std::string(INSTALLER_GOLDEN_DIR) + "/" + name;
    if (getenv("UPDATE_GOLDEN")) {
        write_file(path, actual);
        return;
    }
    EXPECT_EQ(read_file(path), actual)
        << "golden " << path << " differs (UPDATE_GOLDEN=1 rewrites it)";
}

// A terminal root without a hub: the format modules need no simulated device.
inline simtest::Terminal::Options no_hub() {
    simtest::Terminal::Options o;
    o.start_hub = false;
    o.calllog = false;
    return o;
}

// One pkgfmt run, recorded for a transcript: the command (with the root shown as $ROOT), its
// standard output and, when there is any, its standard error.
inline std::string pkgfmt(simtest::Terminal &term, const std::vector<std::string> &args) {
    std::vector<std::string> argv{simtest::bin("pkgfmt")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = term.run(argv);
    auto strip = [&](std::string s) {
        for (size_t p; (p = s.find(term.root())) != std::string::npos;)
            s.replace(p, term.root().size(), "$ROOT");
        return s;
    };
    std::string line = "$ pkgfmt";
    for (const auto &a : args)
        line += " " + a;
    std::string out = strip(line) + "\n" + strip(r.out);
    if (!r.err.empty()) out += "[stderr]\n" + strip(r.err);
    if (r.status != 0) out += "[status " + std::to_string(r.status) + "]\n";
    return out;
}

}  // namespace insttest
