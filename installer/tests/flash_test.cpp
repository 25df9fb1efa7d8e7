// The flash writers on a simulated terminal with file-backed flash: kernel, ramdisk and base
// images, firmware zips, update packages, the boot logo, boot loaders, public keys and key
// bundles. Expected partitions are built here and compared byte for byte with the image files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/flash.h"
#include "os/os_calls.h"
#include "syscore/mtd.h"
#include "testutil.h"

namespace fs = std::filesystem;
using insttest::read_file;
using insttest::write_file;

namespace {

// Block counts in the tests are multiples of this, such as the seven blocks of an i.MX loader
// copy: 7 * 0x20000 = 917,504 bytes.
const size_t kE = 0x20000;  // erase size of the default flash table

// An empty what is found in any text, so an expected message has to be non-empty to check
// anything.
bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

// Base of all the flash tests. GoogleTest builds a new fixture for each test, so each one starts
// with its own terminal, a fresh work folder and flash that no other test has written. Images are
// made on the host side, the installer runs as a separate process, and the partition files are
// then read directly instead of through the code being tested.
class FlashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Opens each folder from the terminal root upwards for searching by any user, stopping
        // before /tmp or the file system root. The results of chmod are ignored, so a folder owned
        // by someone else doesn't end the setup.
        for (fs::path p = term_.root(); p != "/" && p != "/tmp"; p = p.parent_path())
            chmod(p.c_str(), 0755);
        for (const char *d : {"/data/tmp", "/tmp", "/startup"})
            fs::create_directories(term_.path(d));
        work_ = term_.path("/build");
        fs::create_directories(work_);
        // The installed version that image versions are checked against: with 2.1.30 here, a
        // 2.1.45 ramdisk is accepted and a 2.2.0 one is refused.
        write_file(term_.path("/startup/sys_version"), std::string("V2.1.30\n"));
    }
    simtest::RunResult sh(const std::string &cmd) { return insttest::sh(term_, cmd); }
    // Arguments are passed on unchanged, and tests use both forms: host paths below work_ and
    // terminal paths such as /data/fw.zip.
    simtest::RunResult installer(const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("installer")};
        argv.insert(argv.end(), args.begin(), args.end());
        return term_.run(argv);
    }
    // The ASSERT leaves just this helper; the calling test goes on after a failed signing, with
    // the failure recorded.
    void sign(int cls, const std::string &in, const std::string &out) {
        auto r = term_.run({simtest::bin("sim-sign"), "--class", std::to_string(cls), "append", in,
                            out});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Asks the simulator for the host file behind a partition. The answer ends in a newline, which
    // would spoil the path. If it held nothing but newlines, npos + 1 is 0 and the result is
    // empty.
    std::string image_of(const std::string &part) {
        std::string s = term_.ctl("mtd image " + part);
        s.erase(s.find_last_not_of("\n") + 1);
        return s;
    }
    // Returns the whole partition, erased 0xFF bytes included, so a comparison also catches writes
    // beyond the image.
    std::string flash(const std::string &part) { return read_file(image_of(part)); }
    // Changes the backing file behind the installer's back. Opening for both input and output
    // doesn't truncate, so bytes after the given ones keep their value and the file keeps its
    // size.
    void set_flash(const std::string &part, const std::string &bytes) {
        std::string path = image_of(part);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(f.good());
    }
    // The running system's security level: bytes 62-63 of the "kernel" partition's header.
    void set_level(int level) {
        std::string head(64, '\0');
        // The magic number at the start of a mkimage header; the name field begins at byte 32.
        head[0] = '\x27', head[1] = '\x05', head[2] = '\x19', head[3] = '\x56';
        memcpy(&head[32], "Linux-2.1.30", 12);
        // The level is big-endian, so its low byte is at 63 and byte 62 stays 0.
        head[63] = char(level);
        set_flash("kernel", head);
    }
    // A signed image made by mkimage: name, payload size, header security level.
    std::string make_image(const std::string &file, const std::string &name, size_t payload,
                           int level = 0, int cls = 0) {
        std::string pay = work_ + "/" + file + ".payload", raw = work_ + "/" + file + ".raw";
        std::string data(payload, '\0');
        // 131 is odd, so 256 neighbouring bytes all differ (7, 138, 13 and so on). Data written at
        // a wrong offset within a block then fails the comparison.
        for (size_t i = 0; i < payload; ++i)
            data[i] = char(i * 131 + 7);
        write_file(pay, data);
        // mkimage puts 64 bytes before the payload. The printf and dd then overwrite bytes 62 and
        // 63 in place, with notrunc keeping the rest. The level is used as an octal escape, so it
        // has to be a single digit from 0 to 7.
        auto r = sh("mkimage -A arm -O linux -T ramdisk -C none -n " + name + " -d " + pay + " " +
                    raw + " >/dev/null && printf '\\000\\" + std::to_string(level) + "' | dd of=" +
                    raw + " bs=1 seek=62 conv=notrunc status=none");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string out = work_ + "/" + file;
        // A negative class means unsigned: the raw image is copied without a signature.
        if (cls < 0) fs::copy_file(raw, out, fs::copy_options::overwrite_existing);
        else sign(cls, raw, out);
        return out;
    }
    // The file comes in through standard input, so the output carries no file name and two results
    // can be compared as text.
    std::string sha(const std::string &path) {
        return sh("sha256sum < " + path).out;
    }

    // As a base class member it exists before the members of derived fixtures, which FwpTest needs
    // when it initializes out_.
    simtest::Terminal term_;
    // Host path, filled in by SetUp. It is still empty while member initializers run.
    std::string work_;
};

// ---- kernel, ramdisk and base images ----

TEST_F(FlashTest, RamdiskIsWrittenAndStaleBlocksCleaned) {
    // An older, longer image: blocks 0-4 written, 5 blank, 6 written again.
    std::string old(16 * kE, '\xFF');
    // Blocks 5 and 7 to 15 keep the 0xFF of the constructor, so block 5 is the blank gap between
    // stale data.
    memset(&old[0], 0, 5 * kE);
    memset(&old[6 * kE], 0x11, kE);
    set_flash("ramdisk", old);
    // One and a half blocks of payload, so the file ends inside the old data and leaves stale
    // blocks behind it.
    std::string img = make_image("ramdisk_2.1.45.img", "RAMDISK-2.1.45", kE + kE / 2);
    auto r = installer({"firmware-ramdisk", img});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "installer firmware-ramdisk done.\n")) << r.err;

    std::string file = read_file(img);
    std::string want = old;
    // The expected result has three parts: the file with its signature from 0, 0xFF from its end
    // up to block 5, and the old content from there on.
    memcpy(&want[0], file.data(), file.size());
    memset(&want[file.size()], 0xFF, 5 * kE - file.size());
    std::string got = flash("ramdisk");
    EXPECT_TRUE(got == want) << "partition differs from file + 0xFF + cleaned blocks";
    // Block 6 is stale too but lies behind the blank block 5, so it has to survive.
    EXPECT_EQ(got.substr(6 * kE, kE), std::string(kE, '\x11')) << "cleaning stops at a blank block";
}

TEST_F(FlashTest, ImageChecksTable) {
    // With system level 3, the level 2 ramdisk row is refused although its version fits.
    set_level(3);
    // One installer run per row. level goes into the image header, mach is the machine name with
    // "" standing for X1, and message must appear in the error output. The base rows differ in few
    // points: 2.1.60-abc is refused on KN706 but accepted on X1, and on KN706 2.1.67-abc passes.
    struct Case {
        const char *cmd, *file, *name;
        int level;
        const char *mach;
        int status;
        const char *message;
    } cases[] = {
        {"firmware-ramdisk", "ramdisk_2.2.0.img", "RAMDISK-2.2.0", 3, "", 8,
         "Drovak version not match, mtdname:ramdisk, "},
        {"firmware-ramdisk", "ramdisk_2.1.45.img", "RAMDISK-2.1.45", 2, "", 1,
         "Please upgrade ramdisk to increase security level\n"},
        {"firmware-kernel", "kernel_2.1.45-std.img", "Linux-4.1.15", 3, "", 0,
         "installer firmware-kernel done.\n"},
        {"firmware-kernel", "kernel_2.2.45-std.img", "Linux-4.1.15", 3, "", 8,
         "Drovak version not match, mtdname:kernel, "},
        {"firmware-base", "base_2.1.60-abc.img", "BASE-2.1.60", 3, "KN706", 8,
         "KN706/KN908 version not match,osVersion:2.1.60\n"},
        {"firmware-base", "base_2.1.60-cardreader.img", "BASE-2.1.60", 3, "kn706", 0,
         "installer firmware-base done.\n"},
        {"firmware-base", "base_2.1.67-abc.img", "BASE-2.1.67", 3, "KN706", 0,
         "installer firmware-base done.\n"},
        {"firmware-base", "base_2.1.60-abc.img", "BASE-2.1.60", 3, "", 0,
         "installer firmware-base done.\n"},
        {"firmware-base", "base_2.1.60.img", "BASE-2.1.60", 3, "KN908", 8,
         "KN706/KN908 version not match,osVersion:2.1.60\n"},
        {"firmware-ramdisk", "ramdisk_2.1.45.img", "ROOTFS-2.1.45", 3, "", 1,
         "RAMDISK not in ROOTFS-2.1.45\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.name);
        term_.ctl(std::string("prop set ro.fac.mach ") + (*c.mach ? c.mach : "X1"));
        std::string img = make_image(c.file, c.name, 3000, c.level);
        // "firmware-" has 9 characters, so "firmware-base" gives the partition name "base".
        std::string part = std::string(c.cmd).substr(9);
        // Taken anew for each row, because accepted rows leave their image in the partition for
        // later ones.
        std::string before = sha(image_of(part));
        auto r = installer({c.cmd, img});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(sha(image_of(part)), before);
        } else {
            // 64 header bytes and 3000 payload bytes make 3064; the signature after them is not
            // compared.
            EXPECT_EQ(flash(part).substr(0, 3064), read_file(img).substr(0, 3064));
        }
        // The accepted kernel row replaces the header that holds the system's level and version,
        // so it is put back before the next row.
        set_level(3);
    }
}

TEST_F(FlashTest, UnsignedImageAndMissingVersion) {
    std::string before = sha(image_of("ramdisk"));
    // Class -1 leaves the image unsigned; name and version are good, so the signature is the one
    // thing to refuse.
    std::string img = make_image("ramdisk_2.1.45.img", "RAMDISK-2.1.45", 3000, 0, -1);
    auto r = installer({"firmware-ramdisk", img});
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(has(r.err, "Verification failed\n"));
    EXPECT_EQ(sha(image_of("ramdisk")), before);

    // The image is now signed, which takes the run past the signature check to the missing version
    // file.
    fs::remove(term_.path("/startup/sys_version"));
    img = make_image("ramdisk_2.1.45.img", "RAMDISK-2.1.45", 3000);
    r = installer({"firmware-ramdisk", img});
    // An exit status keeps the low eight bits: -1018 + 1024 = 6.
    EXPECT_EQ(r.status, 6) << r.err;  // -1018
    EXPECT_TRUE(has(r.err, "Can't open file /startup/sys_version")) << r.err;
    EXPECT_EQ(sha(image_of("ramdisk")), before);

    // The version file is still missing here, yet the status is that of a failed verification, so
    // a missing image is noticed first.
    r = installer({"firmware-ramdisk", work_ + "/missing.img"});
    EXPECT_EQ(r.status, 130);
}

TEST_F(FlashTest, BadBlockInsideTheWriteIsSkipped) {
    // Marked before the write, so the writer has to step over block 1 and carry on in block 2.
    term_.ctl("mtd bad ramdisk 1");
    // More than two blocks long, so the image has to cross the bad block.
    std::string img = make_image("ramdisk_2.1.45.img", "RAMDISK-2.1.45", 2 * kE + 500);
    auto r = installer({"firmware-ramdisk", img});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_file(img);
    // The MTD calls below run in this process and not in the installer, so the terminal is made
    // current first. The scan has to come before the lookup by name.
    term_.use_here();
    ASSERT_GT(mtd_scan_partitions("/proc/mtd"), 0);
    const MtdPartition *p = mtd_find_partition_by_name("ramdisk");
    ASSERT_NE(p, nullptr);
    MtdReadContext *rc = mtd_read_partition(p);
    ASSERT_NE(rc, nullptr);
    std::string back(file.size(), '\0');
    // The reader steps over the bad block as the writer did, so the bytes come back without a gap.
    EXPECT_EQ(mtd_read_data(rc, back.data(), back.size()), ssize_t(back.size()));
    mtd_read_close(rc);
    EXPECT_TRUE(back == file) << "the image reads back whole through the MTD calls";
    // The raw partition is compared just for block 0, as the data after it is shifted by the bad
    // block.
    EXPECT_EQ(flash("ramdisk").substr(0, kE), file.substr(0, kE));
}

TEST_F(FlashTest, FirmwareZip) {
    // The name in the header says ramdisk, and the test expects the image in that partition. The
    // readme beside it in the zip must not get in the way.
    std::string img = make_image("ramdisk_x.img", "RAMDISK-2.1.45", 5000);
    fs::create_directories(work_ + "/fw");
    fs::copy_file(img, work_ + "/fw/ramdisk_x.img");
    write_file(work_ + "/fw/readme.txt", std::string("not an image"));
    ASSERT_EQ(sh("cd " + work_ + "/fw && zip -q ../fw.zip ramdisk_x.img readme.txt").status, 0);
    sign(0, work_ + "/fw.zip", term_.path("/data/fw.zip"));
    auto r = installer({"firmware", "/data/fw.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 5000 payload bytes and the 64-byte header.
    EXPECT_EQ(flash("ramdisk").substr(0, 5064), read_file(img).substr(0, 5064));
    EXPECT_FALSE(has(sh("ls " + term_.path("/tmp")).out, "kernel-")) << "work directory removed";

    // The zip itself is signed but holds no image, which is a failure and not an empty success.
    ASSERT_EQ(sh("cd " + work_ + "/fw && zip -q ../none.zip readme.txt").status, 0);
    sign(0, work_ + "/none.zip", term_.path("/data/none.zip"));
    r = installer({"firmware", "/data/none.zip"});
    EXPECT_EQ(r.status, 6) << r.err;  // -1018

    // An image inside the zip is checked like any other: unsigned, nothing is written.
    std::string before = sha(image_of("ramdisk"));
    std::string raw = make_image("ramdisk_y.img", "RAMDISK-2.1.45", 5000, 0, -1);
    // -j drops the folder names, so the image sits at the top of the zip. The zip is signed next,
    // so the refusal has to come from the image inside it.
    ASSERT_EQ(sh("cd " + work_ + " && zip -qj u.zip " + raw).status, 0);
    sign(0, work_ + "/u.zip", term_.path("/data/u.zip"));
    r = installer({"firmware", "/data/u.zip"});
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(sha(image_of("ramdisk")), before);
}

// ---- update packages ----

class FwpTest : public FlashTest {
  protected:
    // A package holding an updater that records argv[0], its directory and euid, then exits 3.
    std::string package(const std::string &name, bool signed_updater, bool with_updater = true,
                        int pkg_class = 0, const std::string &end = "exit 3") {
        std::string d = work_ + "/" + name;
        fs::create_directories(d);
        write_file(d + "/data.bin", std::string("payload"));
        if (with_updater) {
            // Writes one line each for the name, folder and user id, then runs end. Both endings
            // used, exit 3 and a kill, stop the shell before it would read the signature bytes
            // that sign puts after the script.
            std::string script = "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' \"$(basename \"$0\")\" "
                                 "\"$(pwd)\" \"$(id -u)\" > " + out_ + "\n" + end + "\n";
            write_file(work_ + "/updater.sh", script);
            if (signed_updater) sign(0, work_ + "/updater.sh", d + "/updater");
            else fs::copy_file(work_ + "/updater.sh", d + "/updater");
        }
        // zip adds to an existing archive, so an older one of that name would leave its entries in
        // the package.
        fs::remove(work_ + "/" + name + ".zip");
        EXPECT_EQ(sh("cd " + d + " && zip -qr ../" + name + ".zip .").status, 0);
        std::string pkg = "/data/" + name + ".fwp";
        if (pkg_class < 0) fs::copy_file(work_ + "/" + name + ".zip", term_.path(pkg));
        else sign(pkg_class, work_ + "/" + name + ".zip", term_.path(pkg));
        // This is the terminal path, as the installer is to see it, though the file was written
        // through its host path.
        return pkg;
    }
    // Host path, written into the script text. The file exists only if the updater ran, which
    // RefusedPackages relies on.
    std::string out_ = term_.path("/updater.out");
};

TEST_F(FwpTest, UpdaterRunsAsRootInItsDirectory) {
    if (getuid() != 0) GTEST_SKIP() << "the updater is started as root";
    // A folder left by an earlier run; it has to be gone afterwards even though it isn't empty.
    fs::create_directories(term_.path("/data/tmp/fwp-old/sub"));
    auto r = installer({"fwp", package("good", true)});
    // The updater's own exit code becomes the installer's status, and any code other than 0 counts
    // as a failure.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err, "updater: updater quit (3)\n")) << r.err;
    EXPECT_TRUE(has(r.err, "installer fwp failed.\n"));
    std::string out = read_file(out_);
    EXPECT_EQ(out.substr(0, 8), "updater\n") << out;
    EXPECT_TRUE(has(out, term_.path("/data/tmp/fwp-"))) << out;
    // Cuts out the last line. The text ends in a newline, so the search starts one character
    // before it and finds the end of the line above; what follows is the user id, 0 for root.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "0\n");
    EXPECT_FALSE(fs::exists(term_.path("/data/tmp/fwp-old")));
    EXPECT_TRUE(sh("ls " + term_.path("/data/tmp")).out.empty()) << "work directory removed";

    // Ended by a signal: the raw wait status in the line, and a failure.
    r = installer({"fwp", package("killed", true, true, 0, "kill -9 $$")});
    // A signal leaves no exit code to pass on, so the status is a plain 1 while the message shows
    // 9, the signal number in the wait status.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "updater: updater quit (9)\n")) << r.err;
}

TEST_F(FwpTest, RefusedPackages) {
    auto r = installer({"fwp", package("noupd", true, false)});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, "ERR: file miss when extracting file\n"));

    // The package is signed and the updater in it is not: a good outer signature doesn't cover the
    // program to be started.
    r = installer({"fwp", package("unsigned_upd", false)});
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(has(r.err, "Verification failed\n"));
    EXPECT_FALSE(fs::exists(out_)) << "the updater never ran";

    // The reverse case, with a signed updater in an unsigned package.
    r = installer({"fwp", package("unsigned_pkg", true, true, -1)});
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(has(r.err, "installer fwp failed.\n"));
    EXPECT_FALSE(fs::exists(out_));
}

// ---- boot logo ----

class LogoTest : public FlashTest {
  protected:
    // A BMP of about the given size (24-bit, w x w pixels), signed with class 0.
    std::string bmp(const std::string &name, int w, int cls = 0) {
        // At 24 bits a row takes 3 * w bytes, rounded up to a multiple of 4, so w = 316 gives 948
        // * 316, about 300 KB, and w = 447 gives 1344 * 447, about 601 KB.
        std::string raw = work_ + "/" + name + ".raw.bmp";
        auto r = sh("convert -size " + std::to_string(w) + "x" + std::to_string(w) +
                    " gradient:red-blue -type TrueColor bmp3:" + raw);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string out = work_ + "/" + name;
        // copy_file throws if the target exists, so an unsigned logo needs a name not yet used in
        // the test.
        if (cls < 0) fs::copy_file(raw, out);
        else sign(cls, raw, out);
        return out;
    }
};

TEST_F(LogoTest, IntoBootLogo) {
    std::string logo = bmp("logo.bmp", 100);
    auto r = installer({"logo", logo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "installer logo done.\n"));
    std::string file = read_file(logo);
    // The stored logo includes its signature, and the rest up to 0x80000 has to be erased.
    std::string want = file + std::string(0x80000 - file.size(), '\xFF');
    EXPECT_TRUE(flash("boot_logo") == want);
}

TEST_F(LogoTest, IntoBootResKeepsTheKeySlots) {
    // This table has no boot_logo partition, so the logo has to go into boot_res, sharing it with
    // the key slots from 0x80000 on.
    term_.ctl("mtd table kernel:400000:20000 boot:200000:20000 boot_res:100000:20000");
    std::string old(0x100000, '\0');
    // Gives the upper half a changing pattern, so that erased or moved key slots would be seen.
    for (size_t i = 0x80000; i < old.size(); ++i)
        old[i] = char(i * 17);
    set_flash("boot_res", old);
    std::string logo = bmp("logo.bmp", 316);
    std::string file = read_file(logo);
    // Confirms the size worked out from the width, so the logo spans several blocks and still ends
    // well below 0x80000.
    ASSERT_GT(file.size(), 290000u);
    ASSERT_LT(file.size(), 310000u);
    auto r = installer({"logo", logo});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = file + std::string(0x80000 - file.size(), '\xFF') + old.substr(0x80000);
    EXPECT_TRUE(flash("boot_res") == want) << "logo, 0xFF to 0x80000, key slots unchanged";

    // Too big, not a bitmap, a declared size beyond the bound: refused, nothing written.
    std::string before = sha(image_of("boot_res"));
    // About 601 KB is more than the 524,288 bytes in front of the key slots.
    std::string big = bmp("big.bmp", 447);
    ASSERT_GT(read_file(big).size(), 590000u);
    std::string text = work_ + "/text.bmp";
    write_file(work_ + "/text.raw", std::string(1000, 'x'));
    sign(0, work_ + "/text.raw", text);
    std::string raw = read_file(work_ + "/logo.bmp.raw.bmp");
    // Bytes 2 to 5 of a BMP hold its size, low byte first: 00 00 08 00 is 0x80000. The real file
    // stays small, so this checks the declared value by itself.
    raw[2] = 0, raw[3] = 0, raw[4] = 8, raw[5] = 0;  // 0x80000
    write_file(work_ + "/declared.raw", raw);
    std::string declared = work_ + "/declared.bmp";
    sign(0, work_ + "/declared.raw", declared);
    for (const auto &f : {big, text, declared}) {
        SCOPED_TRACE(f);
        r = installer({"logo", f});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "invalid logo file\n")) << r.err;
    }
    // One check after the loop covers all three files, since a write by any of them would change
    // the hash.
    EXPECT_EQ(sha(image_of("boot_res")), before);
}

TEST_F(LogoTest, UnsignedEndsAtOnce) {
    std::string before = sha(image_of("boot_logo"));
    auto r = installer({"logo", bmp("u.bmp", 50, -1)});
    EXPECT_EQ(r.status, 130) << r.err;
    // The whole list is compared, so a second OsPmRequest call or another argument would fail the
    // test.
    EXPECT_EQ(term_.call_sequence("OsPmRequest"),
              (std::vector<std::string>{"OsPmRequest(0) = 0"}));
    EXPECT_EQ(sha(image_of("boot_logo")), before);
}

// ---- boot loaders ----

class BootTest : public FlashTest {
  protected:
    std::string bootimg(const std::string &name, const std::vector<std::string> &args) {
        std::string out = work_ + "/" + name;
        std::vector<std::string> argv{simtest::bin("sim-bootimg")};
        argv.insert(argv.end(), args.begin(), args.end());
        // args begins with the kind, and the output path belongs right after it: {"a",
        // "--version", "4"} becomes sim-bootimg a <out> --version 4. args must therefore hold at
        // least the kind.
        argv.insert(argv.begin() + 2, out);
        auto r = term_.run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // Installs a loader in "boot" as the flash would hold it.
    void install(const std::string &img, bool imx = false, bool damage_first = false) {
        // sim-bootimg builds the full 0x200000 bytes of the partition, so the installed state
        // doesn't depend on what an earlier image left there.
        std::string part = work_ + "/boot.part";
        std::vector<std::string> a{"--image", img, "--size", "0x200000"};
        if (imx) a.push_back("--imx");
        if (damage_first) a.push_back("--damage-first");
        std::vector<std::string> argv{simtest::bin("sim-bootimg"), "flash", part};
        argv.insert(argv.end(), a.begin(), a.end());
        auto r = term_.run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        set_flash("boot", read_file(part));
    }
};

TEST_F(BootTest, GoodImagesAreWritten) {
    // Kind A and kind B: from 0, the rest of the partition 0xFF.
    for (const char *kind : {"a", "b"}) {
        SCOPED_TRACE(kind);
        const char *chip = *kind == 'a' ? "BCM5892" : "BCM5830";
        // The installed loader has the lower version and the same chip, so the new one passes the
        // version and type checks.
        install(bootimg("old", {kind, "--version", "3", "--chip", chip, "--length", "8192"}));
        std::string img = bootimg("new", {kind, "--version", "4", "--chip", chip});
        auto r = installer({"boot", img});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "installer boot done.\n")) << r.err;
        std::string file = read_file(img);
        // The whole partition is compared, which also shows that nothing of the old loader remains
        // behind the new one.
        EXPECT_TRUE(flash("boot") == file + std::string(0x200000 - file.size(), '\xFF'));
    }
    // i.MX: 1,024 zero bytes and the image at 2E and at 9E, 0xFF to the end of each copy.
    std::string old = bootimg("old", {"imx", "--version", "3", "--chip", "IMX6UL"});
    install(old, true);
    // Kept for the two blocks in front of the first copy, which the installer must leave alone.
    std::string before = flash("boot");
    std::string img = bootimg("new", {"imx", "--version", "4", "--chip", "IMX6UL"});
    auto r = installer({"boot", img});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string file = read_file(img);
    // Each copy is 1,024 zero bytes, the file and 0xFF up to seven blocks. Two blocks in front and
    // two copies make 2 + 7 + 7 = 16 blocks, which is the whole 0x200000.
    std::string copy = std::string(1024, '\0') + file;
    copy += std::string(7 * kE - copy.size(), '\xFF');
    std::string want = before.substr(0, 2 * kE) + copy + copy;
    EXPECT_TRUE(flash("boot") == want);
}

TEST_F(BootTest, RefusedImagesLeaveThePartition) {
    // Level 2 is what the row with mask 7 exceeds, as that mask stands for level 3.
    set_level(2);
    term_.ctl("prop set ro.fac.mach YQ720");
    // installed and fresh are sim-bootimg arguments, and imx chooses the flash layout of the
    // installed one. Two rows sit at the i.MX size limit: 917,505 is one byte over seven blocks,
    // while 917,000 fits by itself but not with the 1,024 bytes in front of it (918,024). The
    // BCM5893 row with status 0 is accepted, in contrast to the BCM5892 row before it.
    struct Case {
        const char *label;
        std::vector<std::string> installed, fresh;
        bool imx;
        int status;
        const char *message;
    } cases[] = {
        {"A flipped in the MAC'd range", {"a", "--chip", "BCM5892"},
         {"a", "--chip", "BCM5892", "--version", "2", "--flip", "100"}, false, 130,
         "Verification failed\n"},
        {"B flipped", {"b", "--chip", "BCM5830"},
         {"b", "--chip", "BCM5830", "--version", "2", "--flip", "300"}, false, 130,
         "Verification failed\n"},
        {"i.MX flipped in the hashed range", {"imx", "--chip", "IMX6UL"},
         {"imx", "--chip", "IMX6UL", "--version", "2", "--flip", "50"}, true, 130,
         "Verification failed\n"},
        {"A signature flipped", {"a", "--chip", "BCM5892"},
         {"a", "--chip", "BCM5892", "--version", "2", "--flip", "4000"}, false, 130,
         "Verification failed\n"},
        {"kind 0 over kind 0", {"a-tag", "--version", "1"}, {"a-tag", "--version", "2"}, false,
         135, "boot version too low\n"},
        {"kind 1 over kind 0, YQ, BCM5892", {"a-tag"}, {"a", "--chip", "BCM5892"}, false, 8,
         "type not match\n"},
        {"kind 1 over kind 0, YQ, BCM5893", {"a-tag"}, {"a", "--chip", "BCM5893"}, false, 0,
         "installer boot done.\n"},
        {"level 3 mask on a level-2 system", {"b", "--chip", "BCM5830", "--mask", "3"},
         {"b", "--chip", "BCM5830", "--mask", "7", "--version", "2"}, false, 136,
         "greater than OS\n"},
        {"older version", {"b", "--chip", "BCM5830", "--version", "5"},
         {"b", "--chip", "BCM5830", "--version", "4"}, false, 135, "to increase version\n"},
        {"smaller mask", {"b", "--chip", "BCM5830", "--mask", "3"},
         {"b", "--chip", "BCM5830", "--mask", "1", "--version", "9"}, false, 135,
         "to increase security level\n"},
        {"installed A, new B", {"a", "--chip", "BCM5892"}, {"b", "--chip", "BCM5892"}, false, 8,
         "type not match\n"},
        {"i.MX of 917,505 bytes", {"imx", "--chip", "IMX6UL"},
         {"imx", "--chip", "IMX6UL", "--version", "2", "--length", "917505"}, true, 124,
         "Verification failed\n"},
        {"i.MX CSF offset 32", {"imx", "--chip", "IMX6UL"},
         {"imx", "--chip", "IMX6UL", "--version", "2", "--csf", "32"}, true, 124,
         "Verification failed\n"},
        {"i.MX and lead beyond seven blocks", {"imx", "--chip", "IMX6UL"},
         {"imx", "--chip", "IMX6UL", "--version", "2", "--length", "917000"}, true, 124,
         "Verification failed\n"},
        {"i.MX older version", {"imx", "--chip", "IMX6UL", "--version", "5"},
         {"imx", "--chip", "IMX6UL", "--version", "4"}, true, 135, "to increase version\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Rewrites the whole partition for each row, so a row is not affected by a loader accepted
        // before it.
        install(bootimg("old", c.installed), c.imx);
        std::string before = sha(image_of("boot"));
        auto r = installer({"boot", bootimg("new", c.fresh)});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(sha(image_of("boot")), before);
        }
    }
}

TEST_F(BootTest, DamagedFirstCopyReadsTheSecond) {
    // Both rounds expect the same results. If the damaged first copy were taken for no loader at
    // all, nothing would show that version 5 is installed, and version 4 could pass.
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        install(bootimg("old", {"imx", "--chip", "IMX6UL", "--version", "5"}), true, damaged);
        // The refusal leaves version 5 in place, so the next run with version 6 starts from the
        // same state.
        auto r = installer({"boot", bootimg("new", {"imx", "--chip", "IMX6UL", "--version", "4"})});
        EXPECT_EQ(r.status, 135) << r.err;
        r = installer({"boot", bootimg("new", {"imx", "--chip", "IMX6UL", "--version", "6"})});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST_F(BootTest, HeaderParseAndLevels) {
    std::string a = read_file(bootimg("a", {"a", "--version", "0x1234", "--mask", "5", "--chip",
                                            "BCM5893"}));
    std::string t = read_file(bootimg("t", {"a-tag", "--version", "0xABCDEF01"}));
    std::string b = read_file(bootimg("b", {"b", "--chip", "BCM58302", "--version", "7"}));
    std::string m = read_file(bootimg("m", {"imx", "--chip", "IMX6UL", "--mask", "0x0007"}));
    // The pointer refers to the string's own bytes and is valid while that string lives and is
    // unchanged.
    auto u8 = [](const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); };
    int kind;
    BootHeader h;
    // kind and h are filled by the call, so ASSERT keeps the checks below from reading them after
    // a failure.
    ASSERT_EQ(parse_boot_header(u8(a), a.size(), &kind, &h), 0);
    EXPECT_EQ(kind, BOOT_KIND_A);
    EXPECT_EQ(h.version, 0x1234u);
    EXPECT_EQ(h.mask, 5);
    EXPECT_STREQ(h.chip, "BCM5893");
    ASSERT_EQ(parse_boot_header(u8(t), t.size(), &kind, &h), 0);
    EXPECT_EQ(kind, BOOT_KIND_A_TAG);
    EXPECT_EQ(h.version, 0xABCDEF01u);
    ASSERT_EQ(parse_boot_header(u8(b), b.size(), &kind, &h), 0);
    EXPECT_EQ(kind, BOOT_KIND_B58302);
    ASSERT_EQ(parse_boot_header(u8(m), m.size(), &kind, &h), 0);
    EXPECT_EQ(kind, BOOT_KIND_IMX);
    for (const std::string *img : {&a, &t, &b, &m})
        EXPECT_EQ(check_boot_image_data(u8(*img), img->size()), 0);
    // A kind-B signed length beyond the file, and a kind-A tag cut by the end of the file.
    std::string bad = b;
    // Raises the length in the header without adding data, so it points past the end of the file.
    bad[4] = char(0xFF), bad[5] = char(0xFF);
    EXPECT_EQ(check_boot_image_data(u8(bad), bad.size()), -124);
    // Keeps 537 bytes, which ends the file inside the tag.
    std::string cut = t.substr(0, 0x200 + 25);
    EXPECT_EQ(parse_boot_header(u8(cut), cut.size(), &kind, &h), -124);
    // kind still held the i.MX value from the last good parse, so -1 shows that a failed parse
    // resets it.
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(check_boot_image_data(u8(std::string("\x01\x02\x03\x04")), 4), -1);

    struct {
        uint16_t mask;
        int level;
    } levels[] = {{0, 0}, {1, 1}, {5, 1}, {7, 3}, {0xFFFF, 16}, {0xFFFE, 0}};
    // The level is the number of one bits counted up from bit 0 until the first zero: 7 (binary
    // 111) gives 3, 5 (101) gives 1, and 0xFFFE gives 0 because bit 0 is clear.
    for (auto l : levels)
        EXPECT_EQ(to_os_sec_level(l.mask), l.level) << l.mask;
}

// ---- public keys ----

class PukTest : public FlashTest {
  protected:
    // As the tests use it, action 1 stores a key and action 2 revokes. The tool writes to the host
    // path, and the terminal path is returned for the installer.
    std::string puk(const std::string &name, int action, int slot, int cls = 0) {
        std::string out = term_.path("/data/" + name);
        auto r = term_.run({simtest::bin("sim-sign"), "--class", std::to_string(cls), "puk",
                            "--pub", std::string(TERM_TESTKEYS_DIR) + "/user1.pub.pem", "--action",
                            std::to_string(action), "--slot", std::to_string(slot), out});
        EXPECT_EQ(r.status, 0) << r.err;
        return "/data/" + name;
    }
    // The key slot region is one erase block from 0x80000, in slots of 2,048 bytes.
    std::string slots() { return flash("boot_res").substr(0x80000, 0x20000); }
};

TEST_F(PukTest, StoreRevokeAndRefuse) {
    // Region filled with a pattern so that "unchanged" means something.
    std::string region(0x20000, '\0');
    for (size_t i = 0; i < region.size(); ++i)
        region[i] = char(i * 7 + 1);
    std::string res = flash("boot_res");
    // Replaces just the slot region in a copy of the partition, so the logo area in front of it
    // keeps its content.
    res.replace(0x80000, region.size(), region);
    set_flash("boot_res", res);

    write_file(term_.path("/data/short.puk"), std::string(549, 'k'));
    auto r = installer({"puk", "/data/short.puk"});
    EXPECT_EQ(r.status, 22) << r.err;
    EXPECT_TRUE(has(r.err, "Invalid argument")) << r.err;
    // The size has to be refused before any verification starts, so no recorded call may mention
    // the device.
    for (const auto &l : term_.call_sequence())
        EXPECT_FALSE(has(l, "/dev/verify")) << "the device was not opened: " << l;

    write_file(term_.path("/data/user.bin"), std::string("signed by the user key"));
    ASSERT_EQ(sh(simtest::bin("sim-sign") + " --key " + TERM_TESTKEYS_DIR +
                 "/user1.key.pem append " + term_.path("/data/user.bin"))
                  .status,
              0);
    term_.use_here();
    // The starting point: the user's signature isn't accepted until the key is stored. The same
    // call returns 0 further down.
    EXPECT_EQ(OsVerifySign("/data/user.bin", 2), -2204);

    std::string store = puk("store.puk", 1, 1);
    r = installer({"puk", store});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string file = read_file(term_.path(store));
    std::string want = region;
    // Slot 1 begins at 1 * 2048. Only the file's own length changes, so the pattern after it, up
    // to slot 2, has to remain.
    want.replace(2048, file.size(), file);
    EXPECT_TRUE(slots() == want);
    // Storing the key in flash isn't enough for the running system; the installer must also send
    // this ioctl to the verify device.
    bool reloaded = false;
    for (const auto &l : term_.call_sequence("ioctl"))
        reloaded = reloaded || (has(l, "/dev/verify") && has(l, "0x7603"));
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(OsVerifySign("/data/user.bin", 2), 0);

    r = installer({"puk", puk("revoke.puk", 2, 1)});
    EXPECT_EQ(r.status, 0) << r.err;
    // want already holds the stored key. Revoking with slot 1 clears 4,096 bytes from offset
    // 4,096, that is the slots after the named one.
    want.replace(2 * 2048, 2 * 2048, std::string(2 * 2048, '\xFF'));
    EXPECT_TRUE(slots() == want) << "slots 2 and 3 cleared, 0 and 1 kept";

    std::string before = sha(image_of("boot_res"));
    // A well-formed store request signed with class 2 instead of class 0, so the signature class
    // is what gets it refused.
    r = installer({"puk", puk("refused.puk", 1, 0, 2)});
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(has(r.err, "Verification failed\n"));
    EXPECT_EQ(sha(image_of("boot_res")), before);
}

// ---- key bundles ----

TEST_F(FlashTest, KeyBundles) {
    std::string dir = term_.path("/data/kb");
    for (const char *f : {"k1.bin", "k2.bin", "k3.bin"})
        write_file(dir + "/" + f, std::string("key block ") + f);
    // Lies among the key files but must not be injected, so the count below is three and not four.
    write_file(dir + "/MANIFEST.XML", std::string("<manifest/>"));
    auto bundle = [&] {
        return insttest::pkgfmt(term_, {"keybundle", "/data/kb"});
    };
    // The call record runs on through the whole test, so the expected counts are totals: 3, then
    // 6, then 8.
    auto injected = [&] { return term_.call_sequence("RkiInjectKey"); };

    std::string out = bundle();
    EXPECT_TRUE(has(out, "result 0\n")) << out;
    EXPECT_EQ(injected().size(), 3u);
    // One close for the whole bundle, not one for each key.
    EXPECT_EQ(term_.call_sequence("RkiClose").size(), 1u);

    term_.ctl("kinja answer inject all 5");
    out = bundle();
    EXPECT_TRUE(has(out, "result 0\n")) << "a positive answer is success: " << out;
    EXPECT_EQ(injected().size(), 6u);

    // Removes the prepared answers but not the record of calls, so the totals continue.
    term_.ctl("kinja clear");
    // The second injection fails, so this bundle adds two calls, 6 + 2 = 8.
    term_.ctl("kinja answer inject 2 -1");
    out = bundle();
    EXPECT_TRUE(has(out, "result -13\n")) << out;
    EXPECT_TRUE(has(out, "install_keybundle RkiInjectKey r = -1\n")) << out;
    EXPECT_EQ(injected().size(), 8u) << "the third block is not tried";
    // Three bundles have been opened and three closed, so the failed one was closed as well.
    EXPECT_EQ(term_.call_sequence("RkiClose").size(), 3u);

    term_.ctl("kinja clear");
    term_.ctl("kinja answer open 1 -5");
    out = bundle();
    EXPECT_TRUE(has(out, "result -1018\n")) << out;
    EXPECT_TRUE(has(out, "install_keybundle RkiOpen error  = -5\n")) << out;
    // The total stays at 8: when opening fails, no key is tried.
    EXPECT_EQ(injected().size(), 8u);
}

}  // namespace
