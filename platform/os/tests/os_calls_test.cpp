/*
 * Runs the terminal's OS calls against simulated terminals and compares their return codes with
 * what the simulation recorded. A test creates a Terminal, calls use_here() if the calls are made
 * in this process, prepares files, properties or services under the terminal's root, and then
 * reads back results, logs or events. Calls that may end the caller run in the separate os_probe
 * program instead. Paths come in two forms: platform paths go to the calls under test, while the
 * file helpers and outside tools need the host path from term.path().
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/os_calls.h"
#include "os/signed_file.h"
#include "simtest/terminal.h"
#include "syscore/devio.h"
#include "syscore/mtd.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace {

// Directory of the test keys, fixed when the test is built; the tools are given host paths into
// it.
const std::string kKeys = TERM_TESTKEYS_DIR;

// A file that cannot be opened gives an empty string, not an error. start_service relies on this
// while it polls for a file that does not exist yet.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the parent directories and replaces old content. The temporary stream is closed at the
// end of the statement, so the data is in the file before the caller goes on.
void spit(const std::string &path, const std::string &data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Polls about once a millisecond; ms counts the polls, so the real wait can be longer. The
// condition is tested once more after the last sleep.
bool wait_until(const std::function<bool()> &f, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

// Gives the command's exit status, or -1 if it did not exit normally. Arguments reach the shell
// unquoted, so paths must not contain spaces.
int sh(const std::string &cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Starts the recording service with the arguments; its pid once registered.
pid_t start_service(simtest::Terminal &term, std::vector<std::string> args) {
    args.insert(args.begin(), simtest::bin("sim-binder-svc"));
    pid_t pid = term.spawn(args);
    // The file name contains the service's pid, so a file left by an earlier service cannot be
    // mistaken for this one's.
    std::string ready = term.root() + "/sim/binder/svc." + std::to_string(pid) + ".ready";
    EXPECT_TRUE(wait_until([&] { return !slurp(ready).empty(); })) << "service did not start";
    return pid;
}

std::string main_log(simtest::Terminal &term) {
    // The log is flushed first so that lines just written are in the file when it is read.
    term.ctl("log flush");
    return slurp(term.root() + "/sim/log/main.log");
}

// ---- reboot and broadcast ---------------------------------------------------------------------

TEST(PowerManager, StatusesOfBothCalls) {
    simtest::Terminal term;
    // The status a service replies with, and what the caller must see: 13 and 16 are translated to
    // the OS layer's own codes, while 22 comes through unchanged.
    struct Case {
        int status, expect;
    } cases[] = {{13, -2207}, {16, -1005}, {22, 22}};
    for (const auto &c : cases) {
        std::string s = std::to_string(c.status);
        // Code 1 is the reboot and code 4 the broadcast, so both calls get the same status in one
        // round.
        pid_t pm = start_service(term, {"--pm", "--reply", "1=" + s, "--reply", "4=" + s});
        for (const char *call : {"reboot", "broadcast"}) {
            // The probe prints the call's result and exits with 0, so the exit status and the
            // printed value are checked separately.
            auto r = term.run({simtest::bin("os_probe"), call});
            EXPECT_EQ(r.status, 0) << call << r.err;
            EXPECT_EQ(atoi(r.out.c_str()), c.expect) << call << " status " << c.status;
        }
        // The old service must be gone before the next round starts one with other replies.
        kill(pm, SIGKILL);
        term.wait(pm);
    }
    // Status 0 on code 1: the hub records the reboot and the caller ends as the terminal goes down.
    start_service(term, {"--pm"});
    auto r = term.run({simtest::bin("os_probe"), "reboot"});
    // Here the probe does not get to print a result: the accepted reboot ends it, seen as exit
    // status 119.
    EXPECT_EQ(r.status, 119) << r.out << r.err;
    bool recorded = false;
    for (const auto &e : term.events()) recorded |= e.find("reboot accepted") != std::string::npos;
    EXPECT_TRUE(recorded);
    std::string log = slurp(term.root() + "/sim/binder/services.log");
    EXPECT_NE(log.find("name=drovak.system.pm code=1"), std::string::npos) << log;
}

TEST(PowerManager, NoServiceAndTheBroadcastLimit) {
    simtest::Terminal term;
    auto r = term.run({simtest::bin("os_probe"), "reboot"});
    EXPECT_EQ(atoi(r.out.c_str()), -1014) << r.out << r.err;
    std::string log = main_log(term);
    EXPECT_NE(log.find("tessard: OsReboot: Failed to connect to service"), std::string::npos)
        << log;

    term.use_here();
    // With the clock frozen only "time step" moves it, so the two-minute limit can be tested to
    // the second.
    term.ctl("time freeze");
    start_service(term, {"--pm"});
    // The first call passes and a second at the same moment is refused. At 119 s it is still
    // refused, and at 120 s it passes. The refused calls do not restart the period, otherwise the
    // last one would fail too.
    EXPECT_EQ(broadcast_by_pm(), 0);
    EXPECT_EQ(broadcast_by_pm(), -1);
    EXPECT_NE(main_log(term).find("Only one broadcast in two minutes"), std::string::npos);
    term.ctl("time step 119s");
    EXPECT_EQ(broadcast_by_pm(), -1);
    term.ctl("time step 1s");
    EXPECT_EQ(broadcast_by_pm(), 0);
    std::string driver = term.ctl("binder log");
    // The driver's log must show the broadcast twice, which proves that the accepted calls really
    // sent something; the second search starts one character after the first match.
    size_t first = driver.find("code=4 flags=0 data=0 offs=0 hex=\n");
    ASSERT_NE(first, std::string::npos) << driver;
    EXPECT_NE(driver.find("code=4 flags=0 data=0 offs=0 hex=\n", first + 1), std::string::npos)
        << "sent again after 120 s";
}

TEST(PowerManager, BlackBoxCallIsRecorded) {
    simtest::Terminal term;
    start_service(term, {"blackbox.cbinder"});
    auto r = term.run({simtest::bin("os_probe"), "blackbox"});
    EXPECT_EQ(atoi(r.out.c_str()), 0) << r.out << r.err;
    std::string log = slurp(term.root() + "/sim/binder/services.log");
    // The text stops at "pid=" because the number differs from run to run.
    EXPECT_NE(log.find("name=blackbox.cbinder code=9 pid="), std::string::npos) << log;
    EXPECT_NE(log.find("[7a000000]"), std::string::npos) << log;
}

// ---- signatures ---------------------------------------------------------------------------------

class Signatures : public ::testing::Test {
  protected:
    // Directs the calls made in this process to the fixture's own terminal.
    void SetUp() override { term.use_here(); }
    std::string p(const std::string &platform) { return term.path(platform); }
    int sign(const std::string &args) { return sh(simtest::bin("sim-sign") + " " + args); }
    // Reads the trailer from the end of a signed file, which must be at least as long as the
    // trailer. The bytes are copied because their place in the string need not be aligned for the
    // struct.
    static SignedFileTrailer trailer_of(const std::string &bytes) {
        SignedFileTrailer t;
        memcpy(&t, bytes.data() + bytes.size() - sizeof t, sizeof t);
        return t;
    }
    simtest::Terminal term;
};

// Checks the format in both directions: OpenSSL accepts what sim-sign produced, and the device
// accepts a trailer assembled here around a signature made by OpenSSL.
TEST_F(Signatures, SignedFilesCrossCheckedWithOpenSSL) {
    spit(p("/data/app.bin"), "payload of the application\n");
    ASSERT_EQ(sign("--class 2 append " + p("/data/app.bin")), 0);
    EXPECT_EQ(OsVerifySign("/data/app.bin", 2), 0);
    EXPECT_EQ(OsVerifySign("/data/app.bin", 0), -2204) << "another class's key";

    // OpenSSL accepts the same signature over the payload.
    std::string signed_file = slurp(p("/data/app.bin"));
    SignedFileTrailer t = trailer_of(signed_file);
    EXPECT_EQ(t.sig_len, 256u);
    // The trailer takes 284 bytes, and payload_len counts only what stands before it.
    EXPECT_EQ(t.payload_len, signed_file.size() - 284);
    EXPECT_EQ(std::string(t.version, 16), "SIGNED_VER:00001");
    spit(p("/tmp/payload"), signed_file.substr(0, signed_file.size() - 284));
    spit(p("/tmp/sig"), std::string(reinterpret_cast<char *>(t.signature), 256));
    EXPECT_EQ(sh("openssl dgst -sha256 -verify " + kKeys + "/class2.pub.pem -signature " +
                 p("/tmp/sig") + " " + p("/tmp/payload") + " >/dev/null"),
              0);

    // A trailer built around OpenSSL's own signature passes too.
    spit(p("/data/other.bin"), std::string(1000, 'x'));
    ASSERT_EQ(sh("openssl dgst -sha256 -sign " + kKeys + "/class2.key.pem -out " + p("/tmp/osig") +
                 " " + p("/data/other.bin")),
              0);
    // Starts zeroed, so that fields not set below have a defined value when the struct is appended
    // as raw bytes.
    SignedFileTrailer o{};
    std::string osig = slurp(p("/tmp/osig"));
    ASSERT_EQ(osig.size(), 256u);
    memcpy(o.signature, osig.data(), 256);
    o.sig_len = 256;
    o.payload_len = 1000;
    memcpy(o.version, "SIGNED_VER:00001", 16);
    spit(p("/data/other.bin"), std::string(1000, 'x') + std::string(reinterpret_cast<char *>(&o), sizeof o));
    EXPECT_EQ(OsVerifySign("/data/other.bin", 2), 0);
}

TEST_F(Signatures, Refusals) {
    spit(p("/data/app.bin"), "payload of the application\n");
    ASSERT_EQ(sign("--class 2 append " + p("/data/app.bin")), 0);
    std::string good = slurp(p("/data/app.bin"));
    std::string flipped = good;
    // Changes a single bit of the payload and leaves the trailer alone, so the file is still well
    // formed and only the signature no longer fits.
    flipped[3] ^= 1;
    spit(p("/data/flipped.bin"), flipped);
    // A 256-character path fills the request's field without a NUL and still names the file.
    std::string p256 = "/data/" + std::string(250, 'f');
    spit(p(p256), good);
    std::string p257 = p256 + "g";

    // control is a command that disturbs the signature device for this one row, or null.
    struct Case {
        const char *what;
        std::string path;
        int key_class;
        const char *control;
        int expect;
    } cases[] = {
        {"signed", "/data/app.bin", 2, nullptr, 0},
        {"256-character path", p256, 2, nullptr, 0},
        {"flipped payload byte", "/data/flipped.bin", 2, nullptr, -2204},
        {"class 4", "/data/app.bin", 4, nullptr, -1003},
        {"missing file", "/data/none.bin", 2, nullptr, -1019},
        {"refused open", "/data/app.bin", 2, "sigdev refuse", -1007},
        {"node removed", "/data/app.bin", 2, "sigdev remove", -1005},
        {"257-character path", p257, 2, nullptr, -1003},
    };
    for (const auto &c : cases) {
        if (c.control) term.ctl(c.control);
        // -1003 stands for a bad argument, found before the device is touched, so the number of
        // opens must not change. The 257-character file is never created, yet the result is not
        // the missing-file code -1019, so the length is checked first.
        size_t opens_before = term.calls("open").size();
        EXPECT_EQ(OsVerifySign(c.path.c_str(), c.key_class), c.expect) << c.what;
        if (c.expect == -1003) {
            EXPECT_EQ(term.calls("open").size(), opens_before) << c.what << ": device untouched";
        }
        // Undoes the row's disturbance with its matching command, because the rows share one
        // terminal and the next one needs a working device.
        if (c.control) term.ctl(std::string(c.control) == "sigdev refuse" ? "sigdev allow" : "sigdev restore");
    }
    EXPECT_EQ(OsVerifySign(nullptr, 2), -1003);
}

TEST_F(Signatures, DetachedBlocks) {
    spit(p("/data/a.img"), "image a");
    spit(p("/data/b.img"), "image b");
    ASSERT_EQ(sign("--class 3 detach " + p("/data/a.img")), 0);
    ASSERT_EQ(sign("--class 3 detach " + p("/data/b.img")), 0);
    std::string sig_a = slurp(p("/data/a.img.sig")), sig_b = slurp(p("/data/b.img.sig"));
    // The call takes the block as a bare pointer without a length, so its size is checked before
    // it is used.
    ASSERT_EQ(sig_a.size(), 284u);
    EXPECT_EQ(OsVerifySignExternal("/data/a.img", sig_a.data(), 3), 0);
    // Both images are 7 bytes long, so the length cannot tell them apart; it is the signature that
    // does not match.
    EXPECT_EQ(OsVerifySignExternal("/data/a.img", sig_b.data(), 3), -2204);
    EXPECT_EQ(OsVerifySignExternal("/data/a.img", nullptr, 3), -1003);
    EXPECT_EQ(sign("--class 3 verify " + p("/data/a.img") + " " + p("/data/a.img.sig") + " >/dev/null"), 0);
}

// Sends a key file to the device as it is. At most the size of the field is copied, but file_len
// states the full length, so the device can notice a file that is too long. -100 means that the
// node did not open, which keeps it apart from a failed ioctl at -1.
int puk_ioctl(const std::string &bytes, PukRequest *req) {
    memset(req, 0, sizeof *req);
    memcpy(req->file, bytes.data(), bytes.size() < sizeof req->file ? bytes.size() : sizeof req->file);
    req->file_len = static_cast<uint32_t>(bytes.size());
    int fd = dev_open("/dev/verify", O_RDWR);
    if (fd < 0) return -100;
    int r = dev_ioctl(fd, IOC_INSTALL_PUK, req);
    dev_close(fd);
    return r;
}

TEST_F(Signatures, UserKeyInstalledInASlot) {
    ASSERT_EQ(sign("--class 0 puk --pub " + kKeys + "/user1.pub.pem --action 1 --slot 1 " +
                   p("/data/user1.puk")),
              0);
    std::string puk = slurp(p("/data/user1.puk"));
    // 264 bytes of key data followed by a 284-byte trailer.
    ASSERT_EQ(puk.size(), 548u);
    PukRequest req;
    ASSERT_EQ(puk_ioctl(puk, &req), 0);
    EXPECT_EQ(req.result, 0u);
    EXPECT_EQ(req.action, 1u);
    EXPECT_EQ(req.slot, 1u);

    // Not signed by a class-0 key, or of the wrong length.
    ASSERT_EQ(sign("--class 2 puk --pub " + kKeys + "/user1.pub.pem --action 1 --slot 1 " +
                   p("/data/bad.puk")),
              0);
    // A badly signed file still lets the ioctl return 0, with the refusal in req.result; only a
    // wrong length makes the ioctl itself fail with -1. Callers have to look at both.
    ASSERT_EQ(puk_ioctl(slurp(p("/data/bad.puk")), &req), 0);
    EXPECT_NE(req.result, 0u);
    std::string unsigned_file = puk.substr(0, 264) + std::string(284, '\0');
    ASSERT_EQ(puk_ioctl(unsigned_file, &req), 0);
    EXPECT_NE(req.result, 0u);
    EXPECT_EQ(puk_ioctl(puk + "x", &req), -1);

    spit(p("/data/user.bin"), "signed by the user key");
    ASSERT_EQ(sign("--key " + kKeys + "/user1.key.pem append " + p("/data/user.bin")), 0);
    // The ioctl above accepted this key, yet the file still fails: accepting a key file does not
    // store it, so the test writes it to flash itself.
    EXPECT_EQ(OsVerifySign("/data/user.bin", 2), -2204) << "before the key is stored";

    // Store it in slot 1 of boot_res and reload.
    ASSERT_GT(mtd_scan_partitions(nullptr), 0);
    const MtdPartition *part = mtd_find_partition_by_name("boot_res");
    ASSERT_NE(part, nullptr);
    // Slots lie one after another from PUK_SLOT_REGION, so slot 1 starts one PUK_SLOT_SIZE further
    // on.
    off_t at = PUK_SLOT_REGION + PUK_SLOT_SIZE;
    MtdRegion *region = mtd_write_partition_region(part, at, puk.size());
    ASSERT_NE(region, nullptr);
    // The offset within the erase block is added because the region's buffer begins at the block
    // boundary, not at the requested position.
    memcpy(mtd_region_buffer(region) + at % part->erase_size, puk.data(), puk.size());
    ASSERT_GE(mtd_write_region_close(region), 0);
    EXPECT_EQ(OsVerifySign("/data/user.bin", 2), -2204) << "the device reads slots on reload";
    int fd = dev_open("/dev/verify", O_RDWR);
    ASSERT_GE(fd, 0);
    // Only after this request does the device use the stored key, as the checks before and after
    // it show.
    EXPECT_EQ(dev_ioctl(fd, IOC_RELOAD_KEYS, nullptr), 0);
    dev_close(fd);
    EXPECT_EQ(OsVerifySign("/data/user.bin", 2), 0);
    EXPECT_EQ(OsVerifySign("/data/user.bin", 3), -2204) << "user keys are class 2 only";
}

TEST_F(Signatures, MalformedRequestsFail) {
    // Talks to the device directly because OsVerifySign turns down class 4 before it opens the
    // node, so the device's own checks would not be reached through it.
    int fd = dev_open("/dev/verify", O_RDWR);
    ASSERT_GE(fd, 0);
    VerifyRequest req{};
    req.key_class = 2;
    EXPECT_EQ(dev_ioctl(fd, IOC_VERIFY_SIGN, &req), -1) << "empty path";
    strcpy(req.path, "/data/x");
    req.key_class = 4;
    EXPECT_EQ(dev_ioctl(fd, IOC_VERIFY_SIGN, &req), -1) << "class above 3";
    EXPECT_EQ(dev_ioctl(fd, 0xC0047609u, &req), -1) << "unknown request";
    dev_close(fd);
}

// ---- readings -----------------------------------------------------------------------------------

TEST(Readings, Brightness) {
    struct Case {
        const char *model;
        std::vector<std::pair<int, const char *>> writes;  // level, value written
    } cases[] = {
        {"V480", {{11, "x"}, {0, "0"}, {5, "116"}, {10, "250"}}},
        {"w205", {{5, "113"}}},
        {"r67X", {{5, "161"}}},
        {"QX1", {{5, "162"}, {1, "92"}}},
    };
    for (const auto &c : cases) {
        simtest::Terminal term;  // "ro." properties are set once per terminal
        term.use_here();
        // Drops the property area still attached from the previous round's terminal, so that the
        // model is read from the new one.
        property_client_dtor();  // the area of this terminal
        term.ctl(std::string("prop set ro.fac.mach ") + c.model);
        for (const auto &[level, written] : c.writes) {
            // The "x" is a marker: level 11 is out of range and must leave it in place, while a
            // valid level replaces it.
            spit(term.path("/sys/class/backlight/pwm-backlight/brightness"), "x");
            OsScrBrightness(level);
            EXPECT_EQ(term.ctl("backlight"), std::string(written) + "\n") << c.model << " " << level;
        }
    }
}

TEST(Readings, PowerSupplyAndBattery) {
    simtest::Terminal term;
    term.use_here();
    std::string ps = term.path("/sys/class/power_supply");
    // Removes the supplies the simulation starts with, so that only the files set below exist.
    std::filesystem::remove_all(ps);
    // A null value removes the file, which stands for a supply that the terminal does not have.
    auto set = [&](const std::string &f, const char *v) {
        if (v)
            spit(ps + "/" + f, std::string(v) + "\n");
        else
            std::filesystem::remove(ps + "/" + f);
    };
    // The order of preference is adapter (1), then wpc (4), then usb (2); 3 means that none is
    // online. A missing file counts the same as "0".
    struct Source {
        const char *adapter, *wpc, *usb;
        int expect;
    } sources[] = {
        {"1", "1", "1", 1}, {"0", "1", "1", 4}, {nullptr, "1", nullptr, 4},
        {"0", "0", "1", 2}, {"0", "0", "0", 3}, {"0", nullptr, nullptr, 3},
    };
    for (const auto &s : sources) {
        set("adapter/online", s.adapter);
        set("wpc/online", s.wpc);
        set("usb/online", s.usb);
        EXPECT_EQ(power_supply_source(), s.expect) << s.adapter << s.wpc << s.usb;
        EXPECT_EQ(OsGetPowerSupplyType(), s.expect);
    }

    set("battery/voltage_max", "4200000");
    set("battery/voltage_min", "3400000");
    // The rows must stay in this order, because the reading depends on the one before: from level
    // 2, 4100000 is still reported as 2, while 4150000 gives 4. With limits of 3400000 and
    // 4200000, 3950000 lies at 550000 / 800000, about 69 percent. All rows run with no supply
    // online, as the last source row left it.
    struct Battery {
        const char *status, *now;
        int expect;
    } readings[] = {
        {nullptr, "3400000", -1015}, {"Charging", "3400000", 5},  {"Full", "4200000", 6},
        {"Discharging", "0", 7},     {"Not charging", "4200000", -1009},
        {"Not charging", "3400000", 0},
        {"Not charging", "3950000", 2},  // level 2
        {"Not charging", "4100000", 2},  // level 3: a rise by one is not taken
        {"Not charging", "4150000", 4},  // level 4
    };
    for (const auto &b : readings) {
        set("battery/status", b.status);
        set("battery/voltage_now", b.now);
        EXPECT_EQ(battery_level_read(), b.expect) << (b.status ? b.status : "no status") << " " << b.now;
    }
    set("battery/voltage_now", nullptr);
    // A missing voltage gives the same code as a missing status.
    EXPECT_EQ(battery_level_read(), -1015);
}

// A framebuffer of 800 x 480 on the seam until the framebuffer node is in the tree.
int fb_match(const char *path) { return strcmp(path, "/dev/fb") == 0; }
// A memfd gives the caller a real descriptor without needing any device.
int fb_open(const char *, const char *, int, void **) { return memfd_create("fb", MFD_CLOEXEC); }
// Fills in only the two sizes that the rotation code needs and fails any other request.
int fb_ioctl(int, void *, unsigned long request, void *arg) {
    if (request != FBIOGET_VSCREENINFO) return -1;
    fb_var_screeninfo *vi = static_cast<fb_var_screeninfo *>(arg);
    vi->xres = 800;
    vi->yres = 480;
    return 0;
}
const devio_ops kFb = {"fb", fb_match, fb_open, nullptr, nullptr, nullptr, nullptr, fb_ioctl, nullptr};

TEST(Readings, RotatedScreenAndPidLock) {
    devio_register(&kFb);
    struct Case {
        const char *rotate;
        int w, h;
    } cases[] = {{"270", 480, 800}, {"180", 800, 480}, {nullptr, 800, 480}};
    for (const auto &c : cases) {
        simtest::Terminal term;
        term.use_here();
        property_client_dtor();
        if (c.rotate) term.ctl(std::string("prop set ro.fac.lcd.rotate ") + c.rotate);
        // Starting from -1 shows that both values were really written. Of the rotations tried, 270
        // swaps width and height, while 180 and an unset property keep 800 x 480.
        int w = -1, h = -1;
        screen_size_rotated(&w, &h);
        EXPECT_EQ(w, c.w) << (c.rotate ? c.rotate : "unset");
        EXPECT_EQ(h, c.h);
        screen_size_rotated(&w, nullptr);  // does nothing
    }

    simtest::Terminal term;
    std::string pidfile = term.path("/data/tessard.pid");
    spit(pidfile, "1\n");
    // Two pipes keep the processes in step: the child reports on ready whether it got the lock,
    // then holds it until a byte arrives on done.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        int fd = open(pidfile.c_str(), O_RDWR);
        char c = lock_pid_file(fd) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // _exit keeps the child from returning into the test program and from running its exit
        // handlers or flushing its copied output buffers.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried the lock, so the parent's own attempts come after it.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    int fd = open(pidfile.c_str(), O_RDWR);
    EXPECT_EQ(lock_pid_file(fd), -1);
    EXPECT_EQ(iLockFile(fd), -1);
    (void)!write(done[1], "x", 1);
    // The child must have ended before the next attempt, because it is its exit that gives the
    // lock back.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(lock_pid_file(fd), 0) << "free once the holder has gone";
    close(fd);
    for (int f : {ready[0], ready[1], done[0], done[1]}) close(f);
}

}  // namespace

namespace {

// The daemon's OsReboot and OsScrBrightness are hidden: in a program that also loads libkorva the
// program's code calls its own copies, and the library keeps its own (nothing interposes).
TEST(Interposition, DaemonCopiesAreHidden) {
    void *korva = dlopen("libkorva.so", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(korva, nullptr) << "the test links libkorva";
    void *lib_reboot = dlsym(korva, "OsReboot");
    ASSERT_NE(lib_reboot, nullptr);
    EXPECT_NE(lib_reboot, reinterpret_cast<void *>(&OsReboot));
    // A lookup in the default scope starts with the program itself, so finding the library's
    // address means that the program's copy is not visible.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "OsReboot"), lib_reboot) << "the program does not export its copy";
    EXPECT_NE(dlsym(korva, "OsScrBrightness"), reinterpret_cast<void *>(&OsScrBrightness));
    // This only gives back the reference taken by dlopen; the library is linked to the test and
    // stays loaded.
    dlclose(korva);

    // The program's call goes to the power manager over binder (none here: -1014), not to the hub.
    simtest::Terminal term;
    term.use_here();
    EXPECT_EQ(OsReboot(), -1014);
    // A reboot that reached the hub would leave an event, as in the PowerManager test; none may
    // appear here.
    for (const auto &e : term.events()) EXPECT_EQ(e.find("reboot"), std::string::npos) << e;
}

}  // namespace
