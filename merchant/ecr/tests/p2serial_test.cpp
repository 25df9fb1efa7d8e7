// Protocol 2 on RS232: a scripted register on the pty of port 0 (its side runs on a thread while
// the terminal's call runs here). The card information, the register's control bytes, the request
// and its TLV tree, the result frame and its EOT, the refusals, the waits and the resend.
#include <openssl/sha.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>

#include "syscore/logger.h"
#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "devfixture.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "ecr/tlv.h"
#include "host/iso8583.h"
#include "mcore/trntype.h"
#include "mdevice/vqport.h"
#include "mhost/purchasevars.h"
#include "mhost/trnmng.h"
#include "mui/cardtrack.h"
#include "p2_serial_register.h"
#include "purchase/ptpbuy.h"
#include "serialline.h"
#include "serialpeer/serialpeer.h"

namespace {

using p2test::Bytes;
using p2test::hex;
using p2test::exchange;
using p2test::Request;
using p2test::cat;
using p2test::tlv;

const int kEsc = 223;  // the library code of Cancel (p2_serial_register.h presses it too)

class P2Serial : public p2test::SerialRegister {
  protected:
    void SetUp() override {
        SerialRegister::SetUp();
        term.ctl("time rate 1");
        ASSERT_NO_FATAL_FAILURE(open(2, 45));
        _PosAuth.bytes[271] = '1';
        AckType_P2 = 0;
        Cancelable = 0;
        BuyTypeID = 0;
        memset(&msg1, 0, sizeof msg1);
        CreateMessage("0200", &msg1);
        SetField(&msg1, 4, "000000001500", 12);
    }
    void TearDown() override {
        ISO_FreeMem(&msg1);
        SerialRegister::TearDown();
    }
};


TEST_F(P2Serial, SwipeRequestTreeResultAndEot) {
    Bytes ack;
    const int r = exchange(fn_Call_ECR, [&] {
        answer_card(0x06);
        peer.send(p2test::request(Request{}));
        ack = peer.take(1, 10000);
    });
    ASSERT_EQ(r, 0);
    EXPECT_EQ(hex(got89), hex(p2test::card_info("6037991234567890", "12345678")));
    EXPECT_EQ(hex(ack), "06");
    EXPECT_EQ(AckType_P2, 6);
    EXPECT_EQ(vq_TransactionType.origin, 2);
    EXPECT_STREQ(Total_Amount, "1500");
    EXPECT_EQ(BuyTypeID, -1);

    // The tree the register purchase reads.
    const Bytes zero = tlv(0x82, "0");
    Bytes a1 = tlv(0x81, "1500");
    for (uint8_t t = 0x82; t <= 0x89; ++t) a1 = cat({a1, tlv(t, "0")});
    const Bytes want = tlv(
        0x72, cat({tlv(0xB1, cat({tlv(0x81, "1500"), tlv(0x82, "Test Shop"), tlv(0x83, Bytes{1}), tlv(0x84, Bytes{0}),
                                  tlv(0x85, Bytes{0}), tlv(0x86, Bytes{1})})),
                   tlv(0xB2, cat({tlv(0xA1, a1),
                                  tlv(0xA2, tlv(0xA1, cat({tlv(0x81, "PrgVer"), tlv(0x82, "v2.0.50727")})))}))}));
    ASSERT_NE(_tlv_buff, nullptr);
    unsigned char tree[512];
    const int n = getTLV(_tlv_buff, tree);
    EXPECT_EQ(hex(Bytes(tree, tree + n)), hex(want));

    // The result: 100 bytes, the register's ACK, then EOT at least 200 ms later.
    Bytes result, eot;
    std::chrono::steady_clock::duration gap{};
    const int s = exchange([] { return fn_Send_Auth_Response("00", "000123", "1", "654321", "123456789012"); }, [&] {
        result = peer.take(100, 10000);
        const auto acked = std::chrono::steady_clock::now();
        peer.send(Bytes{0x06});
        eot = peer.take(1, 10000);
        gap = std::chrono::steady_clock::now() - acked;
    });
    EXPECT_EQ(s, 0);
    ASSERT_EQ(result.size(), 100u);
    EXPECT_EQ(result[4], 0x5A) << "the echo byte";
    EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "00");
    EXPECT_EQ(hex(Bytes(result.begin() + 11, result.begin() + 27)), hex(cat({p2test::text("APPROVED"), Bytes(8, 0)})));
    EXPECT_EQ(std::string(result.begin() + 27, result.begin() + 33), "654321");
    EXPECT_EQ(hex(Bytes(result.begin() + 33, result.begin() + 41)), "00 00 00 00 15 00 00 00");
    EXPECT_EQ(std::string(result.begin() + 51, result.begin() + 67), "6037991234567890");
    EXPECT_EQ(std::string(result.begin() + 71, result.begin() + 79), "12345678");
    EXPECT_EQ(hex(Bytes(result.begin() + 79, result.begin() + 85)), "00 00 01 00 01 23");
    EXPECT_EQ(std::string(result.begin() + 85, result.begin() + 97), "123456789012");
    EXPECT_EQ(hex(eot), "04");
    EXPECT_GE(gap, std::chrono::milliseconds(190));
}

TEST_F(P2Serial, CardInformationAnswers) {
    // NAK three times: three sends, then 255 and no request awaited.
    int sends = 0;
    EXPECT_EQ(nak_three_times(fn_Call_ECR, &sends), 255);
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(hex(rest()), "") << "no fourth send, no NAK, no EOT";

    // 0x08: the segment list of the matching purchase types, then a request for row 7.
    memset(BuyTypes, 0, sizeof BuyTypes);
    BuyTypeCount = 8;
    memcpy(BuyTypes[3].cardSegment, "1234", 4);
    strcpy(BuyTypes[3].title, "A");
    memcpy(BuyTypes[7].cardSegment, "1234", 4);
    strcpy(BuyTypes[7].title, "B");
    strcpy(BuyTypes[7].code, "70001");
    strcpy(Track2, "6219861234567890=2912101123456789");
    Bytes list, ack;
    EXPECT_EQ(exchange(fn_Call_ECR,
                       [&] {
                           answer_card(0x08);
                           list = peer.take(21, 10000);
                           peer.send(Bytes{0x06});
                           Request req;
                           req.segment = 7;
                           peer.send(p2test::request(req));
                           ack = peer.take(1, 10000);
                       }),
              0);
    Bytes want = {0x02, 0x00, 0x15, 0x93, 0x00, 0x00, 0x08};
    const Bytes text = p2test::text("3*A*7*B*");
    want.insert(want.end(), text.begin(), text.end());
    want.insert(want.end(), {0x89, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(hex(list), hex(want));
    EXPECT_EQ(hex(ack), "06");
    EXPECT_STREQ(purchaseType, "70001");
}

// 0x07: the payment-service menu (with none configured, the register's operation is cancelled),
// result 7 and no request awaited.
TEST_F(P2Serial, PaymentServiceAnswer) {
    term.ctl("time rate 50");
    EXPECT_EQ(exchange(fn_Call_ECR, [&] { answer_card(0x07); }), 7);
    EXPECT_EQ(AckType_P2, 7);
    EXPECT_EQ(_tlv_buff, nullptr);
}

TEST_F(P2Serial, BrokenOrRefusedRequestsGetNak) {
    auto spoilt = [](std::function<void(Request &)> f) {
        Request r;
        f(r);
        return p2test::request(r);
    };
    struct Row {
        const char *what;
        Bytes frame;
    } rows[] = {
        {"zero amount", spoilt([](Request &r) { r.amount = "0"; })},
        {"non-decimal amount", [&] {
             Bytes f = p2test::request(Request{});
             f[8] = 0xA1;
             return f;
         }()},
        {"an item count running past the buffer", [&] {
             Request r;
             r.print = true;
             r.printData = "x";
             Bytes f = p2test::request(r);
             f[46] = 200;  // 3,400 bytes of items
             return f;
         }()},
        {"43 bytes", Bytes(43, 0x02)},
        {"wrong lead byte", [&] {
             Bytes f = p2test::request(Request{});
             f[0] = 0x05;
             return f;
         }()},
        {"another message type", spoilt([](Request &r) { r.type = 0x95; })},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Bytes answer;
        EXPECT_EQ(exchange(fn_Call_ECR,
                           [&] {
                               answer_card(0x06);
                               peer.send(row.frame);
                               answer = peer.take(1, 10000);
                           }),
                  255);
        EXPECT_EQ(hex(answer), "15");
        EXPECT_EQ(_tlv_buff, nullptr) << "no tree for the purchase";
        EXPECT_EQ(hex(rest(100)), "") << "nothing after the NAK";
    }
}

// LEN, ETX and LRC are not checked, bytes after the final two are not read, and a request that
// came in part is read from its first part (the rest as spaces): each is acknowledged and the
// purchase goes on with the frame's amount; a LEN, ETX or LRC that disagrees is logged.
TEST_F(P2Serial, FrameChecksNotMadeThePurchaseGoesOn) {
    log_close_all();  // the log device of this test's terminal
    auto spoilt = [](std::function<void(Request &)> f) {
        Request r;
        r.amount = "2345";
        f(r);
        return p2test::request(r);
    };
    Bytes trailing = spoilt([](Request &) {});
    trailing.insert(trailing.end(), {0x33, 0x44});
    Request with_id;
    with_id.amount = "2345";
    with_id.idBlock = p2test::id_single("123456789012345678901234567890");
    const Bytes whole = p2test::request(with_id);
    struct Row {
        const char *what;
        Bytes first, rest;
        const char *logged;  // null: no line
    } rows[] = {
        {"wrong LRC", spoilt([](Request &r) { r.lrcXor = 1; }), {}, "LRC"},
        {"wrong ETX", spoilt([](Request &r) { r.etx = 0x05; }), {}, "ETX"},
        {"LEN one off", spoilt([](Request &r) { r.lenDelta = 1; }), {}, "LEN"},
        {"two trailing bytes", trailing, {}, "LEN"},
        // Last: the rest stays in the port after the request was taken.
        {"in two parts, the first of 60 bytes", Bytes(whole.begin(), whole.begin() + 60), Bytes(whole.begin() + 60, whole.end()),
         "LEN"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        BuyTypeID = 0;
        memset(Total_Amount, 0, sizeof Total_Amount);
        Bytes answer;
        EXPECT_EQ(exchange(fn_Call_ECR,
                           [&] {
                               answer_card(0x06);
                               peer.send(row.first);
                               answer = peer.take(1, 10000);
                               if (!row.rest.empty()) peer.send(row.rest);
                           }),
                  0);
        EXPECT_EQ(hex(answer), "06");
        EXPECT_STREQ(Total_Amount, "2345");
        EXPECT_NE(_tlv_buff, nullptr) << "the purchase's tree";
        term.ctl("log flush");
        std::ifstream in(term.path("/sim/log/main.log"));
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string line = std::string("request of ") + std::to_string(row.first.size()) + " bytes taken with";
        const size_t at = log.rfind(line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(row.logged), std::string::npos) << log.substr(at, 80);
    }
    EXPECT_EQ(BuyTypeID, -2) << "the id of the first part";
}

TEST_F(P2Serial, PurchaseIdRefusalsSendTheResult) {
    std::string eleven;
    for (int i = 1; i <= 11; ++i) eleven += std::to_string(i) + ":100:;";
    struct Row {
        const char *what;
        Bytes idBlock;
        char permission;
        const char *code, *text;
        const char *line1, *line2;
    } rows[] = {
        {"eleven ids", p2test::id_list(eleven), '1', "12", "INVALID TXN", "Invalid PaymentID NO", ""},
        {"a first id of thirty zeros", p2test::id_list(std::string(30, '0') + ":100:;"), '1', "27", "PAYBILL ERROR",
         "Invalid PaymentID", ""},
        {"no permission, single id", p2test::id_single(std::string(29, '0') + "1"), '0', "12", "INVALID TXN",
         "Access Restricted", "Purchase With ID"},
        {"no permission, id list", p2test::id_list("1:100:;"), '0', "12", "INVALID TXN", "Access Restricted",
         "Purchase With ID"},
    };
    term.ctl("time rate 20");  // the boxes' five seconds
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        uitest::reset_boxes();
        _PosAuth.bytes[271] = static_cast<uint8_t>(row.permission);
        Bytes result, eot;
        Request req;
        req.idBlock = row.idBlock;
        EXPECT_EQ(exchange(fn_Call_ECR,
                           [&] {
                               answer_card(0x06);
                               peer.send(p2test::request(req));
                               result = peer.take(100, 10000);
                               peer.send(Bytes{0x06});
                               eot = peer.take(1, 10000);
                           }),
                  255);
        ASSERT_EQ(result.size(), 100u);
        EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), row.code);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(result.data()) + 11), row.text);
        EXPECT_EQ(hex(Bytes(result.begin() + 27, result.begin() + 49)), hex(Bytes(22, 0))) << "empty fields";
        EXPECT_EQ(hex(eot), "04");
        ASSERT_FALSE(uitest::boxes().empty());
        EXPECT_EQ(uitest::boxes().back().line1, row.line1);
        EXPECT_EQ(uitest::boxes().back().line2, row.line2);
        EXPECT_EQ(uitest::boxes().back().type, 4);
    }
}

TEST_F(P2Serial, IdsAndQrFactorTaken) {
    Request single;
    single.idBlock = p2test::id_single("123456789012345678901234567890");
    EXPECT_EQ(exchange(fn_Call_ECR, [&] {
                  answer_card(0x06);
                  peer.send(p2test::request(single));
                  peer.take(1, 10000);
              }),
              0);
    EXPECT_EQ(BuyTypeID, -2);
    EXPECT_STREQ(SSPPurchaseID, "123456789012345678901234567890");
    EXPECT_STREQ(purchaseIdInfo + 20, "123456789012345678901234567890");
    EXPECT_STREQ(purchaseIdInfo + 51, "1500");

    Request list;
    list.idBlock = p2test::id_list("111:500:;222:1000:;");
    EXPECT_EQ(exchange(fn_Call_ECR, [&] {
                  answer_card(0x06);
                  peer.send(p2test::request(list));
                  peer.take(1, 10000);
              }),
              0);
    EXPECT_EQ(BuyTypeID, -5);
    EXPECT_EQ(PurchaseMIDCount, 2);
    EXPECT_STREQ(reinterpret_cast<char *>(purchaseMIdInfo[1]) + 20, "222");
    EXPECT_STREQ(reinterpret_cast<char *>(purchaseMIdInfo[1]) + 51, "1000");

    // A QR purchase: the factor without its padding, the QR shown and inquired (the inquiry's
    // printer check ends it here, before any request: the simulated battery is low), then EOT and
    // 255.
    Request qr;
    qr.qrFactor = "00000000000000004711";
    uitest::reset_boxes();
    Bytes after;
    term.ctl("time rate 20");  // the printer check's 6 s
    EXPECT_EQ(exchange(fn_Call_ECR,
                       [&] {
                           answer_card(0x09);
                           peer.send(p2test::request(qr));
                           after = peer.take(2, 10000);
                       }),
              255);
    term.ctl("time rate 1");
    EXPECT_EQ(AckType_P2, 9);
    EXPECT_STREQ(QRFactor, "4711");
    EXPECT_EQ(hex(after), "06 04");
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line1, "Battery voltage is low");
}

TEST_F(P2Serial, CancelAndSilence) {
    open_keys();
    // ESC while the request is awaited: EOT, 255.
    Bytes eot;
    EXPECT_EQ(cancel_while_awaited(fn_Call_ECR, &eot), 255);
    EXPECT_EQ(hex(eot), "04");

    // "98": ESC ends the wait for the register's ACK, then EOT and 254.
    Bytes result;
    press(kEsc);
    EXPECT_EQ(exchange([] { return fn_Send_Auth_Response("98", "000000", "", "000000", "000000000000"); },
                       [&] {
                           result = peer.take(100, 10000);
                           eot = peer.take(1, 10000);
                       }),
              254);
    EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "98");
    EXPECT_EQ(hex(eot), "04");

    // No request for 1,800 ticks (on a fast clock): 255 with neither NAK nor EOT.
    term.ctl("time rate 50");  // 1,800 ticks in 3.6 s; the register still answers in time
    EXPECT_EQ(exchange(fn_Call_ECR, [&] { answer_card(0x06); }), 255);
    EXPECT_EQ(hex(rest()), "");
    // A register that never answers the result: 255 without EOT.
    EXPECT_EQ(exchange([] { return fn_Send_Auth_Response("00", "000001", "", "111111", "222222222222"); },
                       [&] { result = peer.take(100, 10000); }),
              255);
    EXPECT_EQ(hex(rest()), "");
}

TEST_F(P2Serial, LastPurchaseSentAgain) {
    TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    memcpy(rec.f.respCode, "14", 2);
    strcpy(rec.f.stan, "000777");
    strcpy(rec.f.approval, "999999");
    strcpy(rec.f.amount, "1500");
    strcpy(rec.f.rrn, "123456789012");
    memcpy(rec.f.pan, "6037991234567890", 16);
    Bytes result, eot;
    EXPECT_EQ(exchange([&] { return ECR_SendLastTransaction(&rec); },
                       [&] {
                           result = peer.take(100, 10000);
                           peer.send(Bytes{0x06});
                           eot = peer.take(1, 10000);
                       }),
              0);
    ASSERT_EQ(result.size(), 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(result.data()) + 11), "INVALID TXN") << "the LAN table";
    EXPECT_EQ(std::string(result.begin() + 27, result.begin() + 33), "000777") << "the trace number";
    EXPECT_EQ(hex(Bytes(result.begin() + 33, result.begin() + 49)), hex(Bytes(16, 0))) << "declined: no amounts";
    EXPECT_EQ(hex(Bytes(result.begin() + 82, result.begin() + 85)), "00 07 77");
    EXPECT_EQ(hex(eot), "04");

    // Approved: the record's amount; no answer: "No Connection", no EOT.
    memcpy(rec.f.respCode, "00", 2);
    term.ctl("time rate 200");
    uitest::reset_boxes();
    EXPECT_EQ(exchange([&] { return ECR_SendLastTransaction(&rec); }, [&] { result = peer.take(100, 10000); }), 255);
    EXPECT_EQ(hex(Bytes(result.begin() + 33, result.begin() + 41)), "00 00 00 00 15 00 00 00");
    EXPECT_EQ(hex(rest()), "");
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line1, "No Connection");
}

TEST_F(P2Serial, DigestFlagSendsTheSha1OfThePan) {
    _TermConfig->pcposPermission = 1;
    EXPECT_EQ(exchange(fn_Call_ECR, [&] { answer_card(0x15); got89 = peer.take(45, 10000); peer.send(Bytes{0x04}); }),
              255);
    unsigned char d[20];
    SHA1(reinterpret_cast<const unsigned char *>("6037991234567890"), 16, d);
    ASSERT_EQ(got89.size(), 45u);
    EXPECT_EQ(hex(Bytes(got89.begin() + 4, got89.begin() + 24)), hex(Bytes(d, d + 20)));
}

// A shared-account terminal: the ten account amounts, nine of them in the tree ("0" for an empty
// one), the single id without the permission, the QR inquiry refused; the result without the
// second amount.
TEST_F(P2Serial, SharedAccountRequestAndResult) {
    _TermConfig->accountMode = 1;
    _PosAuth.bytes[271] = '1';  // a terminal whose switch permits the purchase with id
    SetField(&msg1, 6, "000000000900", 12);
    Request req;
    req.amount = "1600";
    req.accounts = {"1000", "500", "0", "0", "0", "0", "0", "0", "0", "100"};
    req.idBlock = p2test::id_single(std::string(29, '0') + "9");
    Bytes ack;
    EXPECT_EQ(exchange(fn_Call_ECR,
                       [&] {
                           answer_card(0x06);
                           peer.send(p2test::request(req));
                           ack = peer.take(1, 10000);
                       }),
              0);
    EXPECT_EQ(hex(ack), "06");
    EXPECT_STREQ(_Total_AmountAll[0], "1600");
    EXPECT_STREQ(_Total_AmountAll[2], "500");
    EXPECT_STREQ(_Total_AmountAll[3], "");
    EXPECT_STREQ(_Total_AmountAll[10], "100");
    EXPECT_EQ(BuyTypeID, -2);
    EXPECT_STREQ(SSPPurchaseID, "000000000000000000000000000009");
    Bytes a1 = cat({tlv(0x81, "1000"), tlv(0x82, "500")});
    for (uint8_t t = 0x83; t <= 0x89; ++t) a1 = cat({a1, tlv(t, "0")});
    unsigned char tree[512];
    const int n = getTLV(_tlv_buff, tree);
    const Bytes got(tree, tree + n);
    const Bytes b1 = tlv(0x81, "1600");
    EXPECT_NE(hex(got).find(hex(b1)), std::string::npos) << "the total in 0xB1";
    EXPECT_NE(hex(got).find(hex(tlv(0xA1, a1))), std::string::npos) << hex(got);

    Bytes result, eot;
    EXPECT_EQ(exchange([] { return fn_Send_Auth_Response("00", "000123", "", "654321", "123456789012"); },
                       [&] {
                           result = peer.take(100, 10000);
                           peer.send(Bytes{0x06});
                           eot = peer.take(1, 10000);
                       }),
              0);
    ASSERT_EQ(result.size(), 100u);
    EXPECT_EQ(hex(Bytes(result.begin() + 33, result.begin() + 49)), "00 00 00 00 15 00 00 00 00 00 00 00 00 00 00 00")
        << "the host amount, no second amount";
    EXPECT_EQ(hex(eot), "04");

    // The QR inquiry is not taken on a shared-account terminal.
    EXPECT_EQ(exchange(fn_Call_ECR,
                       [&] {
                           answer_card(0x06);
                           peer.send(p2test::inquiry("4711", "000000015000"));
                           ack = peer.take(1, 10000);
                       }),
              255);
    EXPECT_EQ(hex(ack), "15");
    // An id list neither: its '1' is read as the first of the two final bytes, the request goes on
    // without an id.
    const Bytes listed = [] {
        Request r;
        r.accounts = std::vector<std::string>(10, "0");
        r.idBlock = p2test::id_list("1:1:;");
        return p2test::request(r);
    }();
    EXPECT_EQ(exchange(fn_Call_ECR,
                       [&] {
                           answer_card(0x06);
                           peer.send(listed);
                           ack = peer.take(1, 10000);
                       }),
              0);
    EXPECT_EQ(hex(ack), "06");
}

// A shared-account terminal resends the journal record of the purchase it names: its amount
// 7777, its second amount, its card number field, code, approval code, trace and RRN, whatever
// the current host message (1500) and the reader (another card, or none) hold.
TEST_F(P2Serial, SharedAccountResendFromTheRecord) {
    _TermConfig->accountMode = 1;
    TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    memcpy(rec.f.respCode, "00", 2);
    strcpy(rec.f.stan, "000777");
    strcpy(rec.f.approval, "654321");
    strcpy(rec.f.amount, "7777");
    strcpy(rec.f.f6Amount, "100");
    strcpy(rec.f.rrn, "123456789012");
    memcpy(rec.f.pan, "6219861111111111", 16);
    Bytes pan(rec.f.pan, rec.f.pan + 20);
    for (const char *reader : {"6037991234567890=2912101123456789", ""}) {
        SCOPED_TRACE(*reader ? "a card in the reader" : "no card in the reader");
        strcpy(Track2, reader);
        Bytes result, eot;
        EXPECT_EQ(exchange([&] { return ECR_SendLastTransaction(&rec); },
                           [&] {
                               result = peer.take(100, 10000);
                               peer.send(Bytes{0x06});
                               eot = peer.take(1, 10000);
                           }),
                  0);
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

// Account amounts above the total are refused on the serial line as on the LAN, on RS232 and USB
// alike: NAK, and no purchase.
TEST_F(P2Serial, SharedAccountsAboveTheTotalGetNak) {
    _TermConfig->accountMode = 1;
    for (int medium : {3, 4}) {
        SCOPED_TRACE(medium == 3 ? "RS232" : "USB");
        _TermConfig->PcPosMedium = static_cast<uint8_t>(medium);
        Request req;
        req.amount = "1000";
        req.accounts = {"900000", "500000", "0", "0", "0", "0", "0", "0", "0", "0"};
        Bytes answer;
        EXPECT_EQ(exchange(fn_Call_ECR,
                           [&] {
                               answer_card(0x06);
                               peer.send(p2test::request(req));
                               answer = peer.take(1, 10000);
                           }),
                  255);
        EXPECT_EQ(hex(answer), "15");
        EXPECT_EQ(_tlv_buff, nullptr) << "no tree for the purchase";
        EXPECT_EQ(hex(rest(100)), "") << "nothing after the NAK";
    }
}

// The purchase with id on a shared-account terminal needs the permission as on a plain one: the
// result frame with "12" and "Access Restricted" / "Purchase With ID" without it.
TEST_F(P2Serial, SharedAccountIdNeedsThePermission) {
    _TermConfig->accountMode = 1;
    _PosAuth.bytes[271] = '0';
    term.ctl("time rate 20");  // the box's five seconds
    uitest::reset_boxes();
    Request req;
    req.accounts = std::vector<std::string>(10, "0");
    req.idBlock = p2test::id_single(std::string(29, '0') + "9");
    Bytes result, eot;
    EXPECT_EQ(exchange(fn_Call_ECR,
                       [&] {
                           answer_card(0x06);
                           peer.send(p2test::request(req));
                           result = peer.take(100, 10000);
                           peer.send(Bytes{0x06});
                           eot = peer.take(1, 10000);
                       }),
              255);
    ASSERT_EQ(result.size(), 100u);
    EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "12");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(result.data()) + 11), "INVALID TXN");
    EXPECT_EQ(hex(eot), "04");
    EXPECT_EQ(_tlv_buff, nullptr) << "no tree for the purchase";
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line1, "Access Restricted");
    EXPECT_EQ(uitest::boxes().back().line2, "Purchase With ID");
    EXPECT_EQ(uitest::boxes().back().type, 4);
}

// The phone token of kind 1 stands for the card; a track of 15 characters or fewer sends nothing.
TEST_F(P2Serial, TokenAndShortTrack) {
    NFC_Tag.kind = 1;
    strcpy(NFC_Tag.pan, "5894631234567891");
    strcpy(Track2, "ignored");
    EXPECT_EQ(exchange(fn_Call_ECR, [&] { answer_card(0x04); }), 255);
    EXPECT_EQ(hex(got89), hex(p2test::card_info("5894631234567891", "12345678")));
    NFC_Tag.kind = 0;
    strcpy(Track2, "603799123456=29");
    EXPECT_EQ(fn_Call_ECR(), 255);
    EXPECT_EQ(hex(rest(100)), "");
}

}  // namespace
