/*
 * Tests the mtd_* calls on simulated flash, mainly on the partition boot_res. Data goes in through
 * a write context or an in-memory region and is checked either through a read context or in the
 * image file, which shows the physical blocks with no skipping. The fixture scans the partition
 * table before each test because lookups by name depend on it. Terminal commands mark blocks bad,
 * make them fail or inject ECC errors at chosen points between the calls.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syscore/mtd.h"
#include "simtest/terminal.h"

namespace {

// Erase block size of boot_res; its 0x100000 bytes hold eight such blocks.
constexpr size_t kErase = 0x20000;

class Mtd : public ::testing::Test {
protected:
    void SetUp() override {
        term.use_here();
        // A null path selects the default table, which lists seven partitions. If this fails,
        // gtest does not run the test body.
        ASSERT_EQ(mtd_scan_partitions(nullptr), 7);
    }
    // Fails the test on an unknown name but still returns null. Look the partition up again after
    // a new scan, which replaces the table.
    const MtdPartition *part(const char *name) {
        const MtdPartition *p = mtd_find_partition_by_name(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    std::string image(const char *name) { return term.path("/dev/mtd/mtd" + std::to_string(part(name)->device_index)); }
    // Goes around the mtd calls, so offsets are physical. Bytes beyond the end of the file stay
    // zero in the result.
    std::vector<char> read_image(const char *name, size_t off, size_t len) {
        std::ifstream in(image(name), std::ios::binary);
        std::vector<char> out(len);
        in.seekg(static_cast<std::streamoff>(off));
        in.read(out.data(), static_cast<std::streamsize>(len));
        return out;
    }
    // Byte i is (7i + 31 * seed) mod 256: seed 0 starts 0, 7, 14 and seed 1 starts 31, 38, 45, so
    // a block that lands in the wrong place shows up.
    static std::vector<char> pattern(size_t len, int seed) {
        std::vector<char> v(len);
        for (size_t i = 0; i < len; ++i) v[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 31) & 0xFF);
        return v;
    }
    // Writes n blocks of pattern seed..seed+n-1 from block 0 of boot_res.
    void write_blocks(int n) {
        MtdWriteContext *w = mtd_write_partition(part("boot_res"));
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < n; ++i) {
            auto b = pattern(kErase, i);
            ASSERT_EQ(mtd_write_data(w, b.data(), kErase), static_cast<ssize_t>(kErase));
        }
        ASSERT_EQ(mtd_write_close(w), 0);
    }
    // Offsets here pass through the library's block skipping, so the result can differ from
    // read_image at the same offset.
    std::vector<char> read_from(const char *name, off_t off, size_t len) {
        MtdReadContext *r = mtd_read_partition(part(name));
        EXPECT_NE(r, nullptr);
        std::vector<char> out(len);
        mtd_read_seek(r, off);
        EXPECT_EQ(mtd_read_data(r, out.data(), len), static_cast<ssize_t>(len));
        mtd_read_close(r);
        return out;
    }

    simtest::Terminal term;
};

TEST_F(Mtd, ScanFillsTheSlotOfTheDeviceNumber) {
    std::ofstream(term.path("/data/mtd.txt")) << "dev:    size   erasesize  name\n"
                                                 "mtd3: 00040000 00020000 \"boot_res\"\n"
                                                 "mtd40: 00040000 00020000 \"far\"\n"
                                                 "garbage line\n";
    // Only the mtd3 line counts: the header, the garbage and the well-formed entry for device 40
    // are passed over.
    ASSERT_EQ(mtd_scan_partitions("/data/mtd.txt"), 1);
    // The slot follows the device number, not the position in the table: mtd3 is listed first yet
    // sits in slot 3.
    const MtdPartition *p = mtd_partition_slot(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size, 262144u);
    EXPECT_EQ(p->erase_size, 131072u);
    EXPECT_STREQ(p->name, "boot_res");
    EXPECT_EQ(mtd_find_partition_by_name("kernel"), nullptr) << "a second scan forgets the first";
    EXPECT_EQ(mtd_scan_partitions("/data/missing"), -1);
    // A scan that fails also empties the table, so boot_res from the scan before it is gone.
    EXPECT_EQ(mtd_find_partition_by_name("boot_res"), nullptr);
}

TEST_F(Mtd, PartitionInfoFromTheDriver) {
    size_t size = 0, erase = 0, write = 0;
    ASSERT_EQ(mtd_partition_info(part("boot_res"), &size, &erase, &write), 0);
    EXPECT_EQ(size, 0x100000u);
    EXPECT_EQ(erase, kErase);
    EXPECT_EQ(write, 2048u);
}

TEST_F(Mtd, UnalignedRegionMatchesAnIndependentEdit) {
    std::string img = term.ctl("mtd image boot_res");
    // The reply ends in a newline, which would break the shell commands built from this path.
    img.pop_back();
    // Give the image some content first.
    MtdWriteContext *w = mtd_write_partition(part("boot_res"));
    ASSERT_NE(w, nullptr);
    auto content = pattern(0x100000, 3);
    ASSERT_EQ(mtd_write_data(w, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(mtd_write_close(w), 0);
    std::string copy = term.root() + "/copy.img", patch = term.root() + "/patch.bin";
    // The expected result is made with cp and dd alone, so it does not depend on the code under
    // test.
    ASSERT_EQ(system(("cp " + img + " " + copy).c_str()), 0);
    const char bytes[17] = "0123456789ABCDEF";
    std::ofstream(patch, std::ios::binary).write(bytes, 16);
    // With bs=1 the seek counts bytes, and notrunc keeps the rest of the copy behind the 16
    // patched bytes.
    ASSERT_EQ(system(("dd if=" + patch + " of=" + copy + " bs=1 seek=" + std::to_string(0x80100) +
                      " conv=notrunc status=none").c_str()), 0);

    testing::internal::CaptureStderr();
    // The start 0x80100 rounds down to 0x80000 and the end 0xA0100 rounds up to 0xC0000, giving
    // two blocks, 0x40000 or 262144 bytes.
    MtdRegion *r = mtd_write_partition_region(part("boot_res"), 0x80100, 0x20000);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(r, nullptr);
    EXPECT_NE(err.find("mtd: unaligned region requested: corrected offset 0x00080000 (262144 bytes)\n"),
              std::string::npos) << err;
    EXPECT_EQ(mtd_region_length(r), 0x40000u);
    // The buffer begins at the corrected offset, so the requested position lies 0x80100 - 0x80000
    // = 0x100 into it.
    memcpy(mtd_region_buffer(r) + 0x100, bytes, 16);
    EXPECT_EQ(mtd_write_region_close(r), 0x40000);
    int st = system(("cmp -l " + img + " " + copy + " > " + term.root() + "/cmp.out").c_str());
    EXPECT_EQ(st, 0);
    std::ifstream cmp(term.root() + "/cmp.out");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(cmp)), std::istreambuf_iterator<char>()), "");
}

TEST_F(Mtd, RegionBounds) {
    testing::internal::CaptureStderr();
    MtdRegion *r = mtd_write_partition_region(part("boot_res"), 0x80000, 0x20000);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(mtd_region_length(r), kErase);
    EXPECT_EQ(err.find("unaligned"), std::string::npos);
    EXPECT_EQ(mtd_write_region_close(r), static_cast<ssize_t>(kErase));
    // 0xF0000 + 0x10001 is 0x100001, one byte past the partition. An empty region is refused as
    // well.
    EXPECT_EQ(mtd_write_partition_region(part("boot_res"), 0xF0000, 0x10001), nullptr);
    EXPECT_EQ(mtd_write_partition_region(part("boot_res"), 0, 0), nullptr);
}

TEST_F(Mtd, ShortWriteFillsTheBlockWithZeros) {
    MtdWriteContext *w = mtd_write_partition(part("boot_res"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(mtd_write_data(w, "0123456789", 10), 10);
    ASSERT_EQ(mtd_write_close(w), 0);
    // One byte more than a block is read, to look at the start of the next one.
    auto blk = read_image("boot_res", 0, kErase + 1);
    EXPECT_EQ(std::string(blk.data(), 10), "0123456789");
    EXPECT_EQ(std::vector<char>(blk.begin() + 10, blk.begin() + kErase), std::vector<char>(kErase - 10, 0));
    EXPECT_EQ(blk[kErase], static_cast<char>(0xFF)) << "the next block stays erased";
}

TEST_F(Mtd, BadBlocksAreSkippedOnBothSides) {
    term.ctl("mtd bad boot_res 0");
    testing::internal::CaptureStderr();
    write_blocks(2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mtd: not writing bad block at 0x00000000"), std::string::npos) << err;
    // The bad block keeps its erased 0xFF bytes, and the first pattern lands one block further on.
    EXPECT_EQ(read_image("boot_res", 0, 16), std::vector<char>(16, static_cast<char>(0xFF)));
    EXPECT_EQ(read_image("boot_res", kErase, kErase), pattern(kErase, 0));
    testing::internal::CaptureStderr();
    // Reading skips the same block, so two blocks asked for at offset 0 come from physical blocks
    // 1 and 2 in the order written.
    auto back = read_from("boot_res", 0, 2 * kErase);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::vector<char>(back.begin(), back.begin() + kErase), pattern(kErase, 0));
    EXPECT_EQ(std::vector<char>(back.begin() + kErase, back.end()), pattern(kErase, 1));
}

TEST_F(Mtd, BlockFailingVerificationTwiceIsMarkedBad) {
    term.ctl("mtd turnbad boot_res 1");
    testing::internal::CaptureStderr();
    write_blocks(2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mtd: verification error at 0x00020000"), std::string::npos) << err;
    EXPECT_NE(err.find("mtd: skipping write block at 0x00020000"), std::string::npos);
    EXPECT_NE(err.find("mtd: successfully mark bad block at 0x00020000\n"), std::string::npos);
    bool marked = false;
    // One successful call is enough; the log may hold others with the same prefix.
    for (auto &l : term.calls("ioctl(/dev/mtd/mtd5,0x40084d0c)")) marked = marked || l.find("= 0") != std::string::npos;
    EXPECT_TRUE(marked) << "MEMSETBADBLOCK in the call log";
    EXPECT_EQ(term.ctl("mtd state boot_res 1"), "bad 1 turnbad 1\n");
    // The data meant for block 1 was moved to block 2 and not lost.
    EXPECT_EQ(read_image("boot_res", 2 * kErase, kErase), pattern(kErase, 1));
}

TEST_F(Mtd, RegionWriteBackNeverSpillsPastABadBlock) {
    write_blocks(2);
    auto after = read_image("boot_res", kErase, kErase);
    // Sixteen bytes are widened to one erase block, so the region covers block 0 alone.
    MtdRegion *r = mtd_write_partition_region(part("boot_res"), 0, 16);
    ASSERT_NE(r, nullptr);
    memcpy(mtd_region_buffer(r), "changed", 7);
    // Set only after the region has been opened, so the failure strikes the write-back.
    term.ctl("mtd turnbad boot_res 0");
    testing::internal::CaptureStderr();
    // A plain write would move on to block 1. A region has to fail instead, as that block holds
    // data outside it.
    EXPECT_EQ(mtd_write_region_close(r), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_image("boot_res", kErase, kErase), after) << "the block after the region changed";
}

TEST_F(Mtd, EccFailureMovesTheReadOn) {
    write_blocks(3);
    // Block 0 gets 2 soft errors and 1 hard one, as the message below reports.
    term.ctl("mtd ecc boot_res 0 2 1");
    testing::internal::CaptureStderr();
    auto got = read_from("boot_res", 0, kErase);
    std::string err = testing::internal::GetCapturedStderr();
    // The read starts at offset 0 but returns what was written to block 1, since block 0 is passed
    // over.
    EXPECT_EQ(got, pattern(kErase, 1));
    EXPECT_NE(err.find("mtd: ECC errors (2 soft, 1 hard) at 0x00000000"), std::string::npos) << err;
}

TEST_F(Mtd, FlashWithoutBadBlockSupportReadsAndWrites) {
    term.ctl("mtd nobbsupport boot_res");
    write_blocks(1);
    EXPECT_EQ(read_from("boot_res", 0, kErase), pattern(kErase, 0));
}

TEST_F(Mtd, EraseCountPastTheEndFailsBeforeErasing) {
    // Fills the whole partition, so the last block holds pattern 7.
    write_blocks(8);
    MtdWriteContext *w = mtd_write_partition(part("boot_res"));
    ASSERT_NE(w, nullptr);
    // Two blocks remain from here, so a count of 3 must fail before either is erased, as the
    // intact last block shows.
    ASSERT_EQ(mtd_write_seek(w, 0x100000 - 2 * kErase), static_cast<off_t>(0x100000 - 2 * kErase));
    errno = 0;
    EXPECT_EQ(mtd_erase_blocks(w, 3), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read_image("boot_res", 0x100000 - kErase, kErase), pattern(kErase, 7));
    // The result is the position behind the erased blocks, here the end of the partition.
    EXPECT_EQ(mtd_erase_blocks(w, 2), 0x100000);
    EXPECT_EQ(read_image("boot_res", 0x100000 - kErase, 4), std::vector<char>(4, static_cast<char>(0xFF)));
    EXPECT_EQ(mtd_write_close(w), 0);
}

}  // namespace
