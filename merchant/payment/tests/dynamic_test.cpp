// The multi-step services in the test's own process: the step plan of the rows, the parsers of the
// answers, the bill list and its hand-over, the register's values, and the saved bill IDs of
// "F29.DAT" with their setting.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "device/vqfile_testhook.h"
#include "payfix.h"
#include "payment/bill.h"
#include "payment/dynamic.h"
#include "payment/invoiceinq.h"
#include "print/receipts.h"

namespace {

using paytest::PayTerminal;
using paytest::script;

// The record is value-initialised first, so the marker can be copied without its terminator: the
// bytes behind it are already zero. The level goes in value85, which the plan reads as the step a
// row belongs to.
PaymentParameterRecord rowOf(uint8_t level, const char *marker) {
    PaymentParameterRecord p{};
    p.value85 = level;
    memcpy(p.procCodes, marker, strlen(marker));
    return p;
}

// A step is a run of neighbouring rows with one level. Rows 1, 1, 2, 2 change level once, so there
// are 2 steps, and asking for level 1 finds 2 parameters. The marker "0100,123000" is split at its
// comma into the message type and the processing code.
TEST(StepPlan, CountsStepsByLevelAndTakesTheLastRowsMarker) {
    struct Case {
        std::vector<std::pair<uint8_t, const char *>> rows;
        int level, steps, params;
        const char *mti, *proc;
    } cases[] = {
        {{{1, "0100,123000"}, {1, "0100,123000"}, {2, "0200,600000"}, {2, "0200,600000"}}, 1, 2, 2, "0100", "123000"},
        {{{1, "0100,123000"}, {1, "0100,123000"}, {2, "0200,600000"}, {2, "0200,600000"}}, 2, 2, 2, "0200", "600000"},
        // The marker of the level's last row wins.
        {{{1, "0100,111111"}, {1, "0100,222222"}, {2, "0200,600000"}}, 1, 2, 2, "0100", "222222"},
        {{{1, "0200,600000"}, {1, "0200,600000"}, {1, "0200,600000"}}, 1, 1, 3, "0200", "600000"},
        {{{1, "0200,600000"}}, 1, 1, 1, "0200", "600000"},
        // A level coming back counts as a step of its own; a level no row has: no parameters.
        {{{1, "0100,123000"}, {2, "0100,124000"}, {1, "0200,600000"}}, 3, 3, 0, "", ""},
    };
    for (const Case &c : cases) {
        std::vector<PaymentParameterRecord> rows;
        for (auto &r : c.rows) rows.push_back(rowOf(r.first, r.second));
        const StepPlan plan = payment_step_plan(rows.data(), static_cast<int>(rows.size()), c.level);
        EXPECT_EQ(plan.stepCount, c.steps) << rows.size() << " rows, level " << c.level;
        EXPECT_EQ(plan.paramCount, c.params);
        EXPECT_STREQ(plan.mti, c.mti);
        EXPECT_STREQ(plan.proc, c.proc);
    }
}

// Items are separated by '@', and the first and last are dropped as head and tail, so five items
// leave three bills. Within an item '&' parts the two IDs and ';' the texts: "12&22;T2;e;f;g;h"
// gives bill ID 12, payment ID 22, title T2 and the four lines e to h.
TEST(Answers, BillDataSplitsIntoBillsOrOneBill) {
    static DynBill bills[PAY_DYN_BILLS];
    // Five items: the three between the first and the last.
    ASSERT_EQ(payment_parse_bills("head@11&21;T1;a;b;c;d@12&22;T2;e;f;g;h@13&23;T3;i;j;k;l@tail", bills, PAY_DYN_BILLS), 3);
    EXPECT_STREQ(bills[1].billId, "12");
    EXPECT_STREQ(bills[1].payId, "22");
    EXPECT_STREQ(bills[1].title, "T2");
    EXPECT_STREQ(bills[1].lines[3], "h");
    // Three items: the second is the one bill.
    ASSERT_EQ(payment_parse_bills("head@12345607&125000170;Bill;l1;l2;l3;l4@tail", bills, PAY_DYN_BILLS), 1);
    EXPECT_STREQ(bills[0].billId, "12345607");
    EXPECT_STREQ(bills[0].lines[0], "l1");

    // One bill more than the table takes must refuse the whole answer. A list cut to the table's
    // size would hide bills from the customer without a word.
    std::string many = "head";
    for (int i = 0; i < 101; ++i) many += "@1&2;t;a;b;c;d";
    struct Refused {
        std::string text, why;
    } refused[] = {
        {many + "@tail", "101 bills"},
        {"head@12345678901234&1;t;a;b;c;d@tail", "a bill ID of 14 characters"},
        {"head@1&12345678901234;t;a;b;c;d@tail", "a payment ID of 14 characters"},
        {"head@12;t;a@tail", "no '&'"},
        {"head@1&2@tail", "no ';'"},
        {"", "nothing"},
    };
    // Refusal is -1 even for the empty answer, so a caller can tell it from a count of bills.
    for (const Refused &r : refused) EXPECT_EQ(payment_parse_bills(r.text.c_str(), bills, PAY_DYN_BILLS), -1) << r.why;
}

// An item is 30 bytes without separators: 2 of head, 8 of number, 8 of due date and 12 of amount.
// The parser can only find the next item by this length, so the texts passed in must have exactly
// these widths.
std::string invoice_item(const char *head, const char *number, const char *due, const char *amount) {
    return std::string(head, 2) + number + due + amount;
}

// The answer starts with 10 bytes, the customer number (8) and two raw batch bytes, followed by
// the 30-byte invoices; three of them make 100 bytes. The batch bytes are read high byte first and
// printed as ten digits: 0x01 0x02 is 1 * 256 + 2 = 258, hence "0000000258".
TEST(Answers, InvoiceDataIsTakenOnlyWhole) {
    std::string data = std::string("CUST0001") + '\x01' + '\x02';
    data += invoice_item("01", "INV00001", "20250320", "000000100000");
    data += invoice_item("02", "INV00002", "20250321", "000000050000");
    data += invoice_item("03", "INV00003", "20250401", "000000150000");
    static DynInvoice inv[PAY_DYN_INVOICES];
    char batch[11] = {0};
    ASSERT_EQ(payment_parse_invoices(data.data(), data.size(), inv, PAY_DYN_INVOICES, batch), 3);
    EXPECT_STREQ(batch, "0000000258");
    // Each invoice also keeps the two batch bytes raw, beside the decimal text returned once for
    // the list.
    EXPECT_EQ(inv[2].batch[0], 1);
    EXPECT_EQ(inv[2].batch[1], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(inv[2].head), 2), "03");
    EXPECT_STREQ(inv[2].number, "INV00003");
    EXPECT_STREQ(inv[2].due, "20250401");
    EXPECT_STREQ(inv[2].amount, "000000150000");
    // 9 bytes are one short of the head, 41 are the head, one invoice and a stray byte, and 0 is
    // no answer. A length that is not 10 plus a multiple of 30 is refused, never rounded down to
    // the invoices that fit.
    for (size_t n : {size_t{9}, size_t{10} + 30 + 1, size_t{0}})
        EXPECT_EQ(payment_parse_invoices(data.data(), n, inv, PAY_DYN_INVOICES, batch), -1) << n << " bytes";
    EXPECT_EQ(payment_parse_invoices(data.data(), 10, inv, PAY_DYN_INVOICES, batch), 0) << "a head alone: none";
    EXPECT_EQ(payment_parse_invoices(data.data(), data.size(), inv, 2, batch), -1) << "more than the table";
    // The list answer takes the customer number too: 8 characters, none of them NUL.
    char cust[10] = {0};
    EXPECT_EQ(payment_invoice_list_answer(data.data(), data.size(), cust, batch, inv, PAY_DYN_INVOICES), 3);
    EXPECT_STREQ(cust, "CUST0001");
    // The list answer reports a bad customer number as 0 invoices, not as -1. The first byte of
    // cust is cleared before the call, because the good answer above left "CUST0001" there and the
    // check below would otherwise read that.
    std::string nul = data;
    nul[3] = '\0';
    cust[0] = 0;
    EXPECT_EQ(payment_invoice_list_answer(nul.data(), nul.size(), cust, batch, inv, PAY_DYN_INVOICES), 0);
    EXPECT_STREQ(cust, "") << "a customer number with a NUL: no list";
}

// The invoices' due dates in the Solar Hijri calendar as ICU's persian calendar gives them, every
// day of 2015 to 2035 (both forms), whatever the terminal language.
TEST(InvoiceDates, SolarHijriAsIcusPersianCalendar) {
    UErrorCode st = U_ZERO_ERROR;
    // Both calendars are in UTC, so one instant falls on the same day in each. With different
    // zones the Hijri date could be off by one near midnight.
    std::unique_ptr<icu::Calendar> greg(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"), icu::Locale("en@calendar=gregorian"), st));
    std::unique_ptr<icu::Calendar> persian(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"), icu::Locale("fa@calendar=persian"), st));
    ASSERT_TRUE(U_SUCCESS(st));
    // clear() drops the current time the calendar was created with, so the fields set next are the
    // whole date. Noon keeps each step well away from a day boundary.
    greg->clear();
    greg->set(2015, UCAL_JANUARY, 1, 12, 0);
    int days = 0;
    for (; greg->get(UCAL_YEAR, st) <= 2035; greg->add(UCAL_DATE, 1, st), ++days) {
        char ymd[40], want[40], got[12] = {0}, shortForm[8] = {0};
        // ICU counts months from 0, so 1 is added here and again for the Hijri date below.
        snprintf(ymd, sizeof ymd, "%04d%02d%02d", greg->get(UCAL_YEAR, st), greg->get(UCAL_MONTH, st) + 1,
                 greg->get(UCAL_DATE, st));
        persian->setTime(greg->getTime(st), st);
        snprintf(want, sizeof want, "%04d/%02d/%02d", persian->get(UCAL_YEAR, st), persian->get(UCAL_MONTH, st) + 1,
                 persian->get(UCAL_DATE, st));
        fnPayment_Inquiry_MiladiDueDateToShamsi_Long(ymd, got);
        fnPayment_Inquiry_MiladiDueDateToShamsi(ymd, shortForm);
        ASSERT_STREQ(got, want) << ymd;
        // The short form is the long one without its year: want + 5 skips "YYYY/" and leaves
        // "MM/DD".
        ASSERT_STREQ(shortForm, want + 5) << ymd;
    }
    ASSERT_TRUE(U_SUCCESS(st));
    // 2015 to 2035 are 21 years, 21 * 365 + 5 leap days = 7,670 days. The bound makes the test
    // fail if the loop ended early and compared only a few dates.
    EXPECT_GT(days, 7600);
    // The bad dates are one digit short, with a letter, with month 13, and empty. The output
    // starts as "x", so an empty string afterwards shows that the function cleared it and did not
    // merely leave it alone.
    for (const char *bad : {"2025032", "2025x320", "20251320", ""}) {
        char out[12] = "x";
        fnPayment_Inquiry_MiladiDueDateToShamsi_Long(bad, out);
        EXPECT_STREQ(out, "") << bad;
    }
}

// The answer to the selection: exactly 30 bytes for the same customer, a 12-digit total.
TEST(Answers, InvoiceSelectionAnswerIsTakenOnlyWhole) {
    // The 30 bytes are customer number (8), due date (8), two raw token bytes and the total (12).
    // The token reads like the batch above: 0x01 0x07 is 256 + 7 = 263. The token bytes need a
    // literal of their own, because a hex escape would swallow the zeros of the total that follow
    // it.
    const std::string ok = std::string("CUST0001") + "20250320" + std::string("\x01\x07", 2) + "000000250000";
    struct Case {
        const char *why;
        std::string data;
        bool taken;
        const char *token, *total;
    } cases[] = {
        {"whole", ok, true, "0000000263", "250000"},
        {"total 0", ok.substr(0, 18) + "000000000000", true, "0000000263", "0"},
        {"another customer", "CUST0002" + ok.substr(8), false, "", ""},
        {"29 bytes", ok.substr(0, 29), false, "", ""},
        {"31 bytes", ok + "0", false, "", ""},
        {"a total that is not digits", ok.substr(0, 18) + "00000025000x", false, "", ""},
    };
    for (const Case &c : cases) {
        char due[9] = {0}, token[11] = {0}, total[13] = {0};
        EXPECT_EQ(payment_invoice_selection_answer(c.data.data(), c.data.size(), "CUST0001", due, token, total), c.taken)
            << c.why;
        // A refused answer is judged by its return value alone; what the output buffers hold then
        // is not part of the check.
        if (!c.taken) continue;
        EXPECT_STREQ(due, "20250320");
        EXPECT_STREQ(token, c.token) << c.why;
        // The total loses its leading zeros, "000000250000" becoming "250000", but a total of
        // twelve zeros must still leave one "0" and not an empty text.
        EXPECT_STREQ(total, c.total) << c.why;
    }
}

// The result has three values: 1 with the data, 0 when the selected piece is there but empty, and
// -1 when there is no such piece. The offset is where the data starts in the answer: "Service=5@"
// is 10 characters and "selected=" 9, so 19.
TEST(Answers, FirstInvoiceAnswerNeedsItsSelectedPiece) {
    std::string inv;
    int off = 0;
    EXPECT_EQ(payment_invoice_answer("Service=5@selected=DATA;", &inv, &off), 1);
    EXPECT_EQ(inv, "DATA") << "one character short of the end";
    EXPECT_EQ(off, 19);
    EXPECT_EQ(payment_invoice_answer("Service=5@selected=", &inv, &off), 0);
    EXPECT_EQ(payment_invoice_answer("Service=5@chosen=DATA", &inv, &off), -1);
    EXPECT_EQ(payment_invoice_answer("no pieces", &inv, &off), -1);
}

// The last two numbers passed are the least and greatest length, 1 and 10, so the 11 characters of
// LONG and the empty SHORT are refused. A value holding '@', '=' or ';' is refused too, since
// these characters separate the pieces of the messages. A missing name gives 0, not -1, and so
// does "1234", an item without '='.
TEST(Answers, RegisterValuesFitTheParameterAndAddNoPieces) {
    const char *items[] = {"1234", "CUST=ABC123", "LONG=12345678901", "AT=12@X=1", "EQ=a=b", "SEMI=a;b", "SHORT="};
    struct Case {
        const char *name;
        int result;
        const char *value;
    } cases[] = {{"CUST", 1, "ABC123"}, {"LONG", -1, ""},  {"AT", -1, ""},     {"EQ", -1, ""},
                 {"SEMI", -1, ""},      {"SHORT", -1, ""}, {"MISSING", 0, ""}, {"1234", 0, ""}};
    for (const Case &c : cases) {
        std::string v;
        EXPECT_EQ(payment_register_value(items, 7, c.name, 1, 10, &v), c.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// In these checks 0 means valid and 255 refused. The expected digits agree with weights 2 to 7
// repeated from the right, modulo 11. For "1456": 6*2 + 5*3 + 4*4 + 1*5 = 48, remainder 4, digit
// 11 - 4 = 7. The payment ID's last digit covers both IDs: over "12345607" and "12500017" the sum
// is 188, remainder 1, which gives digit 0. With "12345608" the sum is 192, remainder 5, so the
// same payment ID fails.
TEST(CheckDigits, BillAndPaymentIds) {
    EXPECT_EQ(CalcCheckDigit1_Dynamic("1456", 4), '7');
    struct Case {
        const char *bill, *pay;
        int billOk, payOk;
    } cases[] = {
        {"12345607", "125000170", 0, 0},
        {"12345608", "125000170", 255, 255},  // a bill check digit off; the pay ID's second digit covers it
        {"12345607", "125000171", 0, 255},
        {"12345607", "125000160", 0, 255},    // the first check digit off
        {"1234", "125000170", 255, 255},      // a bill ID shorter than six
        {"12345607", "12a000170", 0, 255},
    };
    for (const Case &c : cases) {
        // The validators take no IDs as arguments but read these two globals, so both must be set
        // before either call. The payment ID's check also needs the bill ID that is set here.
        snprintf(Payment_BillId, sizeof Payment_BillId, "%s", c.bill);
        snprintf(Payment_PayId, sizeof Payment_PayId, "%s", c.pay);
        EXPECT_EQ(IsValidBillId_Dynamic(), c.billOk) << c.bill;
        EXPECT_EQ(IsValidPayId_Dynamic(1), c.payOk) << c.bill << " " << c.pay;
    }
}

// The walk over the host tables with the screens scripted.
class DynamicWalk : public PayTerminal {
  protected:
    // The base class comes first, because the terminal's root must exist before the data directory
    // is made under it. The answer buffers and the saved-ID table are globals that outlive a test
    // in this process, so they are zeroed here for each one.
    void SetUp() override {
        PayTerminal::SetUp();
        dir_ = std::filesystem::current_path();
        // The data directory, where the terminal's files are named relative and absolute alike.
        std::filesystem::create_directories(term.root() + "/data");
        std::filesystem::current_path(term.root() + "/data");
        memset(BillBuff, 0, sizeof BillBuff);
        memset(buff48, 0, sizeof buff48);
        memset(brindleArray, 0, sizeof brindleArray);
        g_ucSspNewPaymentServiceFlag = 0;
        g_PaymentScreens.syncMenu = [](OptionList *l, int, int seconds) {
            std::string line = "list " + std::string(l->title) + "|" + std::to_string(seconds);
            for (int i = 0; i < l->count; ++i) line += "|" + std::string(l->items[i].title);
            script().shown.push_back(line);
            return menu_answer;
        };
        // The bill menu only records its lines and keeps the callback; it does not call it. The
        // walk therefore returns first, and the test makes the choice afterwards with choose().
        // The number of items is read from the first item, so a null list must be tested before
        // that.
        g_PaymentScreens.getMenu = [](const char *title, const char *, const char *, FrmTypeCallback cb, OptionItem *items,
                                      int) {
            std::string line = "billmenu " + std::string(title);
            for (int i = 0; items && i < items[0].count; ++i) line += "|" + std::string(items[i].title);
            script().shown.push_back(line);
            script().choice_cb = reinterpret_cast<void *>(cb);
            return 0;
        };
    }
    // The process leaves the terminal's directory before the base class tears the terminal down,
    // so the next test does not start in this one's directory.
    void TearDown() override {
        std::filesystem::current_path(dir_);
        PayTerminal::TearDown();
    }
    // A service of one step whose rows are given; the walk entered.
    int run(int32_t id, std::vector<std::pair<int, const char *>> kinds, const char *marker = "0200,400000") {
        // The service takes its row count as two digits, so one below ten gets a leading zero: 2
        // rows give "02".
        const int s = service(id, 0, std::to_string(kinds.size()).insert(0, kinds.size() < 10 ? "0" : "").c_str());
        int n = 1;
        for (auto &k : kinds) {
            // Rows are numbered from 1, and the one text serves as both the name and the label.
            // With level 1 and the same marker on each row, the whole service is a single step.
            PaymentParameterRecord &p = param(id, n++, k.second, k.first, k.second);
            p.value85 = 1;
            memcpy(p.procCodes, marker, strlen(marker));
        }
        return fnPayment(s);
    }
    bool saw(const std::string &line) { return std::find(shown().begin(), shown().end(), line) != shown().end(); }
    std::string calls(const std::string &name) {
        std::string all;
        for (const std::string &c : term.call_sequence(name)) all += c + "\n";
        return all;
    }
    // Static because the menu lambda captures nothing and cannot reach the fixture object. The
    // value therefore survives a test, and one that changes it must put -1 back.
    static inline int menu_answer = -1;
    std::filesystem::path dir_;
};

TEST_F(DynamicWalk, BillListDetailAndHandOverToTheBillPayment) {
    const std::string valid = "12345607&125000170;Water;Water bill;125,000;due 1403/12/22;ok";
    snprintf(BillBuff, sizeof BillBuff, "head@1&2;Gas;g1;g2;g3;g4@%s@3&4;Power;p1;p2;p3;p4@tail", valid.c_str());
    run(901, {{PK_BillList, "BILLS"}});
    ASSERT_TRUE(saw("billmenu Bill Inquery|Gas|Water|Power")) << testing::PrintToString(shown());
    // The key is queued before the choice, since the detail screen opens inside the callback and
    // takes its answer there. Choice 1 counts from 0 and is the second bill.
    script().keys = {13};
    choose(1);
    EXPECT_TRUE(saw("box4 Water bill|125,000|due 1403/12/22|ok|(null)|(null)|Message"))
        << testing::PrintToString(shown());
    // This text is the bill's first detail line, "Water bill", not its menu title "Water".
    EXPECT_STREQ(MobileType, "Water bill");
    // The IDs go to the bill payment's PIN step as they are.
    EXPECT_STREQ(BillId, "12345607");
    EXPECT_STREQ(PayId, "125000170");
}

// The list's title: the first print item of the last answer's field 56 when it begins "*!" and a
// parameter entered so far has the numeric limit "11"; unreadable print items end the walk.
TEST_F(DynamicWalk, BillListTitleFromThePrintItems) {
    snprintf(BillBuff, sizeof BillBuff, "head@1&2;Gas;g1;g2;g3;g4@3&4;Water;w1;w2;w3;w4@5&6;Power;p1;p2;p3;p4@tail");
    run(901, {{PK_BillList, "BILLS"}});
    ASSERT_TRUE(saw("billmenu Bill Inquery|Gas|Water|Power")) << testing::PrintToString(shown());
    // A print item: kind, copy, 3-digit length and text, 3-digit length and text.
    auto items = [](const std::string &first) {
        // For "Gas bills", 9 characters, this gives "*!#100009Gas bills000"; the closing 000 is an
        // empty second text. The unreadable row below differs only in an 'x' where the first 0
        // after the 1 stands.
        char len[4];
        snprintf(len, sizeof len, "%03zu", first.size());
        return "*!#1" + std::string("00") + len + first + "000";
    };
    struct Case {
        const char *what, *limit;
        std::string f56;
        const char *shown;
    } cases[] = {
        {"the first print item", "11", items("Gas bills"), "billmenu Gas bills|Gas|Water|Power"},
        {"cut to 19 characters", "11", items("Municipality bills 1403"), "billmenu Municipality bills |Gas|Water|Power"},
        {"no field 56", "11", "", "billmenu Bill Inquery|Gas|Water|Power"},
        {"another numeric limit", "12", items("Gas bills"), "billmenu Bill Inquery|Gas|Water|Power"},
        {"not \"*!\"", "11", "*#" + items("Gas bills").substr(2), "billmenu Bill Inquery|Gas|Water|Power"},
        {"print items that cannot be read", "11", "*!#1x0009Gas bills000", "box Error Receiving Data|(null)|Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The list step is called directly, without a walk, so the state it reads is set by hand:
        // the current parameter is row 0, and that row carries the numeric limit of the case.
        _pK = 0;
        memset(_VQParam[0].paramCode, 0, sizeof _VQParam[0].paramCode);
        memcpy(_VQParam[0].paramCode, c.limit, 2);
        snprintf(field56_buf, sizeof field56_buf, "%s", c.f56.c_str());
        shown().clear();
        fnPayment_Bill_DisplayListInitial_Dynamic();
        ASSERT_FALSE(shown().empty());
        EXPECT_EQ(shown()[0], c.shown);
    }
    // The print items are a global that this fixture's own SetUp does not clear; left filled, they
    // could retitle the list of a later test.
    memset(field56_buf, 0, sizeof field56_buf);
}

TEST_F(DynamicWalk, BillsRefusedOrLeftEndAtTheIdleScreen) {
    struct Case {
        std::string data;
        int key;
        const char *box;  // the refusal shown, or null
    } cases[] = {
        // Three items: the second is the one bill, its payment ID fails.
        {"head@12345607&125000171;T;a;b;c;d@tail", 13, "box Invalid PaymentID|(null)|Error"},
        {"head@12345608&125000170;T;a;b;c;d@tail", 13, "box Invalid Bill ID|(null)|Error"},
        {"head@12345607&125000170;T;a;b;c;d@tail", 27, nullptr},
        {"head@123456789012345&1;T;a;b;c;d@tail", 13, "box Error Receiving Data|(null)|Error"},
    };
    for (const Case &c : cases) {
        // run() adds its service and rows again in each case, so the tables are emptied first and
        // the cases do not pile up under the same ID.
        PaymentServiceCount = PaymentParamCount = 0;
        shown().clear();
        snprintf(BillBuff, sizeof BillBuff, "%s", c.data.c_str());
        // Both IDs are emptied so that an empty bill ID after the walk proves that nothing was
        // handed over. In the second case both IDs fail their checks, and the box names the bill
        // ID, which shows that it is checked first.
        memset(BillId, 0, sizeof BillId);
        memset(PayId, 0, sizeof PayId);
        script().keys = {c.key};
        run(902, {{PK_BillList, "BILLS"}});
        if (c.box) {
            EXPECT_TRUE(saw(c.box)) << c.data << testing::PrintToString(shown());
        }
        EXPECT_EQ(shown().back(), "idle") << c.data;
        EXPECT_STREQ(BillId, "") << c.data;  // the bill payment was never started
    }
}

TEST_F(DynamicWalk, HostValueOfTheLastAnswerAndTheStepWithoutScreen) {
    snprintf(buff48, sizeof buff48, "REF=998877@X=1@");
    // Kind 13 takes the answer's first pair; kind 23 stores its text and ends at the idle screen.
    run(903, {{PK_Fixed, "K13"}, {PK_NoStep, "FIXEDTEXT"}});
    // Each row fills the slot of its own position. The host value is split at '=' into a name and
    // a value, and the second pair, X=1, is left alone.
    EXPECT_STREQ(_tmp_value[0].name, "REF");
    EXPECT_STREQ(_tmp_value[0].value, "998877");
    EXPECT_STREQ(_tmp_value[1].value, "FIXEDTEXT");
    EXPECT_EQ(shown().back(), "idle");
}

TEST_F(DynamicWalk, RegisterValueOfTheWrongFormIsRefusedBeforeAnyMessage) {
    // A register's order of a subsidy service; the register's answer wait runs on a fast clock.
    term.ctl("time real");
    term.ctl("time rate 5000");
    vq_TransactionType.origin = 3;
    g_ucSspNewPaymentServiceFlag = 1;
    // The register's direct text, its items as the link keeps them.
    g_iSspNewPaymentServiceListLen = Str_Split(g_SspNewPaymentServiceList, "904;CUST=12345678901", ';');  // longer than the maximum of 10
    // The text row asks for CUST with at most 10 characters, and the register sent 11. The refusal
    // comes at this first row, so the rest of the step must not run.
    run(904, {{PK_Text, "CUST"}, {PK_RegisterId, "SUB"}}, "0100,123000");
    EXPECT_TRUE(saw("box Invalid Format|(null)|Message")) << testing::PrintToString(shown());
    // A level one past the last step is how the walk is marked as ended, so no further step can
    // start.
    EXPECT_EQ(ServiceStepLevel, stepCount + 1);
    EXPECT_EQ(shown().back(), "idle");
    EXPECT_EQ(_tmp_value[0].source, 0) << "nothing stored";
    EXPECT_EQ(calls("fnPayment_SSP1126_GenerateISOMsg_Dynamic"), "") << "no host message";
    g_ucSspNewPaymentServiceFlag = 0;
}

// ---- saved bill IDs ----

constexpr int32_t kBillService = 55, kOther = 66;

// A file that cannot be opened reads as an empty vector, which fails any comparison with the 1,320
// bytes expected.
std::vector<uint8_t> file(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 1,320 bytes written by hand: every record tagged, group 0 the bill service's, group 1 another's.
std::vector<uint8_t> golden(const std::vector<std::string> &ids) {
    // The table is 30 records of 44 bytes, three to a service. A record has its tag at byte 0, the
    // saved ID in the 20 bytes from 20, and the service ID in the four from 40, low byte first: 55
    // is 37 00 00 00.
    std::vector<uint8_t> g(1320, 0);
    for (int r = 0; r < 30; ++r) {
        memcpy(&g[r * 44], "SVER_1", 6);
        const int32_t svc = r < 3 ? kBillService : r < 6 ? kOther : 0;
        for (int b = 0; b < 4; ++b) g[r * 44 + 40 + b] = static_cast<uint8_t>(static_cast<uint32_t>(svc) >> (8 * b));
    }
    for (size_t i = 0; i < ids.size(); ++i) memcpy(&g[i * 44 + 20], ids[i].data(), std::min<size_t>(ids[i].size(), 20));
    return g;
}

class SavedIds : public DynamicWalk {
  protected:
    void SetUp() override {
        DynamicWalk::SetUp();
        // As the configuration download leaves it: empty slots of two services.
        std::vector<uint8_t> g = golden({});
        // The same bytes go to the table in memory and to the file, because a save changes the one
        // and writes it out to the other; they must agree at the start.
        memcpy(brindleArray, g.data(), g.size());
        std::ofstream("F29.DAT", std::ios::binary).write(reinterpret_cast<const char *>(g.data()), 1320);
        PaymentParameterRecord &p = _VQParam[0];
        memset(&p, 0, sizeof p);
        memcpy(p.paramCode, "99", 2);
        _pK = 0;
    }
    // The return is 0 whether the customer agrees or not, so the tests must look at the file to
    // learn whether an ID was kept.
    int save(const char *id, int key = 13) {
        script().keys = {key};
        return SaveID_Brindle(kBillService, id);
    }
};

// Once the three records of a group are full, the others move up and the new ID goes last: 912,
// 922, 933 and then 944 leaves 922, 933, 944. The order in the file is thus the order of age.
TEST_F(SavedIds, FileIsByteExactAndKeepsTheThreeNewest) {
    ASSERT_EQ(save("9123456789"), 0);
    EXPECT_TRUE(saw("box Sava  The Number?|(null)|Message")) << testing::PrintToString(shown());
    EXPECT_TRUE(saw("box Successfully|success|Message"));
    EXPECT_EQ(file("F29.DAT"), golden({"9123456789"}));
    ASSERT_EQ(save("9220000000"), 0);
    ASSERT_EQ(save("9330000000"), 0);
    EXPECT_EQ(file("F29.DAT"), golden({"9123456789", "9220000000", "9330000000"}));
    // A fourth distinct ID drops the oldest; an ID that begins a saved one is not asked.
    ASSERT_EQ(save("9440000000"), 0);
    EXPECT_EQ(file("F29.DAT"), golden({"9220000000", "9330000000", "9440000000"}));
    shown().clear();
    ASSERT_EQ(save("933"), 0);
    EXPECT_TRUE(shown().empty()) << testing::PrintToString(shown());
    EXPECT_EQ(file("F29.DAT"), golden({"9220000000", "9330000000", "9440000000"}));
    // Twenty characters fill the slot without a terminator; more are not offered.
    memset(brindleArray, 0, sizeof brindleArray);
    std::vector<uint8_t> g = golden({});
    memcpy(brindleArray, g.data(), g.size());
    ASSERT_EQ(save("12345678901234567890"), 0);
    ASSERT_EQ(save("123456789012345678901"), 0);
    EXPECT_EQ(file("F29.DAT"), golden({"12345678901234567890"}));
    std::string ids[PAY_SAVED_ID_GROUP];
    // The reader must stop at 20 characters by itself. The next byte is the low byte of the
    // service ID, and 55 is the character '7', so reading on to a zero would return a 21st digit.
    ASSERT_EQ(payment_saved_ids(kBillService, ids), 1);
    EXPECT_EQ(ids[0], "12345678901234567890");
}

TEST_F(SavedIds, NotAskedOrRefusedSavesNothingButRewritesTheFile) {
    // Another key at the question, and a service without a group: nothing stored; the file is
    // still written whole (the tags of every record).
    std::vector<uint8_t> g = golden({});
    // Clearing the first byte of each tag makes the file comparison meaningful: the tags can only
    // be back in the file if the save set them again, even though the customer refused.
    for (int r = 0; r < 30; ++r) brindleArray[r * 44] = 0;  // tags gone in memory
    ASSERT_EQ(save("9123456789", 27), 0);
    EXPECT_EQ(file("F29.DAT"), g);
    ASSERT_EQ(SaveID_Brindle(777, "9123456789"), 0);
    EXPECT_EQ(file("F29.DAT"), g);
    // The numeric limit of the current parameter chooses the wording: "99" asks for the number,
    // and "59", made here, asks for the ID.
    _VQParam[0].paramCode[0] = '5';
    save("1111", 27);
    EXPECT_TRUE(saw("box Save  The  ID NO?|(null)|Message")) << testing::PrintToString(shown());
}

TEST_F(SavedIds, KilledAtAnyFileCallLeavesTheOldOrTheNewFile) {
    const std::vector<uint8_t> before = file("F29.DAT"), after = golden({"9123456789"});
    ASSERT_EQ(before, golden({}));
    bool reached_end = false;
    // Each round kills the save one file call later, until a child gets through the whole save.
    // The limit of 40 keeps the loop finite if that never happens.
    for (unsigned k = 1; k < 40 && !reached_end; ++k) {
        memcpy(brindleArray, before.data(), before.size());
        std::ofstream("F29.DAT", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(before.data()), 1320);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The save runs in a child, so the kill does not end the test. The child leaves by _exit,
        // without the parent's exit handlers or buffered output, and 42 tells a finished save from
        // a killed one.
        if (child == 0) {
            script().keys = {13};
            VqTestHook_KillAfter(k);
            SaveID_Brindle(kBillService, "9123456789");
            _exit(42);
        }
        int status = 0;
        waitpid(child, &status, 0);
        reached_end = WIFEXITED(status) && WEXITSTATUS(status) == 42;
        const std::vector<uint8_t> now = file("F29.DAT");
        EXPECT_TRUE(now == before || now == after) << "killed after file call " << k << ": " << now.size() << " bytes";
        if (reached_end) {
            EXPECT_EQ(now, after);
        }
    }
    // Without this check the sweep could run out of rounds and pass with the later file calls
    // never tried.
    EXPECT_TRUE(reached_end);
}

TEST_F(SavedIds, WalkOffersTheSavedIdsOfABillService) {
    BrindleParentID = 77;
    reinterpret_cast<uint8_t *>(_TermConfig)[PAY_CFG_SAVE_ID] = 1;
    std::vector<uint8_t> g = golden({"9123456789", "9220000000"});
    memcpy(brindleArray, g.data(), g.size());
    // A saved ID chosen goes to the text callback as the bill ID.
    menu_answer = 2;
    // The service is built by hand because run() enters the walk at once, while this row needs its
    // limit "99" set before that. The index is kept to enter the same service twice.
    const int s = service(kBillService, 0, "01");
    PaymentParameterRecord &p = param(kBillService, 1, "PHONE", PK_Text, "Phone");
    p.value85 = 1;
    memcpy(p.procCodes, "0200,400000", 11);
    memcpy(p.paramCode, "99", 2);
    fnPayment(s);
    EXPECT_TRUE(saw("list Phone|30|New Number |9123456789|9220000000")) << testing::PrintToString(shown());
    // Answer 2 counts from 0 with "New Number " as entry 0, so it is the second saved ID.
    EXPECT_STREQ(BrindleID, "9220000000");
    EXPECT_EQ(BrindleType, kBillService);
    // "New Number " opens the text form (with "09" entered).
    menu_answer = 0;
    shown().clear();
    fnPayment(s);
    EXPECT_TRUE(saw("text Message|Phone|...|1-10|6")) << testing::PrintToString(shown());
    menu_answer = -1;
    BrindleParentID = 0;
}

}  // namespace
