// The record blocks of the journal, shift and transaction reports, as the receipt log shows them.
#include <string.h>

#include <algorithm>
#include <functional>

#include "prnfix.h"
#include "print/reportlines.h"
#include "print/reporttotals.h"

namespace {

using prnfix::fa;

// Stores v at byte offset at of _TermConfig, low byte first whatever the host's byte order: 978 is
// 0x03D2, so offset 608 gets 0xD2 and 609 gets 0x03. The caller must keep both at and at + 1
// inside the structure. The change outlasts the case that made it, which is why cases put 364 back
// at 608 and 0 back at 654.
void set_config16(size_t at, uint16_t v) {
    auto *bytes = reinterpret_cast<unsigned char *>(_TermConfig);
    bytes[at] = static_cast<unsigned char>(v);
    bytes[at + 1] = static_cast<unsigned char>(v >> 8);
}
// Writes v as four bytes, lowest first, so 7 becomes 07 00 00 00. The cast to unsigned before the
// shift keeps the bytes of a negative value well defined. p must have room for four bytes.
void le32(uint8_t *p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A purchase of 2025-03-12 10:30:45: card 6037991234567890 of "Test Bank", trace 123456, RRN
// 000123456789, amount, paid and settled 150000.
TransactionRecord record(const char *code) {
    TransactionRecord r;
    // Zeroing the whole record makes each text field that is not set below an empty string and
    // each number 0, so a case has to set only what it is about.
    memset(&r, 0, sizeof r);
    strcpy(r.f.procCode, code);
    strcpy(r.f.approval, "123456");
    strcpy(r.f.rrn, "000123456789");
    strcpy(r.f.amount, "150000");
    strcpy(r.f.f6Amount, "150000");
    strcpy(r.f.settledAmount, "150000");
    strcpy(r.f.pan, "6037991234567890");
    strcpy(r.f.cardLabel, "Test Bank");
    // The bytes are packed decimal, two digits each: 0x10 is hour 10, not 16, and 0x25 is the year
    // without its century.
    const uint8_t dt[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(r.f.dateTime, dt, 6);
    return r;
}

// A wallet record of 2025-03-12 10:30:45: trace 123456, RRN 000123456789, amount and paid 50000.
ChargeWalletRecord wallet_record(const char *code, int category) {
    // Unlike the card record above, this one sets no PAN, card label or settled amount. The
    // category is narrowed to one byte, so it has to stay within 0 to 255.
    ChargeWalletRecord r;
    memset(&r, 0, sizeof r);
    strcpy(r.f.procCode, code);
    strcpy(r.f.approval, "123456");
    strcpy(r.f.rrn, "000123456789");
    strcpy(r.f.amount, "50000");
    strcpy(r.f.f6Amount, "50000");
    const uint8_t dt[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(r.f.dateTime, dt, 6);
    r.f.reportCategory = static_cast<uint8_t>(category);
    return r;
}

// A label and the code that prints for it. The label is kept as a bare pointer, so it has to
// outlive the case; string literals do. The code runs only after the function that built the list
// has returned, so a lambda stored here must capture that function's locals by copy.
struct Case {
    const char *name;
    std::function<void()> run;
};

// Prints the detailed block as the journal does and returns the printer result: 0 when printed,
// 255 when the printer stays unready. The two flags ask for the shift and settlement lines; both
// are on by default, so a case turns one off to show that the line goes away.
int block(const TransactionRecord &r, unsigned char shift = 1, unsigned char settlement = 1) {
    return Rep_PrintBill_Content("Journal", &r, shift, settlement);
}
// The same record under the report's date title, with the unit given by the caller instead of left
// to the block: 364 is passed as a currency, 5 as a value unit.
int report_block(const TransactionRecord &r, int32_t unit) { return Rep_PrintBill_Content_2("Bill-Date", &r, 1, 1, unit); }
int compact(const TransactionRecord &r) { return Rep_PrintBill_Content1(&r, 0); }

std::vector<Case> block_cases() {
    // Static because g_sGlVars.wallets points at this array while a case runs, long after this
    // function has returned. It is also shared by the runs for both languages, so the case that
    // uses it clears both entries first.
    static WalletRecord wallets[2];
    // Builds a fresh standard record, lets f change it and returns it by value, so no case sees
    // another's edits. f runs at once, inside the call, which is why a lambda handed to it may
    // capture locals by reference.
    auto with = [](const char *code, std::function<void(TransactionRecord &)> f) {
        TransactionRecord r = record(code);
        f(r);
        return r;
    };
    auto none = [](TransactionRecord &) {};
    std::vector<Case> cases;
    // One block per title row.
    for (const char *code : {"000000", "800000", "300000", "370000", "350000", "280000", "600000", "120000",
                             "000001"})
        cases.push_back({code, [=] { EXPECT_EQ(block(with(code, none)), 0); }});
    // No return value is checked here, nor in several cases below: what they print is compared
    // through the golden log.
    cases.push_back({"000000 kind 11", [=] { block(with("000000", [](auto &r) { r.f.receiptVariant = 11; })); }});
    cases.push_back({"000000 kind 15 journal, then report", [=] {
                         auto r = with("000000", [](auto &r) { r.f.receiptVariant = 15; });
                         // One record goes through both forms, so a difference between the two
                         // blocks comes from the form and its unit, not from the data.
                         block(r);
                         report_block(r, 364);
                     }});
    cases.push_back({"000000 with 65 PAN: date line only", [=] {
                         // Digits seven and eight of the PAN are 65 here, against 12 in the
                         // standard record. The short block still counts as a success and returns
                         // 0.
                         EXPECT_EQ(block(with("000000", [](auto &r) { strcpy(r.f.pan, "6037996534567890"); })), 0);
                     }});
    cases.push_back({"unknown code: date line only", [=] { EXPECT_EQ(block(with("777777", none)), 0); }});
    cases.push_back({"400000 with a full 16-byte bill name", [=] {
                         block(with("400000", [](auto &r) {
                             const std::string name = fa("راهنمايي رانندگي");
                             // The name has to fill all 16 bytes, one per letter, so that no
                             // terminating zero follows it. ASSERT_EQ returns from the enclosing
                             // function, which works here because the lambda returns nothing; a
                             // failure leaves only this lambda, not the whole case.
                             ASSERT_EQ(name.size(), 16u);
                             memcpy(r.f.billType, name.data(), 16);
                             // With no zero after the name, a reader that does not stop at 16
                             // bytes would run on into this X, and the golden log would show it.
                             r.f.originKind = 'X';  // the byte after the name
                         }));
                     }});
    cases.push_back({"600000 kind 2 and 12, payment service by name and without", [=] {
                         block(with("600000", [](auto &r) { r.f.receiptVariant = 2; }));
                         block(with("600000", [](auto &r) { r.f.receiptVariant = 12; }));
                         // The service table is global. It gets one entry, group 7 and service 9,
                         // for the next two blocks, and the count goes back to 0 afterwards so
                         // that later cases find no services.
                         PaymentServiceCount = 1;
                         memset(&_PaymentService[0], 0, sizeof _PaymentService[0]);
                         strcpy(_PaymentService[0].name, "Water Service");
                         le32(_PaymentService[0].groupId, 7);
                         le32(_PaymentService[0].serviceId, 9);
                         // This code has no title among the cases above. The flag is set and both
                         // ids equal those of the table entry, so the block can take its name from
                         // there.
                         block(with("123456", [](auto &r) {
                             r.f.payServiceFlag = 1;
                             le32(r.f.payGroupId, 7);
                             le32(r.f.payServiceId, 9);
                         }));
                         // Only the group id is set here; the flag and the service id stay 0 from
                         // the cleared record.
                         block(with("600000", [](auto &r) { le32(r.f.payGroupId, 7); }));
                         PaymentServiceCount = 0;
                     }});
    cases.push_back({"600272 in a currency unit and in a value unit", [=] {
                         block(with("600272", [](auto &r) { r.raw[1006] = 0; }));
                         report_block(with("600272", [](auto &r) { strcpy(r.f.f6Amount, "7"); }), 5);
                     }});
    cases.push_back({"900000 and 920000 with wallets of kind 5 and 2", [=] {
                         // Assigning an empty record drops whatever the run for the other language
                         // left behind, before the Persian name, the Latin name and the kind are
                         // filled in.
                         wallets[0] = WalletRecord{};
                         strcpy(wallets[0].text1, fa("زاوي").c_str());
                         strcpy(wallets[0].text2, "Zavy");
                         le32(wallets[0].values[0], 5);
                         le32(wallets[0].count, 2);
                         wallets[1] = WalletRecord{};
                         strcpy(wallets[1].text1, fa("پلمار").c_str());
                         strcpy(wallets[1].text2, "Pelmar");
                         le32(wallets[1].values[0], 2);
                         g_sGlVars.wallets = wallets;
                         g_sGlVars.walletCount = 2;
                         // Turns a standard record into a wallet payment: an 11-digit number in
                         // place of the card number, a reference text, a settlement account, and
                         // the kind that the wallet list is set up with. The 9 bytes copied are
                         // the 8 characters of the text and its terminating zero.
                         auto qr = [](TransactionRecord &r, int kind) {
                             strcpy(r.f.pan, "09121234567");
                             memcpy(r.raw + 2337, "QRT-0001", 9);
                             r.f.receiptVariant = static_cast<uint8_t>(kind);
                             strcpy(r.f.settleAccount, "IR-ACC-1");
                         };
                         // Capturing qr by reference is fine here, as with calls the lambda before
                         // qr goes out of scope.
                         block(with("900000", [&](auto &r) { qr(r, 5); }));
                         report_block(with("920000", [&](auto &r) { qr(r, 5); }), 364);
                         block(with("920000", [&](auto &r) { qr(r, 2); }));
                         // Both the pointer and the count are taken back, so later cases print
                         // with no wallet list.
                         g_sGlVars.wallets = nullptr;
                         g_sGlVars.walletCount = 0;
                     }});
    cases.push_back({"shift 0, empty, 7, and not asked for", [=] {
                         // Two bytes are copied, the digit and its terminating zero. The second
                         // block leaves the field empty, and the last has shift 7 in the record
                         // but the shift flag off, so record and flag are tested apart.
                         block(with("000000", [](auto &r) { memcpy(r.f.shiftNumber, "0", 2); }));
                         block(with("000000", none));
                         block(with("000000", [](auto &r) { memcpy(r.f.shiftNumber, "7", 2); }));
                         block(with("000000", [](auto &r) { memcpy(r.f.shiftNumber, "7", 2); }), 0);
                     }});
    cases.push_back({"settlement text shown only when asked and longer than 3", [=] {
                         block(with("000000", [](auto &r) { strcpy(r.f.settleAccount, "IR-ACC-1"); }), 1, 1);
                         block(with("000000", [](auto &r) { strcpy(r.f.settleAccount, "IR-ACC-1"); }), 1, 0);
                         // Three characters is the limit case: the text has to be longer than 3,
                         // so ABC gives no line even though the flag asks for one, while the 8
                         // characters of IR-ACC-1 do.
                         block(with("000000", [](auto &r) { strcpy(r.f.settleAccount, "ABC"); }), 1, 1);
                     }});
    cases.push_back({"credit purchase 1000 less coupon 400: paid 600 no line, 0600 a line", [=] {
                         // Returns a change for with. The inner lambda copies the paid pointer,
                         // since the parameter itself is gone once credit has returned.
                         auto credit = [](const char *paid) {
                             return [=](TransactionRecord &r) {
                                 r.f.receiptVariant = 2;
                                 strcpy(r.f.amount, "1000");
                                 strcpy(r.f.settledAmount, "1000");
                                 strcpy(r.f.amountBeforeSubsidy, "1000");
                                 strcpy(r.f.subsidyAmount, "400");
                                 strcpy(r.f.f6Amount, paid);
                             };
                         };
                         // 1000 less 400 is 600, the same text as the paid amount, so no paid
                         // line. In the next block 0600 is the same number but a different text
                         // and does give a line: the texts are compared, not the values.
                         block(with("000000", credit("600")));
                         block(with("000000", credit("0600")));
                     }});
    cases.push_back({"credit purchase above 32 bits: no paid line", [=] {
                         // 5000000000 less 1000000000 is 4000000000, which equals the paid text,
                         // so no line is due. Kept in a signed 32-bit integer the difference would
                         // be -294967296, its text would differ, and a paid line would appear in
                         // the golden log.
                         block(with("280000", [](auto &r) {
                             strcpy(r.f.amount, "5000000000");
                             strcpy(r.f.settledAmount, "5000000000");
                             strcpy(r.f.amountBeforeSubsidy, "5000000000");
                             strcpy(r.f.subsidyAmount, "1000000000");
                             strcpy(r.f.f6Amount, "4000000000");
                         }));
                     }});
    cases.push_back({"discount and settled amount", [=] {
                         // Paid 140000 is 10000 below the amount of 150000, and settled 145000
                         // differs from both, so the three figures can be told apart in the log.
                         block(with("000000", [](auto &r) {
                             strcpy(r.f.f6Amount, "140000");
                             strcpy(r.f.settledAmount, "145000");
                         }));
                     }});
    cases.push_back({"currency 978: paid and settled lines in rials, the next block in 978", [=] {
                         // The currency is held in two places, the configuration and prnCurrency.
                         // Both are changed together here and put back together at the end of the
                         // case.
                         set_config16(608, 978);
                         prnCurrency = 978;
                         block(with("000000", [](auto &r) {
                             strcpy(r.f.f6Amount, "140000");
                             strcpy(r.f.settledAmount, "145000");
                         }));
                         // Some lines of the block are printed in rials, so it has to put the
                         // currency back before it returns. Otherwise the next block, which has
                         // only the standard amounts, would come out in rials too.
                         EXPECT_EQ(prnCurrency.load(), 978);
                         block(with("000000", none));
                         set_config16(608, 364);
                         prnCurrency = 364;
                     }});
    cases.push_back({"wallet blocks: titles, profit and paid lines", [] {
                         // Prints one wallet block and hands back its result for checking. The
                         // account is optional; by default it is empty.
                         auto w = [](const char *code, int cat, const char *paid, const char *account = "") {
                             ChargeWalletRecord r = wallet_record(code, cat);
                             strcpy(r.f.f6Amount, paid);
                             // strlen leaves out the terminating zero, so the text ends properly
                             // only because wallet_record has cleared the field.
                             memcpy(r.f.zero125, account, strlen(account));
                             return Rep_PrintBill_Content_ChargeWallet("Bill-Date", &r, 1, 1);
                         };
                         EXPECT_EQ(w("371000", 3, "50000"), 0);           // top-up, no second line
                         EXPECT_EQ(w("340000", 2, "1500", "IR-ACC-1"), 0); // profit
                         EXPECT_EQ(w("600000", 5, "45000"), 0);           // credit paid below its amount
                         EXPECT_EQ(w("390000", 4, "900"), 0);
                         EXPECT_EQ(w("400000", 0, "50000"), 0);           // "Bill Payment " without a name
                         EXPECT_EQ(w("777777", 0, "50000"), 0);           // date line only
                         set_config16(608, 978);
                         prnCurrency = 978;
                         EXPECT_EQ(w("300000", 2, "1500"), 0);
                         set_config16(608, 364);
                         prnCurrency = 364;
                     }});
    cases.push_back({"wallet compact lines: profit column but for credits", [] {
                         ChargeWalletRecord charge = wallet_record("300000", 2), credit = wallet_record("600000", 1);
                         // The same field has two meanings here: for the charge it is a profit of
                         // 1500 on 50000, for the credit the 45000 that was paid. Only the charge
                         // gets the profit column.
                         strcpy(charge.f.f6Amount, "1500");
                         strcpy(credit.f.f6Amount, "45000");
                         EXPECT_EQ(Rep_PrintBill_Content_SummaryRecord_chargeWallet(&charge), 0);
                         EXPECT_EQ(Rep_PrintBill_Content_SummaryRecord_chargeWallet(&credit), 0);
                     }});
    cases.push_back({"compact lines: time of 5 or 8, settled, paid", [=] {
                         compact(with("000000", none));
                         compact(with("000000", [](auto &r) {
                             // A zero first byte empties a text. Amount and paid are both empty
                             // here, while the settled text is still 150000.
                             r.f.amount[0] = 0;
                             r.f.f6Amount[0] = 0;
                         }));
                         compact(with("000000", [](auto &r) { strcpy(r.f.settledAmount, "140000"); }));
                         compact(with("000000", [](auto &r) { strcpy(r.f.f6Amount, "120000"); }));
                     }});
    return cases;
}


// A category's totals: count, total and paid sums, and the optional sums with their flags.
CategoryTotalsRecord totals(int index, uint16_t count, const char *total, const char *paid = "",
                            const char *discount = nullptr, const char *settled = nullptr,
                            const char *coupon = nullptr) {
    // Starts with each sum empty and each flag 0. A null pointer for an optional sum keeps it that
    // way, whereas an empty string would set the flag with nothing in the sum.
    CategoryTotalsRecord c{};
    c.category = static_cast<uint8_t>(index);
    c.count = count;
    strcpy(c.total, total);
    strcpy(c.paidSum, paid);
    if (discount) {
        strcpy(c.discountSum, discount);
        c.hasDiscount = 1;
    }
    if (settled) {
        strcpy(c.settlementSum, settled);
        c.hasSettlement = 1;
    }
    if (coupon) {
        strcpy(c.couponSum, coupon);
        c.hasCoupon = 1;
    }
    return c;
}

// Every category with transactions; 13 has some too and is never printed.
std::vector<CategoryTotalsRecord> all_categories() {
    std::vector<CategoryTotalsRecord> c(REPORT_TOTAL_CATEGORIES);
    // Gives each category its own count, one more than its index, so a row printed from the wrong
    // category shows in the log: category 8 has to print 9. The lines below replace some entries
    // with ones that carry optional sums.
    for (int i = 0; i < REPORT_TOTAL_CATEGORIES; ++i) c[i] = totals(i, static_cast<uint16_t>(i + 1), "1000", "900");
    // Where there is a discount or a coupon, the paid sum is the total less that sum: 450000 -
    // 10000 = 440000 here, 2000 - 800 = 1200 for category 1, and 1300000 - 65500 = 1234500 for
    // category 12.
    c[0] = totals(0, 3, "450000", "440000", "10000", "445000");
    c[1] = totals(1, 2, "2000", "1200", nullptr, nullptr, "800");
    c[4] = totals(4, 2, "20000", "19000", "1000");
    c[12] = totals(12, 1, "1300000", "1234500", "65500");
    c[14] = totals(14, 1, "50000", "50000", nullptr, "49000");
    return c;
}

std::vector<Case> footer_cases() {
    // Sets the byte that decides whether the payment service categories 8 and 11 are printed. It
    // holds a character, '1' or '0', not a number.
    auto pos231 = [](char v) { _PosAuth.bytes[231] = static_cast<uint8_t>(v); };
    std::vector<Case> cases;
    cases.push_back({"every count 0: the receipt footer only", [] {
                         std::vector<CategoryTotalsRecord> c(REPORT_TOTAL_CATEGORIES);
                         EXPECT_EQ(Rep_PrintBill_Footer(c.data()), 0);
                     }});
    cases.push_back({"all categories with payment services", [=] {
                         pos231('1');
                         // The vector is a temporary, but it lives until the end of the full
                         // expression, so the pointer from data() holds for the whole call.
                         EXPECT_EQ(Rep_PrintBill_Footer(all_categories().data()), 0);
                     }});
    cases.push_back({"without payment services: 8 and 11 left out", [=] {
                         pos231('0');
                         Rep_PrintBill_Footer(all_categories().data());
                     }});
    cases.push_back({"currency 978 with barcodes: paid sums in rials, charges both lines", [=] {
                         // Set again because the case before left this byte at '0'.
                         pos231('1');
                         set_config16(608, 978);
                         set_config16(654, 1);
                         prnCurrency = 978;
                         Rep_PrintBill_Footer(all_categories().data());
                         // The footer switches to rials for the paid sums, so this checks that it
                         // restores the currency it was called with.
                         EXPECT_EQ(prnCurrency.load(), 978);
                         set_config16(608, 364);
                         set_config16(654, 0);
                         prnCurrency = 364;
                     }});
    cases.push_back({"journal footers", [] {
                         // All three optional sums are present, and 3000 - 200 = 2800 is paid. The
                         // same totals go to each filter below, so whatever differs between the
                         // footers comes from the filter alone.
                         auto c = totals(0, 2, "3000", "2800", "200", "2900", "500");
                         for (JournalFilter f : {JournalFilter{"000000", 0}, JournalFilter{"000000", 11},
                                                 JournalFilter{"000000", 15}, JournalFilter{"800000", 0},
                                                 JournalFilter{"300000", 0}, JournalFilter{"400000", 0},
                                                 JournalFilter{"280000", 0}, JournalFilter{"600000", 2},
                                                 JournalFilter{"600000", 12}, JournalFilter{"600000", 0},
                                                 JournalFilter{"350000", 0}, JournalFilter{"370000", 0},
                                                 JournalFilter{"920000", 0}})
                             EXPECT_EQ(Rep_PrintJournal_Footer(&c, &f, 2), 0);
                         // With a count of 0 and empty sums, this shows the purchase footer of a
                         // journal that found no records.
                         CategoryTotalsRecord empty{};
                         JournalFilter purchase{"000000", 0};
                         Rep_PrintJournal_Footer(&empty, &purchase, 0);
                     }});
    cases.push_back({"shift without transactions: footer, then one shift's block", [] {
                         // Value initialisation gives shift number 0 and zero counts throughout,
                         // the state of a shift in which nothing was sold.
                         ShiftTotalsEntry empty{};
                         EXPECT_EQ(Rep_PrintShift_Footer(empty.totals), 0);
                         EXPECT_EQ(Rep_PrintShift_Total_Content(&empty), 0);
                     }});
    cases.push_back({"three shifts and their footer; MAN card charges never printed", [] {
                         ShiftTotalsEntry shifts[3] = {};
                         for (int i = 0; i < 3; ++i) {
                             shifts[i].shiftNumber = i + 1;
                             shifts[i].totals[0] = totals(0, static_cast<uint16_t>(i + 1), "1000", "900", "100", "950");
                             // Index 3 gets a count and a conspicuous sum on purpose: 77777 must
                             // not appear anywhere in the printed log.
                             shifts[i].totals[3] = totals(3, 5, "77777", "77777");
                         }
                         shifts[1].totals[1] = totals(1, 1, "2000", "1500");  // coupon sum empty: 0
                         shifts[2].totals[2] = totals(2, 2, "3000", "2900", "100");
                         for (const auto &s : shifts) EXPECT_EQ(Rep_PrintShift_Total_Content(&s), 0);
                         // The footer's totals are a separate input set by hand, not added up from
                         // the blocks above. Entries must stand in category order, as the index
                         // picks the row. The 233331 at index 3 is 3 x 77777 and must not be
                         // printed either.
                         CategoryTotalsRecord all[SHIFT_TOTALS] = {
                             totals(0, 6, "6000", "5400", "600", "5700"),
                             totals(1, 1, "2000", "1500", nullptr, "1900", "500"),
                             totals(2, 2, "3000", "2900", "100", "2950"), totals(3, 15, "233331", "233331")};
                         EXPECT_EQ(Rep_PrintShift_Footer(all), 0);
                     }});
    cases.push_back({"wallet footer: every category, then credits only", [] {
                         std::vector<CategoryTotalsRecord> c(REPORT_TOTAL_CATEGORIES);
                         c[1] = totals(1, 2, "200000", "180000", "20000");
                         c[2] = totals(2, 3, "30000", "1500", "1");
                         c[3] = totals(3, 1, "50000", "50000");
                         c[4] = totals(4, 4, "40000", "2000", "1");
                         // Category 13 has no total, only a paid sum: 3500 is the 1500 of category
                         // 2 plus the 2000 of category 4. Keep these in step when changing one of
                         // them.
                         c[13] = totals(13, 2, "", "3500");
                         EXPECT_EQ(Rep_PrintBill_Footer_ChargeWallet(c.data()), 0);
                         // A fresh vector rather than the one above, so that every category but 1
                         // has a count of 0.
                         std::vector<CategoryTotalsRecord> credits(REPORT_TOTAL_CATEGORIES);
                         credits[1] = totals(1, 1, "100000", "100000");
                         EXPECT_EQ(Rep_PrintBill_Footer_ChargeWallet(credits.data()), 0);
                     }});
    cases.push_back({"credit purchase sum of two texts", [] {
                         // The sum, 5000000400, does not fit in 32 bits. The call below adds two
                         // equal texts, 400 and 400, which make 800.
                         EXPECT_EQ(Rep_PrintTotal_SubsideAmount("400", "5000000000"), 0);
                         Rep_PrintTotal_SubsideAmount("400", "400");
                     }});
    return cases;
}

// Adds nothing to the shared terminal fixture; it only gives these tests their own group name.
// Language and currency are globals, so each test sets both before it prints.
class ReportLines : public prnfix::PrintTerminal {};

// The blocks and the footers in both languages, against their receipt-log goldens.
TEST_F(ReportLines, BlocksAndFootersInBothLanguages) {
    for (const char *lang : {"fa", "en"}) {
        // 1 selects English and 0 Persian. The case lists are built anew for each language, and
        // each language has one log for the blocks and one for the footers.
        _TerminalLanguage = std::string(lang) == "en" ? 1 : 0;
        set_config16(608, 364);
        expect_golden(std::string("reportlines_") + lang + ".log", run_cases(block_cases()));
        expect_golden(std::string("reporttotals_") + lang + ".log", run_cases(footer_cases()));
    }
}

// One page per family, against its PNG golden, and the codes zbar reads from it: the detailed
// block (Persian, with its barcode), the compact line (English), the transaction footer (Persian),
// the shift footer (English), the wallet footer (Persian). A footer's body is on the page before
// the next receipt's head.
TEST_F(ReportLines, PagesOfEachFamily) {
    // One page to print and what to expect of it. The footer flag tells which page holds the body,
    // and codes is the exact zbarimg output, one code to a line with its newline, or empty when
    // the page carries no barcode.
    struct Page {
        const char *name;
        int language;
        bool footer;
        std::function<void()> run;
        const char *codes;
    } pages[] = {
        {"report_block_fa", 0, false,
         [] {
             // The barcode option is on for this page alone, as the others expect no code. The
             // code expected below reads 000000150000, the amount padded to 12 digits, then trace
             // 123456, then 12221030: month, day, hour and minute, with 12 March given as day 22
             // of month 12 in the Persian calendar.
             set_config16(654, 1);
             EXPECT_EQ(block(record("000000")), 0);
             set_config16(654, 0);
         },
         "00000015000012345612221030\n"},
        {"report_line_en", 1, false, [] { EXPECT_EQ(compact(record("000000")), 0); }, ""},
        {"report_footer_fa", 0, true, [] { EXPECT_EQ(Rep_PrintBill_Footer(all_categories().data()), 0); }, ""},
        {"report_shift_en", 1, true,
         [] {
             CategoryTotalsRecord all[SHIFT_TOTALS] = {totals(0, 6, "6000", "5400", "600", "5700"),
                                                       totals(1, 1, "2000", "1500", nullptr, nullptr, "500"),
                                                       totals(2, 2, "3000", "2900"), totals(3, 1, "1", "1")};
             EXPECT_EQ(Rep_PrintShift_Footer(all), 0);
         },
         ""},
        {"report_wallet_fa", 0, true,
         [] {
             std::vector<CategoryTotalsRecord> c(REPORT_TOTAL_CATEGORIES);
             c[1] = totals(1, 2, "200000", "180000", "20000");
             c[2] = totals(2, 3, "30000", "1500", "1");
             c[13] = totals(13, 2, "", "1500");
             EXPECT_EQ(Rep_PrintBill_Footer_ChargeWallet(c.data()), 0);
         },
         ""},
    };
    for (const auto &p : pages) {
        // Names the page in any failure below, which would otherwise show only the shared loop
        // body.
        SCOPED_TRACE(p.name);
        _TerminalLanguage = p.language;
        set_config16(608, 364);
        p.run();
        const std::vector<std::string> names = page_paths();
        // Has to stop the test before the index below is worked out: the size is unsigned, so 1 -
        // 2 would wrap round to a huge index.
        ASSERT_GE(names.size(), p.footer ? 2u : 1u);
        const std::string body = names[names.size() - (p.footer ? 2 : 1)];
        ftktest::expect_golden_png(body, std::string(PRN_TEST_DIR) + "/golden/page_" + p.name + ".png");
        std::string codes;
        // The decoder's messages are discarded and only its raw output is collected, so the
        // comparison sees just the codes. zbarimg has to be installed for the barcode page to
        // match.
        if (FILE *z = popen(("zbarimg --raw -q '" + body + "' 2>/dev/null").c_str(), "r")) {
            // A code longer than the buffer arrives in several reads, and appending them joins it
            // again.
            char buf[512];
            while (fgets(buf, sizeof buf, z)) codes += buf;
            pclose(z);
        }
        EXPECT_EQ(codes, p.codes);
    }
}

// A footer the printer failed is printed again from its first line.
TEST_F(ReportLines, FooterPrintedAgainAfterAFault) {
    _TerminalLanguage = 1;
    set_config16(608, 364);
    auto c = all_categories();
    // The fault is set before printing and lifted afterwards, so it covers the whole footer. The
    // call must still return 0, because the footer recovers by printing again.
    term.ctl("printer fail-at 1 -3702");
    EXPECT_EQ(Rep_PrintBill_Footer(c.data()), 0);
    term.ctl("printer fail-at off");
    const auto log = receipt();
    // The 3 is the purchase count from all_categories. The line is logged by the failed attempt
    // and again by the repeat, hence 2; a footer that went on from where it stopped would log it
    // once.
    EXPECT_EQ(std::count(log.begin(), log.end(), "LINE [R s20 B \"3\"] [L s20 B \"Purchase Count\"]"), 2)
        << prntest::join(log);
}

// Each block is one page; a page the printer failed is printed again from the date line, and a
// printer that stays unready ends the block with 255.
TEST_F(ReportLines, BlockPrintedAgainAfterAFault) {
    _TerminalLanguage = 1;
    set_config16(608, 364);
    TransactionRecord r = record("000000");
    term.ctl("printer fail-at 1 -3702");
    EXPECT_EQ(block(r), 0);
    term.ctl("printer fail-at off");
    const auto log = receipt();
    // The title is logged once for the failed page and once for its repeat, just as in the footer
    // test.
    EXPECT_EQ(std::count(log.begin(), log.end(), "LINE [C s20 N \"Purchase\"]"), 2) << prntest::join(log);
    // Empties the log, so that the page count below covers the compact line alone and not the two
    // attempts above.
    clear();
    EXPECT_EQ(compact(r), 0);
    const auto line = receipt();
    // rfind with position 0 can match only at the start of the string, so this counts the log
    // lines that begin with PAGE.
    EXPECT_EQ(std::count_if(line.begin(), line.end(), [](const std::string &l) { return l.rfind("PAGE", 0) == 0; }), 1)
        << prntest::join(line);

    term.ctl("time rate 100");
    // The status stays bad until it is set back to 0 below, so both the detailed block and the
    // compact line have to give up and return 255 instead of waiting for ever.
    term.ctl("printer status -1024");
    EXPECT_EQ(block(r), 255);
    EXPECT_EQ(compact(r), 255);
    term.ctl("printer status 0");
}

// The receipt-barcode option: the block carries the transaction's barcode.
TEST_F(ReportLines, BarcodeOption) {
    _TerminalLanguage = 1;
    set_config16(608, 364);
    set_config16(654, 1);
    EXPECT_EQ(block(record("000000")), 0);
    // Amount, trace number and the date's digits.
    EXPECT_EQ(term.call_sequence("prn.image(barcode"), std::vector<std::string>{"prn.image(barcode 00000015000012345603121030) = 0"});
    set_config16(654, 0);
}

}  // namespace
