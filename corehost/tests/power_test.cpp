// The power manager, battery monitor and charge control in this process, on a simulated
// terminal: device files are plain files under the root (the suspend node "/dev/system_sleep" is
// the simulator's, woken with "suspend wake" or the RTC alarm), the PIN-entry daemon's shutdown
// socket is a small peer in this test, and time is the terminal's clock.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corehost/pm_service.h"
#include "corehost/power.h"
#include "corehost/services.h"
#include "corehost_fixture.h"
#include "sim/exitcodes.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

namespace {

namespace ch = corehost;
using chtest::main_log;
using chtest::slurp;
using chtest::spit;
using chtest::wait_until;

// A listening Unix socket at a path of the root.
int listen_at(const std::string &path) {
    // A socket file left by an earlier listener makes bind fail with "address in use", so it goes
    // first. bind does not create directories either, so the parent path is made before it.
    unlink(path.c_str());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short of the field, so sun_path stays
    // terminated.
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << path;
    EXPECT_EQ(listen(fd, 16), 0);
    // The caller owns the descriptor and closes it.
    return fd;
}

// The PIN-entry daemon's shutdown socket: answers each word from a table ("" closes without an
// answer) and keeps the words in order.
class PedPeer {
  public:
    // The socket already listens when the thread starts, so a client that connects right after
    // construction waits in the backlog instead of being refused. The table starts as given and
    // can be changed later with answer().
    PedPeer(simtest::Terminal &term, std::map<std::string, std::string> answers)
        : answers_(std::move(answers)) {
        fd_ = listen_at(term.path(ch::kPedShutdownPath));
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the thread polls and accepts on fd_, so it must have ended before the
    // descriptor is closed. An idle thread notices stop_ within one poll timeout, about 20 ms.
    ~PedPeer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    // Takes effect from the next word looked up. The lock is needed because serve() reads the
    // table on its own thread.
    void answer(const std::string &word, const std::string &a) {
        std::lock_guard<std::mutex> g(mu_);
        answers_[word] = a;
    }
    // Returns a copy made under the lock, so a test can compare it while the thread goes on
    // recording.
    std::vector<std::string> words() {
        std::lock_guard<std::mutex> g(mu_);
        return words_;
    }

  private:
    // Handles one connection at a time: one read, one recorded word, at most one answer, then
    // close. Words therefore stand in the order in which the connections were accepted.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout is what lets the loop see stop_ while no client connects.
            if (poll(&p, 1, 20) != 1) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[128] = {};
            ssize_t n = read(c, buf, sizeof buf - 1);
            // A failed or empty read becomes an empty word, which is recorded like the others.
            std::string w(buf, n > 0 ? static_cast<size_t>(n) : 0), a;
            {
                std::lock_guard<std::mutex> g(mu_);
                // Recorded before the answer is written, so code that has received its answer can
                // rely on words() already holding the question.
                words_.push_back(w);
                // A word missing from the table is answered "yes". A peer built with an empty
                // table thus agrees to whatever it is asked, and the tests list only the refusals
                // they need.
                a = answers_.count(w) ? answers_[w] : "yes";
            }
            if (!a.empty()) (void)!write(c, a.data(), a.size());
            close(c);
        }
    }
    std::map<std::string, std::string> answers_;
    std::vector<std::string> words_;
    std::mutex mu_;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on
    // another.
    std::atomic<bool> stop_{false};
    int fd_;
    std::thread thread_;
};

// A power-event client of "/tmp/pm_socket".
int pm_client(simtest::Terminal &term, const std::string &say) {
    // Connects a client, sends its opening word if there is one, and hands the descriptor to the
    // caller, who must close it. PmLive::client() does this through its list.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = term.path("/tmp/pm_socket");
    strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    // The connect is retried on the same descriptor, since the service may not be accepting yet.
    EXPECT_TRUE(wait_until([&] { return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0; }));
    int before = ch::pm_client_count();
    (void)before;
    if (!say.empty()) {
        EXPECT_EQ(write(fd, say.data(), say.size()), static_cast<ssize_t>(say.size()));
    }
    // No reply to the opening word is read here, so a pause gives the service time to read it and
    // register the client as a listener or a veto before the test goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return fd;
}

// Events received so far by a broadcast client: "1 3 4".
std::string events_of(int fd) {
    // Consumes what it reports: a second call on the same descriptor returns just the events that
    // came since. An empty string means that nothing arrived.
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Silence of 100 ms in real time counts as the end of the events, so the call takes at
        // least that long when the connection stays open.
        if (poll(&p, 1, 100) != 1) break;
        char buf[6];
        // Events come as records of 6 bytes. A closed peer also polls as readable, and the short
        // read then ends the loop.
        if (read(fd, buf, 6) != 6) break;
        if (!out.empty()) out += ' ';
        // The character at offset 4 tells the events apart; two records with '3' and '4' there
        // give "3 4".
        out += buf[4];
    }
    return out;
}

// The hub's suspend and resume events, in order, without their times.
std::vector<std::string> suspend_events(simtest::Terminal &term) {
    std::vector<std::string> out;
    for (const std::string &l : term.events()) {
        size_t sp = l.find(' ');
        if (sp == std::string::npos) continue;
        // A line has its time before the first space, so "<time> suspend mem" becomes "suspend
        // mem" and can be compared without depending on the clock.
        std::string e = l.substr(sp + 1);
        // rfind with position 0 is a prefix test. The space in the prefix keeps out other words
        // that merely begin the same way.
        if (e.rfind("suspend ", 0) == 0 || e.rfind("resume ", 0) == 0) out.push_back(e);
    }
    return out;
}

std::string file_of(simtest::Terminal &term, const char *p) {
    // Trailing newlines are dropped, so "1" and "1\n" compare equal whether this test or the code
    // under test wrote the file.
    std::string s = slurp(term.path(p));
    while (!s.empty() && (s.back() == '\n')) s.pop_back();
    return s;
}

// Sets a property and waits until it reads back, so a settings reload that follows cannot still
// see the old value. A failed ASSERT leaves this helper but not the test that called it.
void prop(const char *name, const std::string &value) {
    ASSERT_EQ(property_set(name, value.c_str()), 0) << name;
    char v[PROP_VALUE_MAX];
    ASSERT_TRUE(wait_until([&] {
        property_get(name, v, "");
        return value == v;
    })) << name << " " << value;
}

// An unset property reads as an empty string, which the tests use to mean "not written yet".
std::string prop_of(const char *name) {
    char v[PROP_VALUE_MAX];
    property_get(name, v, "");
    return v;
}

// The device files of a screen, keypad and buzzer.
void screen_files(simtest::Terminal &term) {
    // The levels are chosen to be visibly "on": dimming has to change each of them, and a restore
    // has to bring back exactly 200, 1, 1 and 0.
    spit(term.path(ch::kLcdBrightness), "200");
    spit(term.path(ch::kKeypadBacklight), "1");
    spit(term.path(ch::kBuzzerEnable), "1");
    spit(term.path("/dev/keypad_disable"), "0");
    spit(term.path("/sys/devices/platform/lcd_fb/ped"), "0");
}

// Writes a whole power supply. Voltages are in microvolts, so 3900000 is 3.9 V. The USB source is
// off, so a caller chooses between adapter and battery with the last argument.
void battery_files(simtest::Terminal &term, const std::string &status, int vnow, bool adapter) {
    const std::string b = "/sys/class/power_supply/";
    spit(term.path(b + "battery/status"), status + "\n");
    spit(term.path(b + "battery/voltage_now"), std::to_string(vnow) + "\n");
    spit(term.path(b + "battery/voltage_max"), "4200000\n");
    spit(term.path(b + "battery/voltage_min"), "3400000\n");
    spit(term.path(b + "adapter/online"), adapter ? "1\n" : "0\n");
    spit(term.path(b + "usb/online"), "0\n");
}

// This process joins a new terminal: the property area and log nodes of the last one go.
void join(simtest::Terminal &term) {
    // The process switches to the new terminal first, because property_init and prepare_root must
    // act on that one. The old property area is let go before the new one is opened, or values of
    // the previous terminal would still be read.
    term.use_here();
    property_client_dtor();
    ASSERT_EQ(property_init(), 0);
    log_close_all();
    chtest::prepare_root(term);
}

// ---- one terminal for the tests that need the power-event socket -----------------------------

class PmLive : public ::testing::Test {
  protected:
    // The service is started once and serves the whole suite, so its tests share one terminal and
    // one set of process globals. SetUp and TearDown must therefore undo what a single test leaves
    // behind.
    static void SetUpTestSuite() {
        term_ = new simtest::Terminal;
        join(*term_);
        // Model and boot mode are "ro." properties. They are set through the terminal's control,
        // which also allows a test to change them again, as the charger test does.
        term_->ctl("prop set ro.fac.mach v590");
        ch::os_type = 2;
        ASSERT_EQ(ch::pm_service_start(), 0);
        // The socket file may appear only after pm_service_start has returned, and clients need
        // it.
        ASSERT_TRUE(wait_until([] { return access(term_->path("/tmp/pm_socket").c_str(), F_OK) == 0; }));
    }
    static void TearDownTestSuite() {
        delete term_;
        term_ = nullptr;
    }
    void SetUp() override {
        // With the clock frozen the standby count moves just by the steps a test makes, so a
        // loaded machine cannot push it over a limit.
        term_->ctl("time freeze");
        screen_files(*term_);
        battery_files(*term_, "Not charging", 3900000, true);
        // Settings persist on the shared terminal. Each is put back to "0" before pm_ctx_init, so
        // that the context starts from the same values whatever the previous test set.
        for (const char *p : {"persist.sys.backlighttime", "persist.sys.sleeptime",
                              "persist.sys.lcdsaverbrightness", "persist.sys.confirmshutdown",
                              "persist.sys.disableoffkey", "persist.sys.delayshutdown",
                              "persist.sys.sleepwaittime"})
            prop(p, "0");
        ch::charge_reset();
        ch::pm_ctx_init();
        screen_files(*term_);  // the levels of the user, after the settings at start
    }
    void TearDown() override {
        // Clients go before the wait below. A "@forbid_sleep" or "@forbid_poweroff" client that
        // was still counted would veto requests of the next test.
        for (int fd : fds_) close(fd);
        fds_.clear();
        term_->ctl("time real");
        EXPECT_TRUE(wait_until([] { return ch::pm_client_count() == 0; }));
    }
    int client(const std::string &say) {
        // Kept in the list so that TearDown closes it. A test that closes one itself must also
        // take it out, since the number may already belong to another file by then.
        fds_.push_back(pm_client(*term_, say));
        return fds_.back();
    }
    void passes(int n) {
        // The passes run on the test's own thread, one after the other, so the test knows exactly
        // how many have been made when it checks the state.
        for (int i = 0; i < n; ++i) ch::pm_pass();
    }
    static simtest::Terminal *term_;
    std::vector<int> fds_;
};
simtest::Terminal *PmLive::term_ = nullptr;

TEST_F(PmLive, BacklightTimeTenActsAsSixtyFromTheFirstReload) {
    prop("persist.sys.backlighttime", "10");
    // Level 1 makes this a dimmed screen saver and not a dark one, which is why the test runs
    // without a PIN-entry peer.
    prop("persist.sys.lcdsaverbrightness", "1");
    int ev = client("@request_broadcast");
    // The first pass takes the state from normal to the standby count.
    passes(1);
    EXPECT_EQ(ch::get_state(), ch::S_STANDBY_TICK);
    for (int i = 2; i <= 8; ++i) {
        term_->ctl("time step 100ms");
        ch::pm_pass();
        // The property already says 10, but the context keeps the 0 it got at start until the
        // settings are read again.
        EXPECT_EQ(ch::pm_ctx.backlight_time.load(), 0) << "no reload before the ninth pass";
    }
    ch::pm_pass();  // ninth: the first reload
    EXPECT_EQ(ch::pm_ctx.backlight_time.load(), 60);
    // Seven steps of 100 ms and these 58 s make 58.7 s, still under 60. The 2 s further down make
    // it 60.7 s and the count runs out.
    term_->ctl("time step 58s");
    passes(3);
    EXPECT_EQ(ch::get_state(), ch::S_STANDBY_TICK) << "not before 60 s";
    term_->ctl("time step 2s");
    passes(2);
    EXPECT_EQ(ch::get_state(), ch::S_SLEEP_TICK);
    EXPECT_EQ(file_of(*term_, ch::kLcdBrightness), "92") << "level 1 on v590";
    EXPECT_EQ(file_of(*term_, ch::kKeypadBacklight), "0");
    EXPECT_EQ(file_of(*term_, ch::kBuzzerEnable), "0");
    EXPECT_EQ(file_of(*term_, "/dev/keypad_disable"), "1");
    // One event, 3, for entering the screen saver. The reload and the passes before it sent
    // nothing.
    EXPECT_EQ(events_of(ev), "3");
}

// Started by the charger, the screen saver comes after its fixed 30 s but leaves the keypad on,
// so that the power key and the keys still reach the charging screen.
TEST_F(PmLive, ScreenSaverDisablesTheKeypadExceptInChargerBoot) {
    struct Row {
        const char *mode, *keypad;
    };
    PedPeer ped(*term_, {});  // the charger's dark screen saver tells the PED
    for (const Row &r : {Row{"charger", "0"}, Row{"normal", "1"}}) {
        SCOPED_TRACE(r.mode);
        // The mode is set before pm_ctx_init, so the context of each row is built in that row's
        // boot mode.
        term_->ctl(std::string("prop set ro.fac.drovak.bootmode ") + r.mode);
        ch::pm_ctx_init();
        screen_files(*term_);
        prop("persist.sys.backlighttime", "30");
        passes(1);
        for (int i = 2; i <= 9; ++i) {  // the ninth pass reloads the settings
            term_->ctl("time step 100ms");
            ch::pm_pass();
        }
        // 61 s lies past the charger's fixed time and past the user's 30 s, so both rows reach the
        // screen saver and differ only in what happens to the keypad.
        term_->ctl("time step 61s");
        passes(2);
        EXPECT_EQ(ch::get_state(), ch::S_SLEEP_TICK);
        EXPECT_EQ(file_of(*term_, "/dev/keypad_disable"), r.keypad);
    }
    // The terminal is shared, so a boot mode left at "charger" would change the tests that follow.
    term_->ctl("prop set ro.fac.drovak.bootmode normal");
}
TEST_F(PmLive, DarkScreensaverTellsThePedAndWakingRestoresTheLevels) {
    PedPeer ped(*term_, {});
    int ev = client("@request_broadcast");
    passes(1);
    // Code 3 with word 1 asks for the screen saver. The answer 0 means accepted; the change itself
    // comes with the next pass.
    EXPECT_EQ(ch::pm_request({3, 1}, 0, nullptr, nullptr), 0u) << "screensaver now";
    ch::pm_pass();
    EXPECT_EQ(ch::get_state(), ch::S_SLEEP_TICK);
    // SetUp left the screen saver level at 0, so the screen goes fully dark, and that is the case
    // in which the PED is told.
    EXPECT_EQ(file_of(*term_, ch::kLcdBrightness), "0");
    EXPECT_EQ(ped.words(), std::vector<std::string>{"screensaver_on"});
    // A quiet pass changes nothing; the lcdsaver wake event brings the screen back.
    ch::pm_pass();
    EXPECT_EQ(ch::get_state(), ch::S_SLEEP_TICK);
    term_->ctl("lcdsaver wake");
    // Waits on the terminal's clock during the wake now take almost no real time.
    term_->ctl("time rate 100000");
    passes(2);
    EXPECT_EQ(ch::get_state(), ch::S_STANDBY_TICK);
    // These are the values found when the screen saver began, here the ones of screen_files, not
    // levels worked out from properties.
    EXPECT_EQ(file_of(*term_, ch::kLcdBrightness), "200");
    EXPECT_EQ(file_of(*term_, ch::kKeypadBacklight), "1");
    EXPECT_EQ(file_of(*term_, "/dev/keypad_disable"), "0");
    EXPECT_EQ(ped.words(), (std::vector<std::string>{"screensaver_on", "screensaver_off"}));
    EXPECT_EQ(events_of(ev), "3 4");
    EXPECT_EQ(term_->ctl("lcdsaver show"), "pending 0\ncount 1\n") << "the wake was read once";
}

// Waits until the descriptor has input for the power manager.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    bool r = poll(&p, 1, 5000) == 1;
    // The clock may be frozen, so both waits here run in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rest of the burst
    return r;
}

// Passes at this moment until the node's events are read (a node hands out one event a read).
void drain(int fd) {
    // pm_pass is what reads the node; the poll with no timeout only decides whether another pass
    // is needed. The limit of 64 ends the loop should the node stay readable.
    for (int i = 0; i < 64; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return;
        ch::pm_pass();
    }
}

TEST_F(PmLive, PowerSourceChangeWakesAndKeysRestartOnlyTheStandbyCount) {
    PedPeer ped(*term_, {});
    // poll ignores a negative descriptor, so without an open node readable() would just time out.
    // Stopping here gives the true reason.
    ASSERT_GE(ch::pm_ctx.fd_keypad.load(), 0) << "the hub's keypad node";
    ASSERT_GE(ch::pm_ctx.fd_touch.load(), 0) << "the hub's touch node";
    prop("persist.sys.backlighttime", "60");
    // Nine passes are needed, since the ninth is the one that loads the 60 s from the property.
    passes(9);
    ASSERT_EQ(ch::get_state(), ch::S_STANDBY_TICK);
    term_->ctl("time step 50s");
    term_->ctl("key down 2 /dev/keypad");
    term_->ctl("key up 2 /dev/keypad");  // at once on the frozen clock: no repeats
    ASSERT_TRUE(readable(ch::pm_ctx.fd_keypad.load()));
    drain(ch::pm_ctx.fd_keypad.load());
    // 100 s have gone by since the count began, but only 50 s since the key. At a limit of 60 s
    // the state shows which of the two is counted.
    term_->ctl("time step 50s");
    ch::pm_pass();
    EXPECT_EQ(ch::get_state(), ch::S_STANDBY_TICK) << "the key press restarted the count";
    // 50 s and 11 s make 61 s since the key press, so now the screen saver is due.
    term_->ctl("time step 11s");
    passes(2);
    ASSERT_EQ(ch::get_state(), ch::S_SLEEP_TICK);
    term_->ctl("touch down 0 10 10");
    term_->ctl("touch up 0 10 10");
    ASSERT_TRUE(readable(ch::pm_ctx.fd_touch.load()));
    // The touch has to be read while the screen saver is on. Left in the node it would prove
    // nothing about waking.
    drain(ch::pm_ctx.fd_touch.load());
    passes(2);
    EXPECT_EQ(ch::get_state(), ch::S_SLEEP_TICK) << "a touch does not wake the screensaver";
    // The adapter goes away: being on battery differs from the screensaver's entry.
    spit(term_->path("/sys/class/power_supply/adapter/online"), "0");
    term_->ctl("time rate 100000");
    passes(2);
    EXPECT_EQ(ch::get_state(), ch::S_STANDBY_TICK);
}

TEST_F(PmLive, RequestCodes) {
    int ev = client("@request_broadcast");
    int veto = client("@forbid_poweroff");
    int32_t w[4];
    int n = 0;
    // Each row is a request with the caller's uid, the answer wanted and the state it meets. While
    // the veto client is connected, code 2 is refused with 16 even to root. Word 5 of code 3 and
    // code 99 are unknown and give 22. Code 3 also gets 16 when the screen saver is already on, or
    // when a power-off or reboot is under way.
    struct Row {
        uint32_t code;
        int32_t word;
        uint32_t euid;
        uint32_t want;
        int state_before;
    } rows[] = {
        {1, 0, 1000, 16, ch::S_NORMAL}, {2, 0, 1000, 16, ch::S_NORMAL}, {2, 0, 0, 16, ch::S_NORMAL},
        {3, 5, 0, 22, ch::S_NORMAL},    {3, 1, 0, 16, ch::S_SLEEP_TICK}, {3, 0, 0, 16, ch::S_POWEROFF},
        {3, 0, 0, 16, ch::S_REBOOT},
        {4, 0, 1000, 0, ch::S_NORMAL},  {99, 0, 0, 22, ch::S_NORMAL},
    };
    for (const Row &r : rows) {
        ch::force_state(r.state_before);
        EXPECT_EQ(ch::pm_request({r.code, r.word}, r.euid, w, &n), r.want)
            << r.code << " " << r.word << " uid " << r.euid;
        // No row may move the state, and that includes code 4, which is accepted with 0.
        EXPECT_EQ(ch::get_state(), r.state_before) << r.code;
    }
    // The nine rows together send exactly one event to the broadcast client.
    EXPECT_EQ(events_of(ev), "8");
    ch::force_state(ch::S_NORMAL);
    EXPECT_EQ(ch::pm_request({102, 0}, 1000, w, &n), 0u);
    EXPECT_EQ(n, 4);
    // SetUp called charge_reset and nothing here calls charge_start, so the four words are filled
    // with zeros and the request still answers 0.
    EXPECT_EQ(std::vector<int32_t>(w, w + 4), (std::vector<int32_t>{0, 0, 0, 0}))
        << "charge management inactive";
    // The level itself is the return value. It is cast back to signed because a failed battery
    // reading is a negative number such as -1015.
    EXPECT_EQ(static_cast<int32_t>(ch::pm_request({100, 0}, 1000, w, &n)), ch::battery_level());
    // Root reboots through a veto; the count goes up by one.
    std::string before = prop_of("persist.sys.reboot.cnt");
    // The veto client is still connected: the same code got 16 for uid 1000 in the table, and gets
    // 0 for uid 0.
    EXPECT_EQ(ch::pm_request({1, 0}, 0, w, &n), 0u);
    EXPECT_EQ(ch::get_state(), ch::S_REBOOT);
    // atoi turns an unset count into 0, so the check also holds for the first reboot ever counted.
    EXPECT_EQ(atoi(prop_of("persist.sys.reboot.cnt").c_str()), atoi(before.c_str()) + 1);
    EXPECT_EQ(ch::pm_request({3, 2}, 0, w, &n), 16u) << "no sleep while rebooting";
    EXPECT_NE(main_log(*term_).find("sleep fail, status:S_REBOOT"), std::string::npos);
    // The request only set the state. It is put back so that no later pass finds a reboot pending.
    ch::force_state(ch::S_NORMAL);
    (void)veto;
}

TEST_F(PmLive, SleepRefusals) {
    int32_t w[4];
    int n = 0;
    passes(1);
    int veto = client("@forbid_sleep");
    EXPECT_EQ(ch::pm_request({3, 2}, 0, w, &n), 16u);
    // A refused request must leave no trace, or a later pass could still go to sleep on it.
    EXPECT_EQ(ch::pm_ctx.sleep_requested.load(), 0);
    close(veto);
    // The veto was closed by hand, so the list is emptied to keep TearDown from closing that
    // number a second time.
    fds_.clear();
    // The service notices the closed connection on its own. Until then the veto would hide the USB
    // refusal tested next.
    ASSERT_TRUE(wait_until([] { return ch::pm_client_count() == 0; }));
    spit(term_->path("/sys/devices/virtual/ttydev/ttydev/usb_online"), "1");
    EXPECT_EQ(ch::pm_request({3, 2}, 0, w, &n), 16u);
    // Removed again, because the next test runs on the same files.
    unlink(term_->path("/sys/devices/virtual/ttydev/ttydev/usb_online").c_str());
    std::string log = main_log(*term_);
    // Function name and line number are part of the expected text. They are fixed strings of the
    // log format, so they must not follow the real source lines when code moves.
    EXPECT_NE(log.find("<func:s_check_sleep,line:1040> app lock, cannot sleep"), std::string::npos);
    EXPECT_NE(log.find("<func:s_check_sleep,line:1045> usb insert, cannot sleep"), std::string::npos);
    EXPECT_NE(log.find("not meet sleep conditions"), std::string::npos);
    EXPECT_EQ(ch::get_state(), ch::S_STANDBY_TICK);
}

TEST_F(PmLive, PowerKeyAsksThePed) {
    PedPeer ped(*term_, {{"poweroff", "no"}});
    prop("persist.sys.confirmshutdown", "1");
    // Reloading directly makes the setting count at once, without nine passes.
    ch::pm_reload_settings();
    passes(1);
    EXPECT_EQ(ch::s_process_poweroff(), -1) << "no press, nothing to do";
    term_->ctl("pwrkey press");
    // Both the level in the file (1) and the user's level (2) are no higher than 2, so this press
    // shows the lower bound used when the screen is lit for the question.
    spit(term_->path(ch::kLcdBrightness), "1");
    prop("persist.sys.lcd.brightness", "2");
    // The return value says that a press was handled, not that the power-off was agreed: "no"
    // gives 0 here, just as "yes" does below. The state and poweroff_cancelled tell the two apart.
    EXPECT_EQ(ch::s_process_poweroff(), 0);
    EXPECT_EQ(file_of(*term_, ch::kLcdBrightness), "8") << "lit: 2 or less becomes 8";
    EXPECT_EQ(ch::get_state(), ch::S_NORMAL);
    EXPECT_EQ(ch::pm_ctx.poweroff_cancelled.load(), 1);
    EXPECT_NE(main_log(*term_).find("<s_process_poweroff> cancel poweroff"), std::string::npos);
    EXPECT_EQ(ch::s_process_poweroff(), -1) << "the node gives one press once";
    // The next backlight-key release clears the cancel and does not dim.
    ch::pm_ctx.backlight_key = 59;
    struct input_event ev[2] {};
    // The first event has another code and the release of key 59 comes second, so the key must be
    // looked for in the whole array.
    ev[0].code = 3;
    ev[0].value = 0;
    ev[1].code = 59;
    ev[1].value = 0;
    // Both releases return 1. The first is used up by clearing poweroff_cancelled, and the second
    // finds it clear and dims.
    EXPECT_EQ(ch::process_backlight_key(ev, 2), 1);
    EXPECT_EQ(ch::pm_ctx.poweroff_cancelled.load(), 0);
    EXPECT_EQ(ch::get_state(), ch::S_NORMAL);
    EXPECT_EQ(ch::process_backlight_key(ev, 2), 1);
    EXPECT_EQ(ch::get_state(), ch::S_STANDBY) << "an ordinary release dims at once";

    ped.answer("poweroff", "yes");
    ch::force_state(ch::S_NORMAL);
    std::string before = prop_of("persist.sys.powerkey.offcnt");
    term_->ctl("pwrkey press");
    EXPECT_EQ(ch::s_process_poweroff(), 0);
    EXPECT_EQ(ch::get_state(), ch::S_POWEROFF);
    EXPECT_EQ(ch::pm_ctx.reason_powerkey.load(), 1);
    EXPECT_EQ(atoi(prop_of("persist.sys.powerkey.offcnt").c_str()), atoi(before.c_str()) + 1);
    // State and reason are cleared together, so that the next part starts as if no power-off had
    // been agreed.
    ch::force_state(ch::S_NORMAL);
    ch::pm_ctx.reason_powerkey = 0;

    prop("persist.sys.disableoffkey", "1");
    ch::pm_reload_settings();
    term_->ctl("pwrkey press");
    EXPECT_EQ(ch::s_process_poweroff(), -1);
    EXPECT_EQ(ch::get_state(), ch::S_NORMAL);
    EXPECT_NE(main_log(*term_).find("disable offkey, can't shutdown by offkey"), std::string::npos);
    // There were three presses and two questions: with the off key disabled the press is dropped
    // before the PED is asked.
    EXPECT_EQ(ped.words(), (std::vector<std::string>{"poweroff", "poweroff"}));
}

TEST_F(PmLive, PowerKeyWithoutPedIsConsent) {
    prop("persist.sys.confirmshutdown", "1");
    ch::pm_reload_settings();
    term_->ctl("pwrkey press");
    // No peer listens in this test. The fast clock shortens the waits on the terminal's time
    // before the power manager stops trying and takes the silence as a yes.
    term_->ctl("time rate 100000");
    EXPECT_EQ(ch::s_process_poweroff(), 0);
    EXPECT_EQ(ch::get_state(), ch::S_POWEROFF);
    ch::force_state(ch::S_NORMAL);
    ch::pm_ctx.reason_powerkey = 0;
}

TEST_F(PmLive, UnwatchedSleepTellsEveryoneAndRestores) {
    PedPeer ped(*term_, {});
    int ev = client("@request_broadcast");
    // Starts empty, so "mem" in it later proves that the suspend was written during this test.
    spit(term_->path("/dev/system_sleep"), "");
    passes(1);
    term_->ctl("time rate 1000");
    // 99 is not an answer of this request, so it stands for "not answered yet".
    std::atomic<uint32_t> r{99};
    // pm_request does not return until the sleep is over, so it needs a thread of its own.
    std::thread req([&] {
        int32_t w[4];
        int n;
        r = ch::pm_request({3, 2}, 0, w, &n);
    });
    // The request holds until the power-manager thread has run the sleep sequence.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(r.load(), 99u);
    ASSERT_TRUE(wait_until([] { return ch::get_state() == ch::S_SLEEP; }));
    // Changed after the request and before the pass. The restored level has to be this 150, which
    // shows that the levels are saved when the sequence runs and not at the request.
    spit(term_->path(ch::kLcdBrightness), "150");
    // This pass runs the whole sleep sequence and stays inside the suspend, so it cannot run on
    // the test's thread, which has to wake the terminal.
    std::thread pass([] { ch::pm_pass(); });
    // Suspended: neither the sequence nor the request goes on until the terminal resumes.
    ASSERT_TRUE(wait_until([&] { return term_->ctl("suspend show").find("suspended 1") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(r.load(), 99u) << "answered before the resume";
    // The PED hears "sleep" before the suspend, and "wake" must not have been sent yet.
    EXPECT_EQ(ped.words(), (std::vector<std::string>{"sleep"}));
    term_->ctl("suspend wake");
    pass.join();
    req.join();
    EXPECT_EQ(r.load(), 0u);
    EXPECT_EQ(file_of(*term_, "/dev/system_sleep"), "mem");
    EXPECT_EQ(file_of(*term_, "/sys/posinfo/wakeup_src"), "0");
    EXPECT_EQ(suspend_events(*term_), (std::vector<std::string>{"suspend mem", "resume wake 0"}));
    EXPECT_EQ(ped.words(), (std::vector<std::string>{"sleep", "wake"}));
    // Event 1 is sent on the way into sleep and event 2 on the way out.
    EXPECT_EQ(events_of(ev), "1 2");
    EXPECT_EQ(file_of(*term_, ch::kLcdBrightness), "150") << "levels restored";
    EXPECT_EQ(file_of(*term_, "/dev/keypad_disable"), "0");
    EXPECT_EQ(ch::get_state(), ch::S_STANDBY_TICK);
}

TEST_F(PmLive, PowerKeyDuringTheSleepWaitEndsTheSequence) {
    PedPeer ped(*term_, {});
    int ev = client("@request_broadcast");
    spit(term_->path("/dev/system_sleep"), "");
    passes(1);
    // Flag and state are set by hand, as an accepted request would leave them, so that
    // sleep_sequence can run on this thread without a second one waiting for it.
    ch::pm_ctx.sleep_requested = 1;
    ch::set_state(ch::S_SLEEP);
    // The press is already pending when the sequence starts, and is found during its wait before
    // the suspend.
    term_->ctl("pwrkey press");
    ch::sleep_sequence();
    EXPECT_EQ(events_of(ev), "1") << "no exit-sleep event";
    // The suspend node is untouched, so the terminal never went down.
    EXPECT_EQ(file_of(*term_, "/dev/system_sleep"), "");
    EXPECT_EQ(ch::get_state(), ch::S_POWEROFF);
    ch::force_state(ch::S_NORMAL);
    ch::pm_ctx.reason_powerkey = 0;
}

// ---- a fresh terminal per test -----------------------------------------------------------------

class PowerFresh : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests compare clock times and stored timestamps as text, so the zone must not come
        // from the machine. tzset makes the C library take the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        term_ = std::make_unique<simtest::Terminal>();
        join(*term_);
        ch::os_type = 2;
        ch::charge_reset();
    }
    void TearDown() override {
        // Charge control is process-wide state that refers to this terminal, so it is reset while
        // the terminal still exists.
        ch::charge_reset();
        term_.reset();
    }
    void ro(const std::string &name, const std::string &value) {
        term_->ctl("prop set " + name + " " + value);
    }
    std::string path(const std::string &p) { return term_->path(p); }
    std::string log() { return main_log(*term_); }
    // Debian's SQLite where the daemon loads it.
    void link_sqlite() {
        // The loader finds the library by its soname, and dladdr on one of its functions then
        // gives the file it came from, so no directory is assumed. It must run before
        // charge_start, which goes on without a history when the library is not found.
        void *h = dlopen("libsqlite3.so.0", RTLD_NOW);
        ASSERT_NE(h, nullptr);
        Dl_info info{};
        ASSERT_NE(dladdr(dlsym(h, "sqlite3_open"), &info), 0);
        std::filesystem::create_directories(path("/lib"));
        std::filesystem::create_symlink(info.dli_fname, path("/lib/libsqlite3.so"));
    }
    std::unique_ptr<simtest::Terminal> term_;
};

TEST_F(PowerFresh, SettingsAtStart) {
    // Each case gives the properties, the version file and the OS type, and then only the files
    // and properties that matter for it. What a case does not list is not checked.
    struct Case {
        const char *what;
        std::map<std::string, std::string> props;
        std::string version;
        int os;
        std::map<std::string, std::string> want_files;
        std::map<std::string, std::string> want_props;
    } cases[] = {
        {"debug level 2", {{"ro.fac.drovak_debug_level", "2"}}, "1.2.3\nTarget:XYZ\n", 2, {},
         {{"persist.sys.drovak", "Drovak1.2.3[D2]"}}},
        {"debug level 0", {}, "1.2.3\n", 2, {}, {{"persist.sys.drovak", "Drovak1.2.3"}}},
        {"sound TRUE", {{"persist.sys.sound.enable", "TRUE"}}, "1\n", 2,
         {{ch::kBuzzerEnable, "1"}}, {{"persist.sys.sound.enable", "true"}}},
        {"sound unset, target TQX", {}, "1\nTarget:TQX\n", 2, {{ch::kBuzzerEnable, "0"}},
         {{"persist.sys.sound.enable", "false"}}},
        {"brightness 11 ignored", {{"persist.sys.lcd.brightness", "11"}}, "1\n", 2,
         {{ch::kLcdBrightness, "77"}}, {}},
        {"brightness 0", {{"persist.sys.lcd.brightness", "0"}}, "1\n", 2,
         {{ch::kLcdBrightness, "0"}}, {}},
        {"r67 level 1", {{"ro.fac.mach", "r67"}, {"persist.sys.lcd.brightness", "1"}}, "1\n", 2,
         {{ch::kLcdBrightness, "90"}}, {}},
        {"w205 level 1", {{"ro.fac.mach", "w205"}, {"persist.sys.lcd.brightness", "1"}}, "1\n", 2,
         {{ch::kLcdBrightness, "5"}}, {}},
        {"charger, os 2", {{"ro.fac.drovak.bootmode", "charger"}, {"persist.sys.key.backlight", "1"},
                           {"persist.sys.lcd.brightness", "3"}}, "1\n", 2,
         {{ch::kLcdBrightness, "214"}, {ch::kKeypadBacklight, "0"}}, {}},
        {"charger, os 3", {{"ro.fac.drovak.bootmode", "charger"}}, "1\n", 3,
         {{ch::kLcdBrightness, "179"}}, {}},
        {"keypad backlight 1", {{"persist.sys.key.backlight", "1"}}, "1\n", 2,
         {{ch::kKeypadBacklight, "1"}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own terminal. The first TearDown closes what gtest set up, and
        // gtest's TearDown at the end closes the terminal of the last case, so the calls stay
        // paired.
        TearDown();
        SetUp();
        ch::os_type = c.os;
        for (auto &[k, v] : c.props) ro(k, v);
        spit(path("/startup/sys_version"), c.version);
        // 77 marks "not written". Level 11 is expected to leave it, while level 0 is a real
        // setting and has to replace it with 0. In charger mode user level 3 is passed over for a
        // fixed 214, or 179 on OS type 3.
        for (const char *f : {ch::kLcdBrightness, ch::kKeypadBacklight, ch::kBuzzerEnable})
            spit(path(f), "77");
        ch::pm_ctx_init();
        for (auto &[f, v] : c.want_files) EXPECT_EQ(file_of(*term_, f.c_str()), v) << f;
        for (auto &[k, v] : c.want_props) EXPECT_EQ(prop_of(k.c_str()), v) << k;
    }
}

TEST_F(PowerFresh, CheckSleepOnTheTimerPath) {
    ro("ro.fac.mach", "r67");
    screen_files(*term_);
    // Three reasons against sleeping hold at once. The checks run in a fixed order and the first
    // hit wins, so the test removes one at a time and sees -3, -4 and then -5.
    battery_files(*term_, "Charging", 7900000, true);
    ch::pm_ctx_init();
    EXPECT_EQ(ch::s_check_sleep(), -3) << "r67 on the adapter";
    EXPECT_NE(log().find("<func:s_check_sleep,line:1054> power insert, cannot sleep"),
              std::string::npos);
    spit(path("/sys/class/power_supply/adapter/online"), "0");
    EXPECT_EQ(ch::s_check_sleep(), -4) << "charging";
    EXPECT_NE(log().find("<s_check_sleep,1070> cannot sleep:-4"), std::string::npos);
    battery_files(*term_, "Not charging", 7900000, false);
    EXPECT_EQ(ch::s_check_sleep(), -5) << "no sleep time";
    // On the timer path the state goes back.
    ch::set_state(ch::S_SLEEP_TICK);
    ch::set_state(ch::S_SLEEP);
    ch::pm_state_step();
    EXPECT_EQ(ch::get_state(), ch::S_SLEEP_TICK);
}

TEST_F(PowerFresh, W225SleepsWhateverTheStatus) {
    ro("ro.fac.mach", "w225");
    // Charging and without a sleep time: r67 gives -4 in this position, this model 0.
    battery_files(*term_, "Charging", 3900000, false);
    ch::pm_ctx_init();
    EXPECT_EQ(ch::s_check_sleep(), 0);
}

TEST_F(PowerFresh, BatteryLevels) {
    // The status decides first: Full gives 6 or 5 by capacity, Charging 5, Discharging 7.
    // Otherwise the voltage counts when no coulomb counter is set, and the capacity when it is.
    // 4.15 V gives 4 and 4.10 V gives 3, while 4.30 V, above the 4.2 V of voltage_max, is an
    // error.
    struct Case {
        const char *model, *counter, *status;
        int capacity, vnow;
        std::map<std::string, std::string> extra;
        int want;
    } cases[] = {
        {"R83", "unknown", "Full", 95, 4000000, {}, 6},
        {"R83", "unknown", "Full", 90, 4000000, {}, 5},
        {"x1", "unknown", "Charging", 50, 4000000, {}, 5},
        {"x1", "unknown", "Discharging", 50, 4000000, {}, 7},
        {"v592", "unknown", "Not charging", 50, 3700000, {}, 2},
        {"R67s", "unknown", "Not charging", 50, 7500000, {}, 3},
        {"x1", "unknown", "Not charging", 50, 4150000, {}, 4},
        {"x1", "unknown", "Not charging", 50, 4100000, {}, 3},
        {"x1", "unknown", "Not charging", 50, 4300000, {}, -1009},
        {"w205", "unknown", "Not charging", 50, 3600000, {{"/sys/posinfo/pcd_status", "1"}}, 2},
        {"w205", "unknown", "Not charging", 50, 3600000, {}, 1},
        {"x1", "06", "Not charging", 70, 0, {}, 4},
        {"x1", "06", "Not charging", 40, 0, {}, 3},
        {"x1", "06", "Not charging", 4, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.status + " " + std::to_string(c.vnow));
        TearDown();
        SetUp();
        ro("ro.fac.mach", c.model);
        // "unknown" in the table means that the property stays unset on the fresh terminal.
        if (strcmp(c.counter, "unknown") != 0) ro("ro.fac.coulomb_counter", c.counter);
        battery_files(*term_, c.status, c.vnow, false);
        spit(path("/sys/class/power_supply/battery/capacity"), std::to_string(c.capacity));
        for (auto &[f, v] : c.extra) spit(path(f), v);
        // Voltage readings are kept in the process, not on the terminal, so those of the previous
        // case would otherwise enter this one.
        ch::mark_voltage_stale();
        EXPECT_EQ(ch::battery_level(), c.want);
    }
    TearDown();
    SetUp();
    const std::string b = "/sys/class/power_supply/";
    std::filesystem::remove(path(b + "battery/status"));
    EXPECT_EQ(ch::battery_level(), -1015) << "no battery/status";
    int32_t w[4];
    int n;
    // The error comes through the request unchanged, as a negative number in an unsigned result.
    EXPECT_EQ(static_cast<int32_t>(ch::pm_request({100, 0}, 0, w, &n)), -1015);
    // The power-source order: adapter (also when its file is missing), wireless, USB, battery.
    std::filesystem::remove(path(b + "adapter/online"));
    // The other two sources are off, so the answer 1 can only come from the missing adapter file.
    spit(path(b + "wpc/online"), "0");
    spit(path(b + "usb/online"), "0");
    EXPECT_EQ(ch::power_source(), 1);
    spit(path(b + "adapter/online"), "0");
    EXPECT_EQ(ch::power_source(), 3);
    // From here each source is switched on while the earlier ones stay on, so each answer also
    // shows which source wins: wireless (4) over USB (2), and the adapter (1) over both.
    spit(path(b + "usb/online"), "1");
    EXPECT_EQ(ch::power_source(), 2);
    spit(path(b + "wpc/online"), "1");
    EXPECT_EQ(ch::power_source(), 4);
    spit(path(b + "adapter/online"), "1");
    EXPECT_EQ(ch::power_source(), 1);
}

TEST_F(PowerFresh, CycleCountWarningIsLoggedOnceAndAnsweredOnce) {
    term_->ctl("time freeze");
    ro("ro.fac.mach", "r67");
    ro("ro.fac.coulomb_counter", "06");
    battery_files(*term_, "Discharging", 7900000, false);
    spit(path("/sys/class/power_supply/battery/capacity"), "50");
    // One cycle more than 1,000. The warning comes back as bit 0x10.
    spit(path("/sys/class/power_supply/battery/cycle_count"), "1001");
    ch::pm_ctx_init();
    ASSERT_EQ(ch::charge_start(), 0);
    // battery_warnings gives the current warnings on each call, while the log line is written
    // once. battery_warnings_changed below reports a warning once and then stays at 0 until an
    // hour has passed.
    EXPECT_EQ(ch::battery_warnings(1), 0x10);
    EXPECT_EQ(ch::battery_warnings(1), 0x10);
    std::string blog = slurp(path("/data/public/battery/battery_power.log"));
    size_t first = blog.find(" excep:CNT,");
    ASSERT_NE(first, std::string::npos) << blog;
    EXPECT_EQ(blog.find(" excep:CNT,", first + 1), std::string::npos) << "written once";
    EXPECT_NE(blog.find(", cycle:1001"), std::string::npos) << "start-up line";
    EXPECT_EQ(ch::battery_warnings_changed(), 0x10);
    EXPECT_EQ(ch::battery_warnings_changed(), 0);
    // With the clock frozen, 3,601 s is just past the hour.
    term_->ctl("time step 3601s");
    EXPECT_EQ(ch::battery_warnings_changed(), 0x10) << "again after an hour";
    struct stat st;
    ASSERT_EQ(stat(path("/data/public/battery").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(PowerFresh, LowBatteryAsksThePedEveryRoundAfterTheSixth) {
    ro("ro.fac.mach", "v592");
    battery_files(*term_, "Not charging", 3400000, false);
    // The PED refuses, so the terminal stays on and the rounds can go on being counted.
    PedPeer ped(*term_, {{"shutdown", "no"}});
    ch::battery_init();
    // Five low rounds only count. The sixth sets the flag file and asks.
    for (int i = 0; i < 5; ++i) ch::battery_round();
    EXPECT_TRUE(ped.words().empty());
    ch::battery_round();
    EXPECT_EQ(file_of(*term_, "/tmp/poweroff_flag"), "1");
    EXPECT_EQ(ped.words(), std::vector<std::string>{"shutdown"});
    ch::battery_round();
    EXPECT_EQ(ped.words().size(), 2u) << "asked again";
    // While the printer reports 1, a low reading does not count: the round clears the count and
    // takes the flag back.
    spit(path("/dev/printer_status"), "1");
    ch::battery_round();
    EXPECT_EQ(ch::low_battery_count(), 0);
    EXPECT_EQ(file_of(*term_, "/tmp/poweroff_flag"), "0");
}

TEST_F(PowerFresh, LowBatteryWithThePedDownPowersOff) {
    // The power-off ends the process: a death test, whose fork the user-mode emulator of the ARM
    // build cannot make in a process with threads; it runs natively in every other build.
    if (simtest::emulated()) GTEST_SKIP() << "death test under user-mode emulation";
    ro("ro.fac.mach", "v592");
    battery_files(*term_, "Not charging", 3400000, false);
    term_->ctl("time rate 100000");
    ch::battery_init();
    // The five counted rounds run in this process. The child forked by EXPECT_EXIT inherits the
    // count and makes the sixth, in which no peer answers.
    for (int i = 0; i < 5; ++i) ch::battery_round();
    EXPECT_EXIT(ch::battery_round(), ::testing::ExitedWithCode(SIM_EXIT_POWEROFF), "");
    // The child ended in the power-off. The terminal keeps its record outside that process, so the
    // parent can read it here.
    EXPECT_NE(term_->ctl("power state").find("poweroffs 1"), std::string::npos);
}

TEST_F(PowerFresh, BatteryLogKeepsItsLastHalfMegabyte) {
    std::string big(1536 * 1024, 'a');
    // A letter at the start of each 4 KiB block marks the position, so a tail cut at the wrong
    // block would not compare equal. The kept part starts at block 256, marked 'W' (256 % 26 =
    // 22).
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('A' + (i / 4096) % 26);
    spit(path("/data/public/battery/battery_power.log"), big);
    ch::battery_log_trim();
    std::string after = slurp(path("/data/public/battery/battery_power.log"));
    EXPECT_EQ(after.size(), 512u * 1024);
    // Compared inside EXPECT_TRUE, so that a failure does not print half a megabyte twice.
    EXPECT_TRUE(after == big.substr(big.size() - 512 * 1024));
    EXPECT_FALSE(std::filesystem::exists(path("/data/public/battery/tmp.log")));
}

TEST_F(PowerFresh, HighTemperatureStopsCharging) {
    ro("ro.fac.mach", "r67");
    ro("ro.fac.coulomb_counter", "06");
    battery_files(*term_, "Charging", 7900000, true);
    const std::string b = "/sys/class/power_supply/battery/";
    spit(path(b + "temp"), "50");
    spit(path(b + "capacity"), "50");
    spit(path(b + "charge_enable"), "1");
    // The stop is applied by charge_start itself, without waiting for a periodic round.
    ASSERT_EQ(ch::charge_start(), 0);
    EXPECT_EQ(file_of(*term_, "/tmp/why_not_charging"), "HIGH TEMPERATURE");
    EXPECT_EQ(file_of(*term_, (b + "charge_enable").c_str()), "0");
}

TEST_F(PowerFresh, R45ResumesOnlyBelowHighMinusOne) {
    term_->ctl("time freeze");
    ro("ro.fac.mach", "R45");
    ro("ro.fac.coulomb_counter", "06");
    battery_files(*term_, "Charging", 7900000, true);
    const std::string b = "/sys/class/power_supply/battery/";
    spit(path("/sys/class/power_supply/adapter/charge_cur_limit"), "0");
    spit(path(b + "temp"), "50");
    spit(path(b + "capacity"), "50");
    spit(path(b + "charge_enable"), "1");
    ASSERT_EQ(ch::charge_start(), 0);
    EXPECT_EQ(file_of(*term_, (b + "charge_enable").c_str()), "0");
    // Charging was stopped at 50 degrees. 44 still holds it off and 43 lets it go on, so a
    // temperature swinging around the limit does not switch the charger back and forth.
    for (auto [temp, want] : {std::pair{"44", "0"}, {"43", "1"}}) {
        spit(path(b + "temp"), temp);
        // charge_periodic works by the terminal's clock, which stands still here, so time must be
        // moved on before each round.
        term_->ctl("time step 11s");
        EXPECT_EQ(ch::charge_periodic(), 0);
        EXPECT_EQ(file_of(*term_, (b + "charge_enable").c_str()), want) << temp;
    }
    EXPECT_EQ(file_of(*term_, "/sys/class/power_supply/adapter/charge_cur_limit"), "1200");
}

TEST_F(PowerFresh, FullCapacityOverrideHoldsAndRestarts) {
    term_->ctl("time freeze");
    ro("ro.fac.mach", "r67");
    ro("ro.fac.coulomb_counter", "06");
    battery_files(*term_, "Charging", 7900000, true);
    const std::string b = "/sys/class/power_supply/battery/";
    spit(path(b + "temp"), "25");
    spit(path(b + "capacity"), "80");
    spit(path(b + "charge_enable"), "1");
    spit(path("/sys/class/power_supply/adapter/input_enable"), "1");
    // The override must be there before charge_start for the start to use it. 80 is below 90, so
    // charging stays on at first.
    prop("rt.sys.full.capacity", "90");
    ASSERT_EQ(ch::charge_start(), 0);
    EXPECT_EQ(file_of(*term_, (b + "charge_enable").c_str()), "1");
    // At 90 charging stops, at 88 it stays off because 85 has not been reached, and at 85 it
    // starts again. The reason file keeps its text after the restart.
    struct Step {
        const char *cap, *enable, *why;
    } steps[] = {{"90", "0", "RECHARGE MECHANISM"}, {"88", "0", "RECHARGE MECHANISM"},
                 {"85", "1", "RECHARGE MECHANISM"}};
    for (const Step &s : steps) {
        spit(path(b + "capacity"), s.cap);
        term_->ctl("time step 11s");
        ch::charge_periodic();
        EXPECT_EQ(file_of(*term_, (b + "charge_enable").c_str()), s.enable) << s.cap;
        EXPECT_EQ(file_of(*term_, "/tmp/why_not_charging"), s.why) << s.cap;
    }
    int m, c, u, l;
    ASSERT_EQ(ch::charge_info(&m, &c, &u, &l), 0);
    EXPECT_EQ(u, 90);
    EXPECT_EQ(l, 85);
    // An override out of range is treated as none. The upper limit returns to 100, and the lower
    // one is still 85.
    prop("rt.sys.full.capacity", "30");
    ASSERT_EQ(ch::charge_info(&m, &c, &u, &l), 0);
    EXPECT_EQ(u, 100) << "30 is ignored";
    EXPECT_EQ(l, 85);
}

TEST_F(PowerFresh, FixedBatteryTypeHasNoHistory) {
    // The library is available here, so the missing database further down is due to the fixed
    // battery type and not to a failed load.
    link_sqlite();
    ro("ro.fac.mach", "r67");
    ro("ro.fac.coulomb_counter", "06");
    prop("persist.sys.battery.type", "2");
    battery_files(*term_, "Charging", 7900000, true);
    spit(path("/sys/class/power_supply/battery/temp"), "25");
    spit(path("/sys/class/power_supply/battery/capacity"), "50");
    ASSERT_EQ(ch::charge_start(), 0);
    int32_t w[4];
    int n = 0;
    EXPECT_EQ(ch::pm_request({102, 0}, 0, w, &n), 0u);
    ASSERT_EQ(n, 4);
    // The words are mode, capacity, upper and lower limit, in the order charge_info gives them.
    // The property forces mode 2, whose limits here are 80 and 65.
    EXPECT_EQ(w[0], 2);
    EXPECT_EQ(w[1], 50);
    EXPECT_EQ(w[2], 80);
    EXPECT_EQ(w[3], 65);
    EXPECT_FALSE(std::filesystem::exists(path("/data/sys_data/chargemgr.db")));
    EXPECT_EQ(prop_of("rt.sys.charge.mode"), "2");
}

// Seeds the history: per day 1..6 before now, rows at each of the hours now+1 .. now+5.
void seed(const std::string &db, int per_slot_total, int power) {
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    // One transaction around thousands of inserts saves a disk sync per row. The commit at the end
    // makes the rows visible to charge control.
    sqlite3_exec(h, "create table if not exists sys(ymdhms text,power int);begin;", nullptr,
                 nullptr, nullptr);
    int slots = 6 * 5;
    for (int i = 0; i < per_slot_total; ++i) {
        // Rows go round the 30 slots in turn. Row 37 has slot 7, so day 2 and hour 3, and becomes
        // 2026-06-08 11:00:37.
        int slot = i % slots;
        int day = slot / 5 + 1, hour = slot % 5 + 1;
        // The percent signs meant for strftime are doubled because snprintf reads the format
        // first. Seconds stay below 3,000, so a row never leaves the hour of its slot.
        char sql[200];
        // "now" is 2026-06-10 08:00:00 on the terminal.
        snprintf(sql, sizeof sql,
                 "insert into sys values(strftime('%%Y-%%m-%%d %%H:%%M:%%S','2026-06-10 08:00:00',"
                 "'-%d day','+%d hour','+%d second'),%d);",
                 day, hour, i % 3000, power);
        ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_exec(h, "commit;", nullptr, nullptr, nullptr);
    sqlite3_close(h);
}

// Opens its own connection, so it counts what has been committed to the file and not samples still
// held in memory. The default condition "1" matches every row.
int rows_in(const std::string &db, const char *where = "1") {
    sqlite3 *h = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    std::string q = std::string("select count(*) from sys where ") + where;
    EXPECT_EQ(sqlite3_prepare_v2(h, q.c_str(), -1, &st, nullptr), SQLITE_OK);
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

class History : public PowerFresh, public ::testing::WithParamInterface<std::pair<int, const char *>> {};

TEST_P(History, WeekOfSamplesChoosesTheMode) {
    auto [samples, mode] = GetParam();
    link_sqlite();
    // Must be the same moment that seed() counts back from, or the rows would miss the hours being
    // looked up.
    term_->ctl("time set 2026-06-10T08:00:00");
    term_->ctl("time freeze");
    ro("ro.fac.mach", "r67");
    ro("ro.fac.coulomb_counter", "06");
    battery_files(*term_, "Charging", 7900000, true);
    spit(path("/sys/class/power_supply/battery/temp"), "25");
    spit(path("/sys/class/power_supply/battery/capacity"), "60");
    std::filesystem::create_directories(path("/data/sys_data"));
    std::string db = path("/data/sys_data/chargemgr.db");
    // Seeded before charge_start, which reads the history when it chooses the mode.
    seed(db, samples, 1);
    ASSERT_EQ(ch::charge_start(), 0);
    EXPECT_EQ(prop_of("rt.sys.charge.mode"), mode) << samples;
    // The inputs of the choice are the same for both parameters; only the number of samples
    // differs.
    EXPECT_NE(log().find("waite_cap:55, predicted_hours:5, save_data_min:5130"), std::string::npos);
}

// 5,130 samples meet save_data_min exactly and give mode 2, so the limit is inclusive. 5,000 fall
// short and give mode 1.
INSTANTIATE_TEST_SUITE_P(Samples, History,
                         ::testing::Values(std::pair{5130, "2"}, std::pair{5000, "1"}));

TEST_F(PowerFresh, HistorySamplesFlushAndPrune) {
    link_sqlite();
    term_->ctl("time set 2026-06-10T08:00:00");
    term_->ctl("time freeze");
    ro("ro.fac.mach", "r67");
    ro("ro.fac.coulomb_counter", "06");
    battery_files(*term_, "Discharging", 7900000, false);
    spit(path("/sys/class/power_supply/battery/capacity"), "60");
    std::string db = path("/data/sys_data/chargemgr.db");
    ASSERT_EQ(ch::charge_start(), 0);
    // Reads the schema with the sqlite3 command-line tool, so that program must be on the PATH.
    // The comparison is exact, so a change in the create statement fails here.
    FILE *p = popen(("sqlite3 " + db + " .schema").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    size_t got = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, got), "CREATE TABLE sys(ymdhms text,power int);\n");
    // Ends the first run before the rows are put in by hand, so that the next charge_start meets
    // them as an existing history.
    ch::charge_reset();
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h,
                               "insert into sys values('2026-06-02 10:00:00',3);"   // 8 days old
                               "insert into sys values('2026-06-10 09:00:00',3);"   // future
                               "insert into sys values('2026-06-08 09:00:00',1);",  // kept
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    ASSERT_EQ(ch::charge_start(), 0);
    EXPECT_EQ(rows_in(db), 1) << "older and future rows pruned";
    // 179 rounds of 10 s make 1,790 s, just under the 1,800 s after which samples are written. The
    // round after the loop reaches it.
    for (int i = 0; i < 179; ++i) {
        term_->ctl("time step 10s");
        ASSERT_EQ(ch::charge_periodic(), 0);
    }
    EXPECT_EQ(ch::charge_sample_count(), 179);
    EXPECT_EQ(rows_in(db), 1) << "nothing flushed before 1,800 s";
    term_->ctl("time step 10s");
    ASSERT_EQ(ch::charge_periodic(), 0);
    EXPECT_EQ(ch::charge_sample_count(), 0);
    // 3 is the value power_source() gives on battery. The two rows inserted with 3 were pruned at
    // the start, so the 180 are exactly the samples of this run.
    EXPECT_EQ(rows_in(db, "power = 3"), 180);
    // The first sample keeps the time at which it was taken, 10 s after the start, and not the
    // time of the flush.
    EXPECT_EQ(rows_in(db, "ymdhms = '2026-06-10 08:00:10'"), 1) << "the terminal's clock";
}

TEST_F(PowerFresh, NoSqliteMeansModeOne) {
    ro("ro.fac.mach", "r67");
    ro("ro.fac.coulomb_counter", "06");
    // link_sqlite is not called, so the load fails. charge_start still succeeds and falls back to
    // mode 1.
    battery_files(*term_, "Discharging", 7900000, false);
    ASSERT_EQ(ch::charge_start(), 0);
    EXPECT_EQ(prop_of("rt.sys.charge.mode"), "1");
    EXPECT_NE(log().find("Can not load libsqlite3.so, err="), std::string::npos);
}

TEST_F(PowerFresh, WakeAlarmOnOsTypeThree) {
    ch::os_type = 3;
    spit(path("/dev/sleep_wakeup_time"), "");
    // On this OS type the seconds go to the node as they are. The real-time clock path of the next
    // test would raise 30 to 60.
    EXPECT_EQ(ch::set_autowakeup_time(30), 0);
    EXPECT_EQ(file_of(*term_, "/dev/sleep_wakeup_time"), "30");
}

TEST_F(PowerFresh, WakeAlarmOnTheRealTimeClock) {
    term_->ctl("time set 2026-06-10T08:59:45");
    term_->ctl("time freeze");
    // 08:59:45 and 60 s give 09:00:45, so the alarm has to carry into the next hour.
    EXPECT_EQ(ch::set_autowakeup_time(30), 0);
    EXPECT_EQ(term_->ctl("rtc show"), "fail-reads 0\nalarm 09:00:45\naie 1\n") << "30 s is 60";
    // 50,000 s is cut to 43,200, which from 08:59:45 gives 20:59:45.
    EXPECT_EQ(ch::set_autowakeup_time(50000), 0);
    EXPECT_EQ(term_->ctl("rtc show"), "fail-reads 0\nalarm 20:59:45\naie 1\n") << "at most 12 h";
    struct Fail {
        const char *verb;
        int want;
        const char *line;
    } fails[] = {{"rtc fail open", -1, "<set_autowakeup_time> open rtc file fail:"},
                 {"rtc fail read", -2, "<set_autowakeup_time> RTC_RD_TIME ioctl fail:"},
                 {"rtc fail set", -3, "<set_autowakeup_time> RTC_ALM_SET ioctl fail:"},
                 {"rtc fail readback", -4, "<set_autowakeup_time> RTC_ALM_READ ioctl fail:"},
                 {"rtc fail aie", -5, "<set_autowakeup_time> RTC_AIE_ON ioctl fail:"}};
    for (const Fail &f : fails) {
        // Each verb arms one failure, at successive steps of the same call, so the codes -1 to -5
        // tell how far it got. The second call shows that the failure was used up and that nothing
        // stays broken.
        term_->ctl(f.verb);
        EXPECT_EQ(ch::set_autowakeup_time(0), f.want) << f.verb;
        EXPECT_NE(log().find(f.line), std::string::npos) << f.verb;
        EXPECT_EQ(ch::set_autowakeup_time(0), 0) << "one failure each";
    }
}

// Whether "rtc show" has the alarm in the first half of HOUR. While the clock runs 1000 times
// faster than real time, the alarm is set some simulated seconds or minutes after the hour on a
// slow (loaded or emulated) machine; the units of the battery's intervals (1, 3, 9 h) stay apart.
bool alarm_in_first_half_hour(const std::string &show, const char *hour) {
    const size_t at = show.find(std::string("alarm ") + hour + ":");
    // "alarm ", two digits and ":" take 9 characters, so at + 9 is the tens digit of the minutes,
    // and 0 to 2 means minute 00 to 29. If the text ends right there, the index gives the
    // terminating zero, which fails the range.
    return at != std::string::npos && show.size() >= at + 9 && show[at + 9] >= '0' && show[at + 9] <= '2';
}

// A watched sleep on a model with wake detection: the user processes are frozen, the alarm is
// set for the battery's interval, and a battery found empty at the battery-check wake powers the
// terminal off.
TEST_F(PowerFresh, WatchedSleepPowersOffAnEmptyBatteryAtTheCheck) {
    // The power-off ends the process: a death test, whose fork the user-mode emulator of the ARM
    // build cannot make in a process with threads; it runs natively in every other build.
    if (simtest::emulated()) GTEST_SKIP() << "death test under user-mode emulation";
    term_->ctl("time set 2026-06-10T08:00:00");
    ro("ro.fac.mach", "R67");
    // 6.9 V on this model is level 0, which gives the shortest interval of one hour.
    battery_files(*term_, "Not charging", 6900000, false);
    screen_files(*term_);
    spit(path("/dev/system_sleep"), "");
    // Source 2 is the one the alarm reports, so the wake is taken as a battery check and not as
    // the user's.
    spit(path("/sys/posinfo/wakeup_src"), "2");
    // The field after the state letter is the parent. 100 and 101 are to be frozen; the daemon and
    // the service manager are spared by name, and 104 because its parent is 2, the kernel's thread
    // parent.
    struct P {
        const char *pid, *stat;
    } procs[] = {{"100", "100 (app) S 1 0"},
                 {"101", "101 (other) S 1 0"},
                 {"102", "102 (corehostd) S 1 0"},
                 {"103", "103 (servicemanager) S 1 0"},
                 {"104", "104 (kworker) S 2 0"}};
    for (const P &p : procs) spit(path(std::string("/proc/") + p.pid + "/stat"), p.stat);
    ch::pm_ctx_init();
    ASSERT_EQ(ch::pm_ctx.wake_detect.load(), 1);
    ch::pm_ctx.sleep_requested = 1;
    ch::set_state(ch::S_SLEEP);
    term_->ctl("time rate 1000");
    // The sequence runs in a forked child that ends in the power-off. Memory changed there is
    // lost, so what follows is read from files, properties and the terminal's record.
    EXPECT_EXIT(ch::sleep_sequence(), ::testing::ExitedWithCode(SIM_EXIT_POWEROFF), "");
    std::vector<std::string> sig = term_->call_sequence("OsSignalProcess");
    // Two calls, both with signal 19 (SIGSTOP): nothing is thawed on the way to the power-off.
    // They are sorted because /proc has no promised order.
    ASSERT_EQ(sig.size(), 2u);
    std::sort(sig.begin(), sig.end());
    EXPECT_NE(sig[0].find("(100,19)"), std::string::npos) << sig[0];
    EXPECT_NE(sig[1].find("(101,19)"), std::string::npos) << sig[1];
    EXPECT_EQ(file_of(*term_, "/dev/system_sleep"), "mem");
    EXPECT_EQ(prop_of("persist.sys.wakeup.detect.cnt"), "1");
    EXPECT_EQ(prop_of("persist.sys.batterylow.offcnt"), "1");
    // Asleep from 08:00 at one hour per check puts the alarm just after 09:00.
    EXPECT_TRUE(alarm_in_first_half_hour(term_->ctl("rtc show"), "09")) << "one hour on level 0: "
                                                                          << term_->ctl("rtc show");
    EXPECT_NE(log().find("<s_pos_control, 1637> unit:3600, level:0"), std::string::npos);
}

// A watched sleep run through: the RTC alarm of the battery's interval resumes the terminal for a
// battery check, which sets the alarm again and suspends again; the user's wake thaws the frozen
// processes and ends the sequence.
TEST_F(PowerFresh, WatchedSleepChecksTheBatteryAndSleepsAgainUntilTheUserWakes) {
    term_->ctl("time set 2026-06-10T08:00:00");
    ro("ro.fac.mach", "R67");
    // 7.3 V is level 2 on this model, which means 9 hours between checks.
    battery_files(*term_, "Not charging", 7300000, false);
    ch::mark_voltage_stale();  // the ring is read again from 7.3 V
    screen_files(*term_);
    spit(path("/dev/system_sleep"), "");
    struct P {
        const char *pid, *stat;
    } procs[] = {{"100", "100 (app) S 1 0"},
                 {"101", "101 (other) S 1 0"},
                 {"102", "102 (corehostd) S 1 0"},
                 {"103", "103 (servicemanager) S 1 0"},
                 {"104", "104 (kworker) S 2 0"}};
    for (const P &p : procs) spit(path(std::string("/proc/") + p.pid + "/stat"), p.stat);
    PedPeer ped(*term_, {});
    ch::pm_ctx_init();
    ASSERT_EQ(ch::pm_ctx.wake_detect.load(), 1);
    ch::pm_ctx.sleep_requested = 1;
    ch::set_state(ch::S_SLEEP);
    term_->ctl("time rate 1000");
    // The sequence stays inside its suspends until it is woken, so it runs beside the test, which
    // plays the alarm and the user.
    std::thread seq([] { ch::sleep_sequence(); });
    // A failed check still ends the sequence: the terminal is woken until the thread is done.
    struct Join {
        simtest::Terminal &t;
        std::thread &th;
        ~Join() {
            // On the normal path seq was joined below and nothing is left to do. After a failed
            // ASSERT it is still running, and destroying a joinable std::thread would end the
            // whole process. Being declared after seq, this guard is destroyed first.
            if (!th.joinable()) return;
            t.ctl("time rate 1000");
            ch::pm_ctx.wake_detect_wait = 0;
            // One wake may not be enough, since the sequence can suspend again after a check, so
            // it is woken until sleep_requested shows the end.
            while (t.ctl("suspend show").rfind("suspended 1", 0) == 0 || !done()) {
                t.ctl("suspend wake 0");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (done()) break;
            }
            th.join();
        }
        bool done() { return ch::pm_ctx.sleep_requested.load() == 0; }
    } join_seq{*term_, seq};
    auto suspended = [&](int n) {
        // State and number of suspends are matched together, so the second suspend cannot be
        // mistaken for the first one still going on.
        std::string want = "suspended 1\nsuspends " + std::to_string(n) + "\n";
        return wait_until([&] { return term_->ctl("suspend show").rfind(want, 0) == 0; });
    };
    // First suspend: the two user processes are stopped and the alarm is 9 hours ahead.
    EXPECT_TRUE(suspended(1));
    // At 1,000 times real time the 9 hours would pass in about 32 s, so the clock is stopped while
    // the test looks around.
    term_->ctl("time freeze");
    // 08:00 and 9 hours give 17:00.
    EXPECT_TRUE(alarm_in_first_half_hour(term_->ctl("rtc show"), "17")) << term_->ctl("rtc show");
    EXPECT_NE(log().find("<s_pos_control, 1637> unit:32400, level:2"), std::string::npos);
    std::vector<std::string> stop = term_->call_sequence("OsSignalProcess");
    std::sort(stop.begin(), stop.end());
    ASSERT_EQ(stop.size(), 2u);
    EXPECT_NE(stop[0].find("(100,19)"), std::string::npos) << stop[0];
    EXPECT_NE(stop[1].find("(101,19)"), std::string::npos) << stop[1];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(prop_of("persist.sys.wakeup.detect.cnt"), "") << "resumed before the alarm";

    // Nine hours later the alarm resumes with source 2: a battery check, then the next suspend.
    term_->ctl("time step 9h");
    term_->ctl("time rate 1000");
    EXPECT_TRUE(suspended(2));
    term_->ctl("time freeze");
    EXPECT_EQ(prop_of("persist.sys.wakeup.detect.cnt"), "1");
    // From 17:00 another 9 hours lead past midnight to 02:00.
    EXPECT_TRUE(alarm_in_first_half_hour(term_->ctl("rtc show"), "02")) << term_->ctl("rtc show");
    EXPECT_EQ(term_->call_sequence("OsSignalProcess").size(), 2u) << "nothing thawed at the check";
    EXPECT_EQ(ped.words(), (std::vector<std::string>{"sleep"}));

    // The user's wake: the processes go on, the alarm is set to now and the PED hears "wake".
    term_->ctl("time rate 1000");
    // Source 0 is the user's wake, which ends the sequence. The clock runs before it so that waits
    // on the way out can finish.
    term_->ctl("suspend wake 0");
    seq.join();
    std::vector<std::string> sig = term_->call_sequence("OsSignalProcess");
    ASSERT_EQ(sig.size(), 4u);
    // The record still holds the two stops, so the two calls after them must be signal 18
    // (SIGCONT) to the same processes.
    std::vector<std::string> cont(sig.begin() + 2, sig.end());
    std::sort(cont.begin(), cont.end());
    EXPECT_NE(cont[0].find("(100,18)"), std::string::npos) << cont[0];
    EXPECT_NE(cont[1].find("(101,18)"), std::string::npos) << cont[1];
    // Still 1: only the alarm's battery check was counted, not the user's wake.
    EXPECT_EQ(prop_of("persist.sys.wakeup.detect.cnt"), "1");
    EXPECT_EQ(file_of(*term_, "/sys/posinfo/wakeup_src"), "0");
    EXPECT_EQ(ped.words(), (std::vector<std::string>{"sleep", "wake"}));
    EXPECT_EQ(suspend_events(*term_), (std::vector<std::string>{"suspend mem", "resume alarm 2",
                                                                "suspend mem", "resume wake 0"}));
    EXPECT_EQ(term_->ctl("suspend show").rfind("suspended 0\n", 0), 0u);
}

TEST_F(PowerFresh, UserProcessesSkipTheSystemOnes) {
    // 101 counts as a user process although its parent is neither init nor a kernel thread. 105 is
    // left out as init itself, with parent 0.
    struct P {
        const char *pid, *stat;
    } procs[] = {{"100", "100 (app) S 1 0"},          {"101", "101 (other) S 50 0"},
                 {"102", "102 (corehostd) S 1 0"},    {"103", "103 (servicemanager) S 1 0"},
                 {"104", "104 (kworker) S 2 0"},      {"105", "105 (init) S 0 0"}};
    for (const P &p : procs) spit(path(std::string("/proc/") + p.pid + "/stat"), p.stat);
    // A directory whose name is not a number must be skipped, even with a stat line that looks
    // like a user process.
    spit(path("/proc/self_x/stat"), "1 (x) S 1 0");
    int list[16];
    int n = ch::list_user_processes(list, 16);
    std::vector<int> got(list, list + n);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{100, 101}));
}

TEST(PmRequestReader, LevelWordsAreRequired) {
    // The buffer holds 16 bytes in all cases; only data_size changes. The reader must therefore go
    // by the stated size and not by what happens to lie in memory.
    alignas(8) uint32_t data[4] = {2, 0, 0, 0};
    binder_transaction_data txn{};
    txn.data_buffer = reinterpret_cast<uintptr_t>(data);
    // Codes 3 and 103 carry a level word: 4 bytes are enough, while 0 or 2 bytes give 22. Codes 1
    // and 100 take no word, so an empty message is fine.
    struct Case {
        uint32_t code;
        size_t size;
        uint32_t want;
    } cases[] = {{3, 4, 0}, {3, 0, 22}, {103, 2, 22}, {1, 0, 0}, {100, 0, 0}};
    for (const Case &c : cases) {
        txn.data_size = c.size;
        BinderIo msg;
        bio_init_from_txn(&msg, &txn);
        ch::PmRequest r;
        EXPECT_EQ(ch::pm_read_request(c.code, &msg, &r), c.want) << c.code << " " << c.size;
        if (c.want == 0 && c.size == 4) {
            EXPECT_EQ(r.word, 2);
        }
    }
}

TEST(Brightness, Formulas) {
    // The four models tested at level 10 agree on 250 and differ at the low end, where level 1 is
    // 90, 5 or 92. Level 0 is 0, a dark screen. Model names are given in both cases, "R67" and
    // "r67".
    struct Case {
        const char *model;
        int level, want;
    } cases[] = {{"v330", 10, 250}, {"v480", 10, 250}, {"w205", 10, 250}, {"R67", 10, 250},
                 {"r67", 1, 90},    {"w205", 1, 5},    {"x", 1, 92},      {"x", 0, 0},
                 {"v480", 2, 36}};
    for (const Case &c : cases)
        EXPECT_EQ(ch::brightness_of_level(c.model, c.level), c.want) << c.model << c.level;
    EXPECT_EQ(ch::wake_interval(2), 9 * 3600);
    EXPECT_EQ(ch::wake_interval(4), 12 * 3600);
    // A battery reading that failed gets the shortest interval, the same as an empty battery, so
    // the next check comes soon.
    EXPECT_EQ(ch::wake_interval(-1015), 3600);
}

}  // namespace
