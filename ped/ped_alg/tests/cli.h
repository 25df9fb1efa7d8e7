// Files and openssl command lines for the tests that check against OpenSSL's own tools.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testhex.h"

namespace pedtest {

// This process's scratch folder, under the test run's temporary folder; removed at exit. The
// path lives on the heap so that the exit handler never sees it destroyed.
inline const std::string &scratch() {
    static const std::string *dir = [] {
        const char *base = getenv("TERM_TEST_TMPDIR");
        if (!base) base = getenv("TMPDIR");
        std::filesystem::path p = std::filesystem::path(base ? base : ".") / ("pedcli." + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        auto *s = new std::string(p.string());
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(scratch()), ec);
        });
        return s;
    }();
    return *dir;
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

// A key as PEM in the scratch folder: the private key, or its public key.
inline bool write_pem(EVP_PKEY *key, const std::string &name, bool priv) {
    FILE *f = key ? fopen(spath(name).c_str(), "w") : nullptr;
    if (!f) return false;
    int ok = priv ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) : PEM_write_PUBKEY(f, key);
    fclose(f);
    return ok == 1;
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
