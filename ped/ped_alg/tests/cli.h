// Files and openssl command lines for the tests that check against OpenSSL's own tools.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testhex.h"

namespace pedtest {

// This process's scratch folder, under the test run's temporary folder.
inline std::string scratch() {
    static const std::string dir = [] {
        const char *base = getenv("TERM_TEST_TMPDIR");
        if (!base) base = getenv("TMPDIR");
        std::filesystem::path p = std::filesystem::path(base ? base : ".") / ("pedcli." + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(scratch()), ec);
        });
        return p.string();
    }();
    return dir;
}
inline std::string spath(const std::string &name) { return scratch() + "/" + name; }

inline void write_file(const std::string &path, const Bytes &b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                 static_cast<std::streamsize>(b.size()));
}
inline Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command in the scratch folder; its exit status, standard output and error in out.
inline int shell(const std::string &cmd, std::string *out = nullptr) {
    std::string full = "cd '" + scratch() + "' && " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace pedtest
