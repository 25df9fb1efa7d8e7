// The sockets layer and the host link against real loopback sockets: a frame peer plays the
// payment host, reached through the simulated network's address map; the bring-up against the
// simulated network's interfaces and DHCP scripts.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "devfixture.h"
#include "framepeer/framepeer.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqsock.h"
#include "uitest/boxes.h"

namespace {

using framepeer::Bytes;

// The helpers and tests below set the terminal configuration by byte offset through this view of
// the global _TermConfig, so nothing here checks an offset against the structure's fields. A
// change in that layout has to be carried over by hand to the numbers used in this file.
unsigned char *cfg() { return reinterpret_cast<unsigned char *>(_TermConfig); }
void put16(int off, const char *text) {
    memset(cfg() + off, 0, 16);
    memcpy(cfg() + off, text, strlen(text));
}
// Stores the low byte first, whatever the byte order of the machine: 2 becomes 02 00, and 0x0102
// would become 02 01. Writing byte by byte also makes odd offsets fine.
void put_u16(int off, uint16_t v) {
    cfg()[off] = static_cast<unsigned char>(v);
    cfg()[off + 1] = static_cast<unsigned char>(v >> 8);
}

// Real elapsed time, as opposed to OsGetTickCount, which follows the terminal's clock and runs
// faster after a "time rate" command. Tests use it where a limit must hold in real milliseconds.
int64_t real_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The count includes the "." and ".." entries and the descriptor that opendir itself holds, so it
// is no exact total. These extras are the same on each call, so two counts can be compared to find
// a descriptor left open.
int open_fds() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The bytes run 3, 10, 17 and so on, wrapping at 256. As 7 is odd, the sequence repeats only after
// 256 bytes, so a lost, doubled or shifted byte shows up as a mismatch, which a constant fill
// would hide.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Starts each test from the same state: network not brought up, no socket, a wired configuration
// with a host address. Tests then map that host to a loopback port, bring the network up with
// VQNetInit, and open and connect iSocket, in that order.
class Net : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time real");  // the waits run on the terminal's clock
        // These globals outlive a test, so they are put back here; otherwise a socket number or an
        // "up" flag from the previous test would carry over. isNetConnected starts at 1 so that
        // the 0 expected after a connect shows the connect has set it.
        NetInitialized = 0;
        isNetConnected = 1;
        iSocket = -1;
        isDHCP = 0;
        IsWifiConnectedInDual = -1;
        CurrentConnectionType = -1;
        memset(&stTCPIP_para, 0, sizeof stTCPIP_para);
        memset(&NetworkAddressInfo, 0, sizeof NetworkAddressInfo);
        cfg()[584] = 1;
        put16(72, "192.168.001.010");
        // Five bytes: the four digits and their terminator, so the port text ends here whatever
        // the configuration held before.
        memcpy(cfg() + 88, "8000", 5);
        put_u16(94, 2);
        cfg()[70] = 5;  // the LAN profile's connect wait
    }
    void TearDown() override {
        // The socket is closed while the terminal fixture is still up, before the base class takes
        // it down.
        VqNetCloseSocket();
        DeviceTerminal::TearDown();
    }
    // The host address of the configuration mapped to the peer's loopback port.
    void map_host(uint16_t port) { term.ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(port)); }
    // Static LAN up, a host socket connected to the peer.
    void connect_to(framepeer::Peer &peer) {
        // The mapping must exist before the connect, as an unmapped address fails at once with
        // ENETUNREACH. The connect itself passes no address, so the host comes from the
        // configuration. An ASSERT that fails in this helper ends the helper only; the calling
        // test runs on.
        map_host(peer.port());
        VQNetInit(0, "010.001.002.030", "255.255.255.000", "010.001.002.001");
        ASSERT_EQ(NetInitialized, 1);
        ASSERT_GE(VqNetSocket(0, 0, 0), 0);
        ASSERT_EQ(VqNetConnect(iSocket, nullptr, 0), 0);
    }
};

// ---- the host link ----

TEST_F(Net, MessageGoesOutAndItsEchoComesBackWhole) {
    framepeer::Peer peer({framepeer::echo(), framepeer::echo()});
    connect_to(peer);
    EXPECT_EQ(isNetConnected, 0);

    // The frame adds a two-byte length before the body, so 1398 bytes of pattern make a message of
    // 1400.
    Bytes msg = framepeer::frame(pattern(1398));
    ASSERT_EQ(msg.size(), 1400u);
    EXPECT_EQ(VqNetSend(iSocket, msg.data(), 1400, 20), 0);
    ASSERT_TRUE(peer.wait_received(1, 5000));
    EXPECT_EQ(peer.received()[0], pattern(1398));
    // Two bytes more than the message, so that the 1400 returned is the message's length and not
    // just the size of the buffer. The second exchange uses a buffer of exactly the message's
    // size.
    std::vector<unsigned char> buf(1402, 0);
    EXPECT_EQ(VqNetRecv(iSocket, buf.data(), 1402, 0), 1400);
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), buf.begin()));

    // 12,000 bytes: two pieces out, one message back.
    Bytes big = framepeer::frame(pattern(11998));
    EXPECT_EQ(VqNetSend(iSocket, big.data(), 12000, 20), 0);
    ASSERT_TRUE(peer.wait_received(2, 5000));
    EXPECT_EQ(peer.received()[1], pattern(11998));
    std::vector<unsigned char> back(12000);
    EXPECT_EQ(VqNetRecv(iSocket, back.data(), 12000, 0), 12000);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), back.begin()));
}

// Pieces arrive at any split: the header whole or in single bytes, the body later.
TEST_F(Net, MessageInPiecesIsReadWhole) {
    // The first message announces 5 bytes and sends them 300 ms later, so it totals 7 with its
    // header. The second has its header split: 00, then 02 together with the first body byte, then
    // the last byte, which makes 4 in all.
    framepeer::Peer peer({framepeer::raw({0x00, 0x05}), framepeer::pause(300), framepeer::raw({1, 2, 3, 4, 5}),
                          framepeer::raw({0x00}), framepeer::pause(250), framepeer::raw({0x02, 9}),
                          framepeer::pause(250), framepeer::raw({8})});
    connect_to(peer);
    unsigned char buf[64] = {0};
    EXPECT_EQ(VqNetRecv(iSocket, buf, sizeof buf, 0), 7);
    EXPECT_EQ(memcmp(buf, "\x00\x05\x01\x02\x03\x04\x05", 7), 0);
    // A 1-byte first piece: the length still comes from both header bytes.
    int r = -3;
    // -3 means that nothing complete came within the wait, so only that result is tried again; any
    // other ends the loop. The limit of 20 calls keeps a message that never completes from hanging
    // the test.
    for (int i = 0; i < 20 && r == -3; ++i) r = VqNetRecv(iSocket, buf, sizeof buf, 0);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(memcmp(buf, "\x00\x02\x09\x08", 4), 0);
}

TEST_F(Net, MessageLongerThanTheBufferIsRefusedUnwritten) {
    Bytes announced{0x13, 0x88};  // 5,000
    Bytes body = pattern(5000);
    announced.insert(announced.end(), body.begin(), body.end());
    framepeer::Peer peer({framepeer::raw(announced)});
    connect_to(peer);
    // The call is told 1400, and the 64 bytes after that are a guard filled with 0xA5. The
    // announced 5000 bytes would run over it if the length were used before being compared with
    // the buffer size.
    std::vector<unsigned char> buf(1400 + 64, 0xA5);
    EXPECT_EQ(VqNetRecv(iSocket, buf.data(), 1400, 0), -99);
    for (size_t i = 1400; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << "byte " << i;
}

TEST_F(Net, SilentPeerGivesUpWithinOnePollPeriod) {
    framepeer::Peer peer({framepeer::silence()});
    connect_to(peer);
    unsigned char buf[16];
    // The wait is measured twice: on the terminal's clock for the poll period, and in real time to
    // catch a call that hangs while that clock misbehaves.
    const uint32_t t0 = OsGetTickCount();
    const int64_t r0 = real_ms();
    EXPECT_EQ(VqNetRecv(iSocket, buf, sizeof buf, 0), -3);
    EXPECT_LE(OsGetTickCount() - t0, 300u) << "one poll period (200 ms), not two, with room for a slow machine";
    EXPECT_LT(real_ms() - r0, 1000);
}

TEST_F(Net, PulledCableFailsTheWiredTypesOnly) {
    framepeer::Peer peer({framepeer::echo(), framepeer::echo()});
    connect_to(peer);
    EXPECT_EQ(CheckLink(), 1);
    // The cable goes after the connection is made, so the loopback socket itself still works. The
    // errors below therefore come from the link check, and the peer's empty list shows that
    // nothing was sent before it.
    term.ctl("net cable off");
    clear_calls();
    unsigned char buf[16];
    EXPECT_EQ(VqNetRecv(iSocket, buf, sizeof buf, 0), -99);
    EXPECT_EQ(CheckLink(), 0);
    EXPECT_EQ(NetSend(iSocket, "\x00\x01x", 3, 0), -6);
    EXPECT_EQ(fnCheckCableConnected(), -99);
    EXPECT_EQ(peer.received().size(), 0u);

    // Type 3 with the dial-up medium and type 6 do not look at the cable.
    cfg()[584] = 3;
    CurrentConnectionType = 2;
    EXPECT_EQ(CheckLink(), 1);
    cfg()[584] = 6;
    EXPECT_EQ(CheckLink(), 1);
    EXPECT_EQ(fnCheckCableConnected(), 0);
    // NetSend returns the number of bytes sent, here two of header and one of body, whereas
    // VqNetSend returns 0 for success.
    EXPECT_EQ(NetSend(iSocket, "\x00\x01x", 3, 0), 3);
    EXPECT_TRUE(peer.wait_received(1, 5000));
    term.ctl("net cable on");
}

TEST_F(Net, PeerResetDuringSendsGivesMinus6) {
    framepeer::Peer peer({framepeer::echo(), framepeer::reset()});
    connect_to(peer);
    Bytes msg = framepeer::frame(pattern(1398));
    int r = 0;
    // A TCP send succeeds as soon as the kernel has taken the data, so the reset shows only in a
    // send made after it has arrived. The loop repeats the send, with 5 ms between tries, until an
    // error appears, and gives up after 200.
    for (int i = 0; i < 200 && r == 0; ++i) {
        r = VqNetSend(iSocket, msg.data(), static_cast<int>(msg.size()), 1);
        if (r == 0) usleep(5000);
    }
    EXPECT_EQ(r, -6);
}

// A stale "connection reset" in errno from another call is not the send's.
TEST_F(Net, StaleResetErrorDoesNotFailAGoodSend) {
    framepeer::Peer peer({framepeer::echo()});
    connect_to(peer);
    // Set right before the call, so a send that looked at errno without first having failed would
    // report this old reset instead of its 3 bytes.
    errno = ECONNRESET;
    EXPECT_EQ(NetSend(iSocket, "\x00\x01z", 3, 0), 3);
}

// ---- waits on the simulated clock ----

TEST_F(Net, ConnectWaitsTheConfiguredTime) {
    int closed;
    {
        // This peer lives only to get a port number. It is gone at the end of the block, so
        // nothing listens on the port, and the connect is expected to use up its whole wait and
        // not end at the first refusal. Other tests below get their closed port the same way.
        framepeer::Peer gone({});
        closed = gone.port();
    }
    map_host(static_cast<uint16_t>(closed));
    VQNetInit(0, "010.001.002.030", "255.255.255.000", "010.001.002.001");
    // Twenty simulated seconds pass in each real one, so the 5-second wait takes about 250 ms, and
    // the 200 ms of tolerance below is only 10 ms of real time.
    term.ctl("time rate 20");
    // With byte 407 at 1 and both other bytes 0, the wait is 5 s. With byte 407 at 0, byte 70
    // gives the seconds: 3 means 3000 ms, and the 9 in byte 408 has no effect.
    struct Row {
        int b407, b408, b70;
        uint32_t want_ms;
    } rows[] = {{1, 0, 0, 5000}, {0, 9, 3, 3000}};
    for (const Row &row : rows) {
        cfg()[407] = static_cast<unsigned char>(row.b407);
        cfg()[408] = static_cast<unsigned char>(row.b408);
        cfg()[70] = static_cast<unsigned char>(row.b70);
        // Boxes from the previous row are dropped, so the "Connecting" looked for below must come
        // from this row's connect.
        uitest::reset_boxes();
        ASSERT_GE(VqNetSocket(0, 0, 0), 0);
        const uint32_t t0 = OsGetTickCount();
        EXPECT_EQ(VqNetConnect(iSocket, nullptr, 0), -68);
        const uint32_t took = OsGetTickCount() - t0;
        EXPECT_GE(took, row.want_ms - 200) << row.want_ms;
        EXPECT_LE(took, row.want_ms + 200) << row.want_ms;
        EXPECT_EQ(VqNetConnectCheck(), -68);
        bool connecting = false;
        for (auto &b : uitest::boxes()) connecting |= b.line2 == "Connecting";
        EXPECT_TRUE(connecting);
        VqNetCloseSocket();
    }
}

TEST_F(Net, UnmappedHostIsUnreachableAtOnce) {
    VQNetInit(0, "010.001.002.030", "255.255.255.000", "010.001.002.001");
    sockaddr_in sa;
    ASSERT_EQ(SockAddrSet(&sa, "192.168.001.011", 8000), 0);
    int s = NetSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    clear_calls();
    EXPECT_EQ(NetConnect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), -6);
    EXPECT_EQ(errno, ENETUNREACH);
    // One logged call shows that an unreachable host is not tried again. The log was cleared just
    // before, so the count covers this connect alone.
    EXPECT_EQ(calls("net_connect").size(), 1u);
    NetCloseSocket(s);
}

// Datagrams take the same way as connections: a bound port of its own on loopback, a mapped host
// address, nothing else.
TEST_F(Net, DatagramsStayOnLoopback) {
    int rx = NetSocket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in at;
    ASSERT_EQ(SockAddrSet(&at, "000.000.000.000", 1197), 0);
    ASSERT_EQ(NetBind(rx, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    // The simulated port 1197 is backed by a different real port on loopback. The reply is that
    // number followed by a newline, which is cut off before the number goes into the mapping.
    const std::string real = term.ctl("net port 1197");
    term.ctl("net map 192.168.1.12:1197 127.0.0.1:" + real.substr(0, real.find('\n')));
    Netioctl(rx, 3, 2000);  // a bounded receive

    int tx = NetSocket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(tx, 0);
    // The three ways an address can go: loopback itself, an address mapped above, and one that is
    // not mapped. The last must fail in the send with ENETUNREACH, so nothing is waited for on the
    // receiving socket.
    const struct {
        const char *to;
        bool arrives;
    } rows[] = {{"127.000.000.001", true}, {"192.168.001.012", true}, {"192.168.001.013", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.to);
        sockaddr_in to;
        ASSERT_EQ(SockAddrSet(&to, row.to, 1197), 0);
        clear_calls();
        const char msg[] = "datagram";
        int r = NetSendto(tx, msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        if (!row.arrives) {
            EXPECT_EQ(r, -6);
            EXPECT_EQ(errno, ENETUNREACH);
            EXPECT_EQ(calls("net_sendto").size(), 1u);
            continue;
        }
        // sizeof counts the terminator, so 9 bytes travel for the 8 letters and the received
        // buffer can be compared as a string.
        EXPECT_EQ(r, static_cast<int>(sizeof msg));
        char buf[32] = {0};
        EXPECT_EQ(NetRecvfrom(rx, buf, sizeof buf, 0, nullptr, nullptr), static_cast<int>(sizeof msg));
        EXPECT_STREQ(buf, msg);
    }
    NetCloseSocket(tx);
    NetCloseSocket(rx);
}

TEST_F(Net, ConnectTimeoutOnDhcpRenewsTheLease) {
    int closed;
    {
        framepeer::Peer gone({});
        closed = gone.port();
    }
    map_host(static_cast<uint16_t>(closed));
    term.ctl("net dhcp 1 after 500 lease 010.000.000.077 255.255.255.000 010.000.000.001");
    put_u16(94, 1);
    cfg()[407] = 1;
    cfg()[408] = 1;
    term.ctl("time rate 20");
    VQNetInit(1, nullptr, nullptr, nullptr);
    ASSERT_EQ(NetInitialized, 1);
    ASSERT_GE(VqNetSocket(0, 0, 0), 0);
    // Cleared after the bring-up, which starts DHCP too, so the log holds only what the failed
    // connect does. The prefix "OsNetSt" matches both the stop and the start call, which keeps
    // their order visible: stop first, then start.
    clear_calls();
    EXPECT_EQ(VqNetConnect(iSocket, nullptr, 0), -68);
    auto seq = calls("OsNetSt");
    ASSERT_GE(seq.size(), 2u);
    EXPECT_EQ(seq[0], "OsNetStopDhcp(1) = 0");
    EXPECT_EQ(seq[1], "OsNetStartDhcp(1) = 0");
    EXPECT_STREQ(reinterpret_cast<char *>(cfg() + 412), "10.0.0.77");
    EXPECT_STREQ(reinterpret_cast<char *>(cfg() + 428), "255.255.255.0");
    EXPECT_STREQ(reinterpret_cast<char *>(cfg() + 444), "10.0.0.1");
}

TEST_F(Net, EscapeStopsTheConnectAtOnce) {
    open_keys();
    int closed;
    {
        framepeer::Peer gone({});
        closed = gone.port();
    }
    map_host(static_cast<uint16_t>(closed));
    VQNetInit(0, "010.001.002.030", "255.255.255.000", "010.001.002.001");
    cfg()[407] = 1;
    cfg()[408] = 30;
    term.ctl("time rate 10");
    ASSERT_GE(VqNetSocket(0, 0, 0), 0);
    const uint32_t t0 = OsGetTickCount();
    // The connect blocks this thread, so the key must come from another. It is pressed after 1000
    // simulated ms, about 100 ms of real time at this rate, and the upper limit of 2500 leaves 150
    // real ms for it to be noticed.
    std::thread esc([&] {
        while (OsGetTickCount() - t0 < 1000) usleep(1000);
        term.ctl("key down 223");
        term.ctl("key up 223");
    });
    EXPECT_EQ(VqNetConnect(iSocket, nullptr, 0), -68);
    const uint32_t took = OsGetTickCount() - t0;
    // The thread has to be joined before the test ends: it uses t0 by reference, and destroying a
    // std::thread that is still joinable terminates the program.
    esc.join();
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 2500u);
}

TEST_F(Net, LanTestConnectGivesUpAfter400msAndClosesItsSocket) {
    int closed;
    {
        framepeer::Peer gone({});
        closed = gone.port();
    }
    map_host(static_cast<uint16_t>(closed));
    VQNetInit(0, "010.001.002.030", "255.255.255.000", "010.001.002.001");
    cfg()[584] = 3;
    cfg()[407] = 0;
    term.ctl("time rate 10");
    // Created before the descriptors are counted, so the peer's own listening socket is in the
    // count before and after and does not look like one left open.
    framepeer::Peer peer({});
    const int fds = open_fds();
    const uint32_t t0 = OsGetTickCount();
    EXPECT_EQ(VqCheckLanConnection(), -1);
    const uint32_t took = OsGetTickCount() - t0;
    EXPECT_GE(took, 300u);
    EXPECT_LE(took, 600u);
    EXPECT_EQ(open_fds(), fds);

    map_host(peer.port());
    EXPECT_EQ(VqCheckLanConnection(), 1);
    usleep(50000);  // the peer's side of the accepted connection closes too
    EXPECT_EQ(open_fds(), fds + 0);
}

// ---- bring-up per mode ----

TEST_F(Net, BringUpPerMode) {
    struct Row {
        const char *name;
        int type, mode;
        const char *dhcp;  // "net dhcp IFACE ..." script, or ""
        int want_up;
        const char *want_ip;  // NetworkAddressInfo.ip ("" when not filled)
        const char *want_call;  // a call-log line that must be there
        int want_route;
        bool full_wait;  // no final state: the whole 5 s, then DHCP restarts
    } rows[] = {
        {"static", 1, 0, "", 1, "010.001.002.030", "OsNetSetConfig(1,10.1.2.30,255.255.255.0,10.1.2.1,", 1, false},
        {"dhcp lease at 2 s", 1, 1, "net dhcp 1 after 2000 lease 10.0.0.9 255.0.0.0 10.0.0.1", 1, "10.0.0.9",
         "OsNetStartDhcp(1) = 0", 1, false},
        {"dhcp no lease", 1, 1, "net dhcp 1 never", 0, "", "OsNetStopDhcp(1) = 0", 1, true},
        {"dhcp state 3 on LAN", 1, 1, "net dhcp 1 after 100 state 3", 1, "10.0.0.9", "OsNetStartDhcp(1) = 0", 1,
         false},
        {"dhcp state 3 on Wi-Fi", 6, 6, "net dhcp 4 after 100 state 3", 0, "", "OsNetStopDhcp(4) = 0", 4, false},
        {"wifi lease", 6, 6, "net dhcp 4 after 300 lease 10.1.1.5 255.255.0.0 10.1.1.1", 1, "10.1.1.5",
         "OsNetStartDhcp(4) = 0", 4, false},
    };
    term.ctl("time rate 20");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The result of the previous row is wiped, so the flag and the address checked below are
        // set by this bring-up. Rows that fail expect the address to stay empty.
        NetInitialized = 0;
        memset(&NetworkAddressInfo, 0, sizeof NetworkAddressInfo);
        cfg()[584] = static_cast<unsigned char>(row.type);
        if (*row.dhcp) term.ctl(row.dhcp);
        clear_calls();
        const uint32_t t0 = OsGetTickCount();
        VQNetInit(row.mode, "010.001.002.030", "255.255.255.000", "010.001.002.001");
        EXPECT_EQ(NetInitialized, row.want_up);
        EXPECT_STREQ(NetworkAddressInfo.ip, row.want_ip);
        bool found = false;
        // rfind with position 0 tests for a prefix, so the static row can stop after the gateway
        // and leave the remaining arguments open.
        for (auto &c : calls("OsNet")) found |= c.rfind(row.want_call, 0) == 0;
        EXPECT_TRUE(found) << row.want_call;
        EXPECT_EQ(term.ctl("net route"), std::to_string(row.want_route) + "\n");
        if (row.full_wait) {
            EXPECT_GE(OsGetTickCount() - t0, 4800u);
        }
        // A failed bring-up stops DHCP and starts it again, so the last of these calls must be a
        // start. The first 14 characters are the function's name, which leaves the interface
        // number open.
        if (row.want_up == 0) {
            auto seq = calls("OsNetSt");
            ASSERT_GE(seq.size(), 2u);
            EXPECT_EQ(seq[seq.size() - 1].substr(0, 14), "OsNetStartDhcp");
        }
        if (row.want_up && row.mode != 0 && *row.want_ip) {
            EXPECT_STREQ(stTCPIP_para.ip, row.want_ip);
        }
    }
}

TEST_F(Net, CurrentNetInfoOnDhcp) {
    term.ctl("time rate 20");
    term.ctl("net dhcp 1 after 100 lease 10.2.3.4 255.255.255.0 10.2.3.1");
    put_u16(410, 1);
    VQNetInit(1, nullptr, nullptr, nullptr);
    ASSERT_EQ(NetInitialized, 1);
    NetworkAddress rec;
    // Filled with a non-zero byte, so the string comparisons pass only if each field is written
    // and terminated by the call.
    memset(&rec, 0x55, sizeof rec);
    EXPECT_EQ(Get_Current_Net_Info(&rec), 0);
    EXPECT_STREQ(rec.ip, "10.2.3.4");
    EXPECT_STREQ(rec.mask, "255.255.255.0");
    EXPECT_STREQ(rec.gateway, "10.2.3.1");
    // The addresses are stored in two places, from offsets 412 and 96, each with address, mask and
    // gateway 16 bytes apart.
    for (int off : {412, 96}) EXPECT_STREQ(reinterpret_cast<char *>(cfg() + off), "10.2.3.4") << off;
    for (int off : {428, 112}) EXPECT_STREQ(reinterpret_cast<char *>(cfg() + off), "255.255.255.0") << off;
    for (int off : {444, 128}) EXPECT_STREQ(reinterpret_cast<char *>(cfg() + off), "10.2.3.1") << off;

    // A failed read: three zero addresses.
    term.ctl("net dhcp 1 never");
    // Starting DHCP again under the "never" script leaves no lease to read. The flag is set to 1,
    // so the -1 is seen with the network marked as up.
    OsNetStartDhcp(1);
    NetInitialized = 1;
    EXPECT_EQ(Get_Current_Net_Info(&rec), -1);
    EXPECT_STREQ(rec.ip, "000.000.000.000");
    EXPECT_STREQ(rec.mask, "000.000.000.000");
    EXPECT_STREQ(rec.gateway, "000.000.000.000");
}

// ---- the sockets layer against independent references ----

TEST_F(Net, AddressTextsMatchTheSystemConversion) {
    // inet_pton gives the reference value but does not take padded numbers, so each row has a
    // plain form too. Zero-padded parts are decimal: 010 is 10, not octal 8. A missing last part
    // counts as 0, so "1.2.3" is 1.2.3.0.
    struct Row {
        const char *text, *plain;
    } good[] = {{"010.001.002.030", "10.1.2.30"}, {"192.168.001.010", "192.168.1.10"}, {"0.0.0.0", "0.0.0.0"},
                {"255.255.255.255", "255.255.255.255"}, {"1.2.3", "1.2.3.0"}};
    for (const Row &row : good) {
        sockaddr_in a;
        ASSERT_EQ(SockAddrSet(&a, row.text, 80), 0) << row.text;
        in_addr ref{};
        ASSERT_EQ(inet_pton(AF_INET, row.plain, &ref), 1);
        EXPECT_EQ(a.sin_addr.s_addr, ref.s_addr) << row.text;
        EXPECT_EQ(a.sin_port, htons(80));
        EXPECT_EQ(a.sin_family, AF_INET);
        char text[16];
        uint16_t port = 0;
        EXPECT_EQ(SockAddrGet(&a, text, &port), 0);
        EXPECT_STREQ(text, row.plain);
        EXPECT_EQ(port, 80);
    }
    std::string long_text(64, '1');
    // One text for each way to be wrong: a part above 255, five parts, a letter, a minus sign, and
    // a text far longer than an address. Both functions must refuse them all.
    for (const char *bad : {"1.2.3.256", "1.2.3.4.5", "1.2.x.4", "1.-2.3.4", long_text.c_str()}) {
        sockaddr_in a;
        char out[16];
        EXPECT_EQ(SockAddrSet(&a, bad, 80), -1) << bad;
        EXPECT_EQ(filter_epactal_zero(out, bad), -1) << bad;
    }
    EXPECT_EQ(filter_epactal_zero(nullptr, "1.2.3.4"), -1);
    EXPECT_EQ(NetSocket(-1, SOCK_STREAM, 0), -8);
}

TEST_F(Net, IoctlSubCommandsMatchTheSocketsState) {
    int s = NetSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    timeval tv{};
    socklen_t l = sizeof tv;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &l), 0);
    EXPECT_EQ(tv.tv_sec, 20);

    // Blocking: both time-outs 1.5 s.
    EXPECT_EQ(Netioctl(s, 3, 1500), 0);
    for (int opt : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        l = sizeof tv;
        getsockopt(s, SOL_SOCKET, opt, &tv, &l);
        EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 1500);
    }
    EXPECT_EQ(Netioctl(s, 4, 0), 1500);
    // Non-blocking: 1, nothing changed.
    EXPECT_EQ(Netioctl(s, 1, 1), 0);
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(Netioctl(s, 2, 0), 1);
    // While the socket is non-blocking, this returns 1 and is not applied: the next line still
    // reads 1500, not 9000.
    EXPECT_EQ(Netioctl(s, 3, 9000), 1);
    EXPECT_EQ(Netioctl(s, 4, 0), 1500);
    EXPECT_EQ(Netioctl(s, 1, 0), 0);
    EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(Netioctl(s, 1, 2), -6);

    int v = 0;
    l = sizeof v;
    EXPECT_EQ(Netioctl(s, 10, 2000), 0);
    getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &v, &l);
    EXPECT_EQ(v, 1);
    // The value read back is 500 although 2000 was set, so sub-command 11 does not simply repeat
    // the argument of sub-command 10. After a 0 it reads 0.
    EXPECT_EQ(Netioctl(s, 11, 0), 500);
    EXPECT_EQ(Netioctl(s, 10, 0), 0);
    EXPECT_EQ(Netioctl(s, 11, 0), 0);
    EXPECT_EQ(Netioctl(s, 12, 1), 0);
    l = sizeof v;
    getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &v, &l);
    EXPECT_EQ(v, 1);
    l = sizeof v;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &v, &l);
    EXPECT_EQ(Netioctl(s, 8, 1), v);
    EXPECT_EQ(Netioctl(s, 8, 3), 0);
    EXPECT_EQ(Netioctl(s, 8, 4), -8);
    EXPECT_EQ(Netioctl(s, 13, 0), -1);
    // A bad socket number is reported before the sub-command is looked at: 13 gives -1 on a good
    // socket but -8 here.
    for (int cmd : {1, 3, 7, 13}) EXPECT_EQ(Netioctl(-1, cmd, 1), -8);
    EXPECT_EQ(Netioctl(s, -1, 1), -8);
    NetCloseSocket(s);
}

// An idle socket's event wait ends with its receive time-out (the cash-register listener's 20 ms).
TEST_F(Net, EventWaitEndsWithTheReceiveTimeout) {
    framepeer::Peer peer({framepeer::silence()});
    int s = NetSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    ASSERT_EQ(SockAddrSet(&sa, "127.000.000.001", peer.port()), 0);
    ASSERT_EQ(NetConnect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(Netioctl(s, 3, 20), 0);
    const int64_t t0 = real_ms();
    EXPECT_EQ(Netioctl(s, 7, 1), -13);
    const int64_t took = real_ms() - t0;
    // The lower limit is a little under the 20 ms time-out to allow for rounding in the timers;
    // the upper one only tells a bounded wait from a hanging one.
    EXPECT_GE(took, 15);
    EXPECT_LT(took, 500);
    EXPECT_EQ(Netioctl(s, 7, 2), 2);  // writable at once
    EXPECT_EQ(Netioctl(s, 7, 4), 4);
    NetCloseSocket(s);
}

TEST_F(Net, RoutesAndErrorTables) {
    // Targets are the caller's numbers and links the platform's, and the two differ: target 12 is
    // link 4, target 0 is link 1. RouteGetDefault has to turn the link back into the target.
    struct Row {
        int target, link;
    } rows[] = {{12, 4}, {7, 7}, {0, 1}, {11, 3}, {1, 5}, {10, 6}};
    for (const Row &row : rows) {
        EXPECT_EQ(RouteSetDefault(row.target), 0);
        EXPECT_EQ(term.ctl("net route"), std::to_string(row.link) + "\n") << row.target;
        EXPECT_EQ(RouteGetDefault(), row.target);
    }
    // Each platform code goes through two separate tables, which may disagree: -1003 is -7 in one
    // and -8 in the other. A code that a table does not know comes back unchanged, as -9999 does
    // in both.
    struct Code {
        int platform, eth, sock;
    } codes[] = {{-1003, -7, -8}, {-3307, -3307, -3}, {-3314, -14, -3314}, {-1013, -1, -1}, {-1012, -6, -6},
                 {-1001, -13, -13}, {0, 0, 0}, {-9999, -9999, -9999}};
    for (const Code &c : codes) {
        EXPECT_EQ(VqgetEthRet(c.platform), c.eth) << c.platform;
        EXPECT_EQ(NetErrTranslate(c.platform), c.sock) << c.platform;
    }
    // A bad text reaches the platform as -1003: -7 here.
    EXPECT_EQ(EthSet("1.2.3.999", "255.0.0.0", "1.0.0.1", "8.8.8.8", 1), -7);
    // Sub-command 5: 0 selects target 1 (link 5), 10 target 5.
    int s = NetSocket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(Netioctl(s, 5, 0), 0);
    EXPECT_EQ(term.ctl("net route"), "5\n");
    EXPECT_EQ(Netioctl(s, 5, 10), 0);
    EXPECT_EQ(term.ctl("net route"), "5\n");
    NetCloseSocket(s);
}

TEST_F(Net, NamesPingsAndNeighbours) {
    term.ctl("time rate 100");
    term.ctl("net host switch.test 127.0.0.1");
    char out[32];
    EXPECT_EQ(MIDDnsResolve("switch.test", out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1");
    EXPECT_EQ(MIDDnsResolve("switch.test", out, 20), -8);
    const uint32_t t0 = OsGetTickCount();
    EXPECT_EQ(MIDDnsResolve("nowhere.test", out, sizeof out), -1);
    EXPECT_GE(OsGetTickCount() - t0, 10000u);
    EXPECT_EQ(NetPing("127.0.0.1", 3000), 0);
    EXPECT_EQ(NetPing("192.0.2.1", 100), -1);
    term.ctl("net ping 192.0.2.1 up");
    EXPECT_EQ(NetPing("192.0.2.1", 100), 0);

    // Filled with ones so that the zeros expected for an unknown neighbour are seen to be written.
    // That case still returns 0, so a caller has to look at the address itself; a length of 5 is
    // an error.
    unsigned char mac[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(EthGetFirstRouteMac("10.0.0.1", mac, 5, 1), -1);
    VQNetInit(0, "010.000.000.005", "255.255.255.000", "010.000.000.001");
    EXPECT_EQ(EthGetFirstRouteMac("10.0.0.1", mac, 6, 1), 0);
    EXPECT_EQ(memcmp(mac, "\0\0\0\0\0\0", 6), 0);
    EXPECT_EQ(NetAddStaticArp("10.0.0.1", "02:00:00:aa:bb:cc", 1), 0);
    EXPECT_EQ(EthGetFirstRouteMac("10.0.0.1", mac, 6, 1), 0);
    EXPECT_EQ(memcmp(mac, "\x02\x00\x00\xaa\xbb\xcc", 6), 0);

    EXPECT_EQ(CheckEthStatus(2), 0);
    term.ctl("net cable off");
    EXPECT_EQ(CheckEthStatus(0), -2);
    EXPECT_EQ(CheckEthStatus(1), 0);
    term.ctl("net cable on");
    EXPECT_EQ(PppoeCheck(), -20);
    EXPECT_EQ(PppoeLogin("user", "pw", 1000), 0);
    EXPECT_EQ(PppoeCheck(), 0);
    EthSetRateDuplexMode(2);
    // 92 is the platform's maximum size of a property value, terminator included, which
    // property_get expects the buffer to have.
    char speed[92];
    property_get("persist.sys.eth0.speed", speed, "");
    EXPECT_STREQ(speed, "eth_100mhd");
}

}  // namespace
