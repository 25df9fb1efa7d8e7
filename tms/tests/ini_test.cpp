// The INI reader and writer on files of a simulated terminal: golden texts after writes, the
// reader's matching rules, the size limit and the result texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "simtest/terminal.h"
#include "syscore/termroot.h"
#include "tms/ini.h"

namespace {

// Puts a text into one INI file, calls the reader or writer on it and compares the result code,
// the value and the bytes left in the file. The library gets this path as the terminal sees it,
// while put() and get() reach the same file through term.path(), so SetUp must switch to the
// terminal's root first. The message from IniGetLastErrMsg() belongs to the latest call, so it is
// checked before the next one.
constexpr const char *kFile = "/data/public/t.ini";

class Ini : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term_root_reload();
        std::filesystem::create_directories(term.path("/data/public"));
    }
    void put(const std::string &text) { std::ofstream(term.path(kFile), std::ios::binary) << text; }
    std::string get() {
        std::ifstream in(term.path(kFile), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The text is returned after a failure as well, which lets a test check the default value. The
    // size must not exceed the 256 bytes of the local buffer.
    std::string read(const char *sec, const char *key, int *r, int size = 64, const char *def = "D") {
        char out[256];
        *r = IniReadString(sec, key, out, size, def, kFile);
        return out;
    }
    simtest::Terminal term{simtest::Terminal::Options{false, false}};
};

// Writes into a file and the exact text that results.
TEST_F(Ini, WritesGivenTexts) {
    // A missing section is appended, after a newline if the last line lacks one, and a new key
    // goes directly below its section line, ahead of the older keys. Percent signs must come out
    // unchanged, and a file with CRLF line ends keeps them.
    struct Case {
        const char *before, *section, *key, *value, *after;
    } cases[] = {
        {"", "CONFIG", "Gprs.APN", "abc", "[CONFIG]\nGprs.APN=abc\n"},
        {"[CONFIG]\nGprs.APN=abcdefgh\nX=1\n", "CONFIG", "Gprs.APN", "xyz",
         "[CONFIG]\nGprs.APN=xyz\nX=1\n"},
        {"[CONFIG]\nX=1\n", "CONFIG", "Y", "2", "[CONFIG]\nY=2\nX=1\n"},
        {"[OTHER]\nX=1", "CONFIG", "Y", "2", "[OTHER]\nX=1\n[CONFIG]\nY=2\n"},
        {"[CONFIG]\nP=%d%%\n", "CONFIG", "Q", "50%s%n%%", "[CONFIG]\nQ=50%s%n%%\nP=%d%%\n"},
        {"[CONFIG]\nK=\n", "CONFIG", "K", "", "[CONFIG]\nK=\n"},
        {"[CONFIG]\r\nA=1\r\nB=2\r\n", "CONFIG", "B", "33", "[CONFIG]\r\nA=1\r\nB=33\r\n"},
    };
    for (const auto &c : cases) {
        put(c.before);
        EXPECT_EQ(IniWriteString(c.section, c.key, c.value, kFile), 0) << c.before;
        EXPECT_EQ(get(), c.after) << c.before;
        EXPECT_STREQ(IniGetLastErrMsg(), "SUCCESSED");
    }
    // Shrinking the value from eight characters to three must shorten the file from 27 to 22
    // bytes, with no tail of the old value left behind.
    put("[CONFIG]\nGprs.APN=abcdefgh\n");
    size_t before = get().size();
    ASSERT_EQ(IniWriteString("CONFIG", "Gprs.APN", "abc", kFile), 0);
    EXPECT_EQ(get().size(), before - 5);
    EXPECT_EQ(get().find("defgh"), std::string::npos);
}

TEST_F(Ini, ReadsByTheMatchingRules) {
    // The key with spaces around "=" and the plain one hold the same value, so the first case
    // below passes whichever line is taken.
    put("; comment\n[CON]\nGprs.APN = abc\n x;=no\nGprs.APN=abc\nEmpty=\nLong=0123456789\n"
        "[Next]\nOther=1\n");
    struct Case {
        const char *section, *key;
        int size;
        int result;
        const char *value;
    } cases[] = {
        {"CONFIG", "Gprs.APN", 64, 0, "abc"},   // "[CON]" matches "CONFIG"
        {"CONFIG", "Gprs", 64, -905, "D"},      // the key's whole length must match
        {"CONFIG", "Empty", 64, -906, "D"},
        {"CONFIG", "Long", 5, 0, "0123"},       // cut to the buffer and terminated
        {"CONFIG", "Other", 64, -905, "D"},     // another section
        {"Next", "Other", 64, 0, "1"},
        {"CO", "Other", 64, -905, "D"},         // "[CON]" is longer than "CO"
    };
    for (const auto &c : cases) {
        int r = 0;
        EXPECT_EQ(read(c.section, c.key, &r, c.size), c.value) << c.key;
        EXPECT_EQ(r, c.result) << c.key;
    }
    int r = 0;
    // The default is cut like a value: size 4 leaves three characters and the terminator.
    EXPECT_EQ(read("CONFIG", "Gprs", &r, 4, "defaultvalue"), "def");
    EXPECT_STREQ(IniGetLastErrMsg(), "FIND KEY FAILED");
    // The leading zero does not make the number octal, which would have stopped at the digit 8.
    EXPECT_EQ(IniReadInt("CONFIG", "Long", 7, kFile), 123456789);
    EXPECT_EQ(IniReadInt("CONFIG", "Nope", 7, kFile), 7);
    // An unclosed "[" line does not hide the section after it.
    put("[K1\nX=1\n[CONFIG]\nA=2\n");
    EXPECT_EQ(read("CONFIG", "A", &r), "2");
    EXPECT_EQ(r, 0);
}

TEST_F(Ini, RefusesBadArgumentsAndTooBigFiles) {
    char out[8];
    EXPECT_EQ(IniReadString(nullptr, "k", out, 8, "", kFile), -902);
    EXPECT_EQ(IniReadString("S", "", out, 8, "", kFile), -902);
    // A buffer of one byte has room for the terminator only and is refused as a bad argument.
    EXPECT_EQ(IniReadString("S", "k", out, 1, "", kFile), -902);
    EXPECT_EQ(IniWriteString("S", "k", nullptr, kFile), -902);
    EXPECT_STREQ(IniGetLastErrMsg(), "PARA ERROR");

    // A write that would reach 10,240 bytes leaves the file as it was (12 + value bytes here).
    const std::string big = "[CONFIG]\nA=" + std::string(10000, 'x') + "\n";
    struct Case {
        const char *key;
        size_t len;
        int result;
    } cases[] = {{"A", 10227, 0}, {"A", 10228, -904}, {"B", 223, 0}, {"B", 224, -904}};
    // The file starts at 10,012 bytes. Replacing A gives 12 + 10,227 = 10,239, which is written,
    // while 10,240 is refused. Adding B puts 3 + 223 bytes on top, 10,238, which is written, but
    // 224 would give 10,239 and is already refused: adding a line stops one byte earlier than
    // replacing one.
    for (const auto &c : cases) {
        put(big);
        EXPECT_EQ(IniWriteString("CONFIG", c.key, std::string(c.len, 'y').c_str(), kFile), c.result)
            << c.key << c.len;
        if (c.result) {
            EXPECT_TRUE(get() == big) << c.key << c.len;
            EXPECT_STREQ(IniGetLastErrMsg(), "FILESIZE TOO BIG");
        } else {
            EXPECT_LT(get().size(), 10240u);
        }
    }

    put(std::string(10241, 'a'));
    int r = 0;
    EXPECT_EQ(read("CONFIG", "A", &r), "D");
    EXPECT_EQ(r, -904);
    // The entry takes 13 bytes and the newlines fill the file to exactly 10,240, which the reader
    // still accepts, although the writer would not produce it.
    put("[CONFIG]\nA=1\n" + std::string(10240 - 13, '\n'));
    EXPECT_EQ(read("CONFIG", "A", &r), "1");
}

TEST_F(Ini, MissingFileIsCreatedPrivate) {
    int r = 0;
    // Reading creates the missing file, empty and with mode 0600, and so reports a missing key
    // (-905), not a file that cannot be opened (-903).
    EXPECT_EQ(read("CONFIG", "A", &r), "D");
    EXPECT_EQ(r, -905);
    struct stat st;
    ASSERT_EQ(stat(term.path(kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(IniWriteString("CONFIG", "A", "1", kFile), 0);
    ASSERT_EQ(stat(term.path(kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing file keeps its mode.
    chmod(term.path(kFile).c_str(), 0644);
    ASSERT_EQ(IniWriteString("CONFIG", "A", "2", kFile), 0);
    ASSERT_EQ(stat(term.path(kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The null buffer is reported although the path cannot be opened either, so arguments are
    // checked before the file.
    EXPECT_EQ(IniReadString("CONFIG", "A", nullptr, 8, "", "/nonexistent/dir/x.ini"), -902);
    char out[8];
    EXPECT_EQ(IniReadString("CONFIG", "A", out, 8, "", "/nonexistent/dir/x.ini"), -903);
}

TEST(IniTexts, TableOfResultTexts) {
    EXPECT_STREQ(IniGetVer(), "1.0.0.0");
    // Returns the limit now in force: 20,000 is capped at 10,240. The last call puts the full
    // limit back, because it is not tied to a file and the value 100 would upset other tests in
    // the same process.
    EXPECT_EQ(IniSetMaxFileSize(20000), 10240);
    EXPECT_EQ(IniSetMaxFileSize(100), 100);
    EXPECT_EQ(IniSetMaxFileSize(10240), 10240);
}

}  // namespace
