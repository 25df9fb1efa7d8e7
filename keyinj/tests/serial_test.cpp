// The serial-port module on a pty of the test's own, and the attribute texts of the serial line.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "keyinj/ki_comm.h"
#include "keyinj/serial_port.h"
#include "simtest/terminal.h"
#include "syscore/termroot.h"

namespace {

// Pins which small index stands for which serial setting, by name and by what reaches a real
// terminal device. The port is driven first while closed, then on the slave side of a
// pseudo-terminal whose master end the test holds as the peer. A separate table feeds
// comma-separated texts to the attribute parser, including ones with missing or unusable fields.
TEST(SerialPort, NamesAndErrorTexts) {
    EXPECT_STREQ(serial_baud_name(1), "1200");
    EXPECT_EQ(serial_baud_name(10), nullptr);
    EXPECT_STREQ(serial_parity_name(2), "even");
    EXPECT_STREQ(serial_flow_control_name(2), "xon/xoff");
    EXPECT_STREQ(serial_error_text(11), "port closed error");
    EXPECT_STREQ(serial_error_text(5), "get/set settings error");
    EXPECT_EQ(serial_error_text(12), nullptr);
}

TEST(SerialPort, ClosedPortAndPty) {
    serial_port *p = serial_new();
    ASSERT_NE(p, nullptr);
    char buf[8];
    int n = -1;
    // Every operation but open on a closed port.
    EXPECT_EQ(serial_set_baud(p, 4), SERIAL_ERR_CLOSED);
    EXPECT_EQ(serial_read_timeout(p, buf, 1, &n, 1), SERIAL_ERR_CLOSED);
    EXPECT_EQ(serial_flush(p), SERIAL_ERR_CLOSED);
    EXPECT_EQ(serial_close(p), SERIAL_ERR_CLOSED);
    // The refused baud change leaves no trace: index 4 is 9600, yet the text still shows 115200.
    EXPECT_STREQ(serial_describe(p),
                 "device: /dev/ttyS0, baud: 115200, data bits: 8, parity: none, stop bits: 1, flow control: off");

    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(m, 0);
    ASSERT_EQ(grantpt(m), 0);
    ASSERT_EQ(unlockpt(m), 0);
    // The pty's slave linked at a device path of a terminal root.
    simtest::Terminal term(simtest::Terminal::Options{false, false});
    term.use_here();
    term_root_reload();
    std::filesystem::create_directories(term.path("/dev"));
    ASSERT_EQ(symlink(ptsname(m), term.path("/dev/ttyKI").c_str()), 0);
    serial_set_device(p, "/dev/ttyKI");
    ASSERT_EQ(serial_open(p), SERIAL_OK);
    EXPECT_EQ(serial_is_open(p), 1);
    EXPECT_EQ(serial_set_baud(p, 10), SERIAL_ERR_UNKNOWN);
    EXPECT_EQ(serial_get_baud(p), 8);
    struct termios t;
    // On Linux the master reports the slave's settings, so this reads what the port applied, still
    // 115200 after index 10 was refused.
    ASSERT_EQ(tcgetattr(m, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    ASSERT_EQ(serial_set_baud(p, 4), SERIAL_OK);
    ASSERT_EQ(tcgetattr(m, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(serial_read_timeout(p, buf, sizeof buf, &n, 20), SERIAL_ERR_TIMEOUT);
    EXPECT_EQ(n, 0);
    // No newline is sent, so the read can finish only if the port has left canonical mode. With
    // echo on, these bytes would also come back to the master and precede "xyz" below.
    ASSERT_EQ(write(m, "ab", 2), 2);
    EXPECT_EQ(serial_read_wait(p, buf, 2, &n, 5000), SERIAL_OK);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "ab");
    int w = 0;
    EXPECT_EQ(serial_write(p, "xyz", 3, &w), SERIAL_OK);
    EXPECT_EQ(w, 3);
    char got[4] = {};
    EXPECT_EQ(read(m, got, 3), 3);
    EXPECT_STREQ(got, "xyz");
    serial_free(p);
    close(m);
}

TEST(SerialLine, AttributeTexts) {
    struct Case {
        const char *text;
        ki_line_attr want;  // baud index, data-bits index, parity, stop
    } cases[] = {
        {"115200,8,N,1", {8, 3, 0, 0}},  {"19200,7,O,2", {5, 2, 1, 1}}, {"9600,8,E", {5, 3, 2, 0}},
        {"300,8,E,1", {5, 3, 2, 0}},     {"460800,8,n,1", {5, 3, 0, 0}}, {"9600,4,x,3", {4, 3, 2, 1}},
        {"1200,5,o,1", {1, 0, 1, 0}},    {",,,", {5, 3, 2, 1}},          {"9600,8,E,1,", {5, 3, 2, 0}},
    };
    // An absent stop field gives 0, but an empty one, as in ",,,", gives 1, just as "3" does. Data
    // bits "4" and parity "x" give 3 and 2, the same as empty fields. The rates 300, 460800 and
    // 9600 all give 5, the index of 19200.
    for (const auto &c : cases) {
        ki_line_attr a{};
        ki_parse_line_attr(c.text, &a);
        EXPECT_EQ(a.baud, c.want.baud) << c.text;
        EXPECT_EQ(a.data_bits, c.want.data_bits) << c.text;
        EXPECT_EQ(a.parity, c.want.parity) << c.text;
        EXPECT_EQ(a.stop_bits, c.want.stop_bits) << c.text;
    }
}

}  // namespace
