// The payment-service walk's amount requests to the register that started it: the protocol-2
// register on the pty of port 0 and on the LAN (its side on a thread while the terminal's call runs
// here) gets the parameter frame 0x90, answers 7 and then the total with its split; the SSP1126
// register gets the text as card data.
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "ecr/ssp1126purchase.h"
#include "mcore/trntype.h"
#include "mhost/purchasevars.h"
#include "mui/cardtrack.h"
#include "p2_lan_register.h"
#include "p2_serial_register.h"
#include "payment/registerpay.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "ssp1126_register.h"
#include "uitest/boxes.h"

namespace {

using p2test::Bytes;
using p2test::exchange;
using p2test::hex;
using p2test::Request;
using Strings = std::vector<std::string>;

// What the walk's screens were asked after the register's amounts.
struct Walk {
    Strings pages;
    int pageAnswer = 0;  // 0 Enter, else the cashier cancels
    int inquiries = 0;
};
Walk &walk() {
    static Walk w;
    return w;
}

// The walk at its amount step for the register: S7 (7000, type 7, so that confirmed amounts go
// on to the inquiry screen) with one kind-8 parameter "T", the request "0*Enter Amount*" built.
void walk_at_amount_step() {
    memset(&_PaymentService[0], 0, sizeof _PaymentService[0]);
    wr_les32(_PaymentService[0].serviceId, 7000);
    _PaymentService[0].serviceType = 7;
    snprintf(_PaymentService[0].name, sizeof _PaymentService[0].name, "S7");
    PaymentServiceCount = 1;
    memset(&_PaymentParam[0], 0, sizeof _PaymentParam[0]);
    wr_les32(_PaymentParam[0].serviceId, 7000);
    _PaymentParam[0].inputType = 8;
    snprintf(_PaymentParam[0].name, sizeof _PaymentParam[0].name, "T");
    PaymentParamCount = 1;
    _PaymentServiceID = 0;
    SelectedParam = 0;
    _pK = 0;
    memset(_tmp_value, 0, sizeof _tmp_value);
    memset(&_CurrentValue, 0, sizeof _CurrentValue);
    vq_TransactionType = TransactionType{};
    vq_TransactionType.origin = 2;
    memset(SSP1126PaymentServiceAmounts, 0, sizeof SSP1126PaymentServiceAmounts);
    strcpy(SSP1126PaymentServiceAmounts, "0*Enter Amount*");
    walk() = Walk{};
    g_PaymentScreens.page = [](MessagePage *p, int, int) {
        walk().pages.push_back(std::string(p->lines[0]) + "|" + p->lines[1] + "|" + p->lines[2]);
        return walk().pageAnswer;
    };
    g_PaymentScreens.inquiry = [] { return ++walk().inquiries, 0; };
    uitest::reset_boxes();
}

// The register's answer: the total and the split in the print data.
Bytes amounts(const std::string &total, const std::string &split) {
    Request r;
    r.amount = total;
    r.print = true;
    r.printData = split;
    return p2test::request(r);
}

std::string last_box() {
    const auto &b = uitest::boxes();
    return b.empty() ? "" : b.back().line1 + "/" + b.back().line2 + "/" + b.back().title;
}

// One exchange, one row: what the register does, what it then received, what the walk got.
struct Row {
    const char *what;
    std::function<void()> setup;
    uint8_t control;       // the register's answer to the parameter frame
    Bytes answer;          // its amounts after a 7 (empty: none)
    std::string after;     // every byte it received after its answer, hex
    Strings pages;         // the confirmations shown
    int inquiries;         // the payment went on
    std::string amount;    // _CurrentValue.amount afterwards
    std::string split;     // the parameter's value afterwards
    bool oneWrite = false; // the register writes its 7 and its amounts at once
};

const std::string kFrameText = "0*Enter Amount*";

std::vector<Row> rows() {
    return {
        {"the total and its split", nullptr, 7, amounts("1500", "1000,500,|12,7,"), "06",
         {"Amount:|1500 IRR|Confirm Amount"}, 1, "1500", "1000,500"},
        {"7 and the amounts in one write", nullptr, 7, amounts("1500", "1000,500,|12,7,"), "06",
         {"Amount:|1500 IRR|Confirm Amount"}, 1, "1500", "1000,500", true},
        {"a split one over the total", nullptr, 7, amounts("1500", "1000,501,|12,7,"), "06 04", {}, 0, "", ""},
        {"the register's shortcut: the fixed split, no box", [] { SelectedParam = PAY_SELECT_ALL_SHORTCUT; }, 7,
         amounts("1500", "1000,500,|12,7,"), "06", {}, 1, "2000", "2000"},
        {"the cashier cancels the confirmation", [] { walk().pageAnswer = 1; }, 7, amounts("1500", "1000,500,|"),
         "06 04", {"Amount:|1500 IRR|Confirm Amount"}, 0, "", ""},
        {"an answer frame of another type", nullptr, 7,
         [] {
             Request r;
             r.print = true;
             r.printData = "1500,|";
             r.type = 0x95;
             return p2test::request(r);
         }(),
         "15 04", {}, 0, "", ""},
        {"eleven amounts", nullptr, 7, amounts("11", "1,1,1,1,1,1,1,1,1,1,1,|"), "06 04", {}, 0, "", ""},
        {"ACK instead of 7: no answer awaited", nullptr, 0x06, {}, "", {}, 0, "", ""},
    };
}

class P2PayServiceSerial : public p2test::SerialRegister {
  protected:
    void SetUp() override {
        SerialRegister::SetUp();
        term.ctl("time rate 1");
        ASSERT_NO_FATAL_FAILURE(open(2, 45));
        walk_at_amount_step();
    }
    void TearDown() override {
        payment_screens_reset();
        SerialRegister::TearDown();
    }
};

// The parameter frame goes out as the register's 28 bytes; the rows' outcomes.
TEST_F(P2PayServiceSerial, ParameterFrameAmountsAndTheirOutcomes) {
    const Bytes frame = p2test::cat({Bytes{0x02, 0x00, 0x22, 0x90, 0x00, 0x00, 0x15}, p2test::text(kFrameText),
                                     Bytes{0xD3, 0x00, 0x00, 0x00, 0x00, 0x00}});
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.what);
        walk_at_amount_step();
        if (r.setup) r.setup();
        Bytes got, after;
        const int result = exchange(fnPayment_SendToPcPOS, [&] {
            got = peer.take(frame.size(), 10000);
            if (r.oneWrite) {
                peer.send(p2test::cat({Bytes{r.control}, r.answer}));
            } else {
                peer.send(Bytes{r.control});
                if (!r.answer.empty()) peer.send(r.answer);
            }
            after = rest(r.answer.empty() ? 300 : 1500);
        });
        EXPECT_EQ(result, 255) << "the walk ends at the idle screen";
        EXPECT_EQ(hex(got), hex(frame));
        EXPECT_EQ(hex(after), r.after);
        EXPECT_EQ(walk().pages, r.pages);
        EXPECT_EQ(walk().inquiries, r.inquiries);
        if (r.inquiries) {
            EXPECT_STREQ(_CurrentValue.amount, r.amount.c_str());
            EXPECT_STREQ(_tmp_value[0].value, r.split.c_str());
            EXPECT_STREQ(amount[0], r.amount.c_str());
        }
    }
}

// A parameter text longer than the frame holds is not cut: "Invalid Format" and EOT, no frame. A
// register that never answers the frame: three sends, then 255.
TEST_F(P2PayServiceSerial, OverlongTextAndASilentRegister) {
    memset(SSP1126PaymentServiceAmounts, 0, sizeof SSP1126PaymentServiceAmounts);
    std::string text;
    while (text.size() <= P2_PARAM_TEXT_MAX) text += "1*Group AmountG1*";
    strcpy(SSP1126PaymentServiceAmounts, text.c_str());
    Bytes got;
    EXPECT_EQ(exchange(fnPayment_SendToPcPOS, [&] { got = rest(500); }), 255);
    EXPECT_EQ(hex(got), "04");
    EXPECT_EQ(last_box(), "Invalid Format//Message");

    walk_at_amount_step();
    text.resize(P2_PARAM_TEXT_MAX);  // the longest that fits goes out whole
    strcpy(SSP1126PaymentServiceAmounts, text.c_str());
    EXPECT_EQ(exchange(fnPayment_SendToPcPOS,
                       [&] {
                           got = peer.take(13 + P2_PARAM_TEXT_MAX, 10000);
                           peer.send(Bytes{0x06});
                       }),
              255);
    EXPECT_EQ(got.size(), 13u + P2_PARAM_TEXT_MAX);
    EXPECT_EQ(std::string(got.begin() + 7, got.begin() + 7 + P2_PARAM_TEXT_MAX), text);
}

// The NAKed frame goes again, at most three times.
TEST_F(P2PayServiceSerial, NakSendsTheFrameAgainThreeTimesAtMost) {
    int frames = 0;
    EXPECT_EQ(exchange(P2PaymentServiceCOM_SendParamToPC,
                       [&] {
                           for (int i = 0; i < 3; ++i) {
                               frames += peer.take(28, 10000).size() == 28;
                               peer.send(Bytes{0x15});
                           }
                       }),
              255);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(hex(rest(300)), "") << "no fourth frame";
    EXPECT_EQ(last_box(), "Waiting For Amount//Message");
}

// Protocol 2 over the LAN: the register's end of a socket pair is the terminal's iLANSocket.
class P2PayServiceLan : public p2test::LanRegister {
  protected:
    void SetUp() override {
        LanRegister::SetUp();
        walk_at_amount_step();
    }
    void TearDown() override {
        payment_screens_reset();
        LanRegister::TearDown();
    }
};

// The LAN's frame has one byte more (a zero second check byte); the same outcomes.
TEST_F(P2PayServiceLan, ParameterFrameAmountsAndTheirOutcomes) {
    const Bytes frame = p2test::cat({Bytes{0x02, 0x00, 0x22, 0x90, 0x00, 0x00, 0x15}, p2test::text(kFrameText),
                                     Bytes{0xD3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.what);
        walk_at_amount_step();
        if (r.setup) r.setup();
        Bytes got, after;
        const int result = exchange(fnPayment_SendToPcPOS, [&] {
            got = take(frame.size());
            if (r.oneWrite) {
                send(p2test::cat({Bytes{r.control}, r.answer}));
            } else {
                send(Bytes{r.control});
                if (!r.answer.empty()) send(r.answer);
            }
            after = take(8, r.answer.empty() ? 300 : 1500);
        });
        EXPECT_EQ(result, 255);
        EXPECT_EQ(hex(got), hex(frame));
        EXPECT_EQ(hex(after), r.after);
        EXPECT_EQ(walk().pages, r.pages);
        EXPECT_EQ(walk().inquiries, r.inquiries);
        if (r.inquiries) {
            EXPECT_STREQ(_CurrentValue.amount, r.amount.c_str());
            EXPECT_STREQ(_tmp_value[0].value, r.split.c_str());
        }
    }
}

// A register that answers neither ACK nor 7: "No Proper Answer" and no answer awaited.
TEST_F(P2PayServiceLan, OtherControlByteIsNoProperAnswer) {
    Bytes after;
    EXPECT_EQ(exchange(fnPayment_SendToPcPOS,
                       [&] {
                           take(29);
                           send(Bytes{0x09});
                           after = take(1, 300);
                       }),
              255);
    EXPECT_EQ(hex(after), "");
    EXPECT_EQ(last_box(), "No Proper Answer//Message");
}

// The SSP1126 register running an operation gets the text as card data "600003" (field 57); the
// walk waits for its amounts (0). No register protocol: nothing is sent (0).
TEST_F(P2PayServiceLan, SspRegisterGetsTheTextAsCardData) {
    _TermConfig->PcPosProtocol = 4;
    SSP1126Operation = 255;
    {
        ssp1126test::RegisterEnd reg;
        reg.send({{3, "000004"}});
        EXPECT_EQ(fnPayment_SendToPcPOS(), 0);
        const auto sent = reg.answers();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().at(3), "600003");
        EXPECT_EQ(sent.back().at(57), kFrameText);
    }
    SSP1126Operation = 0;
    _TermConfig->PcPosProtocol = 0;
    EXPECT_EQ(fnPayment_SendToPcPOS(), 0);
    EXPECT_EQ(take(1, 100).size(), 0u);
}

}  // namespace
