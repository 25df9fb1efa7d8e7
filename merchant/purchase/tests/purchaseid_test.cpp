// Purchase ids: the input check, the record rules and the check digits.
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "mcore/validate.h"
#include "mhost/purchasevars.h"
#include "print/settlement.h"
#include "purchase/purchaseid.h"
#include "purchase/statement.h"

namespace {

// Type 2, check digits of its body with the amount 1500; type 3, check digits of its body.
const char kType2[] = "241123456789012345678901234567";
// Positions 1 and 2 hold the check digits: 8 is the Verhoeff digit of the type 3 and the 27 digits
// from position 3, and 9 is the digit of those 28 digits reversed.
const char kType3[] = "389000000000000000000000000042";

// The titles default to non-empty text because the record rules refuse an empty one. snprintf cuts
// whatever exceeds a field, and the amount is stored as given, without padding.
PurchaseIdRecord listed(const char *id, const char *amount, const char *fa = "fa", const char *en = "en") {
    PurchaseIdRecord r;
    memset(&r, 0, sizeof r);
    snprintf(r.purchaseId, sizeof r.purchaseId, "%s", id);
    snprintf(r.amount, sizeof r.amount, "%s", amount);
    snprintf(r.dateTime1, sizeof r.dateTime1, "%s", fa);
    snprintf(r.dateTime2, sizeof r.dateTime2, "%s", en);
    return r;
}

class PurchaseId : public ::testing::Test {
protected:
    // The list and its count are globals, so they are emptied before and after each test to keep
    // rows from leaking into another one.
    void SetUp() override { set_list({}); }
    void TearDown() override { set_list({}); }
    // Replaces the whole list: old rows are wiped first, and the count is set to match. The rows
    // must fit in _PurchaseIdsInfo.
    static void set_list(const std::vector<PurchaseIdRecord> &rows) {
        memset(_PurchaseIdsInfo, 0, sizeof _PurchaseIdsInfo);
        for (size_t i = 0; i < rows.size(); ++i) _PurchaseIdsInfo[i] = rows[i];
        PurchaseIdsCount = static_cast<int>(rows.size());
    }
};

// Swaps only the first character; the check digits stay those of type 3.
std::string with_type(char type, const char *id = kType3) { return std::string(1, type) + (id + 1); }

// The input check over types, lengths, appended amounts and the list's records.
TEST_F(PurchaseId, InputCheck) {
    // The limits at work: at most 15 typed digits, of which at most 12 are significant and not all
    // are zero. So 000999999999999 passes, while 0000000000001500 fails on its 16 digits. Typed
    // digits win over a listed amount: 700 typed over a listed 1500 gives 700.
    struct Row {
        const char *what;
        std::string text;
        std::vector<PurchaseIdRecord> list;
        int want;
        // Accepted amounts are zero-padded to 15 digits, so 1500 becomes 000000000001500; no
        // amount is an empty string. Rejected rows hold nullptr, which is not read.
        const char *amount;  // the record's amount field when accepted
    } rows[] = {
        {"type 3 alone: no amount", kType3, {}, 1, ""},
        {"type 3 with digits behind it", std::string(kType3) + "1500", {}, 0, nullptr},
        {"type X: no amount", with_type('X'), {}, 1, ""},
        {"type 2 alone: its amount is missing", kType2, {}, 0, nullptr},
        {"type 2 and 1500", std::string(kType2) + "1500", {}, 1, "000000000001500"},
        {"type 1 and 1500", with_type('1') + "1500", {}, 1, "000000000001500"},
        {"type 9 and 1500", with_type('9') + "1500", {}, 1, "000000000001500"},
        {"type 2 and 0", std::string(kType2) + "0", {}, 0, nullptr},
        {"type 2 and 12 significant digits", std::string(kType2) + "999999999999", {}, 1, "000999999999999"},
        {"type 2 and 12 significant digits behind 3 zeros", std::string(kType2) + "000999999999999", {}, 1,
         "000999999999999"},
        {"type 2 and 13 significant digits", std::string(kType2) + "1000000000000", {}, 0, nullptr},
        {"type 2 and 16 digits", std::string(kType2) + "0000000000001500", {}, 0, nullptr},
        {"type 2 and a letter in the amount", std::string(kType2) + "15x0", {}, 0, nullptr},
        {"29 characters", std::string(kType3, 29), {}, 0, nullptr},
        {"31 characters without an amount", std::string(kType3) + "7", {}, 0, nullptr},
        {"31 characters: type 2 and 5", std::string(kType2) + "5", {}, 1, "000000000000005"},
        {"type 3 listed with amount 0: no amount", kType3, {listed(kType3, "0")}, 1, ""},
        {"type 3 listed with 000000000001500", kType3, {listed(kType3, "000000000001500")}, 1, "000000000001500"},
        {"type 2 listed with 1500", kType2, {listed(kType2, "1500")}, 1, "000000000001500"},
        {"type 2 listed, digits typed behind it", std::string(kType2) + "700", {listed(kType2, "1500")}, 1,
         "000000000000700"},
        {"empty", "", {}, 0, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        set_list(r.list);
        char out[97];
        // The non-zero fill exposes bytes the function leaves unwritten; with a zeroed buffer the
        // checks for zeros below would prove nothing.
        memset(out, 0x55, sizeof out);
        ASSERT_EQ(fnBuy_ProcessInputPurchaseIdBuffer(r.text.c_str(), out), r.want);
        PurchaseIdRecord rec;
        memcpy(&rec, out, sizeof rec);
        if (r.want == 0) {
            // A rejected input must leave all 97 bytes zero, with no part of the typed id
            // remaining.
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
            continue;
        }
        EXPECT_EQ(std::string(out, 20), std::string(20, '\0'));
        // Comparing 31 bytes covers the 30 id characters and their terminator, and shows that a
        // typed amount does not run into the id.
        EXPECT_EQ(std::string(rec.purchaseId, 31), r.text.substr(0, 30) + '\0');
        EXPECT_STREQ(rec.amount, r.amount);
        // Both titles are "0" even when a listed record supplied the amount: its "fa" and "en" are
        // not carried over. A non-empty placeholder is needed for the record to pass the validity
        // check below.
        EXPECT_STREQ(rec.dateTime1, "0");
        EXPECT_STREQ(rec.dateTime2, "0");
        EXPECT_EQ(CheckPurchaseIdInfoValidity(&rec), 1);
    }
    EXPECT_EQ(fnBuy_ProcessInputPurchaseIdBuffer(nullptr, nullptr), 0);
}

// The record rules the configuration download and the input check share.
TEST_F(PurchaseId, RecordRules) {
    // The amount is judged only for types that carry one, which is why "abc" passes with type 3
    // while "000" fails with type 2.
    struct Row {
        const char *what;
        PurchaseIdRecord rec;
        int want;
    } rows[] = {
        {"type 3 without amount", listed(kType3, ""), 1},
        {"type 3 with any amount text", listed(kType3, "abc"), 1},
        {"type 2 with 1500", listed(kType2, "1500"), 1},
        {"type 2 without amount", listed(kType2, ""), 0},
        {"type 2 with zeros", listed(kType2, "000"), 0},
        {"type 2 with 13 significant digits", listed(kType2, "1234567890123"), 0},
        {"29-character id", listed(std::string(kType3, 29).c_str(), ""), 0},
        {"empty Persian title", listed(kType3, "", ""), 0},
        {"empty English title", listed(kType3, "", "fa", ""), 0},
        {"14-character titles", listed(kType3, "", "12345678901234", "12345678901234"), 1},
    };
    for (const auto &r : rows) EXPECT_EQ(CheckPurchaseIdInfoValidity(&r.rec), r.want) << r.what;
    // Full fields without a NUL are read within their widths.
    PurchaseIdRecord full;
    // No field has a terminator here, so an unbounded string read would run through the following
    // fields and past the end of the record.
    memset(&full, '1', sizeof full);
    EXPECT_EQ(CheckPurchaseIdInfoValidity(&full), 0);
    EXPECT_EQ(PurchaseIdHasAmount_Multi("3"), 0);
    EXPECT_EQ(PurchaseIdHasAmount_Multi("9"), 1);
    // X is not a known type here, although the input check above accepts an id that starts with
    // it.
    for (char t : std::string("1239X")) EXPECT_EQ(CheckPurchaseIdType(std::string(1, t).c_str()), t != 'X') << t;
}

// The check digits: the Verhoeff digits of the type, body and amount, and of them reversed.
TEST_F(PurchaseId, CheckDigits) {
    // Worked from the right, the permuted digits of 236 are 3, 3 and 1; they move the running
    // value from 0 to 3, 1 and 2, and the inverse of 2 is 3. An empty text leaves the value at 0,
    // whose inverse is 0.
    EXPECT_EQ(Verhoeff_CheckSum("236"), 3);
    EXPECT_EQ(Verhoeff_CheckSum("12345"), 1);
    EXPECT_EQ(Verhoeff_CheckSum("142857"), 0);
    EXPECT_EQ(Verhoeff_CheckSum(""), 0);
    PurchaseIdRecord r2 = listed(kType2, "000000000001500"), r3 = listed(kType3, "");
    EXPECT_EQ(CheckPurchaseIdValidity(&r2), 1);
    EXPECT_EQ(CheckPurchaseIdValidity(&r3), 1);
    // Zeros are not neutral in a Verhoeff sum, so the padded and the plain amount agree only
    // because the padding is dropped before the digits are computed.
    snprintf(r2.amount, sizeof r2.amount, "1500");
    EXPECT_EQ(CheckPurchaseIdValidity(&r2), 1);  // the leading zeros do not count
    snprintf(r2.amount, sizeof r2.amount, "1501");
    EXPECT_EQ(CheckPurchaseIdValidity(&r2), 0);  // another amount
    // One digit changed anywhere in either id fails it.
    for (const char *id : {kType2, kType3}) {
        // Starts at 1 because position 0 is the type, which selects the rules. Adding 3 modulo 10
        // always gives a different digit, for example 8 becomes 1.
        for (int pos = 1; pos < 30; ++pos) {
            PurchaseIdRecord r = listed(id, "1500");
            r.purchaseId[pos] = static_cast<char>('0' + (r.purchaseId[pos] - '0' + 3) % 10);
            EXPECT_EQ(CheckPurchaseIdValidity(&r), 0) << id << " at " << pos;
        }
    }
    // Another type passes only with "00" in the check positions.
    PurchaseIdRecord x = listed(with_type('X').c_str(), "");
    // The input check accepts this same id, so acceptance there does not mean that the check
    // digits match.
    EXPECT_EQ(CheckPurchaseIdValidity(&x), 0);
    x.purchaseId[1] = x.purchaseId[2] = '0';
    EXPECT_EQ(CheckPurchaseIdValidity(&x), 1);
    PurchaseIdRecord short_id = listed("38900", "");
    EXPECT_EQ(CheckPurchaseIdValidity(&short_id), 0);

    // The multi variant: none pass; both pass; one short id ends it.
    unsigned char recs[3][97] = {};
    // The multi variant takes its record count from this global and expects the records back to
    // back, 97 bytes each, from the pointer it is given.
    PurchaseMIDCount = 0;
    EXPECT_EQ(CheckPurchaseIdValidity_Multi(recs[0]), 1);
    r2 = listed(kType2, "000000000001500");
    memcpy(recs[0], &r2, 97);
    memcpy(recs[1], &r3, 97);
    PurchaseMIDCount = 2;
    EXPECT_EQ(CheckPurchaseIdValidity_Multi(recs[0]), 1);
    // The third record is still all zero, so its empty id fails the whole set although the first
    // two pass.
    PurchaseMIDCount = 3;
    EXPECT_EQ(CheckPurchaseIdValidity_Multi(recs[0]), 0);
    // The fixture resets only the list, so this count has to be put back here.
    PurchaseMIDCount = 0;
}

// The check digit agrees with an independent Verhoeff (python3-stdnum) on random digit texts.
TEST_F(PurchaseId, VerhoeffAgreesWithStdnum) {
    // The fixed seed gives the same texts on every run. Lengths run from 1 to 45, which covers the
    // 40 digits of a type, a 27-digit body and a 12-digit amount.
    std::mt19937 rng(1126);
    std::vector<std::string> texts{"236", "12345", "142857", "0"};
    for (int i = 0; i < 60; ++i) {
        std::string s(1 + rng() % 45, '0');
        for (char &c : s) c = static_cast<char>('0' + rng() % 10);
        texts.push_back(s);
    }
    // The script sits inside double quotes on the shell command line, so it uses single quotes
    // only; the line breaks pass through unchanged and Python needs them.
    std::string script = "import stdnum.verhoeff as v\nfor s in [";
    for (const auto &t : texts) script += "'" + t + "',";
    script += "]: print(v.calc_check_digit(s))\n";
    const std::string cmd = "/usr/bin/python3 -c \"" + script + "\"";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[16];
    size_t i = 0;
    // Python prints one digit per line in the order of the texts, so the line index selects the
    // text to compare.
    while (fgets(line, sizeof line, p)) {
        ASSERT_LT(i, texts.size());
        EXPECT_EQ(Verhoeff_CheckSum(texts[i].c_str()), line[0] - '0') << texts[i];
        ++i;
    }
    // If Python or the module fails, there may be no output and the loop compares nothing; the
    // exit status and the count below keep that from passing.
    ASSERT_EQ(pclose(p), 0) << "python3-stdnum missing?";
    EXPECT_EQ(i, texts.size());
}

// The statement block takes field 59 and field 48 within its widths: 1,000 bytes of list (its
// length word says so) and 39 characters of text.
TEST(Statement, LongFieldsAreCopiedWithinTheBlock) {
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0210", &m);
    // Both values exceed their targets, 1020 against 1000 bytes and 60 against 39 characters, so
    // each copy has to be cut.
    const std::string f59(1020, 'L'), f48(60, 'N');
    SetField(&m, 59, f59.data(), static_cast<int>(f59.size()));
    SetField(&m, 48, f48.data(), static_cast<int>(f48.size()));
    SetField(&m, 13, "1215", 4);
    SetField(&m, 12, "101530", 6);
    // With this fill, the string comparisons below hold only if the function writes the
    // terminators itself.
    memset(&_AccountInfo, 0x55, sizeof _AccountInfo);
    fnCardAccountInfo_FillRecord(&m, "6037991234567890");
    EXPECT_EQ(_AccountInfo.listLength, 1000);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(_AccountInfo.list), 1000), std::string(1000, 'L'));
    EXPECT_STREQ(_AccountInfo.accountNumber, std::string(39, 'N').c_str());
    EXPECT_STREQ(_AccountInfo.cardNumber, "6037991234567890");
    // The digits are packed two to a byte, date before time: 1215 and 101530 become 12 15 10 15 30
    // in hex, followed by a zero byte. The explicit length 6 keeps that zero in the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(_AccountInfo.answerTime) + 1, 6), std::string("\x12\x15\x10\x15\x30\0", 6));
    ISO_FreeMem(&m);
}

}  // namespace
