// The installer program on a simulated terminal: command line and start-up, signed files,
// application and optional packages, and hostile packages against a sentinel tree.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/program.h"
#include "installer/sign.h"
#include "os/signed_file.h"
#include "installer/toolbox.h"
#include "os/os_calls.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh fixture, so no installed package or property carries over from one test
// to the next. The usual path is app_tree to lay out files, pack to zip and sign them, installer
// to run the real program with a device path, then checks on exit status, stderr and the files
// below term_.path(). Helpers take host paths for build input and device paths for what the
// installer is told.
class InstallerTest : public ::testing::Test {
  protected:
    // The walk up from the root opens each parent for traversal and stops at "/tmp" or "/", so
    // shared host directories keep their modes.
    void SetUp() override {
        // Application users must be able to reach the terminal's directories.
        for (fs::path p = term_.root(); p != "/" && p != "/tmp"; p = p.parent_path())
            chmod(p.c_str(), 0755);
        fs::create_directories(term_.path("/data/app"));
        fs::create_directories(term_.path("/data/tmp"));
        fs::create_directories(term_.path("/tmp"));
        // Sticky and writable by everyone, as a real /tmp is. The explicit chmod is needed because
        // create_directories is subject to the umask and does not set the sticky bit.
        chmod(term_.path("/tmp").c_str(), 01777);
        // The build directory lies inside the terminal, so a file made here also has a device path
        // such as "/build/evil.aip".
        work_ = term_.path("/build");
        fs::create_directories(work_);
    }
    simtest::RunResult sh(const std::string &cmd) { return insttest::sh(term_, cmd); }
    // Arguments go straight into argv with no shell between, so names such as "../x" reach the
    // program unchanged and need no quoting.
    simtest::RunResult installer(const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("installer")};
        argv.insert(argv.end(), args.begin(), args.end());
        return term_.run(argv);
    }
    // Both paths are host paths. The output is the input followed by its signature trailer. A
    // failed ASSERT_EQ ends only this helper; the calling test runs on, but is still marked as
    // failed.
    void sign(int cls, const std::string &in, const std::string &out) {
        auto r = term_.run({simtest::bin("sim-sign"), "--class", std::to_string(cls), "append",
                            in, out});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // A package tree under /build/<name> made into a signed zip at /data/<name>.aip.
    std::string app_tree(const std::string &name, const std::string &appinfo, bool prog = true) {
        std::string d = work_ + "/" + name;
        fs::create_directories(d + "/bin");
        fs::create_directories(d + "/lib");
        fs::create_directories(d + "/pkg/res");
        fs::create_directories(d + "/artwork");
        insttest::write_file(d + "/appinfo", appinfo);
        insttest::write_file(d + "/lib/libx.txt", std::string("LIBCONTENT"));
        insttest::write_file(d + "/pkg/res/a.txt", std::string("res"));
        insttest::write_file(d + "/artwork/icon.png", std::string("png"));
        // With prog false the tree has no bin/demo although its appinfo may still name it, which
        // is how an update without a program is made. The host's /bin/true serves as a real
        // executable to sign.
        if (prog) sign(2, "/bin/true", d + "/bin/demo");
        return d;
    }
    // Takes a host tree and a device path for the result. The class is that of the package's own
    // signature and is independent of the class used for the program inside.
    std::string pack(const std::string &tree, const std::string &out, int cls = 2) {
        std::string zip = work_ + "/" + fs::path(out).filename().string() + ".zip";
        // zip adds to an archive that already exists, so a leftover from an earlier pack of the
        // same name would mix old entries into the new package.
        fs::remove(zip);
        // Option -y stores symbolic links as links instead of the files they point to.
        auto r = sh("cd " + tree + " && zip -qry " + zip + " .");
        EXPECT_EQ(r.status, 0) << r.err;
        sign(cls, zip, term_.path(out));
        return out;
    }
    // The extra text comes last and so still belongs to the [app] section; "file_type = dll\n" is
    // passed this way to make a low application.
    static std::string info(const std::string &id, const std::string &extra = "") {
        return "[app]\nid = " + id + "\nbin = bin/demo\nversion = 1.0\n" + extra;
    }
    // Gives one line per entry with relative path, numeric owner and group, and mode. Relative
    // paths keep the terminal's root out of the golden file, and sorting removes the dependence on
    // directory order.
    std::string listing(const std::string &dir) {
        return sh("cd " + term_.path(dir) + " && find . -mindepth 1 -printf '%P %U:%G %m\\n' | sort")
            .out;
    }

    simtest::Terminal term_;
    // Host path of the build directory, set in SetUp from term_ and used by app_tree and pack.
    std::string work_;
};

// ---- command line ----

TEST_F(InstallerTest, UsageUnknownCommandAndCaller) {
    auto r = installer({});
    EXPECT_EQ(r.status, 1);
    insttest::expect_golden("usage.txt", r.err);
    // A call without arguments ends before the first OsPmRequest, unlike the unknown command
    // below.
    EXPECT_TRUE(term_.call_sequence("OsPmRequest").empty());

    r = installer({"frobnicate"});
    EXPECT_EQ(r.status, 1);
    // Whatever is printed ahead of "installer:" is cut off, and the rest must be the same usage
    // text as for no arguments. Should the word be missing, substr throws and the test fails.
    EXPECT_EQ(r.err.substr(r.err.find("installer:")), insttest::read_file(
                                                          std::string(INSTALLER_GOLDEN_DIR) +
                                                          "/usage.txt"));
    // This is the complete sequence so far, because the first run made no such call: the unknown
    // command makes exactly one request with 0 followed by one with 1.
    EXPECT_EQ(term_.call_sequence("OsPmRequest"),
              (std::vector<std::string>{"OsPmRequest(0) = 0", "OsPmRequest(1) = 0"}));

    r = installer({"pkg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("install pkg:\n  installer pkg pkg-file\n\n"), std::string::npos);

    if (getuid() != 0) GTEST_SKIP() << "needs root for setpriv";
    // The runs above have already logged requests, so the check for the unprivileged caller
    // compares counts before and after instead of expecting an empty log.
    size_t before = term_.call_sequence("OsPmRequest").size();
    r = sh("setpriv --reuid=1000 --regid=1000 --clear-groups " + simtest::bin("installer") +
           " uaip Demo");
    // 13 is EACCES on Linux. The unchanged call count below shows that the caller is turned away
    // before any OsPmRequest is made.
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.err, "Permission denied\n");
    EXPECT_EQ(term_.call_sequence("OsPmRequest").size(), before);
}

TEST_F(InstallerTest, StartupSettings) {
    // Each call starts a new process, so the settings are worked out again from the properties and
    // kernel image as they stand at that moment.
    auto probe = [&] { return term_.run({simtest::bin("installer_startup_probe")}); };
    // A kernel image header whose bytes 62-63 read 00 03.
    std::string img = term_.ctl("mtd image kernel");
    // The control command's answer is used as a file name, so its trailing newline has to go.
    img.erase(img.find_last_not_of("\n") + 1);
    // The image header is 64 bytes long and ends with a 32-byte name field; "Linux-2.7" is short
    // enough to leave bytes 62 and 63 as padding that can be overwritten. conv=notrunc keeps the
    // rest of the image, and in the last step the rest of the simulated partition, in place.
    auto r = sh("printf payload > " + work_ + "/k.bin && mkimage -A arm -O linux -T kernel -C none "
                "-a 0 -e 0 -n Linux-2.7 -d " + work_ + "/k.bin " + work_ + "/k.img >/dev/null && "
                "printf '\\000\\003' | dd of=" + work_ + "/k.img bs=1 seek=62 conv=notrunc "
                "status=none && dd if=" + work_ + "/k.img of=" + img + " conv=notrunc status=none");
    ASSERT_EQ(r.status, 0) << r.err;
    r = probe();
    // The security value 3 is the 00 03 just written, while the debug level and library check stay
    // at 0 with no property set.
    EXPECT_EQ(r.out, "debug 0 security 3 verify_lib 0\n") << r.err;

    term_.ctl("prop set ro.fac.drovak_debug_level 2");
    EXPECT_EQ(probe().out, "debug 2 security 3 verify_lib 0\n");
    // The property is present with an empty value, and that is enough to switch the library check
    // on: verify_lib turns from 0 to 1.
    insttest::write_file(work_ + "/props", std::string("persist.sys.dl.verify.en=\n"));
    term_.ctl("prop load " + work_ + "/props");
    EXPECT_EQ(probe().out, "debug 2 security 3 verify_lib 1\n");

    fs::remove(term_.path("/proc/mtd"));
    term_.ctl("mtd startup off");
    // Removed on both sides of the control call, so the file is absent when the probe runs even if
    // the call writes it again.
    fs::remove(term_.path("/proc/mtd"));
    r = probe();
    // Without an mtd table the security value drops from 3 to 0 and a message is printed, but the
    // two values that come from properties are kept.
    EXPECT_EQ(r.out, "debug 2 security 0 verify_lib 1\n");
    EXPECT_NE(r.err.find("no mtd file in /proc or /startup\n"), std::string::npos);
}

TEST_F(InstallerTest, DebugLevelSevenIsStrict) {
    term_.ctl("prop set ro.fac.drovak_debug_level 7");
    // Level 2 is taken as it is in the test above, whereas 7 ends up as 0. Only the first eight
    // characters, "debug 0 ", are compared, so the other settings do not matter here.
    EXPECT_EQ(term_.run({simtest::bin("installer_startup_probe")}).out.substr(0, 8), "debug 0 ");
}

// ---- signed files ----

TEST_F(InstallerTest, SignedFilesTable) {
    // From here the test calls the signature functions in its own process and hands them device
    // paths such as "/s/c2".
    term_.use_here();
    insttest::write_file(term_.path("/s/plain"), std::string(1000, 'x'));
    sign(2, term_.path("/s/plain"), term_.path("/s/c2"));
    sign(0, term_.path("/s/plain"), term_.path("/s/c0"));
    // A trailer made with openssl itself over the payload.
    auto r = sh("cd " + term_.path("/s") + " && openssl dgst -sha256 -sign " TERM_TESTKEYS_DIR
                "/class2.key.pem -out sig plain && cp plain os2 && cat sig >> os2 && "
                "printf '\\000\\001\\000\\000\\000\\000\\000\\000\\350\\003\\000\\000"
                "SIGNED_VER:00001' >> os2");
    ASSERT_EQ(r.status, 0) << r.err;
    // The three signed files are longer than 1000 bytes, so their answer has to come from the
    // trailer; "plain" has none and gives its whole size.
    for (const char *f : {"c2", "c0", "os2", "plain"}) {
        int fd = open(term_.path(std::string("/s/") + f).c_str(), O_RDONLY);
        EXPECT_EQ(signed_payload_length(fd), 1000) << f;
        close(fd);
    }
    // Shows that a trailer put together with openssl alone, an SHA-256 signature followed by the
    // length fields and the version text, is accepted just like one made by sim-sign.
    EXPECT_EQ(OsVerifySign("/s/os2", 2), 0);

    // One row is one signature question put to both verify_file_sign and verify_lib_sign, with the
    // result expected from each.
    struct Row {
        unsigned level;
        // Non-zero takes away the leniency of the debug level: at level 2, "/s/c2" asked as class
        // 0 gives 0 without it and -2204 with it.
        int strict;
        const char *file;
        // The class asked for, which may differ from the one the file was signed with.
        int cls;
        // The two results differ in one row: at level 1 a class 2 file asked as class 0 is refused
        // as a file with -2204 but accepted as a library with 0.
        int file_r, lib_r;
        // Text that must appear on stderr when a debug level lets a wrong class pass. An empty
        // string demands complete silence, also for a refusal.
        const char *line;
    } rows[] = {
        {0, 0, "/s/c2", 2, 0, 0, ""},
        {0, 0, "/s/c0", 2, -2204, -2204, ""},
        {1, 0, "/s/c0", 2, 0, 0, "debug_level1: OK.  But \"/s/c0\" sign invalid under debug_level0\n"},
        {1, 0, "/s/c2", 0, -2204, 0, "debug_level1: OK.  But \"/s/c2\" sign invalid under debug_level0\n"},
        {2, 0, "/s/c2", 0, 0, 0, "debug_level2: OK.  But \"/s/c2\" sign invalid under debug_level0\n"},
        {2, 1, "/s/c2", 0, -2204, -2204, ""},
        {3, 0, "/s/c0", 2, -2204, -2204, ""},
        {3, 0, "/s/c0", 0, 0, 0, ""},
    };
    for (const Row &row : rows) {
        // The level is a global of this process read by the verify functions, so it must be set
        // before both calls of the row.
        drovak_debug_level = row.level;
        // One capture spans both calls. In the row where the file is refused and the library
        // accepted, the expected line can therefore only come from the library call, as refusals
        // are silent in the other rows.
        testing::internal::CaptureStderr();
        int f = verify_file_sign(row.file, row.cls, row.strict);
        int l = verify_lib_sign(row.file, row.cls, row.strict);
        std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(std::string(row.file) + " level " + std::to_string(row.level));
        EXPECT_EQ(f, row.file_r);
        EXPECT_EQ(l, row.lib_r);
        if (*row.line) {
            EXPECT_NE(err.find(row.line), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // Detached: a class-0 .sig asked as class 2.
    auto d = term_.run({simtest::bin("sim-sign"), "--class", "0", "detach", term_.path("/s/plain")});
    ASSERT_EQ(d.status, 0) << d.err;
    std::string sig = insttest::read_file(term_.path("/s/plain.sig"));
    // The twelve length bytes and sixteen version characters written by hand above make 28, which
    // leaves 256 bytes of the 284 for the signature itself. The size is asserted before the buffer
    // goes to a function that takes no length.
    ASSERT_EQ(sig.size(), 284u);
    for (unsigned level : {0u, 1u, 2u, 3u}) {
        drovak_debug_level = level;
        testing::internal::CaptureStderr();
        // A class 0 signature asked as class 2: levels 1 and 2 let it pass with a message, levels
        // 0 and 3 answer -2204. Level 3 is thus as strict as level 0.
        int v = verify_detached_sign("/s/plain", sig.data(), 2, 0);
        // The capture ends before the next two calls, so the message check below looks at the
        // lenient question alone.
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v, level == 1 || level == 2 ? 0 : -2204) << level;
        // These two answers do not depend on the level: the right class passes at each one, and
        // the strict flag refuses the wrong class even at levels 1 and 2.
        EXPECT_EQ(verify_detached_sign("/s/plain", sig.data(), 0, 0), 0);
        EXPECT_EQ(verify_detached_sign("/s/plain", sig.data(), 2, 1), -2204);
        bool lenient = level == 1 || level == 2;
        EXPECT_EQ(err.find("debug_level1&2: OK.  But \"/s/plain\" sign invalid under "
                           "debug_level0\n") != std::string::npos,
                  lenient);
    }
    // The global outlives this fixture, and later tests in the same process would otherwise
    // inherit level 3.
    drovak_debug_level = 0;
}

TEST_F(InstallerTest, DirectoryCheckAndMissingDevice) {
    term_.use_here();
    insttest::write_file(term_.path("/d/readme.txt"), std::string("text"));
    sign(2, "/bin/true", term_.path("/d/prog"));
    size_t before = term_.calls("verify_device").size();
    EXPECT_EQ(MyOsVerifySign("/d", 2), 0);
    auto calls = term_.calls("verify_device");
    // The directory holds two files but causes one device request: the plain text file is passed
    // over and only the program is sent, with class 2.
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_NE(calls.back().find("/d/prog,2"), std::string::npos);
    // A directory that does not exist counts as success, so callers cannot take 0 as proof that
    // something was checked.
    EXPECT_EQ(MyOsVerifySign("/nowhere", 2), 0);
    // The program is signed for class 2, so class 0 fails. The directory check reports this as -1,
    // not as the -2204 given for a single file.
    EXPECT_EQ(MyOsVerifySign("/d", 0), -1);

    // The device's swap hook: the bytes change right after the answer for that path.
    insttest::write_file(term_.path("/d/other"), std::string("other"));
    term_.ctl("sigdev swap /d/prog " + term_.path("/d/other"));
    // The answer still belongs to the old bytes, and the file is replaced straight afterwards. The
    // second question sees "other", which has no signature, and gets -2204.
    EXPECT_EQ(OsVerifySign("/d/prog", 2), 0);
    EXPECT_EQ(insttest::read_file(term_.path("/d/prog")), "other");
    EXPECT_EQ(OsVerifySign("/d/prog", 2), -2204);

    term_.ctl("sigdev remove");
    SignedFileTrailer t{};
    testing::internal::CaptureStdout();
    // With the device gone the result is -1005, which callers can tell apart from the -2204 of a
    // bad signature. The message goes to stdout, hence the different capture.
    EXPECT_EQ(OsVerifySignExternal("/d/prog", &t, 2), -1005);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open dev failed\n");
}

// ---- application packages ----

TEST_F(InstallerTest, FreshInstallUpdateAndRemove) {
    std::string tree = app_tree("demo", info("Demo"));
    pack(tree, "/data/demo.aip");
    auto r = installer({"aip", "/data/demo.aip"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The golden file fixes names, owners and modes of both the installed tree and the separate
    // appinfo tree, joined by a "--" line.
    insttest::expect_golden("aip_listing.txt",
                            listing("/data/app") + "--\n" + listing("/data/appinfo"));
    EXPECT_EQ(sh("getcap " + term_.path("/data/app/Demo/bin/demo")).out,
              term_.path("/data/app/Demo/bin/demo") + " cap_net_admin,cap_net_raw=eip\n");

    // An update without a program and without a version keeps the installed version.
    std::string t2 = app_tree("demo2", "[app]\nid = Demo\nbin = bin/demo\n", false);
    pack(t2, "/data/demo.aup");
    // The package has neither bin/demo nor a version line, so the "1.0" looked for below can only
    // come from the earlier installation. It has to be kept in both copies of appinfo.
    r = installer({"aup", "/data/demo.aup"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *p : {"/data/app/Demo/appinfo", "/data/appinfo/Demo/appinfo"})
        EXPECT_NE(insttest::read_file(term_.path(p)).find("1.0"), std::string::npos) << p;
    // Turning it into a low application is refused.
    std::string t3 = app_tree("demo3", info("Demo", "file_type = dll\n"));
    pack(t3, "/data/demo3.aup");
    // The installed application is a normal one and the package declares file_type = dll.
    EXPECT_EQ(installer({"aup", "/data/demo3.aup"}).status, 1);

    // appdata: two files, in order, as the owner.
    insttest::write_file(term_.path("/data/d1"), std::string("one"));
    insttest::write_file(term_.path("/data/d2"), std::string("two"));
    r = installer({"appdata", "Demo", "/data/d1", "/data/d2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // stderr shows one "source ->" line per copied file, so the positions of the two lines give
    // the order of copying.
    EXPECT_LT(r.err.find("/data/d1 ->"), r.err.find("/data/d2 ->"));
    struct stat st;
    ASSERT_EQ(stat(term_.path("/data/app/Demo/data/d2").c_str(), &st), 0);
    // 1000 is the application's own user, the first one handed out on an empty terminal; the copy
    // must belong to it and not to the installer.
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(installer({"appdata", "../x", "/data/d1"}).status, 1);

    // An identifier that begins with a digit is refused, and the check below makes sure that the
    // installed application was not touched.
    EXPECT_EQ(installer({"uaip", "9abc"}).status, 1);
    EXPECT_TRUE(fs::exists(term_.path("/data/app/Demo")));
    EXPECT_EQ(installer({"uaip", "Demo"}).status, 0);
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Demo")));
    EXPECT_FALSE(fs::exists(term_.path("/data/appinfo/Demo")));
}

TEST_F(InstallerTest, UserIds) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to own test directories";
    // The owners of the directories in /data/app are the record of which ids are taken, so
    // creating and chowning directories is enough to set the scene.
    for (int id : {1000, 1001, 1005}) {
        std::string d = term_.path("/data/app/A" + std::to_string(id));
        fs::create_directories(d);
        ASSERT_EQ(chown(d.c_str(), id, id), 0);
    }
    term_.use_here();
    // The next id is one above the highest in use, 1005 + 1 = 1006; the gap at 1002 is not filled
    // yet.
    EXPECT_EQ(get_unique_appid(0), 1006);
    // Argument 1 asks for a low application's id, which comes from a range of its own starting at
    // 20000 and ignores the owners near 1000.
    EXPECT_EQ(get_unique_appid(1), 20000);
    std::string d = term_.path("/data/app/Z");
    fs::create_directories(d);
    ASSERT_EQ(chown(d.c_str(), 19999, 19999), 0);
    // With 19999 in use there is no room above the highest id before the low range begins, so the
    // search falls back to the lowest free one: 1000 and 1001 are taken, which gives 1002.
    EXPECT_EQ(get_unique_appid(0), 1002);
    for (int id : {1000, 1001, 1005}) fs::remove(term_.path("/data/app/A" + std::to_string(id)));
    // 19999 is still taken, so this is again the search from the bottom, and 1000 is now free.
    EXPECT_EQ(get_unique_appid(0), 1000);
    fs::remove(d);

    // A low application: id 20000 and no signature request at all.
    std::string tree = app_tree("low", info("Low", "file_type = dll\n"));
    // Signed with class 1, which would be refused for a normal application. The low one installs
    // because its signature is not asked about at all, as the empty call log shows.
    pack(tree, "/data/low.aip", 1);
    auto r = installer({"aip", "/data/low.aip"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(term_.path("/data/app/Low").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 20000u);
    EXPECT_TRUE(term_.call_sequence("OsVerifySign").empty());
}

TEST_F(InstallerTest, RefusedPackages) {
    std::string tree = app_tree("demo", info("Demo"));
    pack(tree, "/data/demo.aip");
    // One flipped payload byte.
    std::string bytes = insttest::read_file(term_.path("/data/demo.aip"));
    // Such a short text does not shrink when compressed, so zip stores it as it is and it can be
    // found in the package bytes. The assertion guards against that changing.
    size_t at = bytes.find("LIBCONTENT");
    ASSERT_NE(at, std::string::npos);
    // Turns the "L" into an "M". The length stays the same, so the trailer still fits and the
    // signature no longer matches the payload.
    bytes[at] ^= 1;
    insttest::write_file(term_.path("/data/bad.aip"), bytes);
    // 130 is the exit status for a failed signature throughout these tests. Nothing may be left in
    // either tree afterwards.
    EXPECT_EQ(installer({"aip", "/data/bad.aip"}).status, 130);
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Demo")));
    EXPECT_FALSE(fs::exists(term_.path("/data/appinfo/Demo")));

    // "app:bin" leaving the package.
    std::string t2 = app_tree("esc", "[app]\nid = Esc\nbin = ../../x\n");
    pack(t2, "/data/esc.aip");
    auto r = installer({"aip", "/data/esc.aip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("appbin err\n"), std::string::npos);

    // Several faults at once: the signature is reported first. A low application is installed;
    // an unsigned normal package for it would also change its type.
    std::string lw = app_tree("lw", info("Lw", "file_type = dll\n"));
    pack(lw, "/data/lw.aip", 1);
    ASSERT_EQ(installer({"aip", "/data/lw.aip"}).status, 0);
    std::string lw2 = app_tree("lw2", info("Lw"));
    // Class 1 is wrong for a normal application, and the type differs from the installed one too,
    // so two reasons for refusal compete.
    pack(lw2, "/data/lw2.aup", 1);
    r = installer({"aup", "/data/lw2.aup"});
    EXPECT_EQ(r.status, 130);
    // The type message must be absent: the status alone would not show that the signature was
    // judged first.
    EXPECT_EQ(r.err.find("cannot change the original apptype"), std::string::npos) << r.err;

    term_.ctl("prop set rt.app.ubi.status FAIL");
    // The same well-signed package is refused with 255 while the property says FAIL, so the
    // property alone decides. It is set back to OK for the size check that follows.
    EXPECT_EQ(installer({"aip", "/data/demo.aip"}).status, 255);
    term_.ctl("prop set rt.app.ubi.status OK");

    // Both memory and free space on /data are set to nothing, so the package fits in neither place
    // and is refused for its size with status 226.
    term_.ctl("fs mem 0");
    term_.ctl("fs free /data 0");
    r = installer({"aip", "/data/demo.aip"});
    EXPECT_EQ(r.status, 226);
    EXPECT_NE(r.err.find("/data/demo.aip is too big for pos!\n"), std::string::npos);
    term_.ctl("fs mem real");
    term_.ctl("fs free /data real");
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Demo")));
}

TEST_F(InstallerTest, UpdateRemovalsAreCheckedAndConfined) {
    std::string tree = app_tree("demo", info("Demo"));
    insttest::write_file(tree + "/keep.txt", std::string("k"));
    insttest::write_file(tree + "/old.txt", std::string("o"));
    pack(tree, "/data/demo.aip");
    ASSERT_EQ(installer({"aip", "/data/demo.aip"}).status, 0);
    std::string sentinel = term_.path("/sentinel");
    insttest::write_file(sentinel + "/x", std::string("s"));
    // A link planted inside the installed application, so that the list entry "d/x" stays within
    // the directory by name but leads to the sentinel file.
    fs::create_directory_symlink(sentinel, term_.path("/data/app/Demo/d"));

    std::string t2 = app_tree("demo2", info("Demo"));
    // Four removal requests: climbing out, absolute, through the link, and one ordinary file. Only
    // the last may be carried out.
    insttest::write_file(t2 + "/system_remove_file.list",
                         std::string("[remove_file]\na = ../x\nb = /x\nc = d/x\ne = old.txt\n"));
    // A broken signature: nothing is removed.
    pack(t2, "/data/demo2.aup");
    std::string b = insttest::read_file(term_.path("/data/demo2.aup"));
    // 100 bytes from the end lies beyond the last 28 bytes and within the 256 of the signature, so
    // the payload with its removal list is intact and only the signature is wrong.
    b[b.size() - 100] ^= 1;
    insttest::write_file(term_.path("/data/broken.aup"), b);
    EXPECT_EQ(installer({"aup", "/data/broken.aup"}).status, 130);
    // The broken package carries the same list, so old.txt surviving shows that removals wait
    // until the signature has been accepted.
    EXPECT_TRUE(fs::exists(term_.path("/data/app/Demo/old.txt")));

    auto r = installer({"aup", "/data/demo2.aup"});
    // A refused entry is reported and skipped; it does not make the whole update fail.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Demo/old.txt")));
    EXPECT_TRUE(fs::exists(sentinel + "/x"));
    for (const char *v : {"\"../x\" refused", "\"/x\" refused", "\"d/x\" refused"})
        EXPECT_NE(r.err.find(v), std::string::npos) << v << r.err;
    // Removing the application does not follow its link either.
    ASSERT_EQ(installer({"uaip", "Demo"}).status, 0);
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Demo")));
    EXPECT_EQ(insttest::read_file(sentinel + "/x"), "s");
}

TEST_F(InstallerTest, VerifiedBytesAreTheInstalledBytes) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    std::string tree = app_tree("demo", info("Demo"));
    insttest::write_file(tree + "/lib/data.txt", std::string("good"));
    // The package is kept in a directory that belongs to user 1000 and not to root, a place where
    // a file can change while the installer works on it.
    fs::create_directories(term_.path("/drop"));
    pack(tree, "/drop/demo.aip");
    std::string evil = app_tree("evil", info("Demo"));
    insttest::write_file(evil + "/lib/data.txt", std::string("evil"));
    pack(evil, "/build/evil.aip", 1);  // a key that no application package may use
    ASSERT_EQ(chown(term_.path("/drop").c_str(), 1000, 1000), 0);
    // Right after the device has answered for the good package, the file at that path is replaced
    // by the other one.
    term_.ctl("sigdev swap /drop/demo.aip " + term_.path("/build/evil.aip"));
    ASSERT_EQ(installer({"aip", "/drop/demo.aip"}).status, 0);
    // "good" can only be there if the installer unpacked the bytes it had checked. Reading the
    // path again after the answer would have met the replaced package.
    EXPECT_EQ(insttest::read_file(term_.path("/data/app/Demo/lib/data.txt")), "good");
}

// ---- optional packages ----

TEST_F(InstallerTest, OptionalPackages) {
    std::string d = work_ + "/opt";
    fs::create_directories(d + "/bin");
    fs::create_directories(d + "/share/doc");
    sign(0, "/bin/true", d + "/bin/nu");
    insttest::write_file(d + "/share/doc/README", std::string("r"));
    auto r = sh("cd " + d + " && tar czf " + work_ + "/n.tgz bin share");
    ASSERT_EQ(r.status, 0);
    // The name and version recorded below, netutils and 1.2.3, are taken from this file name; the
    // archive's contents do not mention them.
    sign(0, work_ + "/n.tgz", term_.path("/data/netutils-1.2.3.tar.gz"));
    fs::create_directories(term_.path("/data/opt"));
    fs::create_directories(term_.path("/data/var/opt"));
    chown(term_.path("/data/opt").c_str(), 999, 999);
    chown(term_.path("/data/var/opt").c_str(), 999, 999);
    r = installer({"opt", "/data/netutils-1.2.3.tar.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The list is the archive's listing turned round by tac. Files then come before the
    // directories that hold them, so a removal that works down the list finds each directory
    // already empty.
    EXPECT_EQ(insttest::read_file(term_.path("/data/var/opt/netutils.list")),
              sh("tar tzf " + work_ + "/n.tgz | tac").out);
    EXPECT_EQ(insttest::read_file(term_.path("/data/var/opt/netutils.version")), "1.2.3");
    // A file without a ".version" ending in the same directory must not turn up in the opt-list
    // output.
    insttest::write_file(term_.path("/data/var/opt/nodot"), std::string("x"));
    r = installer({"opt-list"});
    EXPECT_EQ(r.out, "<pkgname>  :  <version>\nnetutils  :  1.2.3\n");
    EXPECT_EQ(installer({"uopt", "../../x"}).status, 1);
    r = installer({"uopt", "netutils"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline in the second search text matters: without it the search would also match the
    // README line, whose path begins with the same directory.
    EXPECT_LT(r.err.find("/data/opt/share/doc/README"), r.err.find("/data/opt/share/doc\n"));
    EXPECT_FALSE(fs::exists(term_.path("/data/opt/share")));
    EXPECT_FALSE(fs::exists(term_.path("/data/var/opt/netutils.list")));

    // Class 2 only, with library checks: the program is checked with class 2.
    sign(2, "/bin/true", d + "/bin/nu");
    sh("cd " + d + " && tar czf " + work_ + "/n2.tgz bin");
    sign(2, work_ + "/n2.tgz", term_.path("/data/netutils-1.2.4.tar.gz"));
    std::string body;
    ASSERT_EQ(term_.try_ctl({"prop", "set", "persist.sys.dl.verify.en", "1"}, &body), 0);
    r = installer({"opt", "/data/netutils-1.2.4.tar.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = term_.call_sequence("OsVerifySign");
    ASSERT_FALSE(calls.empty());
    // The last signature request concerns the program and uses class 2, the same as the package's
    // own signature.
    EXPECT_NE(calls.back().find("/bin/nu, 2) = 0"), std::string::npos) << calls.back();
    // The path in the request lies below /tmp/opt-, so the program is checked in a temporary
    // directory and not at its place in /data/opt.
    EXPECT_NE(calls.back().find("(/tmp/opt-"), std::string::npos) << calls.back();
}

// uopt is root; "/data/opt" and its list are the system user's: no link they plant steers a
// removal outside "/data/opt", and the list itself is never read through a link.
TEST_F(InstallerTest, OptionalPackageRemovalFollowsNoLink) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as the system user";
    fs::create_directories(term_.path("/secure"));
    // Closed to user 999, who can plant a link to this directory but not reach into it; only the
    // root installer could be led there.
    chmod(term_.path("/secure").c_str(), 0700);
    insttest::write_file(term_.path("/secure/pedkeys.bin"), std::string("PEDKEYS"));
    chmod(term_.path("/secure/pedkeys.bin").c_str(), 0600);
    fs::create_directories(term_.path("/data/opt/bin"));
    insttest::write_file(term_.path("/data/opt/bin/tool"), std::string("t"));
    fs::create_directories(term_.path("/data/var/opt"));
    for (const char *d : {"/data/opt", "/data/opt/bin", "/data/opt/bin/tool", "/data/var/opt"})
        chown(term_.path(d).c_str(), 999, 999);
    // The command is placed between single quotes, so it must not contain any itself. The
    // assertion leaves only the lambda on failure, not the test.
    auto as999 = [&](const std::string &cmd) {
        auto r = sh("setpriv --reuid=999 --regid=999 --clear-groups sh -c '" + cmd + "'");
        ASSERT_EQ(r.status, 0) << cmd << ": " << r.err;
    };
    // The link target is taken from the link's own directory: from /data/opt, two steps up is the
    // terminal's root, so x leads to /secure.
    as999("ln -s ../../secure " + term_.path("/data/opt/x"));
    // The first entry goes through the link; the other two are ordinary, with the file before its
    // directory so that the directory can be removed.
    as999("printf \"x/pedkeys.bin\\nbin/tool\\nbin\\n\" > " + term_.path("/data/var/opt/evil.list"));
    auto r = installer({"uopt", "evil"});
    // The refused entry does not stop the run: the remaining entries and the list file are still
    // removed, and the status is 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(insttest::read_file(term_.path("/secure/pedkeys.bin")), "PEDKEYS");
    EXPECT_NE(r.err.find("/data/opt/x/pedkeys.bin: refused\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(term_.path("/data/opt/bin"))) << "the package's own files go";
    EXPECT_FALSE(fs::exists(term_.path("/data/var/opt/evil.list")));

    // A list that is a link: not read.
    as999("ln -s " + term_.path("/secure/pedkeys.bin") + " " + term_.path("/data/var/opt/keys.list"));
    // The protected file now reads like a valid list. If the installer followed the link, the path
    // from it would show up on stderr, which the check below rules out.
    insttest::write_file(term_.path("/secure/pedkeys.bin"), std::string("x/pedkeys.bin\n"));
    r = installer({"uopt", "keys"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("/data/opt/x/pedkeys.bin"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(term_.path("/secure/pedkeys.bin")));
}

// appdata copies only regular files, never through a link, and never waits on a FIFO.
TEST_F(InstallerTest, AppDataCopiesOnlyRegularFiles) {
    std::string tree = app_tree("demo", info("Demo"));
    pack(tree, "/data/demo.aip");
    auto r = installer({"aip", "/data/demo.aip"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::create_directories(term_.path("/secure"));
    chmod(term_.path("/secure").c_str(), 0700);
    insttest::write_file(term_.path("/secure/tmk.bin"), std::string("TMK"));
    chmod(term_.path("/secure/tmk.bin").c_str(), 0600);
    // Three sources to refuse: a link as the last component, a link in the middle of the path, and
    // a FIFO, where a plain blocking open for reading would wait for a writer.
    fs::create_symlink(term_.path("/secure/tmk.bin"), term_.path("/data/leak.dat"));
    fs::create_directory_symlink("../secure", term_.path("/data/sec"));
    ASSERT_EQ(mkfifo(term_.path("/data/pipe").c_str(), 0644), 0);
    insttest::write_file(term_.path("/data/ok.dat"), std::string("ok"));
    for (const char *src : {"/data/leak.dat", "/data/sec/tmk.bin", "/data/pipe"}) {
        SCOPED_TRACE(src);
        // A hang would be ended after a minute: the answer is due at once.
        r = sh("timeout 60 " + simtest::bin("installer") + " appdata Demo /data/ok.dat " + src);
        // On expiry timeout returns 124, so status 1 also proves that the installer ended by
        // itself.
        EXPECT_EQ(r.status, 1) << r.err;
        // The valid file is named first, yet it is not copied: the sources must all be accepted
        // before the first byte is written.
        EXPECT_FALSE(fs::exists(term_.path("/data/app/Demo/data"))) << "nothing is copied";
    }
    r = installer({"appdata", "Demo", "/data/ok.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(insttest::read_file(term_.path("/data/app/Demo/data/ok.dat")), "ok");
}

// ---- hostile archives ----

TEST_F(InstallerTest, HostileArchivesWriteNothingOutside) {
    std::string sentinel = term_.path("/sentinel");
    insttest::write_file(sentinel + "/s", std::string("s"));
    // A line per file with path and checksum, so an added, removed or altered file changes the
    // text. It is taken before the first package and again after the last.
    auto sums = [&] { return sh("cd " + sentinel + " && find . -type f | sort | xargs sha256sum").out; };
    std::string before = sums();
    struct Row {
        const char *what;
        const char *script;  // builds ./t.tar in the current directory, python3 tarfile
        // Entries with ".." are skipped and the installation succeeds; absolute names, bad links,
        // hard links and special files make it fail with 1.
        int status;
    } rows[] = {
        {"dotdot skipped", "add('../evil')", 0},
        {"inner dotdot skipped", "add('a/../../evil')", 0},
        {"absolute", "add('/abs/evil')", 1},
        {"link to /etc then through it", "link('l','/etc'); add('l/x')", 1},
        {"escaping link", "link('l','../../..')", 1},
        {"hard link", "add('f'); hard('h','f')", 1},
        {"fifo", "special('p', tarfile.FIFOTYPE)", 1},
        {"device", "special('c', tarfile.CHRTYPE)", 1},
    };
    fs::create_directories(term_.path("/data/opt"));
    fs::create_directories(term_.path("/data/var/opt"));
    chown(term_.path("/data/opt").c_str(), 999, 999);
    chown(term_.path("/data/var/opt").c_str(), 999, 999);
    int n = 0;
    for (const Row &row : rows) {
        // The archives are written with Python's tarfile because it stores member names and types
        // exactly as given, including "../evil" and "/abs/evil". Ordinary members hold a single
        // byte; links and special files have no content.
        std::string py =
            "import tarfile, io\n"
            "t = tarfile.open('t.tar', 'w')\n"
            "def add(n):\n"
            "    i = tarfile.TarInfo(n); i.size = 1; t.addfile(i, io.BytesIO(b'e'))\n"
            "def link(n, to):\n"
            "    i = tarfile.TarInfo(n); i.type = tarfile.SYMTYPE; i.linkname = to; t.addfile(i)\n"
            "def hard(n, to):\n"
            "    i = tarfile.TarInfo(n); i.type = tarfile.LNKTYPE; i.linkname = to; t.addfile(i)\n"
            "def special(n, ty):\n"
            "    i = tarfile.TarInfo(n); i.type = ty; t.addfile(i)\n" +
            std::string(row.script) + "\nt.close()\n";
        // The script writes t.tar into its current directory, so every row works in a directory of
        // its own.
        std::string dir = work_ + "/h" + std::to_string(n);
        fs::create_directories(dir);
        insttest::write_file(dir + "/mk.py", py);
        ASSERT_EQ(sh("cd " + dir + " && python3 mk.py").status, 0) << row.what;
        std::string pkg = "/data/h" + std::to_string(n++) + "-1.0.tar";
        // Correctly signed, so a refusal is due to what the archive contains and not to its
        // signature.
        sign(0, dir + "/t.tar", term_.path(pkg));
        auto r = installer({"opt", pkg});
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.err;
        // Seen from /data/opt, both "../evil" and "a/../../evil" would end up here.
        EXPECT_FALSE(fs::exists(term_.path("/data/evil"))) << row.what;
        EXPECT_FALSE(fs::exists(term_.path("/evil"))) << row.what;
        EXPECT_FALSE(fs::exists(term_.path("/abs"))) << row.what;
        // This looks at the host's own /etc on purpose: a link to an absolute path would leave the
        // terminal's root altogether.
        EXPECT_FALSE(fs::exists("/etc/x")) << row.what;
    }
    EXPECT_EQ(sums(), before);
}

// The main application: user 999, its public files readable by all, and the capability set by
// how its program is signed.
TEST_F(InstallerTest, MainApplication) {
    struct Row {
        int program_class;
        // Exactly as getcap prints them. The program signed with class 0 gets a longer set than
        // the one signed with class 2.
        const char *caps;
    } rows[] = {
        {0, "cap_chown,cap_fowner,cap_kill,cap_setgid,cap_setuid,cap_net_bind_service,"
            "cap_net_admin,cap_net_raw,cap_sys_admin,cap_sys_boot,cap_sys_nice,cap_sys_time,"
            "cap_setfcap=eip"},
        {2, "cap_kill,cap_net_admin,cap_net_raw,cap_sys_boot,cap_sys_nice,cap_sys_time=eip"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.program_class);
        std::string tree = app_tree("main" + std::to_string(row.program_class), info("MAINAPP"));
        // Overwrites the class 2 program that app_tree has made. The package is still signed with
        // class 2 in both rows, so only the program's class can explain the different
        // capabilities.
        sign(row.program_class, "/bin/true", tree + "/bin/demo");
        insttest::write_file(tree + "/public/p.txt", std::string("p"));
        std::string pkg = "/data/main" + std::to_string(row.program_class) + ".aip";
        pack(tree, pkg);
        auto r = installer({"aip", pkg});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string prog = term_.path("/data/app/MAINAPP/bin/demo");
        EXPECT_EQ(sh("getcap " + prog).out, prog + " " + row.caps + "\n");
        std::string l = listing("/data/app/MAINAPP");
        // The public directory and its files get mode 755, while a file elsewhere in the package
        // keeps 750.
        EXPECT_NE(l.find("public 999:999 755\n"), std::string::npos) << l;
        EXPECT_NE(l.find("public/p.txt 999:999 755\n"), std::string::npos) << l;
        EXPECT_NE(l.find("pkg/res/a.txt 999:999 750\n"), std::string::npos) << l;
        // Removed again so that the second row is also a fresh installation and not one over the
        // first.
        ASSERT_EQ(installer({"uaip", "MAINAPP"}).status, 0);
    }
    // The main application cannot be a low one.
    std::string low = app_tree("mainlow", info("MAINAPP", "file_type = dll\n"));
    // The package carries a class 2 signature like the ones accepted above, so it is the declared
    // type that gets it refused.
    pack(low, "/data/mainlow.aip");
    auto r = installer({"aip", "/data/mainlow.aip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("MAINAPP cannot be lowapp(dll application)\n"), std::string::npos);
}

// Packages made with "tar -C dir ." carry "./" entries: installed, listed and removed the same.
TEST_F(InstallerTest, OptionalPackageOfDotEntries) {
    std::string d = work_ + "/dot";
    fs::create_directories(d + "/lib");
    insttest::write_file(d + "/lib/libdot.txt", std::string("l"));
    ASSERT_EQ(sh("tar czf " + work_ + "/dot.tgz -C " + d + " .").status, 0);
    sign(0, work_ + "/dot.tgz", term_.path("/data/dot-2.0.tgz"));
    fs::create_directories(term_.path("/data/opt"));
    fs::create_directories(term_.path("/data/var/opt"));
    chown(term_.path("/data/opt").c_str(), 999, 999);
    chown(term_.path("/data/var/opt").c_str(), 999, 999);
    auto r = installer({"opt", "/data/dot-2.0.tgz"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The archive also has an entry "./" for its top directory, which is left out of the list.
    // Otherwise the removal would end by asking for /data/opt itself, which has to survive, as
    // checked below.
    EXPECT_EQ(insttest::read_file(term_.path("/data/var/opt/dot.list")),
              "./lib/libdot.txt\n./lib/\n");
    EXPECT_EQ(installer({"uopt", "dot"}).status, 0);
    EXPECT_FALSE(fs::exists(term_.path("/data/opt/lib")));
    EXPECT_TRUE(fs::exists(term_.path("/data/opt")));
}

TEST_F(InstallerTest, ModuleSignatureAndDebugLevel) {
    std::string d = work_ + "/mod";
    fs::create_directories(d + "/modules/m1");
    insttest::write_file(d + "/modules/m1/module.rc", std::string("service m1\n"));
    auto r = term_.run({simtest::bin("sim-sign"), "--class", "0", "detach",
                        d + "/modules/m1/module.rc"});
    ASSERT_EQ(r.status, 0) << r.err;
    sign(0, "/bin/true", d + "/modules/m1/m1d");
    std::string sig = insttest::read_file(d + "/modules/m1/module.rc.sig");
    // Cuts the detached signature from 284 bytes to 283, so it is one byte short instead of merely
    // being for the wrong class.
    insttest::write_file(d + "/modules/m1/module.rc.sig", sig.substr(0, 283));
    ASSERT_EQ(sh("cd " + d + " && tar czf " + work_ + "/m.tgz modules").status, 0);
    sign(0, work_ + "/m.tgz", term_.path("/data/mods-1.0.tar.gz"));
    fs::create_directories(term_.path("/data/opt"));
    fs::create_directories(term_.path("/data/var/opt"));
    chown(term_.path("/data/opt").c_str(), 999, 999);
    chown(term_.path("/data/var/opt").c_str(), 999, 999);
    insttest::write_file(work_ + "/props", std::string("persist.sys.dl.verify.en=1\n"));
    term_.ctl("prop load " + work_ + "/props");
    // With library checks on, the package's own valid signature is not enough: the short signature
    // beside module.rc stops the installation with 130, and no list is recorded.
    EXPECT_EQ(installer({"opt", "/data/mods-1.0.tar.gz"}).status, 130);
    EXPECT_FALSE(fs::exists(term_.path("/data/var/opt/mods.list")));
    // The same package is tried again with nothing but the debug level changed, and level 2 lets
    // the short signature pass.
    term_.ctl("prop set ro.fac.drovak_debug_level 2");
    r = installer({"opt", "/data/mods-1.0.tar.gz"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(term_.path("/data/opt/modules/m1/m1d")));
}

TEST_F(InstallerTest, HostileZipEntries) {
    std::string sentinel = term_.path("/sentinel");
    insttest::write_file(sentinel + "/s", std::string("s"));
    // Lists every path and also prints the content of s, so both a new entry and an altered file
    // would show.
    auto sums = [&] { return sh("cd " + sentinel + " && find . | sort && cat s").out; };
    std::string before = sums();
    struct Row {
        const char *what;
        const char *script;
        int status;
    } rows[] = {
        {"dotdot skipped", "add('../evil')", 0},
        {"inner dotdot skipped", "add('a/../../evil')", 0},
        {"absolute", "add('/abs/evil')", 1},
        {"link to /etc then through it", "link('l', '/etc'); add('l/x')", 1},
        {"absolute link", "link('l', '/sentinel')", 1},
        {"escaping link", "link('l', '../../../sentinel')", 1},
    };
    int n = 0;
    for (const Row &row : rows) {
        std::string dir = work_ + "/z" + std::to_string(n);
        // Fills the directory that dir already names. Every row has its own identifier, Hz0, Hz1
        // and so on, so each is a fresh installation.
        app_tree("z" + std::to_string(n), info("Hz" + std::to_string(n)));
        // The script packs the application tree without itself and its output, then adds the row's
        // entries. create_system 3 marks an entry as made on Unix, so the upper 16 bits of
        // external_attr are read as a file mode, and 0o120777 is that of a symbolic link.
        std::string py =
            "import zipfile, os\n"
            "z = zipfile.ZipFile('t.zip', 'w')\n"
            "for root, dirs, files in os.walk('.'):\n"
            "    for f in files:\n"
            "        p = os.path.join(root, f)[2:]\n"
            "        if p not in ('t.zip', 'mk.py'): z.write(p)\n"
            "def add(n):\n"
            "    z.writestr(zipfile.ZipInfo(n), b'e')\n"
            "def link(n, to):\n"
            "    i = zipfile.ZipInfo(n); i.create_system = 3\n"
            "    i.external_attr = 0o120777 << 16; z.writestr(i, to)\n" +
            std::string(row.script) + "\nz.close()\n";
        insttest::write_file(dir + "/mk.py", py);
        ASSERT_EQ(sh("cd " + dir + " && python3 mk.py").status, 0) << row.what;
        std::string pkg = "/data/z" + std::to_string(n++) + ".aip";
        // Class 2 is right for a normal application, so the signature cannot be what makes a row
        // fail.
        sign(2, dir + "/t.zip", term_.path(pkg));
        auto r = installer({"aip", pkg});
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.err;
        for (const char *p : {"/data/evil", "/data/app/evil", "/evil", "/abs"})
            EXPECT_FALSE(fs::exists(term_.path(p))) << row.what << " " << p;
        EXPECT_FALSE(fs::exists("/etc/x")) << row.what;
    }
    EXPECT_EQ(sums(), before);
}

// A package that fills the disk: 28, and the fresh application leaves nothing behind. The data
// partition is a small file system in a mount namespace of its own.
TEST_F(InstallerTest, DiskFillsDuringExtraction) {
    if (getuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    std::string tree = app_tree("big", info("Big"));
    // Random data hardly compresses, so the package stays near 600000 bytes and cannot fit into
    // the 256k file system mounted below.
    ASSERT_EQ(sh("head -c 600000 /dev/urandom > " + tree + "/lib/blob").status, 0);
    // Kept outside /data, because the mount hides whatever that directory held before.
    fs::create_directories(term_.path("/pkgs"));
    pack(tree, "/pkgs/big.aip");
    std::string data = term_.path("/data");
    // The mount exists only in the shell's private namespace and goes away with it. It also covers
    // the directories made in SetUp, so app and tmp are created again on the new file system.
    auto r = sh("unshare -m sh -c 'mount -t tmpfs -o size=256k,mode=0755 tmpfs " + data +
                " && mkdir -p " + data + "/app " + data + "/tmp && " + simtest::bin("installer") +
                " aip /pkgs/big.aip; echo status=$?; ls -A " + data + "/app; ls -A " + data +
                "/appinfo 2>/dev/null'");
    if (r.out.empty() && r.err.find("mount") != std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << r.err;
    // 28 is ENOSPC. The two ls commands print nothing for an empty or absent directory, so
    // comparing the whole output also proves that neither tree kept a trace of the application.
    EXPECT_EQ(r.out, "status=28\n") << r.err;
    EXPECT_NE(r.err.find("is too big for pos!"), std::string::npos) << r.err;
}

TEST_F(InstallerTest, SecondRunWaitsForTheFirst) {
    // The test takes the installer's own lock file and so plays the part of a first run that is
    // still busy.
    int fd = open(term_.path("/tmp/installer.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    pid_t pid = term_.spawn({simtest::bin("installer"), "opt-list"});
    EXPECT_EQ(term_.wait(pid, 300), -1);  // still waiting for the lock
    // The unlock releases the lock even if the spawned process has inherited this descriptor;
    // closing it alone would not do so in that case.
    flock(fd, LOCK_UN);
    close(fd);
    // The waiting run has to finish by itself once the lock is free.
    EXPECT_NE(term_.wait(pid, 10000), -1);
}

// The extraction against bsdtar's of the same archives: same files, same bytes, same order.
TEST_F(InstallerTest, ExtractionMatchesBsdtar) {
    term_.use_here();
    std::string src = work_ + "/x";
    fs::create_directories(src + "/d/e");
    insttest::write_file(src + "/d/e/f.txt", std::string("eff"));
    insttest::write_file(src + "/top.bin", std::string(5000, 'q'));
    // A relative link that stays inside the tree, which the extraction must recreate as bsdtar
    // does.
    fs::create_symlink("e/f.txt", src + "/d/link");
    ASSERT_EQ(sh("cd " + src + " && zip -qry ../x.zip . && tar cJf ../x.tar.xz d top.bin").status,
              0);
    for (const char *name : {"x.zip", "x.tar.xz"}) {
        SCOPED_TRACE(name);
        std::string archive = insttest::read_file(work_ + "/" + name);
        std::string mine = work_ + "/mine-" + name, theirs = work_ + "/theirs-" + name;
        fs::create_directories(mine);
        fs::create_directories(theirs);
        // A null-terminated pattern list that takes in everything; the null passed further on
        // stands in the place of a second list.
        const char *inc[] = {"*", nullptr};
        std::vector<std::string> names;
        // The archive is handed over as bytes in memory, not as a path. The names of the entries
        // are collected in the order in which they are met.
        ASSERT_EQ(extract_file(ARCHIVE_KIND_ANY, archive.data(), archive.size(), mine.c_str(), inc,
                               nullptr, EXTRACT_OPTIONS, 0750, &names),
                  0);
        ASSERT_EQ(sh("cd " + theirs + " && bsdtar -xf ../" + name).status, 0);
        // Compares every path, links included, and the checksums of regular files. Modes and
        // owners are left out, since 0750 is asked for here and bsdtar applies its own.
        auto tree = [&](const std::string &d) {
            return sh("cd " + d + " && find . | sort && find . -type f | sort | xargs sha256sum")
                .out;
        };
        EXPECT_EQ(tree(mine), tree(theirs));
        std::string joined;
        for (const auto &n : names) joined += n + "\n";
        // bsdtar lists entries in archive order, so this fails when a name is missing, spelled
        // differently or out of turn.
        EXPECT_EQ(joined, sh("bsdtar -tf " + work_ + "/" + name).out);
    }
}

}  // namespace
