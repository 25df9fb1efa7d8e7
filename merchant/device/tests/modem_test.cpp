// The dial-up modem layer against the simulated modem: the parameter record, the line states a
// dial goes through on the terminal's clock, and a connected call carrying messages to a frame
// peer on loopback.
#include <string>
#include <vector>

#include "devfixture.h"
#include "framepeer/framepeer.h"
#include "mdevice/vqmodem.h"

namespace {

using framepeer::Bytes;

constexpr char kNumber[] = "0215551234";

Bytes pattern(size_t n, int seed = 3) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed));
    return b;
}

class Modem : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        icon_Phone_Mode = 0;
        memset(DialedPhoneNumber, 0, sizeof DialedPhoneNumber);
    }
    void TearDown() override {
        VqOnHook();
        DeviceTerminal::TearDown();
    }
    std::string record() {
        std::string r = term.ctl("modem record");
        while (!r.empty() && r.back() == '\n') r.pop_back();
        return r;
    }
    // Dialled and connected to the peer (framing len2 unless given).
    void connect_to(framepeer::Peer &peer, const std::string &framing = "len2") {
        term.ctl("modem map " + std::string(kNumber) + " 127.0.0.1:" + std::to_string(peer.port()) + " " + framing);
        term.ctl(std::string("modem script ") + kNumber + " 0");
        ASSERT_EQ(VqModemDial(1, kNumber, 0), 0);
        ASSERT_EQ(VqModemCheck(), 0);
    }
};

// The record byte for byte, written out independently of the code that fills it.
std::string golden(const char *speed) {
    std::string h = "00000000" "00000000" "00000000" "08000000" "06000000" "01000000" "01000000" "05000000"
                     "05000000";
    for (const char *p = speed; *p; ++p) {
        static const char d[] = "0123456789abcdef";
        h += d[static_cast<unsigned char>(*p) >> 4];
        h += d[*p & 15];
    }
    h += std::string(2 * 16, '0');        // NUL and the rest of 36..55
    h += "382c6e2c31" + std::string(2 * 15, '0');  // "8,n,1", NUL, the rest of 56..75
    h += "14000000" "03000000" "06000000" "00000000";
    h += std::string(2 * 36, '0');
    return h;
}

TEST_F(Modem, DialFillsTheRecordPowersTheModemAndRemembersTheNumber) {
    ASSERT_EQ(golden("2400").size(), 256u);
    term.ctl("calllog hot");
    EXPECT_EQ(VqModemDial(1, kNumber, 0), 0);
    EXPECT_EQ(record(), golden("2400"));
    EXPECT_STREQ(DialedPhoneNumber, kNumber);
    EXPECT_EQ(icon_Phone_Mode.load(), 1);
    // The modem was off: checked, powered on and opened, then the dial (no hang-up first).
    auto seq = calls("OsModem");
    ASSERT_EQ(seq.size(), 4u);
    EXPECT_EQ(seq[0], "OsModemCheck() = -3220");
    EXPECT_EQ(seq[1], "OsModemSwitchPower(1) = 0");
    EXPECT_EQ(seq[2], "OsModemOpen() = 0");
    EXPECT_EQ(seq[3].rfind("OsModemConnect(", 0), 0u);

    for (int speed : {0, 2}) {
        VqOnHook();
        clear_calls();
        EXPECT_EQ(VqModemDial(speed, kNumber, 0), 0);
        EXPECT_EQ(record(), golden("1200")) << speed;
        // A line in use (dialling) is hung up before the new dial; an idle one is not.
        EXPECT_EQ(calls("OsModemHangup").size(), 0u) << speed;
    }
    clear_calls();
    EXPECT_EQ(VqModemDial(1, kNumber, 0), 0);
    EXPECT_EQ(calls("OsModemHangup").size(), 1u);

    // A number longer than the record holds: 15 characters kept, the text terminated; the icon
    // goes on even when the dial fails.
    VqOnHook();
    EXPECT_EQ(icon_Phone_Mode.load(), 0);
    term.ctl("osscript set OsModemConnect -3106");
    EXPECT_EQ(VqModemDial(1, "00982155512345678901", 0), 51);
    EXPECT_STREQ(DialedPhoneNumber, "009821555123456");
    EXPECT_EQ(icon_Phone_Mode.load(), 1);
}

TEST_F(Modem, PlatformCodesTranslate) {
    const struct {
        int code, result;
    } rows[] = {{0, 0},       {1, 1},       {-3100, 1},    {-3101, 2},   {-3102, 3},   {-3103, 4},
                {-3104, 5},   {6, 6},       {8, 8},        {10, 10},     {11, 11},     {-3212, 12},
                {-3105, 13},  {-3106, 51},  {-3144, 131},  {-3705, 240}, {-3211, 253}, {-3216, 254},
                {-3185, 232}, {-3187, 239}, {-9999, 255},  {-1, 255},    {7, 0},       {2, 0}};
    for (const auto &r : rows) EXPECT_EQ(VqModemRet(r.code), r.result) << r.code;
    EXPECT_EQ(VqCheckLine(1, 2, 3, 77), 77);
}

// What VqModemCheck reports while a dial's script plays on the terminal's clock.
TEST_F(Modem, LineStatesFollowTheDialScript) {
    framepeer::Peer peer({framepeer::silence()});
    const struct {
        const char *name;
        std::vector<std::string> setup;
        std::vector<std::pair<const char *, int>> steps;  // time step, then the expected check
    } rows[] = {
        {"answers after 2 s", {"modem script N 10 2s 0", "modem map N P"}, {{"0s", 10}, {"1900ms", 10}, {"100ms", 0}}},
        {"busy", {"modem script N 10 1s -3105"}, {{"500ms", 10}, {"500ms", 13}, {"10s", 13}}},
        {"no dial tone", {"modem script N -3106"}, {{"0s", 51}}},
        {"nobody answers", {}, {{"29s", 10}, {"1s", 5}}},
        {"no line", {"modem line off", "modem script N 0", "modem map N P"}, {{"0s", 2}, {"5s", 2}}},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string number = "02155500" + std::to_string(++n);  // a number of its own
        term.ctl("modem line on");
        for (std::string c : row.setup) {
            for (size_t at; (at = c.find(" N")) != std::string::npos;) c.replace(at + 1, 1, number);
            for (size_t at; (at = c.find(" P")) != std::string::npos;)
                c.replace(at + 1, 1, "127.0.0.1:" + std::to_string(peer.port()));
            term.ctl(c);
        }
        EXPECT_EQ(VqModemDial(1, number.c_str(), 0), 0);
        for (const auto &st : row.steps) {
            term.ctl(std::string("time step ") + st.first);
            EXPECT_EQ(VqModemCheck(), st.second) << "after " << st.first;
        }
        EXPECT_EQ(icon_Phone_Mode.load(), 1);
        VqOnHook();
        EXPECT_EQ(VqModemCheck(), 11);
        EXPECT_EQ(icon_Phone_Mode.load(), 0);
    }
}

TEST_F(Modem, MessagesCrossTheLineWhole) {
    framepeer::Peer peer({framepeer::echo(), framepeer::answer(pattern(2000)), framepeer::answer(pattern(1400, 9)),
                          framepeer::silence()});
    connect_to(peer);
    EXPECT_EQ(VqModemTxd(pattern(83).data(), 83), 0);
    ASSERT_TRUE(peer.wait_received(1, 5000));
    EXPECT_EQ(peer.received()[0], pattern(83));
    std::vector<unsigned char> buf(1400 + 16, 0xA5);
    uint16_t len = 0;
    EXPECT_EQ(VqModemRxd(buf.data(), 1400, &len, 3000), 0);
    ASSERT_EQ(len, 83);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 83, pattern(83).begin()));

    // 2,000 bytes into a 1,400-byte buffer: refused, nothing written, and the whole message gone.
    std::fill(buf.begin(), buf.end(), 0xA5);
    EXPECT_EQ(VqModemTxd(pattern(10).data(), 10), 0);
    len = 99;
    EXPECT_EQ(VqModemRxd(buf.data(), 1400, &len, 3000), 255);
    EXPECT_EQ(len, 0);
    for (unsigned char b : buf) ASSERT_EQ(b, 0xA5);
    // The next message, exactly as long as the buffer, arrives whole.
    EXPECT_EQ(VqModemTxd(pattern(10).data(), 10), 0);
    EXPECT_EQ(VqModemRxd(buf.data(), 1400, &len, 3000), 0);
    EXPECT_EQ(len, 1400);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1400, pattern(1400, 9).begin()));
    EXPECT_EQ(buf[1400], 0xA5);

    // Nothing comes: 12, length 0.
    len = 99;
    EXPECT_EQ(VqModemRxd(buf.data(), 1400, &len, 100), 12);
    EXPECT_EQ(len, 0);
}

TEST_F(Modem, RawLineCarriesTheBytesAsTheyAre) {
    framepeer::Peer peer({framepeer::raw({0x00, 0x01, 0x41}), framepeer::silence()});
    connect_to(peer, "raw");
    Bytes msg = framepeer::frame(pattern(83));
    EXPECT_EQ(VqModemTxd(msg.data(), static_cast<uint16_t>(msg.size())), 0);
    ASSERT_TRUE(peer.wait_received(1, 5000));
    EXPECT_EQ(peer.received()[0], pattern(83));
    // Byte by byte as the peer wrote them.
    unsigned char b = 0xFF;
    std::vector<unsigned char> got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(VqModemAsyncGet(&b), 0);
        got.push_back(b);
    }
    EXPECT_EQ(got, (std::vector<unsigned char>{0x00, 0x01, 0x41}));
    // Nothing more within its 5 s of terminal time: 12, not a success.
    term.ctl("time rate 1000");
    EXPECT_EQ(VqModemAsyncGet(&b), 12);
}

// The far end hangs up, the line goes, or the peer goes away, in the middle of an exchange.
TEST_F(Modem, DroppedCallFailsTheExchange) {
    const struct {
        const char *name;
        const char *command;  // after the first message arrived; none: the peer closes at once
        int check;            // the line state afterwards
    } rows[] = {{"far end hangs up", "modem hangup", 11}, {"line pulled", "modem line off", 11},
                {"peer closes", nullptr, 11}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        term.ctl("modem line on");
        framepeer::Peer peer({row.command ? framepeer::silence() : framepeer::close()});
        connect_to(peer);
        if (row.command) {
            EXPECT_EQ(VqModemTxd(pattern(20).data(), 20), 0);
            ASSERT_TRUE(peer.wait_received(1, 5000));
            term.ctl(row.command);
        }
        unsigned char buf[64];
        uint16_t len = 7;
        EXPECT_EQ(VqModemRxd(buf, sizeof buf, &len, 2000), 1);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(VqModemTxd(pattern(20).data(), 20), 1);
        EXPECT_EQ(VqModemCheck(), row.check);
        // The line back does not bring the call back.
        term.ctl("modem line on");
        EXPECT_EQ(VqModemCheck(), 11);
        VqOnHook();
    }
}

TEST_F(Modem, ResetPowersOnAndOpens) {
    term.ctl("calllog hot");
    EXPECT_EQ(VqModemReset(), 0);
    auto seq = calls("OsModem");
    ASSERT_GE(seq.size(), 4u);
    EXPECT_EQ(seq[0], "OsModemOpen() = -3220");
    EXPECT_EQ(seq[1], "OsModemSwitchPower(1) = 0");
    EXPECT_EQ(seq[2], "OsModemOpen() = 0");
    EXPECT_EQ(seq[3].rfind("OsModemRecv(2048,50)", 0), 0u) << seq[3];
    EXPECT_EQ(VqModemCheck(), 11);
    // Closed behind the layer's back: the check opens it again.
    VqModemClose();
    clear_calls();
    EXPECT_EQ(VqModemCheck(), 11);
    EXPECT_EQ(calls("OsModemOpen").size(), 1u);
}

TEST_F(Modem, PppOverTheLine) {
    framepeer::Peer peer({framepeer::silence()});
    EXPECT_EQ(VqPPPLogin("u", "p", 255, 40000), 1);  // no call: the platform refuses
    connect_to(peer);
    term.ctl("modem ppp 3000");
    EXPECT_EQ(VqPPPLogin("u", "secret", 255, 40000), 0);
    EXPECT_EQ(VqPPPCheck(), 1);
    term.ctl("time step 3s");
    EXPECT_EQ(VqPPPCheck(), 0);
    EXPECT_EQ(VqPPPLogout(), 0);
    EXPECT_EQ(VqPPPCheck(), 0);  // logging out (2) is not a listed code
    term.ctl("time step 1s");
    EXPECT_EQ(VqPPPCheck(), 255);
    // The password never reaches the call log.
    for (const auto &l : calls("OsPppomLogin")) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_EQ(VqModemExCommand(1, "ATI", nullptr, 0), 1);
}

}  // namespace
