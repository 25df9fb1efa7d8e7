// Small services: frame checksum, receipt defaults, pending-charge test, video player.
#include <dirent.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/roller.h"
#include "core/smallsvc.h"
#include "device/testdir.h"

namespace {

TEST(Fcs, Rfc1662CheckValues) {
    const char *nine = "123456789";
    EXPECT_EQ(compute_fcs(reinterpret_cast<const uint8_t *>(nine), 9), 0x906E);
    EXPECT_EQ(compute_fcs(reinterpret_cast<const uint8_t *>(""), 0), 0);
    const char *padded = "xx123456789yy";
    // Offset 2 and length 9 select the same nine digits, so neither the "xx" before them nor the
    // "yy" after them may enter the sum.
    EXPECT_EQ(compute_fcs_1(reinterpret_cast<const uint8_t *>(padded), 2, 9), 0x906E);
    // A frame followed by its FCS (low byte first) leaves the good-frame residue 0xF0B8.
    uint8_t frame[11];
    memcpy(frame, nine, 9);
    uint16_t fcs = compute_fcs(frame, 9);
    frame[9] = static_cast<uint8_t>(fcs);
    frame[10] = static_cast<uint8_t>(fcs >> 8);
    // compute_fcs returns the complemented register, so ~ restores the raw one; the cast drops the
    // high bits that promotion to int sets.
    EXPECT_EQ(static_cast<uint16_t>(~compute_fcs(frame, 11)), 0xF0B8);
}

TEST(ReceiptDefaults, OneZeroZeroOne) {
    ReceiptPrintConfig c;
    // The 0x55 fill proves that the two middle zero bytes are written, not left over.
    memset(&c, 0x55, sizeof c);
    getDefaultConfigForPrintTrnReceiptConfig(&c);
    EXPECT_EQ(0, memcmp(&c, "\x01\x00\x00\x01", 4));
    getDefaultConfigForPrintTrnReceiptConfig(nullptr);
    static_assert(sizeof(ReceiptPrintConfig) == 4);
}

class Services : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        Roller_Init();
    }
    void install_player() {
        std::filesystem::create_directories(term().path("/opt/bin"));
        // copy_file throws when the target exists, so call this once per data folder.
        std::filesystem::copy_file(simtest::bin("sim_player"), term().path("/opt/bin/player"));
    }
    std::string player_log() {
        std::ifstream in(term().path("/sim/player.log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static bool has_children() {
        // waitpid gives 0 for a running child and a pid for an ended one, which it also reaps;
        // only -1 with ECHILD means that no child is left.
        return waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD;
    }
};

TEST_F(Services, PendingChargeNeedsAStoredList) {
    EXPECT_EQ(checkExistencePreviousCharge(), -1);
    EXPECT_FALSE(exists("F24.DAT"));  // looking creates nothing
    char text[1000] = "12345=REF=12345678";
    // ASSERT stops the test here, since the next checks mean nothing without a stored list.
    ASSERT_EQ(fileMng_UpdateLastNotSendedChargeId(text, sizeof text), 1);
    EXPECT_EQ(checkExistencePreviousCharge(), 0);
    fileMng_RemoveLastNotSendedChargeId();
    EXPECT_EQ(checkExistencePreviousCharge(), -1);
}

TEST_F(Services, VideoPlayerGetsItsArgumentsAndIsWaitedFor) {
    std::filesystem::create_directories(term().path("/sim"));
    install_player();
    {
        // The folder must already exist, and the temporary stream closes at the end of the
        // statement, so the 3 is on disk before playback.
        std::ofstream(term().path("/sim/player.status")) << 3;
    }
    EXPECT_EQ(VqPlay_Video("/data/v.mp4"), 0);
    EXPECT_EQ(player_log(), "\"player\" \"/data/v.mp4\" \"\"\n");
    EXPECT_FALSE(has_children());

    // No player: still 0, and no second copy of this process is left running.
    std::filesystem::remove(term().path("/opt/bin/player"));
    EXPECT_EQ(VqPlay_Video("/data/v.mp4"), 0);
    EXPECT_FALSE(has_children());
    // The log still holds just the first call's line, so the second call ran no player.
    EXPECT_EQ(player_log(), "\"player\" \"/data/v.mp4\" \"\"\n");
    EXPECT_EQ(VqPlay_Video(nullptr), -1);
}

}  // namespace
