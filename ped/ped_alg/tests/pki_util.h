// Helpers of the RSA, PKCS#10 and X.509 tests: the openssl command, files, and the fixtures that
// make_pki_fixtures.sh makes once per test program.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "testhex.h"

namespace pedtest {

// Runs a shell command; its standard output (and standard error with err=true) and exit status.
inline std::string sh(const std::string &cmd, int *status = nullptr, bool err = false) {
    std::string full = cmd + (err ? " 2>&1" : " 2>/dev/null");
    FILE *f = popen(full.c_str(), "r");
    std::string out;
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = pclose(f);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const Bytes &b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A private scratch folder under TMPDIR, removed at exit.
inline const std::string &scratch_dir() {
    static char path[512];
    static std::string dir = [] {
        const char *t = getenv("TMPDIR");
        snprintf(path, sizeof path, "%s/pedpki.XXXXXX", t && *t ? t : "/tmp");
        if (!mkdtemp(path)) path[0] = '\0';
        atexit([] {
            if (path[0]) sh(std::string("rm -rf '") + path + "'");
        });
        return std::string(path);
    }();
    return dir;
}

// The fixture folder, made on first use.
inline const std::string &fixtures() {
    static std::string dir = [] {
        std::string d = scratch_dir() + "/pki";
        int st = -1;
        std::string out = sh(std::string("sh '") + PKI_FIXTURE_SCRIPT + "' '" + d + "' " +
                                 PKI_FIXTURE_KIND, &st, true);
        if (st != 0) ADD_FAILURE() << "fixture script failed: " << out;
        return d;
    }();
    return dir;
}

inline Bytes fixture(const std::string &name) { return read_file(fixtures() + "/" + name); }

// A big-endian number of "openssl pkey -text" (the hex block under "label:"), leading 00 dropped.
inline Bytes text_number(const std::string &text, const std::string &label) {
    std::istringstream in(text);
    std::string line, hex;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            if (line.rfind(label + ":", 0) == 0) {
                inside = true;
                auto p = line.find(' ');
                if (p != std::string::npos) {  // one-line form: "publicExponent: 65537 (0x10001)"
                    auto x = line.find("(0x");
                    std::string v = line.substr(x + 3, line.find(')') - x - 3);
                    if (v.size() % 2) v = "0" + v;
                    return H(v);
                }
            }
            continue;
        }
        if (line.empty() || line[0] != ' ') break;
        for (char c : line) {
            if (isxdigit(static_cast<unsigned char>(c))) hex += c;
        }
    }
    Bytes b = H(hex);
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    return b;
}

}  // namespace pedtest
