/*
 * Exercises the serial port calls (OsPortOpen, OsPortSend, OsPortRecv, OsPortReset, OsPortClose)
 * against a simulated terminal. A test first adds a device through term.ctl or starts socat, then
 * opens the port by number and checks bytes, result codes or the termios state of the descriptor
 * from serial_port_fd. The far end of the line is a relay socket, a socat echo or nothing. Port
 * state lives outside the fixture, so the teardown closes the ports that the tests open.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korva.h"
#include "os/serial.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace {

class Serial : public ::testing::Test {
protected:
    void SetUp() override { term.use_here(); }
    void TearDown() override {
        // Some tests end with a port still open, and a failed ASSERT leaves a test early. Ports
        // that were not opened are closed too, so the results are ignored.
        for (int p : {0, 1, 3, 11, 12, 13}) OsPortClose(p);
    }
    // Connects to the relay socket that the hub serves for a port.
    int connect_relay(const std::string &platform_path) {
        // The caller owns the returned descriptor and closes it.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::string p = term.path(platform_path);
        snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // Without this 2 s limit a lost byte would leave read_n blocked for good instead of
        // failing the comparison.
        struct timeval tv = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }
    // Returns fewer than n bytes when the peer closes, a read fails or the receive time out
    // passes, so callers compare the whole string.
    static std::string read_n(int fd, size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0) break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }

    simtest::Terminal term;
};

TEST_F(Serial, RawLinePassesEveryByteBothWays) {
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ama2");
    ASSERT_EQ(OsPortOpen(0, "115200,8,n,1"), 0);
    int peer = connect_relay("/dev/socket/ama2");
    std::string all;
    // All 256 values include those a cooked line would change or swallow, such as CR, Ctrl-C, XON
    // and XOFF.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);

    ASSERT_EQ(OsPortSend(0, all.data(), 256), 0);
    EXPECT_EQ(read_n(peer, 256), all);
    // This must come before the peer writes: until then, anything received here could only be the
    // port's own output coming back.
    char none[16];
    EXPECT_EQ(OsPortRecv(0, none, sizeof none, 100), 0) << "the line echoed";

    ASSERT_EQ(write(peer, all.data(), 256), 256);
    std::string got(256, '\0');
    EXPECT_EQ(OsPortRecv(0, got.data(), 256, 500), 256);
    EXPECT_EQ(got, all);

    struct termios t;
    ASSERT_EQ(tcgetattr(serial_port_fd(0), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | IXOFF));
    EXPECT_FALSE(t.c_oflag & OPOST);

    close(peer);
}

// Hardware flow control is decided by the rate on every open, also when the port is reopened after
// a close (the line settings outlive the descriptor): a 3-wire line opened slow after a fast open
// must not wait for CTS.
TEST_F(Serial, FlowControlFollowsTheRateOnEveryOpen) {
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ama2");
    struct Step {
        const char *attr;
        // When false, the open is made on a port that is already open and must still succeed and
        // apply the new rate, as in the step from 115200 to 9600.
        bool reopen;  // close the port before this open
        speed_t speed;
        bool rtscts;
    };
    // The expected switch lies between 9600 (off) and 19200 (on).
    const Step steps[] = {
        {"115200,8,n,1", false, B115200, true}, {"9600,8,n,1", false, B9600, false},
        {"115200,8,n,1", true, B115200, true},  {"2400,7,e,1", true, B2400, false},
        {"19200,8,n,1", false, B19200, true},   {"9600,7,E,2", true, B9600, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.attr);
        if (s.reopen) OsPortClose(0);
        ASSERT_EQ(OsPortOpen(0, s.attr), 0);
        struct termios t;
        ASSERT_EQ(tcgetattr(serial_port_fd(0), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), s.speed);
        EXPECT_EQ(cfgetispeed(&t), s.speed);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, s.rtscts);
    }
    // The port is still open with the last step's text, "9600,7,E,2", which asks for two stop
    // bits.
    struct termios t;
    ASSERT_EQ(tcgetattr(serial_port_fd(0), &t), 0);
    // A pty keeps 8 data bits without parity whatever is asked; the stop bits it keeps.
    EXPECT_TRUE(t.c_cflag & CSTOPB);
}

TEST_F(Serial, RandomBlockThroughASocatEcho) {
    std::string link = term.path("/dev/ttyAMA2");
    pid_t socat = term.spawn({"/usr/bin/socat", "PTY,link=" + link + ",rawer", "EXEC:cat"});
    // socat makes the link when it runs: up to 10 s on a loaded machine.
    simtest::until([&] { return std::filesystem::exists(link); }, std::chrono::seconds(20), std::chrono::milliseconds(10));
    ASSERT_EQ(OsPortOpen(0, "115200,8,n,1"), 0);
    std::vector<unsigned char> out(8192), in(8192);
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(7);
    for (auto &b : out) b = static_cast<unsigned char>(rng());
    // Sending runs beside the receive loop because the echo returns meanwhile; with nobody reading
    // it, the buffers on the way could fill and stall the send.
    std::thread sender([&] { EXPECT_EQ(OsPortSend(0, out.data(), 8192), 0); });
    int got = 0;
    // One receive may return only part of the block, so each call continues at in + got; 2 s of
    // silence ends the loop and the size check then fails.
    while (got < 8192) {
        int r = OsPortRecv(0, in.data() + got, 8192 - got, 2000);
        if (r <= 0) break;
        got += r;
    }
    sender.join();
    EXPECT_EQ(got, 8192);
    EXPECT_EQ(in, out);
    OsPortClose(0);
    kill(socat, SIGTERM);
    term.wait(socat, 5000);
}

TEST_F(Serial, SilenceEndsTheReceiveAfterTheTimeOut) {
    term.ctl("serial add /dev/ttyAMA2 none");
    ASSERT_EQ(OsPortOpen(0, "115200,8,n,1"), 0);
    char buf[10];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(OsPortRecv(0, buf, 10, 50), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The 50 ms asked for is not the wait expected: the call must last at least 90 ms, and the
    // upper bound leaves room for scheduling.
    EXPECT_GE(ms, 90);
    EXPECT_LE(ms, 200);
    EXPECT_EQ(OsPortRecv(0, buf, 10, 0), 0);
    EXPECT_EQ(OsPortRecv(0, buf, 0, 0), 0);
}

TEST_F(Serial, SharedUartSelectsItsConnector) {
    term.ctl("serial add /dev/ttyAMA3 none");
    ASSERT_EQ(OsPortOpen(1, "9600,8,n,1"), 0);
    // Opening port 1 must make exactly these two calls in this order; they are read before port 3
    // is opened on the same device.
    EXPECT_EQ(term.call_sequence("uart3_switch"),
              (std::vector<std::string>{"uart3_switch(101,1) = 0", "uart3_switch(102,0) = 0"}));
    EXPECT_EQ(term.ctl("serial connector"), "1\n");
    EXPECT_EQ(OsPortClose(1), 0);
    ASSERT_EQ(OsPortOpen(3, "9600,8,n,1"), 0);
    EXPECT_EQ(term.ctl("serial connector"), "3\n");
}

TEST_F(Serial, UsbPortsOpenWithoutAttributes) {
    // Checked before the device is added. Null attributes are accepted for this port, whereas port
    // 0 refuses them with ERR_OS_BAD_ARG.
    EXPECT_EQ(OsPortOpen(11, nullptr), ERR_OS_BUSY) << "no device node";
    term.ctl("serial add /dev/ttydev none");
    ASSERT_EQ(OsPortOpen(11, nullptr), 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(serial_port_fd(11), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
}

TEST_F(Serial, Refusals) {
    term.ctl("serial add /dev/ttyAMA2 none");
    struct Case {
        int port;
        const char *attr;
        int result;
    };
    // The last entry is valid and must stay last: it leaves port 0 open for the send and receive
    // checks below, and shows that an upper-case parity letter is accepted.
    const Case cases[] = {
        {2, "9600,8,n,1", ERR_OS_NOT_SUPPORTED}, {5, "9600,8,n,1", ERR_OS_BAD_ARG},
        {0, nullptr, ERR_OS_BAD_ARG},            {0, "9600,8,n", ERR_OS_BAD_ARG},
        {0, "9600,8,n,1,", ERR_OS_BAD_ARG},      {0, "14400,8,n,1", ERR_OS_BAD_ARG},
        {0, "9600,8,x,1", ERR_OS_BAD_ARG},       {0, "9600,8,n,3", ERR_OS_BAD_ARG},
        {0, "9600,9,n,1", ERR_OS_BAD_ARG},       {0, "9600,8,nn,1", ERR_OS_BAD_ARG},
        {0, ",8,n,1", ERR_OS_BAD_ARG},           {0, "9600,7,E,2", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OsPortOpen(c.port, c.attr), c.result) << c.port << " " << (c.attr ? c.attr : "NULL");
        if (c.port == 0) {
            EXPECT_EQ(serial_port_fd(0) >= 0, c.result == 0) << "a refused text leaves the port closed";
        }
    }
    // One byte above the 8192 that RandomBlockThroughASocatEcho sends in a single call.
    std::vector<char> big(8193, 'x');
    EXPECT_EQ(OsPortSend(0, big.data(), 8193), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsPortSend(0, big.data(), 0), 0);
    EXPECT_EQ(OsPortSend(0, nullptr, 1), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsPortRecv(0, big.data(), 1, 26000), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsPortReset(0), 0);
    EXPECT_EQ(OsPortClose(0), 0);
    char b[4];
    // The same port now answers ERR_OS_NOT_OPEN, so the earlier ERR_OS_BAD_ARG results came from
    // the arguments.
    EXPECT_EQ(OsPortRecv(0, b, 4, 100), ERR_OS_NOT_OPEN);
    EXPECT_EQ(OsPortSend(0, b, 4), ERR_OS_NOT_OPEN);
    EXPECT_EQ(OsPortReset(0), ERR_OS_NOT_OPEN);
    EXPECT_EQ(OsPortClose(7), ERR_OS_BAD_ARG);
}

}  // namespace
