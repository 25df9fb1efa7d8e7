/*
 * Checks that absolute paths are mapped under the directory named by TERMINAL_ROOT, in the C
 * functions and the C++ form alike. Each test sets the root through a RootEnv, which has the
 * library read the variable again, and then maps or opens paths. The last test works on real files
 * in a temporary directory.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "syscore/termroot.h"

namespace {

// The root is process-wide, so two of these must not overlap. The destructor unsets the variable
// and does not bring back an earlier value.
class RootEnv {
  public:
    explicit RootEnv(const char *root) {
        if (root)
            setenv("TERMINAL_ROOT", root, 1);
        else
            unsetenv("TERMINAL_ROOT");
        term_root_reload();
    }
    ~RootEnv() {
        unsetenv("TERMINAL_ROOT");
        term_root_reload();
    }
};

struct MapCase {
    const char *root;
    const char *path;
    const char *expected;  // nullptr: refused
};

TEST(TermRoot, MapsAbsolutePathsOnly) {
    const MapCase cases[] = {
        {nullptr, "/data/x", "/data/x"},     // no root: identity
        {"", "/dev/verify", "/dev/verify"},  // empty root: identity
        {"/", "/tmp/PED_DAEMON_SERVER", "/tmp/PED_DAEMON_SERVER"},
        {"/r/t1", "/data/x", "/r/t1/data/x"},
        {"/r/t1/", "/proc/mtd", "/r/t1/proc/mtd"},  // trailing slash dropped
        {"/r/t1", "./data/PosConfigSigned.xml", "./data/PosConfigSigned.xml"},  // relative stays
        {"/r/t1", "res/x.png", "res/x.png"},
        {"/r/t1", "/r/t1/data/x", "/r/t1/data/x"},  // already mapped: unchanged
        {"/r/t1", "/r/t1", "/r/t1"},
        {"/r/t1", "/r/t10/x", "/r/t1/r/t10/x"},  // a sibling with a common prefix is mapped
    };
    for (const auto &c : cases) {
        RootEnv env(c.root);
        char out[256];
        int n = term_map_path(c.path, out, sizeof out);
        ASSERT_GE(n, 0) << c.path;
        EXPECT_STREQ(out, c.expected)
            << "root=" << (c.root ? c.root : "(unset)") << " path=" << c.path;
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected)));
        EXPECT_EQ(term::map_path(c.path), c.expected);
    }
}

TEST(TermRoot, RefusesWhatDoesNotFit) {
    RootEnv env("/r/t1");
    // 5 characters of root, 7 of "/data/x" and the NUL make 13. A longer result is refused and
    // leaves an empty string, not a truncated path.
    char out[13];
    EXPECT_EQ(term_map_path("/data/xy", out, sizeof out), -1);  // "/r/t1/data/xy" is 13 chars
    EXPECT_STREQ(out, "");
    EXPECT_EQ(term_map_path("/data/x", out, sizeof out), 12);  // exactly fits with its NUL
    EXPECT_EQ(term_map_path(nullptr, out, sizeof out), -1);
    EXPECT_EQ(term_map_path("/x", nullptr, 0), -1);
}

TEST(TermRoot, OpenCreatesUnderTheRoot) {
    const char *base = getenv("TERM_TEST_TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/trt.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    std::string root = b.data();
    RootEnv env(root.c_str());
    // O_CREAT makes the file but not its directory.
    std::filesystem::create_directories(root + "/data");
    int fd = term_open("/data/termroot_probe", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // std::filesystem does not map paths, so these two checks tell a file under the root from one
    // in the real /data.
    EXPECT_TRUE(std::filesystem::exists(root + "/data/termroot_probe"));
    EXPECT_FALSE(std::filesystem::exists("/data/termroot_probe"));
    FILE *f = term_fopen("/data/termroot_probe", "r");
    ASSERT_NE(f, nullptr);
    fclose(f);
    std::filesystem::remove_all(root);
}

}  // namespace
