// The retail chain's link (protocol 3) against a scripted register on the pty of port 0 (its side
// runs on a thread while the terminal's call runs here): the card information, the request read
// within 80 bytes and its tree, the result frame and its sends, the choice of the transaction kind.
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/retail.h"
#include "ecr/tlv.h"
#include "mcore/appstate.h"
#include "mcore/trntype.h"
#include "mdevice/vqport.h"
#include "purchase/qrpay.h"
#include "mui/cardtrack.h"
#include "mui/forms.h"
#include "p2_serial_register.h"

namespace {

using p2test::Bytes;
using p2test::cat;
using p2test::exchange;
using p2test::hex;
using p2test::Request;
using p2test::tlv;


Request retail(const std::string &amount = "1500", int items = 0) {
    Request r;
    r.retail = true;
    r.amount = amount;
    for (int i = 0; i < items; ++i) r.items.push_back(Bytes(17, static_cast<uint8_t>(0xA0 + i)));
    return r;
}

class Retail : public p2test::SerialRegister {
  protected:
    void SetUp() override {
        SerialRegister::SetUp();
        term.ctl("time rate 20");  // the 50-tick waits in a quarter of a second
        ASSERT_NO_FATAL_FAILURE(open(3, RETAIL_CARD_INFO_SIZE));
        GralvenorBuyType = RETAIL_NONE;
    }

    // A request answered: the card information ACKed, the frame sent, the terminal's answer.
    int request(const Bytes &frame, Bytes *answer) {
        return exchange(fn_Call_ECR_Gralvenor, [&] {
            answer_card(0x06);
            peer.send(frame);
            *answer = peer.take(1, 10000);
        });
    }
};

TEST_F(Retail, SwipeRequestTreeResultAndEot) {
    Bytes ack;
    ASSERT_EQ(request(p2test::request(retail("1500", 2)), &ack), 0);
    EXPECT_EQ(hex(got89), hex(p2test::retail_card_info("6037991234567890")));
    EXPECT_EQ(hex(Bytes(got89.begin(), got89.begin() + 4)), "02 00 32 89");
    EXPECT_EQ(hex(Bytes(got89.end() - 3, got89.end())), "00 03 B8");
    EXPECT_EQ(hex(ack), "06");
    EXPECT_EQ(vq_TransactionType.origin, 1);
    EXPECT_STREQ(Total_Amount, "1500");
    EXPECT_EQ(hex(Bytes(BcdAmountTemp, BcdAmountTemp + 8)), "00 00 00 00 00 00 15 00");
    EXPECT_EQ(Auth_Response[P2_AR_ITEMS], 2);
    EXPECT_EQ(Auth_Response[P2_AR_LAST_ITEM], 0xA1) << "the second item is the last";

    // The tree: 0xB1 with the letters after the amount, descending; seven zero amounts; 0xA2 empty.
    Bytes a1 = tlv(0x81, "1500");
    for (uint8_t t = 0x88; t >= 0x82; --t) a1 = cat({a1, tlv(t, "0")});
    const Bytes want = tlv(0x72, cat({tlv(0xB1, cat({tlv(0x81, "1500"), tlv(0x85, "C"), tlv(0x84, "B"),
                                                     tlv(0x83, "A"), tlv(0x82, "Test Shop")})),
                                      tlv(0xB2, cat({tlv(0xA1, a1), tlv(0xA2, Bytes{})}))}));
    ASSERT_NE(_tlv_buff, nullptr);
    unsigned char tree[512];
    const int n = getTLV(_tlv_buff, tree);
    EXPECT_EQ(hex(Bytes(tree, tree + n)), hex(want));

    // The result: 88 bytes, the request's amount in bytes 33-40, the clear PAN, no RRN.
    Bytes result, eot;
    EXPECT_EQ(exchange([] { return fn_Send_Auth_Response_Gralvenor("00", "000123", "1", "654321"); },
                       [&] {
                           result = peer.take(88, 10000);
                           peer.send(Bytes{0x06});
                           eot = peer.take(1, 10000);
                       }),
              0);
    ASSERT_EQ(result.size(), 88u);
    EXPECT_EQ(p2test::frame_fault(result), "");
    EXPECT_EQ(hex(Bytes(result.begin(), result.begin() + 5)), "02 00 83 92 5A");
    EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "00");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(result.data()) + 11), "APPROVED");
    EXPECT_EQ(std::string(result.begin() + 27, result.begin() + 33), "654321");
    EXPECT_EQ(hex(Bytes(result.begin() + 33, result.begin() + 49)), hex(cat({p2test::bcd("1500", 8), Bytes(8, 0)})));
    EXPECT_EQ(hex(Bytes(result.begin() + 49, result.begin() + 51)), "00 01");
    EXPECT_EQ(std::string(result.begin() + 51, result.begin() + 67), "6037991234567890");
    EXPECT_EQ(std::string(result.begin() + 71, result.begin() + 79), "12345678");
    EXPECT_EQ(hex(Bytes(result.begin() + 79, result.begin() + 87)), "00 00 01 00 01 23 00 03") << "STAN, then the end";
    EXPECT_EQ(hex(eot), "04");
}

// The register answers the card information only with ACK: NAK three times gives three sends;
// 7, 8 and 9 end the exchange at once.
TEST_F(Retail, CardInformationAnswers) {
    int sends = 0;
    EXPECT_EQ(nak_three_times(fn_Call_ECR_Gralvenor, &sends), 255);
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(hex(rest()), "");
    for (uint8_t b : {0x07, 0x08, 0x09}) {
        SCOPED_TRACE(static_cast<int>(b));
        EXPECT_EQ(exchange(fn_Call_ECR_Gralvenor, [&] { answer_card(b); }), 255);
        EXPECT_EQ(_tlv_buff, nullptr);
        EXPECT_EQ(hex(rest()), "") << "no request awaited, no second send";
    }
}

// Only the first 80 bytes are read; a request is taken whole or refused with NAK.
TEST_F(Retail, RequestReadWithinEightyBytes) {
    auto spoilt = [](std::function<void(Request &)> f) {
        Request r = retail();
        f(r);
        return p2test::request(r);
    };
    Bytes count_past = p2test::request(retail("1500", 1));
    count_past[41] = 2;  // one item announced too many, LRC made good again
    count_past.back() ^= 0x01 ^ 0x02;
    struct Row {
        const char *what;
        Bytes frame;
        const char *answer;
        int items;
    } rows[] = {
        {"no items: the final bytes at 42 and 43", p2test::request(retail()), "06", 0},
        {"an 80-byte frame, then 20 more bytes", cat({p2test::request(retail("1500", 2)), Bytes(20, 0x06)}), "06", 2},
        {"a 97-byte frame (80 bytes read)", p2test::request(retail("1500", 3)), "15", -1},
        {"an item count running past the frame", count_past, "15", -1},
        {"wrong LRC", spoilt([](Request &r) { r.lrcXor = 1; }), "15", -1},
        {"wrong LEN", spoilt([](Request &r) { r.lenDelta = 2; }), "15", -1},
        {"no ETX", spoilt([](Request &r) { r.etx = 0x05; }), "15", -1},
        {"zero amount", spoilt([](Request &r) { r.amount = "0"; }), "15", -1},
        {"a QR inquiry", p2test::inquiry("4711", "000000015000"), "15", -1},
        {"43 bytes", Bytes(43, 0x02), "15", -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        FreeTlvMem();
        Bytes answer;
        EXPECT_EQ(request(row.frame, &answer), row.items >= 0 ? 0 : 255);
        EXPECT_EQ(hex(answer), row.answer);
        if (row.items >= 0) {
            EXPECT_EQ(Auth_Response[P2_AR_ITEMS], row.items);
            EXPECT_EQ(hex(Bytes(Auth_Response + P2_AR_FINAL, Auth_Response + P2_AR_FINAL + 2)), "01 02");
        } else {
            EXPECT_EQ(_tlv_buff, nullptr);
        }
        VqPortReset(DEFAULT_COM_PORT);  // what the terminal left unread
        peer.pending();
    }
}

TEST_F(Retail, ResultSendsAndCancel) {
    open_keys();
    Bytes ack;
    ASSERT_EQ(request(p2test::request(retail("2500")), &ack), 0);
    // "98": one send, no wait, no EOT; its amount stays zero.
    Bytes result;
    EXPECT_EQ(exchange([] { return fn_Send_Auth_Response_Gralvenor("98", "000000", "", "000000"); },
                       [&] { result = peer.take(88, 10000); }),
              255);
    EXPECT_EQ(std::string(result.begin() + 11, result.begin() + 27), "CANCELED BY USER");
    EXPECT_EQ(hex(Bytes(result.begin() + 33, result.begin() + 41)), hex(Bytes(8, 0)));
    EXPECT_EQ(hex(rest()), "");
    // A silent register: three sends, then 255 without EOT.
    int sends = 0;
    EXPECT_EQ(exchange([] { return fn_Send_Auth_Response_Gralvenor("00", nullptr, "", "111111"); },
                       [&] {
                           for (int i = 0; i < 3; ++i) sends += peer.take(88, 10000).size() == 88;
                       }),
              255);
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(hex(rest()), "") << "no EOT";
    // NAK: EOT and 255; an absent trace number leaves its bytes zero.
    Bytes eot;
    EXPECT_EQ(exchange([] { return fn_Send_Auth_Response_Gralvenor("51", nullptr, "", "222222"); },
                       [&] {
                           result = peer.take(88, 10000);
                           peer.send(Bytes{0x15});
                           eot = peer.take(1, 10000);
                       }),
              255);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(result.data()) + 11), "NO FUNDS");
    EXPECT_EQ(hex(Bytes(result.begin() + 82, result.begin() + 85)), "00 00 00");
    EXPECT_EQ(hex(eot), "04");
    // ESC while the request is awaited: EOT, 255.
    EXPECT_EQ(cancel_while_awaited(fn_Call_ECR_Gralvenor, &eot), 255);
    EXPECT_EQ(hex(eot), "04");
    // No track: nothing goes out.
    Track2[0] = '\0';
    EXPECT_EQ(fn_Send_Auth_Response_Gralvenor("00", "000001", "", "333333"), 255);
    EXPECT_EQ(hex(rest(100)), "");
}

// The transaction kind: the choice form, or at once the QR purchase asked at idle (its card
// information carries sixteen '0' digits); a QR purchase that stops and an unreadable QR file
// answer "98".
TEST_F(Retail, TransactionKind) {
    _TerminalLanguage = 1;
    ASSERT_EQ(fn_Choose_TransactionType_Gralvenor(), 0);
    EXPECT_EQ(_formType.load(), 5);
    EXPECT_STREQ(_in_Title, "Transaction Type");
    ASSERT_NE(_currentType, nullptr);
    EXPECT_STREQ(_currentType[0].title, "Purchase");
    EXPECT_EQ(_currentType[0].value, RETAIL_PURCHASE);
    EXPECT_STREQ(_currentType[1].title, "Payment Service");
    EXPECT_EQ(_currentType[1].value, RETAIL_SERVICE);
    EXPECT_EQ(_callback_Type, &fn_Get_TransactionType_Gralvenor_Callback);
    Frm_End();
    _TerminalLanguage = 0;
    ASSERT_EQ(fn_Choose_TransactionType_Gralvenor(), 0);
    EXPECT_STREQ(_in_Title, "\xe4\xe6\xda\x20\xca\xd1\xc7\x98\xe4\xd4");
    EXPECT_STREQ(_currentType[0].title, "\xce\xd1\xed\xcf");
    Frm_End();

    // The QR purchase: zero tracks, no form; the provider that takes customer codes.
    memset(Track2, '0', 37);
    Track2[16] = '=';
    Track2[37] = '\0';
    Bytes ack;
    ASSERT_EQ(request(p2test::request(retail("700")), &ack), 0);
    EXPECT_EQ(hex(got89), hex(p2test::retail_card_info(std::string(16, '0'))));
    // Two providers: the second takes customer codes. The QR purchase itself stops at once here
    // (the printer has no paper: its box runs out on a fast clock), and the register hears "98".
    static WalletRecord providers[2];
    memset(providers, 0, sizeof providers);
    wr_les32(providers[0].values[1], 1);
    wr_les32(providers[1].values[6], 42);
    g_sGlVars.wallets = providers;
    g_sGlVars.walletCount = 2;
    strcpy(barcodeBuff_Gralvenor, "RC-QR-0042");
    GralvenorBuyType = RETAIL_QR;
    _formType = 0;
    term.ctl("printer paper out");
    term.ctl("time rate 200");
    Bytes result;
    exchange(fn_Choose_TransactionType_Gralvenor, [&] { result = peer.take(88, 10000); });
    EXPECT_EQ(_formType.load(), 0) << "no choice form";
    ASSERT_EQ(result.size(), 88u) << "the stopped QR purchase answers 98";
    EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "98");
    EXPECT_EQ(std::string(result.begin() + 27, result.begin() + 33), "000000");
    term.ctl("printer paper in");
    g_sGlVars.wallets = nullptr;
    g_sGlVars.walletCount = 0;

    // The inquiry of the last QR purchase: without a QR file the error box, then "98".
    term.ctl("time rate 200");  // the box's five seconds
    clear_calls();
    exchange([] { return fn_Get_TransactionType_Gralvenor_Callback(RETAIL_QR_INQUIRY); },
             [&] { result = peer.take(88, 20000); });
    EXPECT_EQ(GralvenorBuyType.load(), RETAIL_QR_INQUIRY);
    ASSERT_EQ(result.size(), 88u);
    EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "98");
    EXPECT_TRUE(calls("qrPayment_Inquiry").empty());
    // With a QR file the newest record goes to the real QR inquiry (shown against the QR host in
    // merchant_purchase_qr_app_test).
    EXPECT_EQ(fn_Get_TransactionType_Gralvenor_Callback(9), 9);
}

}  // namespace
