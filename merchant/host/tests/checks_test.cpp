// Response codes, token and track-2 checks and the date routines.
#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>
#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <memory>
#include <string>

#include "host/carddata.h"
#include "host/respcode.h"
#include "mcore/appstate.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"

namespace {

// Converts the expected Farsi text from UTF-8 to Windows-1256, the one-byte code page in which the
// routines under test leave their message, so both sides can be compared byte by byte. A character
// that the code page lacks makes iconv return -1, and the failure then prints the offending text.
std::string cp1256(const std::string &utf8) {
    iconv_t cd = iconv_open("CP1256", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Twice the input size plus four is ample, because the target uses one byte per character
    // while Farsi letters take two in UTF-8. The four spare bytes keep the buffer non-empty even
    // for an empty text.
    std::string in = utf8, out(in.size() * 2 + 4, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    // iconv lowers ol by what it wrote, so size minus ol is the length produced. Without the cut
    // the trailing NULs would stay in the string and the comparison with the message would fail on
    // length.
    out.resize(out.size() - ol);
    return out;
}

// One message in both languages. The pointers refer to string literals, so nothing is owned or
// freed.
struct Text {
    const char *en, *fa;  // fa in UTF-8
};

struct RspRow {
    const char *code;
    // One class serves all three routines: they have to agree on it even where their texts differ.
    // Code 03, for instance, expects 2 from each, while only the second routine answers "Invalid
    // Terminal".
    int cls;
    Text trans, quillet, wallet;
};

// Every listed code with the text each routine leaves; codes not listed keep the default.
const RspRow kRows[] = {
    {"00", 0, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}},
    {"05", 2, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}},
    {"A1", 2, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}},
    {"21", 1, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}},
    {"96", 1, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}},
    {"03", 2, {"Error in Txn", " خطا در تراکنش"}, {"Invalid Terminal", "ترمينال نامعتبر"}, {"Error in Txn", " خطا در تراکنش"}},
    {"09", 1, {"Wait for verify", "در انتظار تاييد"}, {"Wait for verify", "در انتظار تاييد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"12", 2, {"Invalid Transaction", "تراکنش نامعتبر است"}, {"Invalid Transaction", "تراکنش نامعتبر است"}, {"Invalid Transaction", "تراکنش نامعتبر است"}},
    {"13", 2, {"Invalid Amount", "مبلغ نامعتبر"}, {"Invalid Amount", "مبلغ نامعتبر"}, {"Invalid Amount", "مبلغ نامعتبر"}},
    {"14", 2, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}, {"Inactive Wallet", "کيف پول غيرفعال"}},
    {"15", 2, {"Error in Txn", " خطا در تراکنش"}, {"Invalid Card", "کارت نامعتبر"}, {"Error in Txn", " خطا در تراکنش"}},
    {"16", 2, {"Error in Txn", " خطا در تراکنش"}, {"No Such Campaign", "کمپين وجود ندارد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"17", 2, {"Error in Txn", " خطا در تراکنش"}, {"No Card in Campaign", "کارت کمپين وجود ندارد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"18", 2, {"Error in Txn", " خطا در تراکنش"}, {"Terminal Not in Campaign", "ترمينال کمپين وجود ندارد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"19", 1, {"Error in Txn", " خطا در تراکنش"}, {"No Transfer Between Campaigns", "عدم انتقال بين کمپينها"}, {"Error in Txn", " خطا در تراکنش"}},
    {"20", 1, {"Invalid response", "خطا در پاسخ"}, {"Invalid response", "خطا در پاسخ"}, {"Invalid response", "خطا در پاسخ"}},
    {"22", 1, {"Error in Txn", " خطا در تراکنش"}, {"Wrong Mobile Number", "فرمت موبايل اشتباه"}, {"Error in Txn", " خطا در تراکنش"}},
    {"25", 2, {"TXN Not Found", "تراکنشي يافت نشد"}, {"TXN Not Found", "تراکنشي يافت نشد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"27", 2, {"Bill was paid", "قبض پرداخت شده است"}, {"Bill was paid", "قبض پرداخت شده است"}, {"Bill was paid", "قبض پرداخت شده است"}},
    {"28", 2, {"Bill is not payable", "قبض غير قابل پرداخت"}, {"Bill is not payable", "قبض غير قابل پرداخت"}, {"Bill is not payable", "قبض غير قابل پرداخت"}},
    {"30", 2, {"Format Error", "خطا در قالب اطلاعات"}, {"Format Error", "خطا در قالب اطلاعات"}, {"Format Error", "خطا در قالب اطلاعات"}},
    {"33", 2, {"Expired Card", "کارت منقضي مي باشد"}, {"Expired Card", "کارت منقضي مي باشد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"36", 2, {"Error in Txn", " خطا در تراکنش"}, {"Nameless Card", "کارت بي نام است"}, {"Error in Txn", " خطا در تراکنش"}},
    {"37", 2, {"Error in Txn", " خطا در تراکنش"}, {"Payment More than Repayment", "مبلغ قسط بيش از سقف"}, {"Error in Txn", " خطا در تراکنش"}},
    {"38", 2, {"Wrong Password", "رمز اشتباه است"}, {"Wrong Password", "رمز اشتباه است"}, {"Wrong Password", "رمز اشتباه است"}},
    {"39", 2, {"Error in Txn", " خطا در تراکنش"}, {"Error in Txn", " خطا در تراکنش"}, {"Wallet has no Account", "نبود حساب براي کيف پول"}},
    {"41", 2, {"Error in Txn", " خطا در تراکنش"}, {"Card Temporarily Blocked", "کارت مسدود موقت"}, {"Error in Txn", " خطا در تراکنش"}},
    {"43", 2, {"Withdraw exceed limit", "خطاي کف برداشت"}, {"Invalid Transaction", "تراکنش نامعتبر است"}, {"Error in Txn", " خطا در تراکنش"}},
    {"44", 2, {"Error in Txn", " خطا در تراکنش"}, {"Card Permanently Blocked", "کارت مسدود دايم"}, {"Error in Txn", " خطا در تراکنش"}},
    {"45", 2, {"Error in Txn", " خطا در تراکنش"}, {"Card Permanently Blocked", "کارت قابليت واريز ندارد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"46", 2, {"Error in Txn", " خطا در تراکنش"}, {"Duplicate transaction", "تراکنش تکراري"}, {"Error in Txn", " خطا در تراکنش"}},
    {"47", 2, {"Error in Txn", " خطا در تراکنش"}, {"Invalid Trace No", "کد پيگيري اشتباه شناسه قبض و پرداخت"}, {"Error in Txn", " خطا در تراکنش"}},
    {"48", 2, {"Error in Txn", " خطا در تراکنش"}, {"Duplicate transaction", "تراکنش تکراري"}, {"Error in Txn", " خطا در تراکنش"}},
    {"49", 2, {"Error in Txn", " خطا در تراکنش"}, {"No Common Campaign", "عدم وجود کمپين مشترک"}, {"Error in Txn", " خطا در تراکنش"}},
    {"51", 2, {"Insufficient Fund", "عدم موجودي کافي"}, {"Insufficient Fund", "عدم موجودي کافي"}, {"Insufficient Fund", "عدم موجودي کافي"}},
    {"55", 2, {"Wrong Password", "رمز اشتباه است."}, {"Wrong Password", "رمز اشتباه است."}, {"Wrong Password", "رمز اشتباه است."}},
    {"57", 2, {"Unauthorized Card", "کارت غير مجاز"}, {"Unauthorized Card", "کارت غير مجاز"}, {"Unauthorized Card", "کارت غير مجاز"}},
    {"58", 2, {"Unauthorized Terminal", "ترمينال غير مجاز"}, {"Card blocked for today", "کارت در روز جاري محدود شده"}, {"Unauthorized Terminal", "ترمينال غير مجاز"}},
    {"59", 2, {"Error in Txn", " خطا در تراکنش"}, {"General Card Limit", "محدوديت عمومي کارت سپري شد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"60", 2, {"Error in Txn", " خطا در تراکنش"}, {"Daily Card Limit", "محدوديت روزانه کارت سپري شد"}, {"Error in Txn", " خطا در تراکنش"}},
    {"61", 2, {"Withdraw exceed limit", "خطاي سقف برداشت"}, {"Monthly Card Limit", "محدوديت ماهانه کارت سپري شد"}, {"Withdraw exceed limit", "خطاي سقف برداشت"}},
    {"62", 2, {"Error in Txn", " خطا در تراکنش"}, {"Security Error", "خطاي امنيتي"}, {"Error in Txn", " خطا در تراکنش"}},
    {"68", 1, {"Error in Txn", "خطا در تراکنش"}, {"Error in Txn", "خطا در تراکنش"}, {"Error in Txn", "خطا در تراکنش"}},
    {"69", 2, {"Wrong Password", "رمز اشتباه است"}, {"Wrong Password", "رمز اشتباه است"}, {"Wrong Password", "رمز اشتباه است"}},
    {"75", 2, {"Wrong Password", "رمز اشتباه است"}, {"Many Wrong Card Info", "تعداد بالا ورود رمز اشتباه"}, {"Too many Wrong Password", "رمز اشتباه بيش از حد"}},
    {"77", 2, {"Error in Txn", " خطا در تراکنش"}, {"Invalid Transaction Date", "تراکنش در بازه زماني غيرمجاز"}, {"Error in Txn", " خطا در تراکنش"}},
    {"78", 2, {"Card is Inactive", "کارت غير فعال است"}, {"Card is Inactive", "کارت غير فعال است"}, {"Inactive Wallet", "کيف پول غيرفعال"}},
    {"79", 2, {"Invalid Amount", "مبلغ نامعتبر"}, {"Account Not Defined", "شماره شبا تعريف نشده"}, {"Invalid Amount", "مبلغ نامعتبر"}},
    {"80", 1, {"Issuer Error", "خطاي صادر کننده"}, {"Issuer Error", "خطاي صادر کننده"}, {"Issuer Error", "خطاي صادر کننده"}},
    {"81", 2, {"Error in Txn", " خطا در تراکنش"}, {"Invalid Account", "شماره شبا نامعتبر"}, {"Error in Txn", " خطا در تراکنش"}},
    {"82", 2, {"Error in Txn", " خطا در تراکنش"}, {"Invalid Amount", "مبلغ نامعتبر"}, {"Error in Txn", " خطا در تراکنش"}},
    {"84", 1, {"Issuer Error", "خطاي صادر کننده"}, {"Issuer Error", "خطاي صادر کننده"}, {"Issuer Error", "خطاي صادر کننده"}},
    {"85", 1, {"Error in Txn", " خطا در تراکنش"}, {"Invalid Factor No", "شماره فاکتور اشتباه"}, {"Error in Txn", " خطا در تراکنش"}},
    {"91", 1, {"Issuer Error", "خطاي صادر کننده"}, {"Issuer Error", "خطاي صادر کننده"}, {"Issuer Error", "خطاي صادر کننده"}},
    {"99", 2, {"Security Alert", "هشدار امنيتي"}, {"Security Alert", "هشدار امنيتي"}, {"Security Alert", "هشدار امنيتي"}},
};

// Turns a loop index into one of the three routines so the table test can run them alike. The
// numbering has to match the order trans, quillet, wallet in the test's texts array; any index
// other than 0 or 1 lands on the wallet routine.
int call(int routine, const char *code, char *msg) {
    switch (routine) {
        case 0: return Txn_TransResponse(code, msg);
        case 1: return Txn_QuilletTransResponse(code, msg);
        default: return Txn_WalletTransResponse(code, msg);
    }
}

}  // namespace

// Takes each row through the three routines in both languages. The class is compared in the
// English pass alone; the Farsi pass checks just the text.
TEST(ResponseCodes, ClassAndTextOfEveryCode) {
    for (const RspRow &r : kRows) {
        const Text *texts[3] = {&r.trans, &r.quillet, &r.wallet};
        for (int routine = 0; routine < 3; ++routine) {
            // The size is tight: the Farsi text that the second routine leaves for code 47 is 35
            // characters, which with its NUL fills the 36 bytes exactly. A longer text in the
            // table needs a larger buffer here and in the callers.
            char msg[36];
            _TerminalLanguage = 1;
            // A non-zero fill makes omissions visible. If a routine left the buffer alone or
            // forgot the terminator, the comparison would run into 0x7F bytes instead of finding a
            // lucky NUL.
            memset(msg, 0x7F, sizeof msg);
            EXPECT_EQ(call(routine, r.code, msg), r.cls) << r.code;
            EXPECT_STREQ(msg, texts[routine]->en) << r.code << " routine " << routine;
            // Language 0 selects the Farsi text and 1 the English one. The buffer is filled again
            // so that the English result cannot pass for the Farsi one.
            _TerminalLanguage = 0;
            memset(msg, 0x7F, sizeof msg);
            call(routine, r.code, msg);
            EXPECT_EQ(std::string(msg), cp1256(texts[routine]->fa)) << r.code << " routine " << routine;
        }
    }
    // A code with a letter still has to give a usable index into the class map: A1 becomes 11, and
    // entry 11 holds 2, the class that the A1 row expects.
    EXPECT_EQ(Txn_ResponseNumber("A1"), 11);
    EXPECT_EQ(RSPMap[11], 2);
}

// These results form a scale of their own and cannot be derived from the class above: 55 and 12
// are both class 2 there, yet give 101 and 150 here, and 84 gives 5 although 68, of the same class
// 1, gives 1.
TEST(ResponseCodes, ProtocolOneResults) {
    const std::pair<const char *, int> cases[] = {{"00", 0}, {"68", 1}, {"84", 5}, {"34", 100}, {"55", 101}, {"12", 150}, {"99", 150}};
    for (auto [code, v] : cases) EXPECT_EQ(Txn_TLVResponse(code), v) << code;
}

// The result of a check names the first thing wrong: 1 for fewer than three parts, 2, 3 and 4 for
// a bad first, second or third part, 0 for none. In the newer form the parts are 6, 16 or 19, and
// 4 characters long, and what follows the third part is ignored.
TEST(Tokens, ChecksAndSplit) {
    const std::string p16(16, '6'), p19(19, '6');
    const std::pair<std::string, int> cases[] = {
        {"ABCDEF|" + p16 + "|1234", 0},
        {"ABCDEF|" + p19 + "|1234|extra", 0},
        {"ABCDEF|" + p16, 1},
        {"", 1},
        {"ABCDE|" + p16 + "|1234", 2},
        {"ABCDEF|" + std::string(15, '6') + "|1234", 3},
        {"ABCDEF|" + p16 + "|12345", 4},
        {"ABCDEF|" + p16 + "|1234|" + std::string(400, 'x') + "|a|b|c|d|e|f|g|h|i|j|k", 0},  // past ten parts
    };
    // The last token runs past 400 characters, so a failure prints its first 40 alone.
    for (auto &[token, r] : cases) EXPECT_EQ(IsValidToken2(token.c_str()), r) << token.substr(0, 40);
    // The output order is first, third, second part, unlike the order in the token. The 19-digit
    // part belongs in the last argument; one of the 8-byte buffers in that place would be overrun,
    // as 19 digits and a NUL need 20 bytes.
    char p1[8] = {0}, p3[8] = {0}, p2[24] = {0};
    std::string token = "ABCDEF|6037991234567890123|9876";
    ASSERT_EQ(ParseNFCToken2(token.c_str(), p1, p3, p2), 0);
    EXPECT_STREQ(p1, "ABCDEF");
    EXPECT_STREQ(p3, "9876");
    EXPECT_STREQ(p2, "6037991234567890123");

    // In the older form the second part has no fixed length, since "2" passes, but its first
    // character counts: 1 and 2 are accepted and 3 gives result 3. An empty third part gives 4.
    const std::pair<const char *, int> old[] = {
        {"ABCDEF|1234|x", 0}, {"ABCDEF|2|x", 0}, {"ABCDEF|3234|x", 3}, {"ABCDEF|1234|", 4}, {"ABC|1|x", 2}, {"a|b", 1}};
    for (auto [t, r] : old) EXPECT_EQ(IsValidToken(t), r) << t;
    char q1[8] = {0}, q2[8] = {0}, q3[8] = {0};
    // Here the outputs follow the order of the parts, so calls to the two parsers are not
    // interchangeable.
    ASSERT_EQ(ParseNFCToken("ABCDEF|1234|xy", q1, q2, q3), 0);
    EXPECT_STREQ(q2, "1234");
    EXPECT_STREQ(q3, "xy");
}

// A track is accepted at exactly 37 characters with the separator in a valid place. A wrong length
// gives 1, and a missing or misplaced "=" gives 2.
TEST(Track2, ChecksAndPan) {
    const std::string good = "3567682554028949=29121011234567890123";
    // Guards the sample itself: 16 digits, "=" and 20 digits make 37. If it were edited to another
    // length, the 36-character case below would no longer be one short.
    ASSERT_EQ(good.size(), 37u);
    EXPECT_EQ(IsValidTrack2(good.c_str()), 0);
    EXPECT_EQ(IsValidTrack2(good.substr(0, 36).c_str()), 1);
    // Nine digits, "=" and 27 digits again make 37, so the length is right and the position of the
    // separator is what gives 2.
    std::string eq10 = std::string(9, '1') + "=" + std::string(27, '2');
    EXPECT_EQ(IsValidTrack2(eq10.c_str()), 2);
    EXPECT_EQ(IsValidTrack2(std::string(37, '1').c_str()), 2);
    char pan[20] = {0};
    EXPECT_EQ(extractPan(good.c_str(), pan, 19), 16);
    EXPECT_STREQ(pan, "3567682554028949");
    // The copy ends at "=" or at the limit, whichever comes first, and returns the count copied:
    // 16 with a limit of 19, 6 with a limit of 6. The limit excludes the NUL, so the buffer has to
    // be at least one byte larger.
    char shortpan[8] = {0};
    EXPECT_EQ(extractPan(good.c_str(), shortpan, 6), 6);
    EXPECT_STREQ(shortpan, "356768");
}

// The parts come back as packed BCD, not as plain numbers: "15" becomes 0x15, which is 21 in
// decimal. Of the four-digit year the last two digits remain, so 1402 becomes 0x02.
TEST(Dates, ParseDate) {
    unsigned char y = 0, m = 0, d = 0;
    ParseDate("1402/07/15", &y, &m, &d);
    EXPECT_EQ(y, 0x02);
    EXPECT_EQ(m, 0x07);
    EXPECT_EQ(d, 0x15);
}

namespace {

// The Julian day of a Solar Hijri date by ICU's Persian calendar.
int32_t icu_day(const char *date) {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(icu::Locale("en@calendar=persian"), st));
    EXPECT_TRUE(U_SUCCESS(st));
    // A new calendar holds the current moment. Clearing it keeps today's time of day and other
    // leftovers out of the day number.
    cal->clear();
    // The text has fixed columns: year at 0, month at 5, day at 8, and atoi stops at each slash.
    // ICU counts months from zero, hence the minus one.
    cal->set(atoi(date), atoi(date + 5) - 1, atoi(date + 8));
    // Julian days are numbered consecutively, so subtracting two of them gives the real distance,
    // across month ends and leap years alike.
    int32_t jd = cal->get(UCAL_JULIAN_DAY, st);
    EXPECT_TRUE(U_SUCCESS(st));
    return jd;
}

// The span compareDates counts: the largest maximum that still gives -5, plus one.
int span_of(const char *a, const char *b) {
    int lo = -800, hi = 800;  // compareDates(a, b, hi) == 0 and (a, b, lo) == -5 for spans in range
    // Halves the range until the two limits are neighbours; a gap above one keeps mid strictly
    // between them, so the loop ends. For a span of 1 the limits go 0 and 400, then 200, 100, 50,
    // 25, 12, 6, 3 and finally 1, which is returned.
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (compareDates(a, b, mid) == -5) lo = mid;
        else hi = mid;
    }
    return hi;
}

}  // namespace

TEST(Dates, CompareDatesCountsRealDays) {
    // The pairs sit on the borders where a day count goes wrong. 1402/12/29 and 1403/12/30 are
    // both one day before the new year because 1403 is a leap year, and the two whole years at the
    // end differ for the same reason: 366 days against 365.
    const std::pair<const char *, const char *> spans[] = {
        {"1402/12/29", "1403/01/01"}, {"1403/12/30", "1404/01/01"}, {"1403/07/30", "1403/08/01"},
        {"1402/01/01", "1402/02/01"}, {"1402/06/31", "1402/07/01"}, {"1399/12/30", "1400/01/01"},
        {"1380/05/17", "1402/11/03"}, {"1402/02/30", "1402/03/01"}, {"1403/01/01", "1404/01/01"},
        {"1402/01/01", "1403/01/01"},
    };
    for (auto [a, b] : spans) {
        int expect = icu_day(b) - icu_day(a);
        // The search starts from limits of -800 and 800, so a longer span, such as the one from
        // 1380 to 1402, would just return 800. Such pairs are checked by the two calls below
        // alone.
        if (expect <= 800) {
            EXPECT_EQ(span_of(a, b), expect) << a << " -> " << b;
        }
        EXPECT_EQ(compareDates(a, b, expect), 0) << a << " -> " << b;
        EXPECT_EQ(compareDates(a, b, expect - 1), -5) << a << " -> " << b;
    }
    // The same rule in fixed numbers, independent of ICU: a span equal to the maximum passes with
    // 0, one day more gives -5. The first month has 31 days, so a maximum of 30 is too small.
    EXPECT_EQ(compareDates("1402/12/29", "1403/01/01", 1), 0);
    EXPECT_EQ(compareDates("1402/12/29", "1403/01/01", 0), -5);
    EXPECT_EQ(compareDates("1402/01/01", "1402/02/01", 30), -5);
    EXPECT_EQ(compareDates("1402/01/01", "1402/02/01", 31), 0);
    EXPECT_EQ(compareDates("1403/01/01", "1402/01/01", 0), 0);  // second date earlier
    // Malformed dates give -1 in either argument: a missing digit, a one-digit month, month 13 and
    // a letter in the year.
    EXPECT_EQ(compareDates("1402/01/0", "1402/01/01", 10), -1);
    EXPECT_EQ(compareDates("1402/01/01", "1402/1/01", 10), -1);
    EXPECT_EQ(compareDates("1402/13/01", "1402/01/01", 10), -1);
    EXPECT_EQ(compareDates("14x2/01/01", "1402/01/01", 10), -1);
}

// From 1403 the next leap year is 1408, five years on, so a rule that adds four each time would
// fail on both 1407 and 1408. Keep that pair when changing the list.
TEST(Dates, LeapYearRule) {
    for (int y : {1399, 1403, 1408, 1412}) EXPECT_EQ(IsLeapYear(y, 0), 1) << y;
    for (int y : {1400, 1401, 1402, 1404}) EXPECT_EQ(IsLeapYear(y, 0), 0) << y;
}
