// The wireless-module port on the AT peer's pty: the attribute grammar, the line settings as the
// pty shows them, and the receive's waits on the terminal's monotonic clock.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "atmodem/atmodem.h"
#include "devfixture.h"
#include "mdevice/vqwlport.h"

namespace {

TEST(WlPortAttr, GrammarTable) {
    struct Row {
        const char *text;
        int result, speed, bits;
        char parity;
        int stop;
    } rows[] = {
        {"115200,8,n,1", 0, 115200, 8, 'N', 1},
        {"9600 7 E 2", 0, 9600, 7, 'E', 2},
        {"9600.8.o.1", 0, 9600, 8, 'O', 1},
        {"19200,8,n,1,extra", 0, 19200, 8, 'N', 1},  // a fifth token is ignored
        {",,600 ,\r\n6.E 1", 0, 600, 6, 'E', 1},       // runs of separators
        {"14400,8,n,1", 0, 14400, 8, 'N', 1},          // accepted; the line refuses it (SetOpt)
        {"9600,9,n,1", -1, 0, 0, 0, 0},
        {"9600,4,n,1", -1, 0, 0, 0, 0},
        {"9600,8,x,1", -1, 0, 0, 0, 0},
        {"9600,8,nn,1", -1, 0, 0, 0, 0},
        {"9600,8,n,3", -1, 0, 0, 0, 0},
        {"9600,8,n", -1, 0, 0, 0, 0},
        {"abc,8,n,1", -1, 0, 0, 0, 0},
        {"9601,8,n,1", -1, 0, 0, 0, 0},
        {"9600,8,n,1                                        ", -1, 0, 0, 0, 0},  // 50 characters
        {"", -1, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        int speed = 0, bits = 0, stop = 0;
        char parity = 0;
        ASSERT_EQ(parse_attr(r.text, &speed, &bits, &parity, &stop), r.result) << r.text;
        if (r.result != 0) continue;
        EXPECT_EQ(speed, r.speed) << r.text;
        EXPECT_EQ(bits, r.bits) << r.text;
        EXPECT_EQ(parity, r.parity) << r.text;
        EXPECT_EQ(stop, r.stop) << r.text;
    }
    int a, b, d;
    char c;
    EXPECT_EQ(parse_attr(nullptr, &a, &b, &c, &d), -1);
}

TEST(WlPortTime, AddAndCompare) {
    struct timeval t = {10, 600000};
    time_add_ms(&t, 700);
    EXPECT_EQ(t.tv_sec, 11);
    EXPECT_EQ(t.tv_usec, 300000);
    time_add_ms(&t, 2999);
    EXPECT_EQ(t.tv_sec, 14);
    EXPECT_EQ(t.tv_usec, 299000);
    struct timeval a = {5, 1}, b = {5, 2}, c = {4, 999999};
    EXPECT_EQ(time_compare(&a, &b), -1);
    EXPECT_EQ(time_compare(&b, &a), 1);
    EXPECT_EQ(time_compare(&a, &c), 1);
    EXPECT_EQ(time_compare(&a, &a), 0);
    EXPECT_EQ(port_err(EFAULT), -1013);
    EXPECT_EQ(port_err(EIO), -1014);
}

class WlPort : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        ASSERT_TRUE(modem.start());
    }
    void TearDown() override {
        OsWlPortClose();
        modem.stop();
        DeviceTerminal::TearDown();
    }
    struct termios line(const char *path = "/dev/mux1") {
        struct termios t;
        memset(&t, 0, sizeof t);
        EXPECT_EQ(tcgetattr(modem.master(path), &t), 0);
        return t;
    }
    // Some kernels run a pty at CS8 whatever is asked for CS5 and CS6: what the pty shows then
    // says nothing of the port's own settings.
    bool pty_keeps(tcflag_t flags) {
        int m = modem.master("/dev/mux1");
        struct termios old, t;
        tcgetattr(m, &old);
        t = old;
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | flags;
        tcsetattr(m, TCSANOW, &t);
        tcgetattr(m, &t);
        tcsetattr(m, TCSANOW, &old);
        return (t.c_cflag & (CSIZE | PARENB)) == flags;
    }
    // Bytes from the module side, given time to reach the terminal's side of the pty.
    void module_sends(const std::string &s) {
        ASSERT_EQ(write(modem.master("/dev/mux1"), s.data(), s.size()), static_cast<ssize_t>(s.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Descriptors of this process open on the line behind "/dev/mux1".
    static int open_on_line(const std::string &link) {
        char target[PATH_MAX] = {0};
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0) return -1;
        int n = 0;
        DIR *d = opendir("/proc/self/fd");
        while (struct dirent *e = readdir(d)) {
            char p[PATH_MAX] = {0};
            std::string fd = std::string("/proc/self/fd/") + e->d_name;
            if (readlink(fd.c_str(), p, sizeof p - 1) > 0 && strcmp(p, target) == 0) ++n;
        }
        closedir(d);
        return n;
    }
    // Runs a receive on another thread; done is set when it returns.
    struct Pending {
        std::atomic<bool> done{false};
        std::atomic<int> result{-99};
        std::thread t;
        char buf[64] = {0};
        ~Pending() {
            if (t.joinable()) t.join();
        }
        bool wait_done(int ms) {
            for (int i = 0; i < ms && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done;
        }
    };
    void start_recv(Pending &p, int size, int timeout_ms) {
        p.t = std::thread([&p, size, timeout_ms] {
            p.result = OsWlPortRecv(p.buf, size, timeout_ms);
            p.done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the deadline is taken
    }
    atmodem::Modem modem;
};

// What SetOpt asks of the line, field by field (a pty shows speed, stop bits and the read
// settings; some kernels run every pty at CS8 without parity, so size and parity are read here).
TEST(WlPortSettings, BuiltFromNothingAsAsked) {
    struct Row {
        int speed, bits;
        char parity;
        int stop, result;
        speed_t sp;
        tcflag_t size, parity_flags, stop_flag;
    } rows[] = {
        {9600, 7, 'E', 2, 0, B9600, CS7, PARENB, CSTOPB},
        {9600, 8, 'O', 1, 0, B9600, CS8, PARENB | PARODD, 0},
        {600, 8, 'N', 1, 0, B600, CS8, 0, 0},
        {230400, 8, 'N', 1, 0, B230400, CS8, 0, 0},
        {115200, 5, 'N', 1, 0, B115200, CS5, 0, 0},
        {1200, 6, 'N', 1, 0, B1200, CS6, 0, 0},
        {14400, 8, 'N', 1, -1, B0, 0, 0, 0},
        {28800, 8, 'N', 1, -1, B0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        struct termios t;
        ASSERT_EQ(wlport_termios(r.speed, r.bits, r.parity, r.stop, &t), r.result) << r.speed;
        if (r.result != 0) continue;
        EXPECT_EQ(cfgetospeed(&t), r.sp) << r.speed;
        EXPECT_EQ(cfgetispeed(&t), r.sp) << r.speed;
        EXPECT_EQ(t.c_cflag & CSIZE, r.size) << r.speed;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), r.parity_flags) << r.speed;
        EXPECT_EQ((t.c_iflag & (INPCK | ISTRIP)) != 0, r.parity_flags != 0) << r.speed;
        EXPECT_EQ(t.c_cflag & CSTOPB, r.stop_flag) << r.speed;
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

TEST_F(WlPort, SettingsShownByThePty) {
    ASSERT_EQ(OsWlPortOpen("9600 7 E 2"), 0);
    struct termios t = line();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    if (pty_keeps(CS7 | PARENB)) {
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
        EXPECT_TRUE(t.c_cflag & PARENB);
    }
    EXPECT_FALSE(t.c_cflag & PARODD);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    struct {
        const char *attr;
        int result;
        speed_t speed;
    } rows[] = {{"600,8,n,1", 0, B600},       {"230400,8,n,1", 0, B230400}, {"115200,5,n,1", 0, B115200},
                {"14400,8,n,1", -1, B0},      {"28800,8,n,1", -1, B0}};
    for (auto &r : rows) {
        ASSERT_EQ(OsWlPortOpen(r.attr), r.result) << r.attr;
        if (r.result != 0) {
            EXPECT_EQ(fp_uart.load(), -1) << r.attr;
            continue;
        }
        t = line();
        EXPECT_EQ(cfgetospeed(&t), r.speed) << r.attr;
        EXPECT_FALSE(t.c_cflag & CSTOPB) << r.attr;
    }
}

TEST_F(WlPort, ModelOneUsesTheUartAndAReopenClosesTheFirst) {
    facility.modelCode = 1;
    ASSERT_EQ(OsWlPortOpen("57600,8,n,1"), 0);
    struct termios t = line("/dev/ttyAMA1");
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    facility.modelCode = 0;

    const std::string mux = term.path("/dev/mux1");
    const int held = open_on_line(mux);  // the peer's own hold
    ASSERT_EQ(OsWlPortOpen("115200,8,n,1"), 0);
    EXPECT_EQ(open_on_line(mux), held + 1);
    ASSERT_EQ(OsWlPortOpen("115200,8,n,1"), 0);
    EXPECT_EQ(open_on_line(mux), held + 1);
    OsWlPortClose();
    EXPECT_EQ(open_on_line(mux), held);
    EXPECT_EQ(fp_uart.load(), -1);
    EXPECT_EQ(OsWlPortOpen(nullptr), -1);
    EXPECT_EQ(OsWlPortOpen("9600,8,q,1"), -1);
}

TEST_F(WlPort, ReceiveWaitsOnTheTerminalClock) {
    ASSERT_EQ(OsWlPortOpen("115200,8,n,1"), 0);
    {  // 50 counts as 100
        Pending p;
        start_recv(p, 10, 50);
        term.ctl("time step 99ms");
        EXPECT_FALSE(p.wait_done(100));
        term.ctl("time step 1ms");
        ASSERT_TRUE(p.wait_done(2000));
        EXPECT_EQ(p.result.load(), 0);
    }
    {  // bytes end the wait as soon as the buffer is full
        Pending p;
        start_recv(p, 4, 500);
        module_sends("ABCD");
        ASSERT_TRUE(p.wait_done(2000));
        EXPECT_EQ(p.result.load(), 4);
        EXPECT_STREQ(p.buf, "ABCD");
    }
    // Time-out 0: one pass, what is there.
    module_sends("xyz");
    char buf[16] = {0};
    EXPECT_EQ(OsWlPortRecv(buf, sizeof buf, 0), 3);
    EXPECT_STREQ(buf, "xyz");
    // A null buffer of size 0 flushes what came before.
    module_sends("stale");
    EXPECT_EQ(OsWlPortRecv(nullptr, 0, 0), 0);
    EXPECT_EQ(OsWlPortRecv(buf, sizeof buf, 0), 0);
    EXPECT_EQ(OsWlPortRecv(nullptr, 4, 0), -1);
    EXPECT_EQ(OsWlPortRecv(buf, -1, 0), -1);
    EXPECT_EQ(OsWlPortRecv(buf, 4, -1), -1);
    EXPECT_EQ(OsWlPortRecv(buf, 0, 10), 0);
}

TEST_F(WlPort, ClockSetBackDoesNotLengthenAReceive) {
    term.ctl("time set 2026-05-01T12:00:00");
    ASSERT_EQ(OsWlPortOpen("115200,8,n,1"), 0);
    Pending p;
    start_recv(p, 10, 500);
    term.ctl("time set 2026-05-01T11:00:00");
    term.ctl("time step 499ms");
    EXPECT_FALSE(p.wait_done(100));
    term.ctl("time step 1ms");
    EXPECT_TRUE(p.wait_done(2000));
    EXPECT_EQ(p.result.load(), 0);
}

TEST_F(WlPort, SendReachesTheModule) {
    term.ctl("time rate 1");
    ASSERT_EQ(OsWlPortOpen("115200,8,n,1"), 0);
    EXPECT_EQ(OsWlPortSend("AT+CSQ\r", 7), 0);
    EXPECT_EQ(OsWlPortSend("x", 0), 0);
    // The module answers in its own time: read in 100 ms slices, for at most 10 s. The answer is
    // the hub's cellular module's (signal level 4).
    std::string got;
    for (int i = 0; i < 100 && got.find("+CSQ: 24,99") == std::string::npos; ++i) {
        char buf[64] = {0};
        int n = OsWlPortRecv(buf, sizeof buf - 1, 100);
        ASSERT_GE(n, 0);
        got.append(buf, n);
    }
    EXPECT_NE(got.find("+CSQ: 24,99"), std::string::npos) << got;
    EXPECT_GE(OsWlPortCheckTx(), 0);
    OsWlPortClose();
    EXPECT_EQ(OsWlPortSend("AT\r", 3), -1);
    EXPECT_EQ(OsWlPortCheckTx(), -1);
}

}  // namespace
