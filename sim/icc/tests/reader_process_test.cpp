// The reader process of a simulated terminal, reached through the slot devices' sockets: SAM
// channel use, presence, card notices and a reader descriptor handed to another process.
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/icc.h"
#include "simicc/card.h"
#include "simicc/testlib.h"

namespace {

using simtest::bin;

// Fixture in which the test process itself is the client of the simulated terminal. TearDown
// closes just the slots whose descriptor is not negative, so a test may open any subset of them.
struct ReaderProcess : ::testing::Test {
    simtest::Terminal term;
    void SetUp() override { term.use_here(); }
    void TearDown() override {
        for (int slot : {0, 2, 3, 4, 5})
            if (*icc_slot_fd(slot) >= 0) OsIccClose(slot);
    }
};

// Counts occurrences of what in t. The search resumes one character after each hit, so overlapping
// matches count too; what must not be empty.
int count(const std::string &t, const std::string &what) {
    int n = 0;
    for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
    return n;
}

TEST_F(ReaderProcess, SamSlotsTakeAndReleaseTheChannelEveryTime) {
    simicc::insert_card(term, 2, "atr 3B 00\napdu 80 CA 00 00 02 => 12 34 90 00");
    simicc::insert_card(term, 3, "atr silent");
    ASSERT_EQ(icc_slot_open(2), 0);
    ASSERT_EQ(icc_slot_open(3), 0);
    ASSERT_EQ(icc_slot_open(4), 0);
    EXPECT_EQ(OsIccDetect(2), 0);
    EXPECT_EQ(OsIccDetect(3), ICC_ERR_NO_CARD);  // silent SAM
    EXPECT_EQ(OsIccDetect(4), ICC_ERR_NO_CARD);  // empty SAM slot
    uint8_t atr[64];
    ASSERT_EQ(icc_slot_reset(2, 0, atr), 0);
    // atr[0] holds the ATR length, so atr[0] + 1 bytes are printed: 02, then 3B 00.
    EXPECT_EQ(simicc::hex(atr, atr[0] + 1u), "02 3B 00");
    IccApdu c{};
    c.CLA = 0x80;
    c.INS = 0xCA;
    c.Le = 2;
    IccResponse r{};
    ASSERT_EQ(OsIccExchange(2, 0, &c, &r), 0);
    // The card's 90 00 arrives in SW1 and SW2, so len covers just the two data bytes.
    EXPECT_EQ(simicc::hex(r.data, r.len), "12 34");
    EXPECT_EQ(r.SW1, 0x90);
    std::string t = simicc::transcript(term, 2);
    // detect (1 reset), reset (1), exchange (1): each takes and releases.
    EXPECT_EQ(count(t, "channel take"), 3) << t;
    EXPECT_EQ(count(t, "channel release"), 3) << t;
    EXPECT_EQ(simicc::violations(term), 0);
    EXPECT_EQ(simicc::slot_params(term, 2).card_state, 3u);
}

TEST_F(ReaderProcess, UserCardPresenceAndNotices) {
    ASSERT_EQ(icc_slot_open(0), 0);
    EXPECT_EQ(OsIccDetect(0), ICC_ERR_NO_CARD);
    pid_t probe = -1;
    {
        // A second program owns notices too: it must get the signal and keep running.
        int out[2];
        // The pipe carries the probe's standard output. Its end of file also tells this test that
        // the probe is done.
        ASSERT_EQ(pipe(out), 0);
        probe = fork();
        if (probe == 0) {
            dup2(out[1], 1);
            std::string p = bin("icc_probe");
            execl(p.c_str(), "icc_probe", "notice", static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit keeps the forked copy from running on into the
            // rest of the test program.
            _exit(127);
        }
        // The parent must drop its write end, or the read loop below would never see end of file.
        close(out[1]);
        // Wait until the probe asked for notices.
        for (int i = 0; i < 500 && count(simicc::transcript(term, 0, false), "notices to the owner") < 2; ++i)
            usleep(2000);
        // The card goes in only after the wait for two owner entries, this process's and the
        // probe's. Inserted earlier, it could precede the probe's request and leave it suspended.
        // The wait gives up after 500 rounds of 2 ms, about a second.
        simicc::insert_card(term, 0, "atr 3B 00");
        char buf[256] = {0};
        std::string got;
        for (ssize_t n; (n = read(out[0], buf, sizeof buf - 1)) > 0;) got.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int st = 0;
        waitpid(probe, &st, 0);
        // WIFEXITED is false if the card notice killed the probe instead of reaching a handler.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
        EXPECT_EQ(got, "open 0\nnotice 0\n");
    }
    EXPECT_EQ(OsIccDetect(0), 0);
    simicc::remove_card(term, 0);
    EXPECT_EQ(OsIccDetect(0), ICC_ERR_NO_CARD);
    struct sigaction sa {};
    // A null new action only queries the disposition, leaving the handler in place.
    sigaction(ICC_SIGNAL, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, icc_signal_ignore);
}

TEST_F(ReaderProcess, DescriptorHandedOverByAnotherProcessCarriesAnExchange) {
    simicc::insert_card(term, 0,
                        "atr 3B 00\napdu 00 20 00 80 08 * => 90 00");
    std::string sock = term.path("/sim/fd.sock");
    int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // The socket must be listening before the helper starts, because the helper connects once and
    // exits with 1 on failure.
    ASSERT_EQ(listen(l, 1), 0);
    pid_t helper = term.spawn({bin("icc_probe"), "send-fd", sock});
    int c = accept(l, nullptr, nullptr);
    ASSERT_GE(c, 0);
    char byte;
    // The cmsghdr member gives the byte buffer the alignment that the CMSG macros need.
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } u {};
    struct iovec iov = {&byte, 1};
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = u.buf;
    msg.msg_controllen = sizeof u.buf;
    // The single data byte is there to carry the control message, since a stream socket needs some
    // real data with it.
    ASSERT_EQ(recvmsg(c, &msg, 0), 1);
    struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    ASSERT_TRUE(cm && cm->cmsg_type == SCM_RIGHTS);
    int fd;
    // The kernel has installed a new descriptor in this process, so fd stays usable after the
    // helper exits. memcpy avoids assuming that CMSG_DATA is aligned for an int.
    memcpy(&fd, CMSG_DATA(cm), sizeof fd);
    close(c);
    close(l);
    EXPECT_EQ(term.wait(helper), 0);

    // The call returns the descriptor it replaces: -1 here, as this test never opened slot 0
    // itself, and fd when -1 is put back below. After that the test owns fd again and closes it.
    EXPECT_EQ(icc_slot_use_fd(0, fd), -1);
    IccApdu cmd{};
    cmd.INS = 0x20;
    cmd.P2 = 0x80;
    cmd.Lc = 8;
    memcpy(cmd.data, "\x24\x12\x34\xFF\xFF\xFF\xFF\xFF", 8);
    IccResponse r{};
    EXPECT_EQ(OsIccExchange(0, 1, &cmd, &r), 0);
    EXPECT_EQ(r.SW1, 0x90);
    EXPECT_EQ(r.SW2, 0x00);
    EXPECT_EQ(icc_slot_use_fd(0, -1), fd);
    close(fd);
    std::string t = simicc::transcript(term, 0);
    // This is the T=0 order: the header with length 08 goes first, the card answers with the INS
    // byte 20 to ask for all the data, and the status follows the eight bytes.
    EXPECT_NE(t.find("to-card 00 20 00 80 08\nfrom-card [WWT 10096] 20\nto-card 24 12 34 FF FF FF FF FF\n"
                     "from-card [WWT 10096] 90 00\n"),
              std::string::npos)
        << t;
}

TEST_F(ReaderProcess, SilencesAdvanceTheSimulatedClock) {
    // With the clock frozen, the differences measured below come from simulated waits and not from
    // how fast the test runs.
    term.ctl("time freeze");
    simicc::insert_card(term, 0, "atr 3B 00");
    ASSERT_EQ(icc_slot_open(0), 0);
    uint8_t atr[64];
    ASSERT_EQ(icc_slot_reset(0, 0x20, atr), 0);
    int64_t before = std::stoll(term.ctl("time mono"));
    IccApdu c{};
    c.INS = 0xB0;
    c.Le = 4;
    IccResponse r{};
    // A card that answers costs no simulated time.
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), 0);
    EXPECT_EQ(std::stoll(term.ctl("time mono")), before);
    // A T=1 card that stays silent after a command costs one BWT: 16331 etu x 93 us.
    simicc::insert_card(term, 0, "atr 3B 80 01 81\nfault 2 silent");
    // The new card needs its own reset. In its ATR, TD1 01 selects T=1, and 81 is the check byte
    // 80 ^ 01.
    ASSERT_EQ(icc_slot_reset(0, 0x20, atr), 0);
    before = std::stoll(term.ctl("time mono"));
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ICC_ERR_T1_NO_BLOCK);
    int64_t waited = std::stoll(term.ctl("time mono")) - before;
    EXPECT_GE(waited, 1518);  // 16331 x 372 / 4 MHz = 1518.8 ms
    // The clock is read in whole milliseconds, so a wait of 1518.8 ms may show as 1518 or 1519.
    EXPECT_LE(waited, 1519);
}

}  // namespace
