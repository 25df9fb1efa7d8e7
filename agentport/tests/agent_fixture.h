/* A terminal root of its own for each test, and small helpers around the openssl and md5sum
 * commands that give the expected values. */
#ifndef AGENTPORT_TESTS_AGENT_FIXTURE_H
#define AGENTPORT_TESTS_AGENT_FIXTURE_H

#include <gtest/gtest.h>
#include <syscore/termroot.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace agenttest {

// An empty variable counts as unset, so the search moves on to TMPDIR and at last to the working
// directory.
inline std::string temp_base() {
    const char *t = std::getenv("TERM_TEST_TMPDIR");
    if (!t || !*t) t = std::getenv("TMPDIR");
    return (t && *t) ? t : ".";
}

/* Output of a shell command (stdout), and its exit status. */
inline std::string run(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    // When the shell cannot be started, status stays as the caller set it.
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // This is the wait status, not the plain exit code: a command ending with exit 1 gives 256.
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

inline std::string hex(const unsigned char *p, size_t n) {
    // High half first: 0xc5 becomes "c5".
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::vector<unsigned char> unhex(const std::string &h) {
    std::vector<unsigned char> v;
    // Takes two digits at a time, so "3012" gives 0x30 and 0x12, and a single last digit is
    // dropped.
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return v;
}

inline void write_file(const std::filesystem::path &p, const std::string &data) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so a command started next sees the
    // whole file.
    std::ofstream(p, std::ios::binary) << data;
}

inline std::string read_file(const std::filesystem::path &p) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/* Each test works under a fresh terminal root. */
class RootTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = temp_base() + "/agentport.XXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        setenv("TERMINAL_ROOT", root.c_str(), 1);
        // Must follow setenv, so that the reload sees the new root.
        term_root_reload();
    }
    void TearDown() override {
        unsetenv("TERMINAL_ROOT");
        term_root_reload();
        // With an error code remove_all does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Joined as strings on purpose: with the path operator, an absolute platform path would
    // replace the root instead of extending it.
    std::filesystem::path at(const std::string &platform_path) const { return root + platform_path; }
    std::filesystem::path download(const std::string &name) const { return at("/data/public/download/" + name); }
    std::string root;
};

}  // namespace agenttest

#endif
