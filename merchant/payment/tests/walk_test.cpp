// The payment-service walk: the entry's refusals and branches, the parameter walk of the plain and
// instalment families, and the value text it leaves for the payment message.
#include <functional>
#include <memory>

#include <openssl/evp.h>

#include "device/vqdes.h"
#include "ecr/protocol2.h"

#include "korva.h"
#include "payfix.h"
#include "pinpadpeer/onterminal.h"

namespace {

using namespace paytest;

// The limit line "حداکثر 500 عدد" in Windows-1256 (the same in both languages).
#define LIMIT500 "\xCD\xCF\xC7\x98\xCB\xD1 500 \xDA\xCF\xCF"

// Runs fnPayment against service, parameter and list tables built in memory, and checks the forms
// shown, the stored slots and the text handed to the message step. A test fills the tables and the
// scripted answers first, then calls fnPayment, which runs until a menu or text entry waits for
// input. choose, choose_many and type_text then supply that input and carry the walk on. The
// result is read from shown(), which keeps growing through a walk, and from globals such as
// _tmp_value, _pK and _CurrentValue. Because those globals outlive a walk, the table-driven tests
// that call fnPayment run SetUp again for each row.
class Walk : public PayTerminal {
  protected:
    // The port is closed while the pad behind it still exists, and the pad goes before the base
    // teardown because it was built on the base's term.
    void TearDown() override {
        if (pad) {
            OsPortClose(3);
            pad.reset();
        }
        PayTerminal::TearDown();
    }

    // S1: id 1234, type 0: A text (1-10 characters), B a choice of 1 "One" and 3 "Three".
    int s1() {
        // The last argument is the parameter count as text, and the result is the service's index,
        // which fnPayment takes instead of the id 1234.
        int s = service(1234, 0, "2");
        // The maximum length comes before the minimum: "10" and "01" appear on the form as 1-10.
        param(1234, 1, "A", PK_Text, "Enter A", "10", "01");
        param(1234, 2, "B", PK_Choice, "Pick B");
        item(2, "One", 1);
        item(2, "Three", 3);
        return s;
    }

  public:
    // The pad on port 3, for the rows that use it.
    std::unique_ptr<pinpadpeer::OnTerminal> pad;
    // This and s3 are public because table rows call them through a Walk pointer, and C++ does not
    // let a test's derived class reach protected members that way. The pad must be running before
    // port 3 is opened, and the ASSERT ends this helper alone, not the calling test.
    void pad_on() {
        pad = std::make_unique<pinpadpeer::OnTerminal>(term);
        ASSERT_TRUE(pad->started());
        ExSetCommParam(3, nullptr);
        _TermConfig->externalPinPad = 1;
        pedIsActive = 1;
    }

    // S3: a multi-select G with the first items of G1, G2, G3 and All (code 0), then the group
    // amounts P.
    int s3(int items) {
        int s = service(3, 0, "2");
        // The list items are tied to G by its parameter number 5, not by its slot, which is 0.
        param(3, 5, "G", PK_MultiChoice, "Groups");
        const char *titles[] = {"G1", "G2", "G3", "All"};
        const int codes[] = {1, 2, 3, 0};
        // items may be 0 to 4, the size of both arrays. With 2 the list holds G1 and G2; with 0
        // the menu has no items behind it.
        for (int i = 0; i < items; ++i) item(5, titles[i], codes[i]);
        param(3, 6, "P", PK_PartialAmount);
        return s;
    }
};

TEST_F(Walk, APaymentFromTheMenuToTheMessageStep) {
    strcpy(Track2, "6037991234567890=2912101123456789");
    // The PIN key of the test, and the block the message step gets, deciphered on its own.
    const unsigned char key[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                                   0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    memcpy(PPK, key, sizeof key);
    // Static, so that the lambda can use the block without capturing it.
    static unsigned char block[8];
    memset(block, 0, sizeof block);
    // The block is copied inside the message step, because pinBlock is expected to be all zeros
    // once that step is over.
    standin_payment::on_message = [] { memcpy(block, _CurrentValue.pinBlock, sizeof block); };
    int s = s1();
    // Forms take their answers from this list in order: 77 goes to A and 125000 to the amount form
    // that comes after the choice. The choice itself is not scripted, so fnPayment returns with
    // the menu open.
    script().texts = {{0, "77"}, {0, "125000"}};
    fnPayment(s);
    EXPECT_EQ(_PaymentServiceID, s);
    ASSERT_EQ(shown(), (Strings{"form Message|Enter A||1-10|6|60", "choice Message|Pick B|2|5"}));
    EXPECT_EQ(script().options, (Strings{"One=1", "Three=3"}));
    // The argument is the item's code, not its position: 3 picks "Three", the second item.
    choose(3);
    // The two entries from before the choice are still in the list, so the new forms stand at 2
    // and 3.
    ASSERT_EQ(shown().size(), 4u);
    EXPECT_EQ(shown()[2], "form Message|Enter Amount|IRR|1-12|2|0");
    EXPECT_EQ(shown()[3], "text Paid Amount:|125,000 IRR|Card Holder Only|4-4|12");
    EXPECT_EQ(_IsPinPadPinEntry, 0);
    // Despite its name, PANlen holds the card number itself, the part of Track2 before the '='.
    EXPECT_STREQ(PANlen, "6037991234567890");
    type_text("1234");
    // The choice goes into the text as its code, B=3, not as the title "Three". The amount follows
    // the value text after a space.
    EXPECT_EQ(standin_payment::messages, (Strings{"fnPayment_GenerateISOMsg Service=1234@A=77@B=3@ 125000"}));
    // The message step has used the PIN block: nothing of it stays.
    for (uint8_t b : _CurrentValue.pinBlock) EXPECT_EQ(b, 0);
    // ISO 9564 format 0: "041234FFFFFFFFFF" XOR "0000" and the 12 PAN digits before the check digit.
    const unsigned char pinField[8] = {0x04, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The card number without its check digit ends in 799123456789, which fills the last six
    // bytes. The third clear byte is therefore 0x34 XOR 0x79 = 0x4D, while the first two stay 04
    // 12.
    const unsigned char panField[8] = {0x00, 0x00, 0x79, 0x91, 0x23, 0x45, 0x67, 0x89};
    unsigned char clear[16] = {0};
    int n = 0, m = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr), 1);
    // The block is exactly 8 bytes with no padding of its own. With padding left on, OpenSSL would
    // hold the block back and then try to read its last bytes as padding.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, clear, &n, block, 8), 1);
    ASSERT_EQ(EVP_DecryptFinal_ex(ctx, clear + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(clear[i], pinField[i] ^ panField[i]) << i;
}

TEST_F(Walk, ThePinOnThePadWhenItIsOnAndActive) {
    // The pad answers the PED open before the PIN entry.
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    ExSetCommParam(3, nullptr);
    strcpy(Track2, "6037991234567890=2912101123456789");
    int s = s1();
    // Both settings are made before fnPayment. The test before this one sets neither and gets the
    // PIN form on the terminal.
    _TermConfig->externalPinPad = 1;
    pedIsActive = 1;
    script().texts = {{0, "77"}, {0, "125000"}};
    fnPayment(s);
    choose(3);
    // The pad gets the plain digits 125000, where the terminal's own PIN form shows "125,000 IRR".
    EXPECT_EQ(shown().back(), "pinpad 125000|Paid Amount:");
    EXPECT_EQ(_IsPinPadPinEntry, 1);
    const std::vector<std::string> sent = pad.requests(1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "FF 00 02 02 01 FE") << "the pad's PED opened";
    // Closed by hand because this pad is a local and not the fixture's member, so TearDown does
    // not handle it. The close has to come before the pad is destroyed at the end of the scope.
    OsPortClose(3);
}

// Each row: the tables, the cashier's actions, then what the walk showed and stored.
TEST_F(Walk, TheWalkOneTable) {
    // For each row the loop runs tables, fnPayment, act if there is one, and then check. An ASSERT
    // inside one of these lambdas leaves that lambda only, and the loop goes on.
    struct Row {
        const char *what;
        std::function<int(Walk *)> tables;   // returns the service index
        std::function<void(Walk *)> act;     // after fnPayment
        std::function<void(Walk *)> check;
    } rows[] = {
        {"S2: a numeric limit of 500 takes 3 digits; 501 exceeds, ESC ends at the idle screen",
         [](Walk *t) {
             int s = t->service(2, 0, "1");
             // The three digits are written straight into the record without a terminator. They
             // give both the form's width, 1-3, and the highest value accepted.
             memcpy(t->param(2, 1, "N", PK_Text, "Count").paramCode, "500", 3);
             // 501 fits the three-digit width, so it is the comparison with 500 that refuses it.
             script().texts = {{0, "501"}};
             script().keys = {27};
             return s;
         },
         nullptr,
         [](Walk *t) {
             EXPECT_EQ(t->shown(), (Strings{"form Message|Count|" LIMIT500 "|1-3|6|60", "box Count Exceeds|(null)|Error", "key 0",
                                            "idle"}));
             EXPECT_EQ(transactionISInProgress, 0);
         }},
        {"S2: 0 is less than the limit; another key asks the same form again",
         [](Walk *t) {
             int s = t->service(2, 0, "1");
             memcpy(t->param(2, 1, "N", PK_Text, "Count").paramCode, "500", 3);
             // The first answer falls below the range and the second is the limit itself, so 500
             // is accepted as the top of the range.
             script().texts = {{0, "0"}, {0, "500"}};
             script().keys = {13};
             return s;
         },
         nullptr,
         [](Walk *t) {
             ASSERT_GE(t->shown().size(), 4u);
             EXPECT_EQ(t->shown()[1], "box Count Less than limit|(null)|Error");
             // Entries 1 and 2 are the error box and the key wait, so the repeated form is at 3.
             EXPECT_EQ(t->shown()[3], "form Message|Count|" LIMIT500 "|1-3|6|60");
             EXPECT_STREQ(_tmp_value[0].value, "500");
             EXPECT_EQ(_tmp_value[0].source, VS_Text);
         }},
        {"S4: choosing code 02 asks only the second amount",
         [](Walk *t) {
             int s = t->service(4, 0, "3");
             t->param(4, 1, "L", PK_Choice, "List");
             t->item(1, "First", 1);
             t->item(1, "Second", 2);
             // A dependency names a parameter and a two-digit code. The chosen code 2 matches
             // "L=02" and not "L=01", so X is passed over and Y is asked.
             memcpy(t->param(4, 2, "X", PK_TotalAmount).dependency, "L=01", 4);
             memcpy(t->param(4, 3, "Y", PK_TotalAmount).dependency, "L=02", 4);
             script().texts = {{0, "7000"}};
             return s;
         },
         [](Walk *t) { t->choose(2); },
         [](Walk *t) {
             EXPECT_EQ(t->shown()[1], "form Message|Enter Amount|IRR|1-12|2|0");
             EXPECT_EQ(_tmp_value[1].source, 0);
             EXPECT_STREQ(_tmp_value[2].value, "7000");
             EXPECT_EQ(_tmp_value[2].source, VS_TotalAmount);
             // A parameter passed over keeps its place in the text with an empty value, X=@.
             EXPECT_EQ(t->value_text(), "Service=4@L=2@X=@Y=7000@");
         }},
        {"S3: choices 1,3 with 200 and 300 store 200,300 and the amount 500",
         [](Walk *t) {
             int s = t->s3(4);
             // One amount for each chosen group: 200 answers G1 and 300 answers G3, and G2 is not
             // asked.
             script().texts = {{0, "200"}, {0, "300"}};
             return s;
         },
         [](Walk *t) { t->choose_many("1,3"); },
         [](Walk *t) {
             EXPECT_EQ(t->shown()[1], "form Message|Group AmountG1|IRR|1-12|2|0");
             EXPECT_EQ(t->shown()[2], "form Message|Group AmountG3|IRR|1-12|2|0");
             // The slot keeps the separate amounts in the order asked, while _CurrentValue.amount
             // holds their sum, 200 + 300 = 500.
             EXPECT_STREQ(_tmp_value[1].value, "200,300");
             EXPECT_EQ(_tmp_value[1].source, VS_GroupAmounts);
             EXPECT_STREQ(_CurrentValue.amount, "500");
         }},
        {"S3: choice 0 asks G1, G2 and G3 and skips All",
         [](Walk *t) {
             int s = t->s3(4);
             script().texts = {{0, "1"}, {0, "2"}, {0, "3"}};
             return s;
         },
         [](Walk *t) { t->choose_many("0"); },
         [](Walk *t) {
             EXPECT_EQ(t->shown()[3], "form Message|Group AmountG3|IRR|1-12|2|0");
             EXPECT_STREQ(_tmp_value[1].value, "1,2,3");
             EXPECT_STREQ(_CurrentValue.amount, "6");
         }},
        {"S3: a 13-digit sum is refused and ends at the idle screen",
         [](Walk *t) {
             int s = t->s3(2);
             // Each amount fits the 12-digit form, but together they make 1999999999998, which has
             // 13 digits.
             script().texts = {{0, "999999999999"}, {0, "999999999999"}};
             return s;
         },
         [](Walk *t) { t->choose_many("1,2"); },
         [](Walk *t) {
             EXPECT_EQ(t->shown().back(), "idle");
             // The refusal ends with the box, a key wait and the idle screen, so the box is third
             // from the end.
             EXPECT_EQ(t->shown()[t->shown().size() - 3], "box Invalid Amount|(null)|Error");
             EXPECT_EQ(_tmp_value[1].source, 0);
         }},
        {"more than 15 chosen items: Invalid Amount, nothing read past the lists (mended)",
         [](Walk *t) {
             return t->s3(0);
         },
         [](Walk *t) { t->choose_many("1,2,3,4,5,6,7,8,9,1,2,3,4,5,6,7"); },
         [](Walk *t) {
             // The box comes straight after the menu, so no group amount was asked.
             EXPECT_EQ(t->shown()[1], "box Invalid Amount|(null)|Error");
             EXPECT_EQ(t->shown().back(), "idle");
         }},
        {"choice 0 with no multi-select list items: Invalid Amount (mended)",
         [](Walk *t) {
             return t->s3(0);
         },
         [](Walk *t) { t->choose_many("0"); },
         [](Walk *t) { EXPECT_EQ(t->shown().back(), "idle"); }},
        {"kind 17 shows the amount to confirm; Cancel returns the pad to idle",
         [](Walk *t) {
             int s = t->service(17, 0, "1");
             // For this kind the argument that is elsewhere the form's title carries the amount to
             // confirm.
             t->param(17, 1, "F", PK_ConfirmAmount, "50000");
             // -6 is the page's answer for Cancel. The next row scripts no page answer, and the
             // page then counts as confirmed.
             script().pages = {-6};
             // The pad is set up before fnPayment so that the cancel frame has somewhere to go.
             t->pad_on();
             return s;
         },
         nullptr,
         [](Walk *t) {
             EXPECT_EQ(t->shown(), (Strings{"page Confirm Amount|Is This Amount|50,000 IRR|OK?|||0", "idle"}));
             // The whole list is compared, so the cancel must be the one frame the pad received.
             EXPECT_EQ(t->pad->requests(1), Strings{"8E 00 8E"}) << "the pad's cancel";
         }},
        {"kind 17 confirmed: the amount is taken and no amount form follows",
         [](Walk *t) {
             int s = t->service(17, 0, "1");
             t->param(17, 1, "F", PK_ConfirmAmount, "50000");
             return s;
         },
         nullptr,
         [](Walk *t) {
             EXPECT_EQ(t->shown().back(), "text Paid Amount:|50,000 IRR|Card Holder Only|4-4|12");
             EXPECT_EQ(_tmp_value[0].source, VS_ConfirmedAmount);
         }},
        {"under protocol 3 kind 2 takes code 1 without a form",
         [](Walk *t) {
             _TermConfig->PcPosProtocol = 3;
             int s = t->service(5, 16, "1");
             t->param(5, 1, "B", PK_Choice);
             t->item(1, "One", 1);
             return s;
         },
         nullptr,
         [](Walk *t) {
             // Nothing at all is shown: the choice is taken by itself, and this type 16 service
             // adds no amount or PIN form.
             EXPECT_TRUE(t->shown().empty());
             EXPECT_EQ(_tmp_value[0].choiceCode, 1);
             EXPECT_EQ(_tmp_value[0].source, VS_Choice);
         }},
        {"under protocol 3 kind 8 takes the register's total without a form",
         [](Walk *t) {
             _TermConfig->PcPosProtocol = 3;
             snprintf(Total_Amount, sizeof Total_Amount, "%s", "45000");
             // A different amount is already in place, so the 45000 checked below can have come
             // from Total_Amount alone.
             snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%s", "999");  // not the register's
             int s = t->service(8, 16, "1");
             t->param(8, 1, "T", PK_TotalAmount);
             return s;
         },
         nullptr,
         [](Walk *t) {
             for (const std::string &l : t->shown()) EXPECT_EQ(l.find("Enter Amount"), std::string::npos) << l;
             EXPECT_STREQ(_tmp_value[0].value, "45000");
             EXPECT_EQ(_tmp_value[0].source, VS_TotalAmount);
             EXPECT_STREQ(_CurrentValue.amount, "45000");
             EXPECT_EQ(t->value_text(), "Service=8@T=45000@");
             // This global is set by the row itself, so the row clears it and leaves no total for
             // the rows after it.
             memset(Total_Amount, 0, sizeof Total_Amount);
         }},
        {"16 rows give a walk of 15",
         [](Walk *t) {
             int s = t->service(16, 16, "16");
             for (int i = 0; i < 16; ++i) t->param(16, i + 1, ("V" + std::to_string(i)).c_str(), PK_FixedValue, "x");
             return s;
         },
         nullptr,
         [](Walk *) {
             // The walk stops at 15 although both the count text and the table say 16, and _pK
             // ends one past the last slot, at 15.
             EXPECT_EQ(iParamCount, 15);
             EXPECT_EQ(_pK, 15);
         }},
        {"a count text of 20 with 3 rows ends after 3 (mended)",
         [](Walk *t) {
             int s = t->service(20, 16, "20");
             for (int i = 0; i < 3; ++i) t->param(20, i + 1, ("V" + std::to_string(i)).c_str(), PK_FixedValue, "x");
             return s;
         },
         nullptr,
         [](Walk *t) {
             // The count text is an upper bound: the number of rows found for the service, 3, is
             // what sets the length of the walk.
             EXPECT_EQ(iParamCount, 3);
             EXPECT_EQ(t->value_text(), "Service=20@V0=x@V1=x@V2=x@");
         }},
        {"S6: a fixed amount shows 50,000 IRR on the PIN form",
         [](Walk *t) { return t->service(6, 1, "0", "50000"); },
         nullptr,
         [](Walk *t) {
             EXPECT_EQ(t->shown(), (Strings{"text Paid Amount:|50,000 IRR|Card Holder Only|4-4|12"}));
         }},
        {"a text value with '@' or '=' is refused and the same parameter asked again (mended)",
         [](Walk *t) {
             int s = t->service(9, 16, "1");
             t->param(9, 1, "T", PK_Text, "Name");
             // The value text joins name=value pairs with '@', so this answer under T would read
             // as T=x followed by a further field uid=1.
             script().texts = {{0, "x@uid=1"}, {0, "plain"}};
             script().keys = {13};
             return s;
         },
         nullptr,
         [](Walk *t) {
             EXPECT_EQ(t->shown(), (Strings{"form Message|Name||1-10|6|60", "box Invalid Format|(null)|Error", "key 30",
                                            "form Message|Name||1-10|6|60"}));
             EXPECT_STREQ(_tmp_value[0].value, "plain");
         }},
        {"a password with ';' is refused too (mended)",
         [](Walk *t) {
             int s = t->service(9, 16, "1");
             t->param(9, 1, "P", PK_Password, "Pass", "08", "04");
             // "12;4" has four characters and so passes the 4-8 length check; the ';' is what gets
             // it refused.
             return s;
         },
         [](Walk *t) { t->type_text("12;4"); },
         [](Walk *t) {
             EXPECT_EQ(t->shown(), (Strings{"text Message|Pass|...|4-8|1", "box Invalid Format|(null)|Error", "key 30",
                                            "text Message|Pass|...|4-8|1"}));
             // The second password form is still waiting, and the refused text has left the slot
             // unset.
             EXPECT_EQ(_tmp_value[0].source, 0);
         }},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        int s = r.tables(this);
        fnPayment(s);
        if (r.act) r.act(this);
        r.check(this);
    }
}

TEST_F(Walk, InstalmentF05TakesTheCardDigitsTenToFifteen) {
    strcpy(Track2, "6037991234567890=2912101123456789");
    int s = service(8, 8, "3");
    param(8, 1, "F05", PK_Fixed);
    param(8, 2, "F06", PK_Fixed);
    param(8, 3, "F07", PK_Fixed);
    fnPayment(s);
    // Counted from 1, digits 10 to 15 of 6037991234567890 are 456789; the final 0, the check
    // digit, is left out. F06 gives the same digits and F07 stays empty.
    EXPECT_STREQ(_tmp_value[0].value, "456789");
    EXPECT_STREQ(_tmp_value[1].value, "456789");
    EXPECT_STREQ(_tmp_value[2].value, "");
    // The walk ends with the host's PIN of zeros and the instalment message step (whose exchange
    // the message tests run against the switch); its value text:
    EXPECT_STREQ(_definedType, "1");
    char value[1200] = {0};
    // The text is built from the slots, so this has to follow the walk. The empty F07 still
    // appears, as F07=@.
    fnPayment_FuturesPay_GetValue(value);
    EXPECT_STREQ(value, "Service=8@F05=456789@F06=456789@F07=@");
}

// The segment step: the buy-type rows whose prefix follows "621986" on the card, by position in
// that list (one match is taken without a menu); the slot keeps the row's code, the flow its title.
TEST_F(Walk, SegmentTakesTheRowAtTheChosenPositionOfTheMatches) {
    struct Row {
        const char *what;
        const char *track2;
        int choose;         // -1: no menu expected
        int row;            // PaySrv_Segment afterwards
        const char *code;   // the slot's value
        const char *title;
    } rows[] = {
        {"one match: no menu", "6219861111000000=2912", -1, 2, "C2", "Two"},
        {"two matches, the second chosen", "6219862222000000=2912", 1, 3, "C3", "Three"},
        {"two matches, the first chosen", "6219862222000000=2912", 0, 1, "C1", "One"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        // Rows left from an earlier case could add matches and change whether a menu appears.
        memset(BuyTypes, 0, sizeof BuyTypes);
        // Prefixes may differ in length. A card with 2222 after 621986 matches both "2222" and
        // "22", rows 1 and 3, while 1111 matches row 2 alone.
        const char *rowsDef[][3] = {{"9999", "Zero", "C0"}, {"2222", "One", "C1"}, {"1111", "Two", "C2"},
                                    {"22", "Three", "C3"}};
        for (int i = 0; i < 4; ++i) {
            strcpy(BuyTypes[i].prefix, rowsDef[i][0]);
            strcpy(BuyTypes[i].title, rowsDef[i][1]);
            strcpy(BuyTypes[i].code, rowsDef[i][2]);
        }
        strcpy(Track2, r.track2);
        int s = service(19, 0, "2");
        param(19, 1, "SEG", PK_Segment);
        // A second parameter gives the walk somewhere to go, so _pK at 1 shows that the segment
        // step has finished.
        param(19, 2, "N", PK_Text, "Count");
        fnPayment(s);
        if (r.choose >= 0) {
            ASSERT_FALSE(shown().empty());
            // rfind with position 0 tests whether the entry starts with "menu ".
            EXPECT_EQ(shown()[0].rfind("menu ", 0), 0u) << shown()[0];
            choose(r.choose);
        }
        // PaySrv_Segment is the row in BuyTypes, not the position in the menu: position 1 of the
        // matches 1 and 3 gives row 3.
        EXPECT_EQ(PaySrv_Segment, r.row);
        EXPECT_STREQ(_tmp_value[0].name, "SEG");
        EXPECT_STREQ(_tmp_value[0].value, r.code);
        EXPECT_EQ(_tmp_value[0].source, VS_Segment);
        EXPECT_STREQ(_CurrentValue.flowText, r.title);
        EXPECT_EQ(_pK, 1) << "the walk goes on with the next parameter";
    }
    // A position the list does not hold chooses nothing.
    EXPECT_EQ(fnPayment_SegmentParam(5), 0);
    EXPECT_EQ(shown().back(), "idle");
}

// The title of a list item: the item of the slot's parameter with that code (another parameter's
// item of the same code is not it); nothing written when none matches.
TEST_F(Walk, ParamTitleOfTheSlotsParameterAndCode) {
    param(1, 5, "G", PK_MultiChoice);
    param(1, 6, "H", PK_MultiChoice);
    // Entered first with the same code as "Power", so a search by code alone would return "Other"
    // for slot 0.
    item(6, "Other", 2);
    item(5, "Water", 1);
    item(5, "Power", 2);
    // No walk runs here, so the slots are filled by hand: slot 0 gets parameter 5 and slot 1 gets
    // parameter 6.
    _VQParam[0] = _PaymentParam[0];
    _VQParam[1] = _PaymentParam[1];
    struct Row {
        int slot, code;
        // Only the low byte of the code counts: 258 is 256 + 2 and finds "Power" just as 2 does.
        const char *title;
    } rows[] = {{0, 2, "Power"}, {0, 1, "Water"}, {1, 2, "Other"}, {0, 3, "keep"}, {0, 258, "Power"}};
    for (const Row &r : rows) {
        char out[64] = "keep";
        // The result is 0 whether or not a title was found, so a caller can tell a miss only by
        // what it put in the buffer beforehand.
        EXPECT_EQ(fnPayment_GetParamTitle(r.slot, r.code, out), 0);
        EXPECT_STREQ(out, r.title) << r.slot << "," << r.code;
    }
}

// The refusals of the entry, each ending before the walk.
TEST_F(Walk, EntryRefusals) {
    struct Row {
        const char *what;
        std::function<void(Walk *)> set;
        Strings shown;
        bool walked;
    } rows[] = {
        {"register lock: Free Payment Service 2 with protocol 2",
         [](Walk *) {
             _TermConfig->PcPosProtocol = 2;
             wr_le16(_TermConfig->freePaymentService, 2);
         },
         {"box PC to ECR|is Enable|Error", "idle"}, false},
        {"Free Payment Service 0 runs the service", [](Walk *) { _TermConfig->PcPosProtocol = 2; }, {}, true},
        {"a register order is never locked",
         [](Walk *) {
             _TermConfig->PcPosProtocol = 4;
             wr_le16(_TermConfig->freePaymentService, 2);
             vq_TransactionType.origin = 3;
         },
         {}, true},
        {"shift management on, shift closed",
         [](Walk *) { wr_le16(_TermConfig->shiftManagement, 1); },
         {"box Please open shift|via menu|Shift is Enable", "key 50", "idle"}, false},
        {"shift closed, from the customer menu: the main menu again",
         [](Walk *) {
             wr_le16(_TermConfig->shiftManagement, 1);
             // With this flag set the same refusal ends at "menu 0" instead of the idle screen.
             byBackToCustomerMenu = 1;
         },
         {"box Please open shift|via menu|Shift is Enable", "key 50", "menu 0"}, false},
        {"printer not ready", [](Walk *) { script().printer = 255; }, {"idle"}, false},
        {"printer not checked for a register's payment-service order",
         [](Walk *) {
             script().printer = 255;
             vq_TransactionType.origin = 3;
         },
         {}, true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        int s = service(1, 16, "1");
        // A fixed value needs no input, so an accepted service finishes its one step inside
        // fnPayment and leaves _pK at 1.
        param(1, 1, "V", PK_FixedValue, "v");
        r.set(this);
        fnPayment(s);
        if (r.walked) {
            // For accepted rows the screens are not compared; the moved index is the proof that
            // the walk ran.
            EXPECT_EQ(_pK, 1);
        } else {
            EXPECT_EQ(shown(), r.shown);
            EXPECT_EQ(_pK, 0);
        }
    }
}

TEST_F(Walk, StepMarkers) {
    struct Row {
        const char *marker;
        int origin;
        bool dynamic;
        int cancels;  // the register's order cancelled: the cancel answer once
    } rows[] = {
        {"0200,600000", 0, true, 0},
        {"0100X600000", 0, false, 0},
        {"0100X600000", 3, false, 1},
        {"0200,60000", 0, false, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.marker);
        SetUp();
        term.ctl("calllog clear");
        int s = service(5, 0, "1");
        // Just the marker's own characters are copied, without a terminator, so the short marker
        // also tests a field that is not filled.
        memcpy(param(5, 1, "V", PK_Text).procCodes, r.marker, strlen(r.marker));
        vq_TransactionType.origin = static_cast<uint8_t>(r.origin);
        g_ucSspNewPaymentServiceFlag = 1;
        SSPSendCardData = 0;
        // Cleared first, so an empty string afterwards proves that a refused marker wrote neither
        // field.
        memset(MTI_Msg, 0, sizeof MTI_Msg);
        memset(PrCode_Msg, 0, sizeof PrCode_Msg);
        fnPayment(s);
        // The multi-step walk took the step's message type and processing code from the marker.
        EXPECT_STREQ(MTI_Msg, r.dynamic ? "0200" : "");
        EXPECT_STREQ(PrCode_Msg, r.dynamic ? "600000" : "");
        if (!r.dynamic) {
            ASSERT_GE(shown().size(), 1u);
            EXPECT_EQ(shown()[0], "box Invalid Format|(null)|Error");
            EXPECT_EQ(shown().back(), "idle");
        }
        EXPECT_EQ(SSPSendCardData.load(), r.cancels) << "the cancel answer went to the register";
    }
}

TEST_F(Walk, CardFirstServiceWithoutACardWaitsForTheSwipe) {
    int s = service(10, 10, "0");
    fnPayment(s);
    EXPECT_EQ(shown(), (Strings{"box Swipe Card|(null)|Payment Service", "swipe 200"}));
    // With Track2 empty the service stops at the swipe prompt, and the inquiry must not have been
    // made yet.
    EXPECT_TRUE(term.call_sequence("fnGetCampaign").empty());
    // With a card already read the campaign inquiry follows at once.
    SetUp();
    strcpy(Track2, "6037991234567890=2912101123456789");
    // The second SetUp also calls for the service to be entered again before the walk.
    fnPayment(service(10, 10, "0"));
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(term.call_sequence("fnGetCampaign").size(), 1u);
}

TEST_F(Walk, CheckInputTypeLooksAtTheWholeTable) {
    service(1, 0, "1");
    param(1, 1, "A", PK_RegisterId);
    EXPECT_EQ(fnPayment_Check_InputType(1, PK_RegisterId), 1);
    EXPECT_EQ(fnPayment_Check_InputType(1, PK_Text), 0);
    // The kind is in the table, but under service 1, so service 2 does not have it.
    EXPECT_EQ(fnPayment_Check_InputType(2, PK_RegisterId), 0);
    // The record itself is left in place; with the group count at 0 the same question as above is
    // answered with 0.
    PaySrvcGroupCount = 0;
    EXPECT_EQ(fnPayment_Check_InputType(1, PK_RegisterId), 0);
}

// The date kind in the three walks: the form checks a date in the terminal language's calendar, so an
// English terminal offers today's Gregorian date by the terminal's clock and takes a Gregorian
// date, which the slot keeps as its Solar Hijri date; a Persian terminal offers and keeps the
// Solar Hijri date as entered.
TEST_F(Walk, DateKindInTheTerminalLanguagesCalendar) {
    struct Row {
        int language;
        const char *clock, *offered, *typed, *kept;
    } rows[] = {
        {1, "2025-03-12T10:30:00", "2025/03/12", "2025/03/12", "1403/12/22"},
        {1, "2025-03-20T23:59:00", "2025/03/20", "2025/03/20", "1403/12/30"},  // the leap year's last day
        {1, "2025-03-21T00:00:00", "2025/03/21", "2025/03/21", "1404/01/01"},
        {1, "2025-03-12T10:30:00", "2025/03/12", "2024/12/31", "1403/10/11"},  // another day typed
        {0, "2025-03-12T10:30:00", "1403/12/22", "1403/12/22", "1403/12/22"},
        {0, "2031-01-05T08:00:00", "1409/10/15", "1409/10/01", "1409/10/01"},
    };
    // Unscoped, so that std::to_string can print the walk's number in the trace.
    enum Walks { Plain, Instalment, Dynamic };
    for (const Row &r : rows)
        for (Walks w : {Plain, Instalment, Dynamic}) {
            SCOPED_TRACE(std::string(r.clock) + " language " + std::to_string(r.language) + " walk " +
                         std::to_string(w));
            // Takes down the terminal that the framework or the previous round set up, so each
            // round starts from a new one.
            TearDown();
            SetUp();
            // The clock and the language are set before fnPayment, because the date offered on the
            // form depends on both.
            term.ctl(std::string("time set ") + r.clock);
            _TerminalLanguage = r.language;
            // Type 8 selects the instalment walk. The dynamic walk has a second row, hence its
            // count of "2".
            const int s = service(14, w == Instalment ? 8 : 0, w == Dynamic ? "2" : "1");
            PaymentParameterRecord &p = param(14, 1, "D", PK_Date, "Date");
            if (w == Dynamic) {
                p.value85 = 1;
                // Both rows of the dynamic walk carry the same marker, which puts the date and the
                // closing row in one step. Eleven characters are copied, without a terminator.
                memcpy(p.procCodes, "0200,400000", 11);
                PaymentParameterRecord &end = param(14, 2, "X", PK_NoStep, "X");
                end.value85 = 1;
                memcpy(end.procCodes, "0200,400000", 11);
            }
            fnPayment(s);
            ASSERT_FALSE(shown().empty());
            // The form asks for exactly 10 characters, the length of yyyy/mm/dd, and its heading
            // changes with the terminal language.
            EXPECT_EQ(shown()[0], std::string("text ") + (r.language ? "Message" : "\x81\xED\xDB\xC7\xE3") +
                                      "|Date|...|10-10|4");
            EXPECT_EQ(script().text_initial, r.offered);
            type_text(r.typed);
            // An English terminal's entry is converted before it is kept, so 2024/12/31 becomes
            // 1403/10/11. A Persian terminal's 1409/10/01 is kept unchanged.
            EXPECT_STREQ(_tmp_value[0].value, r.kept);
            EXPECT_EQ(_tmp_value[0].source, VS_Date);
        }
}

}  // namespace
