// The own link's set-up by communication type, against the simulated network, modem, wireless
// module and Wi-Fi (call log) and loopback listeners; the dial record of the modem block.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keymgr/kmscomm.h"
#include "keymgr/kmsflow.h"
#include "qel/qel.h"
#include "simtest/terminal.h"

namespace {

using Strings = std::vector<std::string>;

// A listener on a loopback address; the connections wait in its backlog.
class Listener {
  public:
    // Binds to port 0, so the system picks a free port, which getsockname then reads back. If bind
    // or listen fails, port_ stays 0. Nothing ever calls accept: the system completes up to the
    // backlog's connections by itself, which is all a connecting test needs.
    explicit Listener(const char *addr = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr(addr);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd_, 8) != 0) return;
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~Listener() { close(fd_); }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A global because the display callback is a plain function that gets only the text; SetUp empties
// it for each test.
Strings g_display;
void display(const char *t) { g_display.push_back(t); }

// Turns a byte offset of the parameter block into a place in para, which starts at 24 and is
// counted in slots of four bytes whatever the size of a pointer. Offset 37 is (37 - 24) / 4 = slot
// 3, byte 1.
uint8_t &byte(KmsCommPara &p, int offset) {
    return reinterpret_cast<uint8_t *>(&p.para[(offset - 24) / 4])[(offset - 24) % 4];
}
// Low byte first: port 8080 (0x1F90) is stored as 90 1F.
void set_u16(KmsCommPara &p, int offset, uint16_t v) {
    byte(p, offset) = static_cast<uint8_t>(v);
    byte(p, offset + 1) = static_cast<uint8_t>(v >> 8);
}
// Fills a whole slot with a pointer, so the offset must be 24 plus a multiple of 4. The text is
// not copied and must outlive the connect call.
void set_text(KmsCommPara &p, int offset, const char *t) { p.para[(offset - 24) / 4] = const_cast<char *>(t); }

class KmsComm : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        g_display.clear();
        // Set before KmsInit, which gets the block with its callback already in place.
        para.DisplayString = display;
        // The progress texts go to the block's display callback.
        KmsLinkOps none{};
        KmsInit(&para, &none);
    }
    // Calls of the platform made since the mark, "Name(args) = result", for the name prefixes.
    Strings calls(const Strings &names) {
        // Returns the matching calls in the order they were made, not in the order of the names,
        // so a test can compare the sequence of set-up steps.
        Strings out;
        auto all = term.call_sequence();
        for (size_t i = mark_; i < all.size(); i++)
            for (const auto &n : names)
                if (all[i].rfind(n, 0) == 0) {
                    out.push_back(all[i]);
                    // Stops at the first matching prefix, so a call that fits two of the names is
                    // listed once.
                    break;
                }
        return out;
    }
    // Remembers the log's present length; calls() starts there and so leaves out what SetUp or an
    // earlier connect did.
    void mark() { mark_ = term.call_sequence().size(); }
    int connect(int type) {
        para.ucCommType = static_cast<unsigned char>(type);
        // Reset first, so that a descriptor left from an earlier connect is not closed a second
        // time.
        handle = -1;
        int r = KmsCommConnect(&para, &handle);
        // Dial-up succeeds with handle 0, which is no socket of this test; closing it would close
        // standard input.
        if (r == 0 && handle > 0) close(handle);
        return r;
    }
    std::pair<int, int> pair() {
        int c = 0, d = 0;
        KmsGetLastErr(&c, &d);
        return {c, d};
    }
    // Ethernet: static addresses unless dhcp.
    void ethernet(const char *host, uint16_t port, uint8_t dhcp) {
        // Slots for Ethernet: own address at 24, host at 32, port in the low two bytes of 36, mask
        // at 40, gateway at 44 and the DHCP switch in the byte at 48.
        set_text(para, 24, "192.168.0.20");
        set_text(para, 32, host);
        set_u16(para, 36, port);
        set_text(para, 40, "255.255.255.0");
        set_text(para, 44, "192.168.0.1");
        byte(para, 48) = dhcp;
    }
    simtest::Terminal term;
    KmsCommPara para{};
    int handle = -1;
    size_t mark_ = 0;
};

const Strings kLinkCalls = {"OsNet", "OsModem", "OsPppom", "OsWl", "OsWifi", "OsBase"};

TEST_F(KmsComm, RefusedTypesMakeNoCallButAreStored) {
    for (int type : {0, 7, 12, 200}) {
        // A known pair is planted first: that it is still 5, 6 afterwards shows that a refused
        // type returns 602 without recording an error.
        Kms_SetErrorCode(5, 6);
        mark();
        EXPECT_EQ(connect(type), 602) << type;
        EXPECT_TRUE(calls(kLinkCalls).empty()) << type;
        EXPECT_EQ(p_gbKmsVars.comm_type, type);
        EXPECT_EQ(pair(), std::make_pair(5, 6)) << type;
    }
}

TEST_F(KmsComm, Ethernet) {
    Listener peer;
    // Static addresses: DHCP stopped, the three texts set.
    ethernet("127.0.0.1", peer.port(), 0);
    mark();
    EXPECT_EQ(connect(2), 0);
    // The whole sequence is compared, so an extra call, a missing one or a changed order fails the
    // test. The number passed is the network interface: 1 for type 2 here, 10 for type 8 below.
    EXPECT_EQ(calls({"OsNetSetRoute", "OsNetStopDhcp", "OsNetStartDhcp", "OsNetSetConfig"}),
              Strings({"OsNetSetRoute(1) = 0", "OsNetStopDhcp(1) = 0",
                       "OsNetSetConfig(1,192.168.0.20,255.255.255.0,192.168.0.1,(null)) = 0"}));
    // A DHCP byte other than 0 and 1 is the static set-up too.
    ethernet("127.0.0.1", peer.port(), 7);
    mark();
    EXPECT_EQ(connect(2), 0);
    EXPECT_EQ(calls({"OsNetSetConfig"}).size(), 1u);
    // DHCP: started without stopping it first; the address texts are never read.
    ethernet("127.0.0.1", peer.port(), 1);
    // Address 1 is not readable, so any attempt to read these texts would crash the test.
    set_text(para, 24, reinterpret_cast<const char *>(uintptr_t{1}));
    set_text(para, 40, reinterpret_cast<const char *>(uintptr_t{1}));
    mark();
    EXPECT_EQ(connect(8), 0);
    EXPECT_EQ(calls({"OsNetSetRoute", "OsNetStopDhcp", "OsNetStartDhcp", "OsNetSetConfig"}),
              Strings({"OsNetSetRoute(10) = 0", "OsNetStartDhcp(10) = 0"}));
}

// A zero-padded address is read as decimal: 127.000.000.010 is 127.0.0.10, not 127.0.0.8.
TEST_F(KmsComm, ZeroPaddedAddressIsDecimal) {
    Listener peer("127.0.0.10");
    ASSERT_NE(peer.port(), 0);
    ethernet("127.000.000.010", peer.port(), 0);
    EXPECT_EQ(connect(2), 0) << pair().first << "," << pair().second;
}

// Each case makes one stage of the set-up fail. The first number of the pair names the stage, the
// second is the result behind it, and KmsCommConnect returns that second number.
TEST_F(KmsComm, SetUpFailures) {
    struct Case {
        const char *what;
        int type;
        const char *script;  // a simctl command, or ""
        const char *host;
        std::pair<int, int> pair;
    } cases[] = {
        {"unknown name", 2, "", "kms.nowhere", {306, -1013}},
        {"nobody listening", 2, "", "127.0.0.1", {308, -1}},
        {"static configuration refused", 2, "osscript set OsNetSetConfig -1003", "127.0.0.1", {304, -1003}},
        {"DHCP refused", 2, "osscript set OsNetStartDhcp -7", "127.0.0.1", {302, -7}},
        {"base does not open", 9, "base open-fail -9", "127.0.0.1", {312, -9}},
        {"no base", 9, "osscript set OsBaseCheck -3", "127.0.0.1", {313, -3}},
        {"Wi-Fi does not open", 6, "osscript set OsWifiOpen -2", "127.0.0.1", {1301, -2}},
        {"Wi-Fi does not connect", 6, "osscript set OsWifiConnect -4", "127.0.0.1", {1304, -4}},
    };
    term.ctl("time rate 1000");  // the name server's time-outs
    Listener closed;
    // The listener lives until the test ends, so the cases that get this port have a peer to reach
    // and can fail only at their own stage.
    uint16_t unused = closed.port();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.script) term.ctl(c.script);
        // The case's description also steers its set-up: "DHCP", "listening" and two full texts
        // are looked for in it, so rewording a case changes what it tests.
        ethernet(c.host, 0, c.type == 2 && strstr(c.what, "DHCP") ? 1 : 0);
        // The slot holds a host pointer in the Wi-Fi cases and a port in the others. It is cleared
        // because set_u16 replaces only two of its bytes.
        set_text(para, 36, nullptr);
        if (c.type == 6) {
            // Wi-Fi uses the same slots with other meanings, so these lines replace the Ethernet
            // values: host at 36 and port at 40.
            set_text(para, 24, "net");
            set_text(para, 28, "");
            set_text(para, 32, "password");
            set_text(para, 36, c.host);
            set_u16(para, 40, 1);
        } else {
            set_u16(para, 36, strstr(c.what, "listening") ? 1 : unused);
        }
        mark();
        int r = connect(c.type);
        EXPECT_EQ(r, c.pair.second);
        EXPECT_EQ(pair(), c.pair);
        if (strcmp(c.what, "base does not open") == 0) {
            // Closed and reopened; nothing else is tried.
            EXPECT_EQ(calls({"OsBaseClose"}).size(), 1u);
            EXPECT_TRUE(calls({"OsBaseCheck"}).empty());
            EXPECT_TRUE(calls({"OsNet"}).empty());
            EXPECT_EQ(term.ctl("base state"), "closed -9\n");
            // Lets the base open again; otherwise the next case would stop at 312 and never reach
            // OsBaseCheck.
            term.ctl("base open-fail 0");
        }
        if (strcmp(c.what, "unknown name") == 0) {
            // The name is asked for three times, with no pause between the tries.
            EXPECT_EQ(calls({"OsNetDns"}).size(), 3u);
            EXPECT_TRUE(calls({"OsSleep"}).empty());
        }
        if (c.type == 6) {
            // The Wi-Fi connection is released.
            auto w = calls({"OsWifi"});
            // Guards the back() calls below. The last Wi-Fi call must be the close in both cases,
            // even when OsWifiOpen itself was refused.
            ASSERT_FALSE(w.empty());
            EXPECT_EQ(w.back().rfind("OsWifi", 0), 0u);
            EXPECT_NE(w.back().find("Close"), std::string::npos) << w.back();
        }
    }
}

TEST_F(KmsComm, CancelKeyDuringDhcp) {
    term.ctl("screen model keypad320 32");
    ASSERT_EQ(QelOpen(0, nullptr), 0);
    // Answers 1, still running, for 100000 polls, so DHCP cannot finish and only the key can end
    // the wait. Port 1 is never tried.
    term.ctl("osscript set OsNetCheckDhcp 1*100000");
    term.ctl("key press 223");
    ethernet("127.0.0.1", 1, 1);
    EXPECT_EQ(connect(2), 601);
    EXPECT_EQ(pair(), std::make_pair(601, 601));
    QelClose();
}

TEST_F(KmsComm, WifiConnects) {
    Listener peer;
    set_text(para, 24, "net");
    set_text(para, 28, "");
    set_text(para, 32, "password");
    set_text(para, 36, "127.0.0.1");
    set_u16(para, 40, peer.port());
    byte(para, 44) = 2;  // authentication mode
    mark();
    EXPECT_EQ(connect(6), 0);
    auto w = calls({"OsWifiConnect"});
    ASSERT_EQ(w.size(), 1u);
    // Only the start of the entry is compared. The 2 after auth= comes from the byte at 44.
    EXPECT_EQ(w[0].rfind("OsWifiConnect(net,auth=2,136=0,232=8,120000)", 0), 0u) << w[0];
    EXPECT_EQ(calls({"OsNetSetRoute"}), Strings({"OsNetSetRoute(4) = 0"}));
}

// After the log-in the host name cannot be resolved: the connect fails with 405, but the PPP
// session is not logged out.
TEST_F(KmsComm, PppWithoutNameServerStaysLoggedIn) {
    term.ctl("time rate 1000");
    term.ctl("osscript set OsPppomCheck 0");
    set_text(para, 24, "123");
    set_text(para, 40, "kms.nowhere");
    set_u16(para, 44, 1);
    mark();
    EXPECT_EQ(connect(5), -1013);
    EXPECT_EQ(pair(), std::make_pair(405, -1013));
    EXPECT_TRUE(calls({"OsPppomLogout"}).empty());
    ASSERT_FALSE(g_display.empty());
    // Compared letter for letter with the text the library shows, so the spelling must stay as it
    // is.
    EXPECT_EQ(g_display.back(), "DNS Resovle Err");
}

// A module locked elsewhere is logged out when OsWlLogout answers 0; any other answer is a failure.
TEST_F(KmsComm, WirelessModuleLockedElsewhere) {
    Listener peer;
    set_text(para, 24, "apn");
    set_text(para, 28, "user");
    set_text(para, 32, "pwd");
    set_text(para, 36, "127.0.0.1");
    set_u16(para, 40, peer.port());
    set_text(para, 44, "");
    // The lock fails with -1005, the logout answers 0, and the connect then goes on to reach the
    // listener.
    term.ctl("osscript set OsWlLock -1005");
    term.ctl("osscript set OsWlLogout 0");
    term.ctl("osscript set OsWlCheck 0*100");
    EXPECT_EQ(connect(3), 0) << pair().first << "," << pair().second;
    // The same lock failure, but the logout now answers 2. Although positive, it ends the connect
    // and is returned as the result under code 501.
    term.ctl("osscript set OsWlLock -1005");
    term.ctl("osscript set OsWlLogout 2");
    EXPECT_EQ(connect(3), 2);
    EXPECT_EQ(pair(), std::make_pair(501, 2));
}

// Dial-up with the library's default block: the record the modem gets, the wait once the line is up.
TEST_F(KmsComm, DialUpWithTheDefaultBlock) {
    term.ctl("time rate 1000");
    term.ctl("modem script 123 0");
    unsigned char block[10] = {0, 0, 5, 5, 100, 6, 231, 1, 0, 208};
    set_text(para, 24, "123");
    para.para[1] = block;
    byte(para, 32) = 2;  // seconds once the line is up
    mark();
    EXPECT_EQ(connect(1), 0);
    // Zero is the success value for a modem line; connect() leaves it open.
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(calls({"OsModemConnect"}), Strings({"OsModemConnect(rec[1,0,100,1,26400,8,n,1,ppp=1],123) = 0"}));
}

// Sends by the current type: the network types write through TLS only (no session: 309), an
// unhandled type is 602, or 601 when the cancel key is waiting.
TEST_F(KmsComm, SendByType) {
    const unsigned char data[3] = {1, 2, 3};
    struct Case {
        int type;
        bool key;
        int result;
        std::pair<int, int> pair;
    } cases[] = {
        {2, false, -1, {309, -1}},
        {10, false, -1, {309, -1}},
        {7, false, 602, {602, 602}},
        {12, true, 601, {601, 601}},
    };
    term.ctl("screen model keypad320 32");
    ASSERT_EQ(QelOpen(0, nullptr), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // Set directly, because sending looks only at the stored type and no connection is needed
        // to reach these branches.
        p_gbKmsVars.comm_type = static_cast<unsigned char>(c.type);
        if (c.key) {
            term.ctl("key press 223");
            // Until the key is waiting (each "no key" answer takes 10 ms; bounded).
            for (int i = 0; i < 500 && QelHasKey() != 1; i++) {
            }
        }
        // Cleared so that the pair checked below must come from this send and not from the case
        // before.
        Kms_SetErrorCode(0, 0);
        EXPECT_EQ(KmsCommSendPack(5, data, 3), c.result);
        EXPECT_EQ(pair(), c.pair);
    }
    QelClose();
    unsigned char buf[8];
    // The type is still 12 from the last case: receiving brings no data, while the reset succeeds
    // all the same.
    EXPECT_LE(KmsCommRecvPack(5, buf, sizeof buf, 0), 0);
    EXPECT_EQ(KmsCommReset(5), 0);
}

TEST(KmsModemRecord, DialRecordOfTheModemBlock) {
    // The blocks differ only in bytes 6 and 9, so these two together decide the speed and format
    // texts. Some combinations give an empty text for one or both.
    struct Case {
        unsigned char block[10];
        const char *speed, *format;
    } cases[] = {
        {{0, 0, 5, 5, 100, 6, 231, 1, 0, 208}, "26400", "8,n,1"},
        {{0, 0, 5, 5, 100, 6, 0x80, 1, 0, 0x13}, "1200,V22", "7,n,1"},
        {{0, 0, 5, 5, 100, 6, 0x80, 1, 0, 0xF5}, "31200", "7,o,1"},
        {{0, 0, 5, 5, 100, 6, 0x80, 1, 0, 0x06}, "", ""},
        {{0, 0, 5, 5, 100, 6, 0x40, 1, 0, 0xD8}, "9600", ""},
        {{0, 0, 5, 5, 100, 6, 0x00, 1, 0, 0xD1}, "1200", "8,e,1"},
    };
    for (const auto &c : cases) {
        unsigned char rec[128];
        memset(rec, 0xEE, sizeof rec);
        memset(rec, 0, sizeof rec);
        ASSERT_EQ(KmsExchangeModemPara(rec, c.block), 0);
        EXPECT_STREQ(reinterpret_cast<char *>(rec + 36), c.speed);
        EXPECT_STREQ(reinterpret_cast<char *>(rec + 56), c.format);
    }
    // The library's default block, word by word (little-endian 32-bit words).
    unsigned char rec[128] = {};
    const unsigned char def[10] = {0, 0x05, 5, 5, 100, 6, 231, 1, 0, 208};
    KmsExchangeModemPara(rec, def);
    // Puts four bytes together with the lowest first, so the check does not depend on the byte
    // order or alignment of the machine running the test.
    auto word = [&](int at) { return rec[at] | rec[at + 1] << 8 | rec[at + 2] << 16 | rec[at + 3] << 24; };
    EXPECT_EQ(word(0), 1);
    EXPECT_EQ(word(4), 1);    // bit 7 of SSETUP
    EXPECT_EQ(word(12), 100); // HT unchanged
    EXPECT_EQ(word(16), 6);
    EXPECT_EQ(word(20), 1);   // bit 2 of CHDT
    EXPECT_EQ(word(24), 1);   // bit 0 of CHDT
    EXPECT_EQ(word(76), 80);
    EXPECT_EQ(word(80), 1);
    // A null block leaves the record.
    unsigned char before[128];
    // A null block also returns 0, so only comparing with this copy shows that nothing was
    // written.
    memcpy(before, rec, sizeof rec);
    EXPECT_EQ(KmsExchangeModemPara(rec, nullptr), 0);
    EXPECT_EQ(memcmp(before, rec, sizeof rec), 0);
}

}  // namespace
