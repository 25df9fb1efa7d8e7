// Utility bills: the ID checks against an independent implementation of the rule (bill_ref.py),
// the amount and type the IDs carry, and the entry steps on scripted screens.
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/le.h"
#include "core/topupop.h"
#include "mcore/appstate.h"
#include "purchase/qrpay.h"
#include "ecr/ssp1126.h"
#include "payment/bill.h"
#include "payment/billmci.h"
#include "payfix.h"

namespace {

using paytest::PayTerminal;
using paytest::script;
using Strings = std::vector<std::string>;

void ids(const char *bill, const char *pay) {
    memset(BillId, 0, sizeof BillId);
    memset(PayId, 0, sizeof PayId);
    snprintf(BillId, sizeof BillId, "%s", bill);
    snprintf(PayId, sizeof PayId, "%s", pay);
}

std::string amount() {
    char a[16] = {0};
    GetBillAmount(a);
    return a;
}

class Bill : public PayTerminal {
  protected:
    void SetUp() override {
        PayTerminal::SetUp();
        InitialBillTypes();
        memset(&NFC_Tag, 0, sizeof NFC_Tag);
        snprintf(Track2, sizeof Track2, "6037991234567890=2912101123456789");
    }
};

TEST_F(Bill, CheckDigitsAmountsAndTypes) {
    EXPECT_EQ(CalcCheckDigit1("1456", 4), '7');
    EXPECT_EQ(CalcCheckDigit1("12345673", 8), '4');
    struct Row {
        const char *what, *bill, *pay;
        int billOk, payOk;
        const char *payAfter, *amount;
    } rows[] = {
        {"the gas bill", "123456734", "12530182", 0, 0, "12530182", "125000"},
        {"bill check digit changed", "123456735", "12530182", 255, 255, "12530182", "125000"},
        {"payment id's first check digit changed", "123456734", "12530192", 0, 255, "12530192", "125000"},
        {"payment id's second check digit changed", "123456734", "12530183", 0, 255, "12530183", "125000"},
        {"five digits: padded with '0', its amount part the pad", "123456734", "41201", 0, 0, "041201", "0000"},
        {"four digits", "123456734", "4120", 0, 255, "4120", "000"},
        {"bill id of five digits", "14567", "12530182", 255, 255, "12530182", "125000"},
        {"a non-digit in the bill id", "12345673:", "12530182", 255, 255, "12530182", "125000"},
        {"a non-digit in the payment id", "123456734", "1253018=", 0, 255, "1253018=", "125000"},
        {"a '=' that weighs like a digit", "12345673=", "12530182", 255, 255, "12530182", "125000"},
        {"zero amount, six digits", "123456734", "000190", 0, 0, "000190", "0000"},
        {"the test bill's IDs fail the checks", "14560", "14560", 255, 255, "014560", "0000"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ids(r.bill, r.pay);
        EXPECT_EQ(IsValidBillId(), r.billOk);
        EXPECT_EQ(IsValidPayId(1), r.payOk);
        EXPECT_STREQ(PayId, r.payAfter);
        EXPECT_EQ(amount(), r.amount);
    }

    struct TypeRow {
        const char *bill;
        int result;
        const char *title;
    } types[] = {{"123456714", 0, "Water"},      {"123456724", 0, "Electericity"}, {"123456734", 0, "Gas"},
                 {"12345607", 255, ""},          {"123456794", 0, "Police Ticket"}};
    for (const TypeRow &t : types) {
        SCOPED_TRACE(t.bill);
        ids(t.bill, "12530182");
        char title[16] = {0};
        shown().clear();
        EXPECT_EQ(GetBillType(title), t.result);
        EXPECT_STREQ(title, t.title);
        if (t.result != 0) {
            EXPECT_EQ(shown(), (Strings{"box Invalid Bill ID|(null)|Error", "key 0"}));
        }
    }
    // In Persian the titles and the PIN form's amount line are the Persian ones (Windows-1256).
    _TerminalLanguage = 0;
    InitialBillTypes();
    ids("123456734", "12530182");
    shown().clear();
    fnPayBill_GetPin();
    EXPECT_EQ(shown(), (Strings{"text \x90\xc7\xd2|125,000 \xd1\xed\xc7\xe1|\xc7\xe1\xd2\xc7\xe3\xc7 \xca\xe6\xd3\xd8 "
                                "\xe3\xd4\xca\xd1\xed|4-4|12"}));
    _TerminalLanguage = 1;
    InitialBillTypes();
    // The test bill, reached unchecked from the multi-step walk: amount 1, title "Test".
    ids("14560", "14560");
    EXPECT_EQ(amount(), "1");
    char title[16] = {0};
    EXPECT_EQ(GetBillType(title), 0);
    EXPECT_STREQ(title, "Test");
}

// 500 valid pairs and 2,000 with one digit changed, each judged as the reference judges it.
TEST_F(Bill, PairsAsTheReferenceDecides) {
    const std::string cmd = std::string("python3 ") + PAY_TEST_DIR + "/bill_ref.py gen 500 2000 68";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128];
    int n = 0, accepted = 0, zeroRemainder = 0;
    while (fgets(line, sizeof line, p)) {
        char bill[32], pay[32];
        int verdict = -1;
        ASSERT_EQ(sscanf(line, "%31s %31s %d", bill, pay, &verdict), 3) << line;
        ids(bill, pay);
        const int got = IsValidBillId() == 0 && IsValidPayId(1) == 0 ? 0 : 255;
        EXPECT_EQ(got, verdict) << bill << " " << pay;
        ++n;
        accepted += verdict == 0;
        zeroRemainder += bill[strlen(bill) - 1] == '0';
    }
    pclose(p);
    EXPECT_EQ(n, 2500);
    EXPECT_GE(accepted, 500);
    EXPECT_GT(zeroRemainder, 0) << "the pairs reach the check digit '0'";
}

// Scans: a 26-character bill goes to the PIN form titled by its type; wrong lengths, failed checks
// and non-digits are refused, and then any key scans again while Cancel ends at the idle screen.
TEST_F(Bill, ScansAndTheirRefusals) {
    struct Row {
        const char *what, *scan;
        std::vector<int> keys;
        Strings shown;
    } rows[] = {
        {"the gas bill", "00001234567340000012530182", {},
         {"text Gas|125,000 IRR|Card Holder Only|4-4|12"}},
        {"25 characters, then Cancel", "0000123456734000001253018", {27},
         {"box Invalid Barcode|of bill|Error", "key 0", "idle"}},
        {"27 characters, then another key scans again", "000012345673400000125301820", {13},
         {"box Invalid Barcode|of bill|Error", "key 0", "box Please Scan Barcode|of the Bill|Bill ID"}},
        {"a failed bill id", "00001234567350000012530182", {27}, {"box Invalid Bill ID|(null)|Error", "key 0", "idle"}},
        {"a failed payment id", "00001234567340000012530183", {27},
         {"box Invalid PaymentID|(null)|Error", "key 0", "idle"}},
        {"a non-digit in the scan", "0000123456734000001253018=", {27},
         {"box Invalid PaymentID|(null)|Error", "key 0", "idle"}},
        {"zero amount: five digits padded", "00001234567340000000041201", {},
         {"box Pay ID Amount|is Zero IRR|Error", "idle"}},
        {"bill type 0", "00000123456070000001253005", {},
         {"box Invalid Bill ID|(null)|Error", "key 0", "idle"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        shown().clear();
        for (int k : r.keys) script().keys.push_back(k);
        char text[40];
        snprintf(text, sizeof text, "%s", r.scan);
        fnPayBill_GetBarcode_Callback(text);
        EXPECT_EQ(shown(), r.shown);
        script().keys.clear();
    }
}

// Keypad entry: a refused ID opens its own entry again on any key, Cancel gives the idle screen;
// valid IDs reach the PIN; a wallet token with PIN kind 2 asks the second PIN of 5 to 12 digits.
TEST_F(Bill, KeypadEntryAndWalletToken) {
    script().texts.push_back({0, "123456735"});
    script().keys.push_back(13);
    fnPayBill_GetBillId_Callback(const_cast<char *>("123456735"));
    EXPECT_EQ(shown(), (Strings{"box Invalid Bill ID|(null)|Error", "key 0", "form Bill Payment|Bill ID:||5-13|0|0",
                                "box Invalid Bill ID|(null)|Error", "key 0", "idle"}));
    shown().clear();
    char bill[] = "123456734";
    fnPayBill_GetBillId_Callback(bill);
    EXPECT_EQ(shown(), (Strings{"text Bill Payment|Payment ID:|...|5-13|0"}));
    shown().clear();
    script().keys.push_back(13);
    EXPECT_EQ(type_text("12530183"), 0);
    EXPECT_EQ(shown(), (Strings{"box Invalid PaymentID|(null)|Error", "key 0", "text Bill Payment|Payment ID:|...|5-13|0"}));
    shown().clear();
    NFC_Tag.kind = 1;
    NFC_Tag.state = 2;
    EXPECT_EQ(type_text("12530182"), 0);
    EXPECT_EQ(shown(), (Strings{"text Gas|125,000 IRR|Card Holder Only|5-12|20"}));
}

// The multi-step walk's IDs are taken unchecked, but one without an amount part is refused.
TEST_F(Bill, HandOverFromTheWalk) {
    EXPECT_EQ(fnPayBill_GetPin_Dynamic("14560", "14560"), 0);
    EXPECT_EQ(shown(), (Strings{"text Test|1 IRR|Card Holder Only|4-4|12"}));
    shown().clear();
    EXPECT_EQ(fnPayBill_GetPin_Dynamic("14560", "1456"), 0);
    EXPECT_EQ(shown(), (Strings{"box Invalid PaymentID|(null)|Error", "idle"}));
}

}  // namespace

// The inquiry answer's field 48 is taken only whole: one '=', IDs of at most 13 digits that pass
// their checks.
TEST_F(Bill, InquiryAnswerIds) {
    struct Row {
        const char *answer;
        BillScan result;
        const char *bill, *pay;
    } rows[] = {
        {"912345653=8530110", BILL_SCAN_OK, "912345653", "8530110"},
        {"9123456538530110", BILL_SCAN_BAD_LENGTH, "", ""},
        {"912345653=85301100000000", BILL_SCAN_BAD_LENGTH, "", ""},
        {"91234565300000000=8530110", BILL_SCAN_BAD_LENGTH, "", ""},
        {"912345653=8530111", BILL_SCAN_BAD_PAY_ID, "912345653", "8530111"},
        {"912345654=8530110", BILL_SCAN_BAD_BILL_ID, "912345654", "8530110"},
        {"912345653=853011=0", BILL_SCAN_BAD_PAY_ID, "912345653", "853011=0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.answer);
        EXPECT_EQ(bill_read_inquiry(r.answer), r.result);
        EXPECT_STREQ(BillId, r.bill);
        EXPECT_STREQ(PayId, r.pay);
    }
}

// A mobile number outside "91" and "99" goes back to the bill-kind choice while no register drives
// the terminal, and on to the inquiry while one does (or before anything cleared the flag).
TEST_F(Bill, MobileNumberPrefixes) {
    struct Row {
        const char *number;
        int operation;
        size_t backToChoice;
    } rows[] = {{"09323456789", 0, 1}, {"09123456789", 0, 0}, {"09923456789", 0, 0}, {"09323456789", -1, 0},
                {"09323456789", 255, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.number) + " " + std::to_string(r.operation));
        shown().clear();
        tmp_BillType = 0;
        SSP1126Operation = r.operation;
        char n[16];
        snprintf(n, sizeof n, "%s", r.number);
        fnMciBill_CallBack_CellNumber(n);
        size_t choices = 0;
        for (const std::string &s : shown()) choices += s.rfind("choice Message|Bill Type|", 0) == 0;
        EXPECT_EQ(choices, r.backToChoice);
        EXPECT_STREQ(CellNumber, r.number + 1);
    }
    SSP1126Operation = -1;
}

// The entry: without a scanner the keypad; with one the choice of the entry way, whose "Barcode
// Scanner" waits for a scan and whose Cancel at the scan opens the choice again (through the
// menus' entry); a recognised barcode without a host link ends with "Connection Error".
TEST_F(Bill, EntryWays) {
    fnPayBill(-1);
    EXPECT_EQ(shown(), (Strings{"form Bill Payment|Bill ID:||5-13|0|0", "idle"}));
    shown().clear();
    wr_le16(_TermConfig->barcodeScanner, 1);
    fnPayBill(-1);
    EXPECT_EQ(shown(), (Strings{"choice Message|Entry Type:|2|5"}));
    EXPECT_EQ(script().options, (Strings{"Barcode Scanner=0", "Manual=1"}));
    shown().clear();
    choose(0);
    EXPECT_EQ(shown(), (Strings{"box Please Scan Barcode|of the Bill|Bill ID"}));
    EXPECT_EQ(EventHandler->slot[EVT_BARCODE].load(), &fnPayBill_GetBarcode_Callback);
    EXPECT_EQ(IsBarcodeReady.load(), 1);
    shown().clear();
    int esc = 27;
    PayBill_KeyPressHandler(&esc);
    EXPECT_EQ(shown(), (Strings{"choice Message|Entry Type:|2|5"}));
    EXPECT_EQ(EventHandler->slot[EVT_BARCODE].load(), nullptr);
    EXPECT_EQ(IsBarcodeReady.load(), 0);
    shown().clear();
    _TermConfig->connectionType = 0;
    fnPayBill(-2);
    EXPECT_EQ(shown(), (Strings{"box Connection Error|(null)|Message", "idle"}));
    wr_le16(_TermConfig->barcodeScanner, 0);
}

// The register's IDs: the payment ID is checked first, then the bill ID; valid ones reach the PIN.
TEST_F(Bill, RegisterIds) {
    struct Row {
        int kind;
        const char *pay, *bill;
        Strings shown;
    } rows[] = {
        {1, "12530182", "123456734", {"text Gas|125,000 IRR|Card Holder Only|4-4|12"}},
        {1, "12530183", "123456735", {"box Invalid PaymentID|(null)|Error"}},
        // A payment ID whose checks hold over a bill ID that fails its own.
        {1, "12530180", "123456735", {"box Invalid Bill ID|(null)|Error"}},
        {1, "1253018=", "123456734", {"box Invalid PaymentID|(null)|Error"}},
        {3, "12530182", "123456734", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.pay) + " " + r.bill);
        shown().clear();
        fnPayBill_SSP1126(r.kind, r.pay, r.bill);
        EXPECT_EQ(shown(), r.shown);
        EXPECT_EQ(SSP1126Operation.load(), 255);
    }
    SSP1126Operation = -1;
}

// The QR mode of the QR purchase: a customer's code of more than 18 characters goes to the QR
// purchase with the answer time-out of the first provider that takes customer codes; a shorter
// one, or a bill barcode, is refused; without the provider list the mode is not used.
TEST_F(Bill, QrModeRefusesWhatIsNoPaymentCode) {
    static WalletRecord providers[2];
    memset(providers, 0, sizeof providers);
    wr_les32(providers[0].values[1], 1);  // shows its own code
    wr_les32(providers[0].values[6], 45);
    wr_les32(providers[1].values[6], 60);  // display kind 0: takes the customer's code
    g_sGlVars.wallets = providers;
    g_sGlVars.walletCount = 2;
    snprintf(QrScanAmount, sizeof QrScanAmount, "125000");
    fnPayBill_GetBarcode(1);
    EXPECT_EQ(shown(), (Strings{"box4 Please Scan QR|in Case of Amount|acceptense|125,000 IRR|(null)|(null)|QR ID"}));
    EXPECT_EQ(EventHandler->slot[EVT_BARCODE].load(), &fnPayBill_GetBarcode_Callback_QR);
    EXPECT_EQ(IsBarcodeReady.load(), 1);
    struct Row {
        const char *what, *scan;
        Strings shown;
    } rows[] = {
        {"18 characters", "123456789012345678", {"box Invalid Barcode|of bill|Error", "idle"}},
        {"a bill barcode", "00001234567340000012530182", {"box Invalid Barcode|of bill|Error", "idle"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        shown().clear();
        char text[40];
        snprintf(text, sizeof text, "%s", r.scan);
        fnPayBill_GetBarcode_Callback_QR(text);
        EXPECT_EQ(shown(), r.shown);
        EXPECT_EQ(IsBarcodeReady.load(), 0);
    }
    // Cancel ends at the idle screen.
    fnPayBill_GetBarcode(1);
    shown().clear();
    int esc = 27;
    PayBill_KeyPressHandler_QR(&esc);
    EXPECT_EQ(shown(), (Strings{"idle"}));
    EXPECT_EQ(EventHandler->slot[EVT_BARCODE].load(), nullptr);
    // A code of 19 characters or more goes on to the QR purchase itself, which runs to its end
    // against the QR host: shown end to end in merchant_purchase_qr_app_test (its scan mode).
    // Without providers the mode is unused.
    g_sGlVars.wallets = nullptr;
    g_sGlVars.walletCount = 0;
    shown().clear();
    fnPayBill_GetBarcode(1);
    EXPECT_EQ(shown(), (Strings{"idle"}));
    EXPECT_EQ(EventHandler->slot[EVT_BARCODE].load(), nullptr);
}
