// Signed idle logos (made with possign idlelogo) and the built-in default picture.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/appkeys.h"
#include "device/testdir.h"
#include "mdevice/vqdisplay.h"

namespace {

// Sets up a 320 by 240 screen, for which a logo must be signed as 320 by 182 to be accepted, and
// reloads the key settings so that the signatures are checked with those of this test.
class Logos : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        AppKeys_Reload();
        Display_Size_Types = DisplaySizeTypes{};
        Display_Size_Types.screenWidth = 320;
        Display_Size_Types.screenHeight = 240;
        Display_SetGeometry(320);
    }
    // An image of n bytes signed for w x h into name.
    void sign(const std::string &name, int w, int h, size_t n = 700, char fill = 'p') {
        // The content is one repeated byte and no real picture, so these tests cover the signature
        // and the frame size, not the decoding of the image.
        put("raw.png", std::vector<uint8_t>(n, static_cast<uint8_t>(fill)));
        auto r = term().run({simtest::bin("possign"), "idlelogo", std::to_string(w),
                             std::to_string(h), "raw.png", name});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(Logos, OnlyGoodLogosCountPackedInOrder) {
    sign("./data/logo1Signed.png", 320, 182);
    sign("./data/logo2Signed.png", 240, 226);  // right MAC, wrong frame
    sign("./data/logo3Signed.png", 320, 182, 900, 'q');
    // Flipping one bit of the last byte leaves the size and frame as they were, so that only the
    // MAC can reject the copy.
    auto bad = slurp("./data/logo3Signed.png");
    bad.back() ^= 1;
    put("./data/logo4Signed.png", bad);  // wrong MAC
    put("./data/logo5Signed.png", std::vector<uint8_t>(111, 'x'));
    sign("./data/logo7Signed.png", 320, 182, 300, 'r');
    chmod("./data/logo7Signed.png", 0444);  // read-only is still good
    // logo6, 8, 9, 10 missing

    EXPECT_EQ(VqLogoIsValid("./data/logo1Signed.png"), 1);
    EXPECT_EQ(VqLogoIsValid("./data/logo2Signed.png"), 255);
    EXPECT_EQ(VqLogoIsValid("./data/logo4Signed.png"), 255);
    EXPECT_EQ(VqLogoIsValid("./data/logo5Signed.png"), 255);
    EXPECT_EQ(VqLogoIsValid("./data/logo6Signed.png"), 255);
    EXPECT_EQ(VqLogoIsValid("./data/logo7Signed.png"), 1);
    EXPECT_EQ(VqLogoIsValid(nullptr), 255);

    // The scan closes the gaps: logo1, logo3 and logo7 go into slots 0, 1 and 2. The number is the
    // place in the list, so logo7 gets 3, and the first slot after them has valid at 0.
    VqLogoInit();
    EXPECT_EQ(LOGOCOUNT, 3);
    const char *want[] = {"./data/logo1Signed.png", "./data/logo3Signed.png", "./data/logo7Signed.png"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(BgArr[i].name, want[i]);
        EXPECT_EQ(BgArr[i].valid, 1);
        EXPECT_EQ(BgArr[i].number, i + 1);
    }
    EXPECT_EQ(BgArr[3].valid, 0);
    // The built-in picture is written out only when no good logo was found.
    EXPECT_FALSE(exists("DefaultPicSigned.png"));
}

// A logo the program may only read is still valid: checked by a process without the right to
// write it (root would open it read-write anyway).
TEST_F(Logos, ReadOnlyLogoIsValidForAnUnprivilegedReader) {
    sign("./data/logo1Signed.png", 320, 182);
    ASSERT_EQ(chmod("./data/logo1Signed.png", 0444), 0);
    // Let the reader reach the working directory: the test's own folders only.
    std::vector<std::string> dirs = {work() + "/data", work(), term().root()};
    if (const char *t = getenv("TERM_TEST_TMPDIR")) dirs.push_back(t);
    for (const auto &d : dirs) chmod(d.c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. Status 3 keeps "could not drop" apart from 1, "logo refused".
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        // The child leaves with _exit, so it does not run the exit handlers and test reporting it
        // inherited from the parent.
        _exit(VqLogoIsValid("./data/logo1Signed.png") == 1 ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Logos, AnotherKeySettingRejectsTheLogo) {
    sign("./data/logo1Signed.png", 320, 182);
    EXPECT_EQ(VqLogoIsValid("./data/logo1Signed.png"), 1);
    // The temporary stream is closed at the end of this statement, so the reload below finds the
    // whole line.
    std::ofstream(term().path(APPKEYS_FILE)) << "imagekey=0011223344556677\n";
    AppKeys_Reload();
    EXPECT_EQ(VqLogoIsValid("./data/logo1Signed.png"), 255);
}

TEST_F(Logos, BuiltInPictureReplacesALongerOldFileWhole) {
    // The old file is made far longer than needed: if it were overwritten without being cut, its
    // tail would remain and the comparison of the whole file would fail.
    put("DefaultPicSigned.png", std::vector<uint8_t>(200000, 'o'));
    VqLogoInit();
    // The fallback picture fills slot 0 but is not counted, so a count of 0 does not mean that
    // there is nothing to show.
    EXPECT_EQ(LOGOCOUNT, 0);
    EXPECT_STREQ(BgArr[0].name, "DefaultPicSigned.png");
    EXPECT_EQ(BgArr[0].valid, 1);
    EXPECT_EQ(BgArr[1].valid, 0);
    unsigned char *pic = nullptr;
    uint32_t len = 0;
    // The picture comes back in memory that the caller must free.
    ASSERT_EQ(DefaultPicSigned(320, &pic, &len), 0);
    auto file = slurp("DefaultPicSigned.png");
    EXPECT_EQ(file, std::vector<uint8_t>(pic, pic + len));
    free(pic);
    ASSERT_GE(file.size(), 8u);
    // A PNG file begins with a non-text byte, then the letters "PNG", hence the range from 1 to 4.
    // The signed file thus still starts as an ordinary picture.
    EXPECT_EQ(std::string(file.begin() + 1, file.begin() + 4), "PNG");
    EXPECT_EQ(VqLogoIsValid("DefaultPicSigned.png"), 1);
}

TEST_F(Logos, ResourcePictureIsUsedWhenValid) {
    std::filesystem::create_directories("res/BgLogo/320");
    // The resource folder is named after the screen width. A valid picture there comes before the
    // built-in one, which is then not written to the working directory.
    sign("./res/BgLogo/320/DefaultPicSigned.png", 320, 182);
    VqLogoInit();
    EXPECT_EQ(LOGOCOUNT, 0);
    EXPECT_STREQ(BgArr[0].name, "./res/BgLogo/320/DefaultPicSigned.png");
    EXPECT_FALSE(exists("DefaultPicSigned.png"));
}

TEST_F(Logos, PossignRefusesShortImages) {
    put("tiny.png", std::vector<uint8_t>(99, 1));
    auto r = term().run({simtest::bin("possign"), "idlelogo", "320", "182", "tiny.png", "out.png"});
    // A 99-byte image is refused with status 2, and no output file is left behind for a later step
    // to pick up.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists("out.png"));
}

}  // namespace
