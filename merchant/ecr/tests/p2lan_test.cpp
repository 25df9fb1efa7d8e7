// Protocol 2 over the LAN: the register's end of a socket pair is the terminal's iLANSocket (its
// side runs on a thread while the terminal's call runs here). The card information sent again
// after every NAK, the request and the LAN's tree, the shared-account amounts read as unsigned
// 64-bit numbers, the silent register, the LAN's result texts.
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/filemng.h"
#include "core/le.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "devfixture.h"
#include "ecr/protocol2.h"
#include "ecr/tlv.h"
#include "host/iso8583.h"
#include "mdevice/vqnet.h"
#include "mhost/purchasevars.h"
#include "mhost/trnmng.h"
#include "mui/cardtrack.h"
#include "p2_lan_register.h"
#include "purchase/ptpbuy.h"
#include "uitest/boxes.h"

namespace {

using p2test::Bytes;
using p2test::hex;
using p2test::exchange;
using p2test::Request;
using p2test::cat;
using p2test::tlv;

class P2Lan : public p2test::LanRegister {
  protected:
    void SetUp() override {
        LanRegister::SetUp();
        _TermConfig->accountMode = 0;
        _PosAuth.bytes[271] = '1';
        AckType_P2 = 6;
        memset(&msg1, 0, sizeof msg1);
        CreateMessage("0200", &msg1);
        SetField(&msg1, 4, "000000001500", 12);
    }
    void TearDown() override {
        ISO_FreeMem(&msg1);
        FreeTlvMem();
        LanRegister::TearDown();
    }
};


// The LAN's request tree of 1500 at "Test Shop": seven zero amounts, the version record under
// 0x81.
Bytes lan_tree() {
    Bytes a1 = tlv(0x81, "1500");
    for (uint8_t t = 0x82; t <= 0x88; ++t) a1 = cat({a1, tlv(t, "0")});
    return tlv(0x72, cat({tlv(0xB1, cat({tlv(0x81, "1500"), tlv(0x82, "Test Shop"), tlv(0x83, Bytes{1}),
                                         tlv(0x84, Bytes{0}), tlv(0x85, Bytes{0}), tlv(0x86, Bytes{1})})),
                          tlv(0xB2, cat({tlv(0xA1, a1), tlv(0x81, tlv(0xA1, cat({tlv(0x81, "PrgVer"),
                                                                                 tlv(0x82, "v2.0.50727")})))}))}));
}
Bytes tree() {
    unsigned char b[512];
    const int n = _tlv_buff ? getTLV(_tlv_buff, b) : 0;
    return Bytes(b, b + n);
}

// A register that answers NAK at once, again and again: the card information goes out after
// every NAK; the ACK ends it with 0, Cancel pressed during the NAK loop with 255 and no frame more.
// A register silent after it: "No Proper Answer" and 255 once the 50-second receive ran out.
TEST_F(P2Lan, CardInformationAgainAfterEveryNak) {
    int frames = 0;
    bool same = true;
    EXPECT_EQ(exchange(VqLAN_Send_Info_Message,
                       [&] {
                           for (int i = 0; i < 6; ++i) {
                               const Bytes f = take(45);
                               frames += f.size() == 45;
                               same = same && f == p2test::card_info("6037991234567890", "12345678");
                               send(Bytes{static_cast<uint8_t>(i < 5 ? 0x15 : 0x06)});
                           }
                       }),
              0);
    EXPECT_EQ(frames, 6);
    EXPECT_TRUE(same);

    // NAK after NAK until the cashier presses Cancel (the library's code of Cancel, read as ESC).
    open_keys();
    Cancelable = 0;
    frames = 0;
    Bytes later;
    EXPECT_EQ(exchange(VqLAN_Send_Info_Message,
                       [&] {
                           for (int i = 0; i < 4; ++i) {
                               frames += take(45).size() == 45;
                               if (i < 3) send(Bytes{0x15});
                           }
                           press(223);
                           later = take(45, 1500);
                       }),
              255);
    EXPECT_EQ(frames, 4) << "the card information again after each NAK";
    EXPECT_TRUE(later.empty() || hex(later) == "04") << "no frame after Cancel: " << hex(later);

    term.ctl("time rate 100");
    Bytes once, after;
    EXPECT_EQ(exchange(VqLAN_Send_Info_Message,
                       [&] {
                           once = take(45);
                           after = take(1, 2000);
                       }),
              255);
    EXPECT_EQ(once.size(), 45u);
    EXPECT_EQ(hex(after), "") << "nothing more after the silence";
}

// The request is acknowledged on the LAN link and becomes the LAN's tree: seven zero amounts,
// the version record under 0x81. A register that accepts and never sends: 255 after 50 s of the
// simulated clock, with neither NAK nor EOT. A wrong LRC is not checked; another type: NAK.
TEST_F(P2Lan, RequestTreeSilenceAndBrokenFrame) {
    Bytes ack;
    EXPECT_EQ(exchange(VqLAN_Get_Auth_Message,
                       [&] {
                           send(p2test::request(Request{}));
                           ack = take(1);
                       }),
              0);
    EXPECT_EQ(hex(ack), "06");
    EXPECT_STREQ(Total_Amount, "1500");
    ASSERT_EQ(VqLAN_Fill_TLV(), 0);
    EXPECT_EQ(hex(tree()), hex(lan_tree()));

    // A wrong LRC is not checked: acknowledged, the frame's amount taken. Another type: NAK.
    Request spoilt;
    spoilt.lrcXor = 0x01;
    spoilt.amount = "2345";
    Bytes nak;
    EXPECT_EQ(exchange(VqLAN_Get_Auth_Message,
                       [&] {
                           send(p2test::request(spoilt));
                           ack = take(1);
                       }),
              0);
    EXPECT_EQ(hex(ack), "06");
    EXPECT_STREQ(Total_Amount, "2345");
    Request other;
    other.type = 0x95;
    EXPECT_EQ(exchange(VqLAN_Get_Auth_Message,
                       [&] {
                           send(p2test::request(other));
                           nak = take(1);
                       }),
              255);
    EXPECT_EQ(hex(nak), "15");

    term.ctl("time rate 100");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VqLAN_Get_Auth_Message(), 255);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the wait runs on the simulated clock";
    EXPECT_EQ(hex(take(1, 300)), "") << "neither NAK nor EOT";
}

// The shared-account terminal on the LAN: the ten account amounts must add up to no more than
// the total, read as whole unsigned numbers (shares above 2,147,483,647 included).
TEST_F(P2Lan, SharedAccountAmountsReadUnsigned) {
    _TermConfig->accountMode = 1;
    struct Case {
        const char *name;
        std::string total;
        std::vector<std::string> accounts;
        const char *control;
        int result;
    };
    const std::vector<Case> cases = {
        {"the total split in two", "1500", {"1000", "500"}, "06", 0},
        {"one more than the total", "1500", {"1000", "501"}, "15", 255},
        {"shares above 2^31", "5000000000", {"3000000000", "2000000000"}, "06", 0},
        {"a share that wraps 32 bits", "1500", {"4294967296", "1500"}, "15", 255},
        {"sixteen nines in total", "9999999999999999", {"9999999999999999"}, "06", 0},
        {"two of sixteen nines", "9999999999999999", {"9999999999999999", "1"}, "15", 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        r.amount = c.total;
        r.accounts = c.accounts;
        r.accounts.resize(10, "0");
        Bytes answer;
        EXPECT_EQ(exchange(VqLAN_Get_Auth_Message_ShareAcc,
                           [&] {
                               send(p2test::request(r));
                               answer = take(1);
                           }),
                  c.result);
        EXPECT_EQ(hex(answer), c.control);
        if (c.result == 0) {
            EXPECT_EQ(_Total_AmountAll[0], c.total);
            EXPECT_EQ(_Total_AmountAll[1], c.accounts[0]);
            EXPECT_EQ(BuyTypeID, -3) << "no purchase-id block on the LAN";
        }
    }
}

// The shared-account result on the LAN: the LAN's text ("14" is "INVALID TXN" there), the
// register's ACK closed with EOT; a NAK also gets EOT (255); silence none.
TEST_F(P2Lan, SharedAccountResult) {
    _TermConfig->accountMode = 1;
    struct Case {
        const char *code, *text;
        uint8_t answer;
        int result;
        const char *after;
    };
    const Case cases[] = {
        {"14", "INVALID TXN", 0x06, 0, "04"},
        {"00", "APPROVED", 0x15, 255, "04"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        Bytes result, after;
        EXPECT_EQ(exchange([&] { return VqLAN_Send_Auth_Response_ShareAcc(c.code, "000123", "", "654321", "123456789012"); },
                           [&] {
                               result = take(100);
                               send(Bytes{c.answer});
                               after = take(1);
                           }),
                  c.result);
        ASSERT_EQ(result.size(), 100u);
        EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), c.code);
        Bytes text = p2test::text(c.text);
        text.resize(16, 0);
        EXPECT_EQ(hex(Bytes(result.begin() + 11, result.begin() + 27)), hex(text));
        EXPECT_EQ(hex(after), c.after);
    }
}

// A shared-account terminal resends the journal record of the purchase it names over a fresh
// connection: its amount 7777, its second amount, its card number field, code, approval code,
// trace and RRN, whatever the current host message (1500) and the reader (another card, or none)
// hold; the register's ACK closed with EOT.
TEST_F(P2Lan, SharedAccountResendFromTheRecord) {
    _TermConfig->accountMode = 1;
    _TermConfig->connectionType = 1;
    SetIp = 0;
    iLANSocket = -1;  // the resend dials its own connection
    TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    memcpy(rec.f.respCode, "00", 2);
    strcpy(rec.f.stan, "000777");
    strcpy(rec.f.approval, "654321");
    strcpy(rec.f.amount, "7777");
    strcpy(rec.f.f6Amount, "100");
    strcpy(rec.f.rrn, "123456789012");
    memcpy(rec.f.pan, "6219861111111111", 16);
    const Bytes pan(rec.f.pan, rec.f.pan + 20);
    for (const char *reader : {"6037991234567890=2912101123456789", ""}) {
        SCOPED_TRACE(*reader ? "a card in the reader" : "no card in the reader");
        strcpy(Track2, reader);
        const int server = register_listener();
        ASSERT_GE(server, 0);
        Bytes result, eot;
        EXPECT_EQ(exchange([&] { return ECRLAN_SendLastTransaction(&rec); },
                           [&] {
                               struct pollfd p = {server, POLLIN, 0};
                               if (poll(&p, 1, 10000) <= 0) return;
                               const int c = accept(server, nullptr, nullptr);
                               close(fd_[1]);
                               fd_[1] = c;
                               result = take(100);
                               send(Bytes{0x06});
                               eot = take(1);
                           }),
                  0);
        close(server);
        ASSERT_EQ(result.size(), 100u);
        EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "00");
        EXPECT_EQ(std::string(result.begin() + 27, result.begin() + 33), "654321") << "the approval code";
        EXPECT_EQ(hex(Bytes(result.begin() + 33, result.begin() + 49)), "00 00 00 00 77 77 00 00 00 00 00 00 01 00 00 00")
            << "the record's amounts";
        EXPECT_EQ(hex(Bytes(result.begin() + 51, result.begin() + 71)), hex(pan)) << "the record's card";
        EXPECT_EQ(hex(Bytes(result.begin() + 79, result.begin() + 85)), "00 00 01 00 07 77");
        EXPECT_EQ(std::string(result.begin() + 85, result.begin() + 97), "123456789012");
        EXPECT_EQ(hex(eot), "04");
    }
}

// The purchase with id on a shared-account terminal needs the permission as on a plain one: on
// the LAN a single id without it gets EOT, "Access Restricted" / "Purchase With ID" and 255.
TEST_F(P2Lan, SharedAccountIdNeedsThePermission) {
    _TermConfig->accountMode = 1;
    term.ctl("time rate 20");  // the box's five seconds
    Request r;
    r.accounts = std::vector<std::string>(10, "0");
    r.idBlock = p2test::id_single(std::string(29, '0') + "9");
    struct Case {
        char permission;
        const char *answer;
        int result;
    } cases[] = {{'0', "04", 255}, {'1', "06", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.permission);
        _PosAuth.bytes[271] = static_cast<uint8_t>(c.permission);
        uitest::reset_boxes();
        Bytes answer;
        EXPECT_EQ(exchange(VqLAN_Get_Auth_Message_ShareAcc,
                           [&] {
                               send(p2test::request(r));
                               answer = take(1);
                           }),
                  c.result);
        EXPECT_EQ(hex(answer), c.answer);
        if (c.result == 0) {
            EXPECT_EQ(BuyTypeID, -2);
            EXPECT_STREQ(SSPPurchaseID, "000000000000000000000000000009");
        } else {
            ASSERT_FALSE(uitest::boxes().empty());
            EXPECT_EQ(uitest::boxes().back().line1, "Access Restricted");
            EXPECT_EQ(uitest::boxes().back().line2, "Purchase With ID");
            EXPECT_EQ(uitest::boxes().back().type, 4);
        }
    }
}

// The exchange after a card read over TCP: "Connect to ECR", the dial to the configured address
// (mapped to a loopback listener), the same frames as on the serial line, the LAN's tree; the
// result on the same connection ("14" is "INVALID TXN" on the LAN), the register's ACK, EOT.
TEST_F(P2Lan, CallOverTcpThenResult) {
    const int server = register_listener();
    ASSERT_GE(server, 0);
    iLANSocket = -1;
    uitest::reset_boxes();
    Bytes info, ack;
    EXPECT_EQ(exchange(VqLAN_Call_PC,
                       [&] {
                           const int c = accept(server, nullptr, nullptr);
                           close(fd_[1]);
                           fd_[1] = c;
                           info = take(45);
                           send(Bytes{0x06});
                           send(p2test::request(Request{}));
                           ack = take(1);
                       }),
              0);
    close(server);
    EXPECT_EQ(hex(info), hex(p2test::card_info("6037991234567890", "12345678")));
    EXPECT_EQ(hex(ack), "06");
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes()[0].line1, "Connect to ECR");
    EXPECT_EQ(AckType_P2, 6);
    EXPECT_EQ(hex(tree()), hex(lan_tree()));

    Bytes result, eot;
    EXPECT_EQ(exchange([] { return VqLAN_Send_Auth_Response("14", "000123", "", "654321", "123456789012"); },
                       [&] {
                           result = take(100);
                           send(Bytes{0x06});
                           eot = take(1);
                       }),
              0);
    ASSERT_EQ(result.size(), 100u);
    EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "14");
    Bytes text = p2test::text("INVALID TXN");
    text.resize(16, 0);
    EXPECT_EQ(hex(Bytes(result.begin() + 11, result.begin() + 27)), hex(text));
    EXPECT_EQ(hex(Bytes(result.begin() + 33, result.begin() + 39)), "00 00 00 00 15 00") << "field 4 on the LAN";
    EXPECT_EQ(hex(eot), "04");
    char serial[17];
    Get_Response_Code_Desc("14", serial);
    EXPECT_STREQ(serial, "NOT APPROVED") << "the serial table has no 14";
}

// The terminal's own address for the register link: prepared only on a dial-up terminal, once;
// static from the PC-POS settings, or by DHCP (a byte 484 of 0 becomes 1); a DHCP that fails
// restarts and its state is the result.
TEST_F(P2Lan, OwnAddressPreparation) {
    term.ctl("time rate 20");
    TerminalConfig &c = *_TermConfig;
    strcpy(c.pcposIp, "192.168.001.020");
    strcpy(c.pcposMask, "255.255.255.000");
    strcpy(c.pcposGateway, "192.168.001.001");
    strcpy(c.activeHostAddr, "010.010.010.010");
    strcpy(c.activeHostPort, "8001");
    struct Row {
        const char *what;
        int protocol, connection, mode;
        const char *dhcp;  // the DHCP script, "" for none
        int result;        // 1: a negative result
        int modeAfter;
        const char *ip;
        bool box;
    } rows[] = {
        {"central mode: nothing", 5, 2, 0, "", 0, 0, "", false},
        {"not dial-up: nothing", 2, 1, 0, "", 0, 0, "", false},
        {"dial-up, byte 484 of 0: DHCP", 2, 2, 0, "net dhcp 1 after 300 lease 192.168.1.77 255.255.255.0 192.168.1.1",
         0, 1, "192.168.1.77", true},
        {"dial-up, DHCP fails", 2, 2, 1, "net dhcp 1 after 100 state -1", 1, 1, "", true},
        {"dial-up, static", 2, 2, 2, "", 0, 2, "192.168.001.020", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetIp = -1;
        memset(&stTCPIP_para, 0, sizeof stTCPIP_para);
        c.PcPosProtocol = static_cast<uint8_t>(row.protocol);
        c.connectionType = static_cast<uint8_t>(row.connection);
        wr_le16(c.pcposAddrMode, static_cast<uint16_t>(row.mode));
        if (*row.dhcp) term.ctl(row.dhcp);
        uitest::reset_boxes();
        clear_calls();
        const int r = VqLAN_GetConnect();
        if (row.result) {
            EXPECT_LT(r, 0);
            EXPECT_EQ(SetIp.load(), r);
            const auto seq = calls("OsNetSt");
            ASSERT_GE(seq.size(), 3u);
            EXPECT_EQ(seq[seq.size() - 2].substr(0, 13), "OsNetStopDhcp");
            EXPECT_EQ(seq.back().substr(0, 14), "OsNetStartDhcp") << "DHCP restarts";
        } else {
            EXPECT_EQ(r, 0);
        }
        EXPECT_EQ(rd_le16(c.pcposAddrMode), row.modeAfter);
        EXPECT_STREQ(stTCPIP_para.ip, row.ip);
        EXPECT_EQ(!uitest::boxes().empty() && uitest::boxes()[0].line1 == "Prepare Connection", row.box);
        if (row.mode == 2) {
            EXPECT_TRUE(calls("OsNetStartDhcp").empty());
            EXPECT_STREQ(stTCPIP_para.mask, "255.255.255.000");
            EXPECT_STREQ(stTCPIP_para.gateway, "192.168.001.001");
            EXPECT_STREQ(stTCPIP_para.hostIp, "010.010.010.010");
            EXPECT_STREQ(stTCPIP_para.hostPort, "8001");
            EXPECT_STREQ(stTCPIP_para.dns, "001.001.001.001");
        }
        if (r == 0 && row.connection == 2 && row.protocol == 2) {
            // Prepared: later calls return at once.
            uitest::reset_boxes();
            EXPECT_EQ(VqLAN_GetConnect(), 0);
            EXPECT_TRUE(uitest::boxes().empty());
        }
    }
}

// The start-up's idle screen and the register listener's thread both prepare the address: at once,
// it is prepared once (one DHCP, one "Prepare Connection"), and both find it ready.
TEST_F(P2Lan, OwnAddressPreparedOnceFromTwoThreads) {
    term.ctl("time rate 20");
    TerminalConfig &c = *_TermConfig;
    c.PcPosProtocol = 2;
    c.connectionType = 2;
    wr_le16(c.pcposAddrMode, 0);
    term.ctl("net dhcp 1 after 300 lease 192.168.1.77 255.255.255.0 192.168.1.1");
    SetIp = -1;
    memset(&stTCPIP_para, 0, sizeof stTCPIP_para);
    uitest::reset_boxes();
    clear_calls();
    std::atomic<int> ready{0};
    int results[2] = {-100, -100};
    auto prepare = [&](int i) {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        results[i] = VqLAN_GetConnect();
    };
    std::thread other(prepare, 1);
    prepare(0);
    other.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(SetIp.load(), 0);
    EXPECT_STREQ(stTCPIP_para.ip, "192.168.1.77");
    EXPECT_EQ(calls("OsNetStartDhcp").size(), 1u) << "the address is prepared twice";
    size_t asked = 0;
    for (const auto &b : uitest::boxes()) asked += b.line1 == "Prepare Connection";
    EXPECT_EQ(asked, 1u);
}

}  // namespace
