// The register's report order: the request, the merchant password, the journal report's pages
// and the totals report.
#include <string.h>

#include <string>

#include "core/le.h"
#include "core/records.h"
#include "core/roller.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/amount.h"
#include "mcore/calendar.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "reports/registerreport.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "settings/password.h"

// Answers the register's report orders from the journal. SSP1126Report_GetTermPin copies the
// request into Report_SSP1126_RequestInfo and takes the merchant password from the message or from
// a form; both ways end in SSP1126Report_MerchantGetPin, which starts SSP1126GetReport only for a
// correct password. That chooses a report from the stored slots: item pages go out through
// SSP1126_GetReportItems, and totals are summed and sent by SSP1126TotalBill_Sum. The slots are
// shared state, so they must be filled before the password is checked.
char Report_SSP1126_RequestInfo[6][21];
char ReportAction[6];
char PrintSerialId[21];

namespace {

// The names index both the request slots and kSlotFields, so the two orders must stay alike:
// kAction is slot 1 and comes from field 57.
enum { kKind, kAction, kSelection, kFirst, kLast, kDate };
const int kSlotFields[6] = {48, 57, 58, 59, 60, 62};
constexpr size_t kSlot = 20, kPassword = 10, kAction5 = 5;

const char *slot(int i) { return Report_SSP1126_RequestInfo[i]; }
bool given(int i) { return Report_SSP1126_RequestInfo[i][0] != '\0'; }
bool is(int i, const char *v) { return strcmp(slot(i), v) == 0; }

void invalid_data() {
    MSG_Generator(nullptr, "Invalid Data", nullptr, "Message", nullptr, 2);
    SSP1126_InvalidDataOp(0);
}

// A text of the item record at a byte offset, at most width characters.
std::string at(const TransactionRecord &r, int offset, size_t width) {
    // The width bounds the search for the terminator, so a field filled to its last byte is read
    // without running into the next.
    const char *p = reinterpret_cast<const char *>(&r) + offset;
    return std::string(p, strnlen(p, width));
}

std::string item_text(const TransactionRecord &r) {
    // The table's order is the order on the wire. Each of the ten texts is followed by '*' even
    // when empty, so positions stay countable. The offsets are bytes within TransactionRecord and
    // must follow any change of its layout.
    static const struct {
        int offset;
        size_t width;
    } kFields[] = {{2284, 1}, {1107, 20}, {2264, 20}, {25, 7},   {68, 13},
                   {48, 13},  {2198, 20}, {2178, 20}, {107, 1000}, {32, 16}};
    std::string s;
    for (const auto &f : kFields) s += at(r, f.offset, f.width) + "*";
    return s;
}

// The key is fetched only when one is waiting, so this does not hold up the sending of pages.
bool cancel_key() { return VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27; }

}  // namespace

int SSP1126Report_GetTermPin(IsoMessage *request) {
    memset(Report_SSP1126_RequestInfo, 0, sizeof Report_SSP1126_RequestInfo);
    bool fits = true;
    for (int i = 0; i < 6; ++i) {
        std::string v = SSP1126_FieldText(request, kSlotFields[i]);
        // A value that is too long leaves its slot empty and the loop runs on; the order is
        // refused as a whole below.
        if (v.size() > (i == kAction ? kAction5 : kSlot)) fits = false;
        else memcpy(Report_SSP1126_RequestInfo[i], v.data(), v.size());
    }
    std::string password = SSP1126_FieldText(request, 61);
    // Presence is tested apart from the text, so an empty field 61 is still checked as a password
    // and does not open the form.
    const bool withPassword = request && HasField(request, 61);
    if (password.size() > kPassword) fits = false;
    UnRegisterEvent(EVT_CARD);
    is_block_RS232 = 0;
    if (!fits) {
        // Refused whole, never cut to fit.
        explicit_bzero(password.data(), password.size());
        invalid_data();
        return 0;
    }
    if (!withPassword) {
        Frm_GetTxt("Reports", "Terminal Pass", "...", SSP1126Report_MerchantGetPin, 4, 4, 1, nullptr);
        return 0;
    }
    UnRegisterEvent(EVT_SSP1126);
    VqDelayMs(200);
    // The check wipes the text it is given, so it gets a writable, zero-filled copy. The string is
    // wiped here and the copy once more after the call.
    char pin[kPassword + 1] = {};
    memcpy(pin, password.data(), password.size());
    explicit_bzero(password.data(), password.size());
    int r = SSP1126Report_MerchantGetPin(pin);
    explicit_bzero(pin, sizeof pin);
    return r;
}

int SSP1126Report_MerchantGetPin(char *text) {
    // The merchant password's failure counter and lock hold for the register too.
    const int right = text && fnCheckPassword_CheckText(text) == 1;
    // Wiped before the result is acted on, so the password is gone from this buffer on both paths.
    if (text) explicit_bzero(text, strnlen(text, kPassword + 1));
    if (right) return SSP1126GetReport(0, Report_SSP1126_RequestInfo);
    MSG_Generator("Error", "Invalid Pin", nullptr, "Message", nullptr, 2);
    SSP1126_InvalidDataOp(0);
    // Leaves the box up until the timer ends or a key is waiting, looking every 20 ms, and then
    // returns to the idle screen.
    VqTimerSet(15, 30);
    while (VqTimerCheck(15) != 0 && VqNoChqkbhit() != 0) VqDelayMs(20);
    FN_Show_App_Idle();
    return 0;
}

// Ignores its arguments and reads the shared slots. Kind "100" needs an action and a selection:
// "100" by date, "200" by serial or "300" by time; kind "200" gives totals between two dates.
int SSP1126GetReport(int, char (*)[21]) {
    SSP1126Operation = 255;
    SSP1126CancledTransaction = 0;
    memset(ReportAction, 0, sizeof ReportAction);
    memset(PrintSerialId, 0, sizeof PrintSerialId);
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
    is_block_RS232 = 0;
    VqTimerSet(0, 5000);
    // Stays false for an unknown kind or selection and for a missing slot, so all of these end in
    // the single invalid-data answer below.
    bool ran = false;
    if (is(kKind, "100") && given(kAction)) {
        memcpy(ReportAction, slot(kAction), strnlen(slot(kAction), kAction5));
        if (is(kSelection, "100") && given(kFirst) && given(kLast)) {
            SSP1126GetReport_ByDate(ReportAction, slot(kFirst), slot(kLast));
            ran = true;
        } else if (is(kSelection, "200") && given(kFirst)) {
            memcpy(PrintSerialId, slot(kFirst), strnlen(slot(kFirst), kSlot));
            SSP1126GetReport_BySerial(ReportAction, PrintSerialId, nullptr);
            ran = true;
        } else if (is(kSelection, "300") && given(kFirst) && given(kLast) && given(kDate)) {
            SSP1126GetReport_ByTime(ReportAction, slot(kFirst), slot(kLast), slot(kDate));
            ran = true;
        }
    } else if (is(kKind, "200") && given(kFirst) && given(kLast)) {
        SSP1126TotalBill_Sum(slot(kFirst), slot(kLast));
        ran = true;
    }
    SSP1126DuringCurrentProcess = 0;
    if (!ran) invalid_data();
    return 0;
}

// Returns 1 for a null list and -6 when the cancel key stops it, both after a cancel answer.
// Otherwise the result is that of the last message, or 200 as soon as a full page returns 200.
int SSP1126_GetReportItems(const TransactionRecord *items, int count, int more) {
    if (!items) {
        SSP1126_CancelOp(0);
        return 1;
    }
    std::string page;
    for (int i = 0; i < count; ++i) {
        if (cancel_key()) {
            SSP1126_CancelOp(-6);
            return -6;
        }
        std::string item = item_text(items[i]);
        // Whole items only: what does not fit goes in the next message.
        if (!page.empty() && page.size() + item.size() > SSP1126_PAGE_TEXT) {
            // Sent with "more" set, because the item in hand still has to follow. An item longer
            // than a page goes out alone, since an empty page is never flushed.
            if (SSP1126_ResultReceivedReport(6, page.c_str(), 1) == 200) return 200;
            page.clear();
        }
        page += item;
    }
    // Sent even when there are no items, so the register gets an answer to an empty report too.
    return SSP1126_ResultReceivedReport(6, page.c_str(), more);
}

namespace {

// Takes the year from characters 0 to 3, the month from 5 and 6 and the day from 8 and 9, without
// looking at the separators. A converted year 2024, month 8, day 2 gives 24 * 10000 + 8 * 100 + 2
// = 240802, the form compared with the journal's dateNumber. Text under ten characters gives -1.
int date_number(const char *text) {
    auto num = [&](int from, int n) {
        int v = 0;
        for (int i = from; i < from + n; ++i) v = v * 10 + (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : 0);
        return v;
    };
    if (strnlen(text, 10) < 10) return -1;
    CalendarDate g = ShamsiToMiladi(num(5, 2), num(8, 2), num(0, 4));
    return (g.year % 100) * 10000 + g.month * 100 + g.day;
}

// Needs at least seven characters and rejects '6' followed by '5' at positions 7 and 8: "12345665"
// fails, while "1234566" passes because it has no eighth character.
bool card_ok(const TransactionFields &r) {
    const size_t n = strnlen(r.pan, sizeof r.pan);
    return n >= 7 && !(r.pan[6] == '6' && n >= 8 && r.pan[7] == '5');
}

// The block a record counts in (the order of the blocks sent), or -1.
int block_of(const TransactionFields &r) {
    const std::string code(r.procCode, strnlen(r.procCode, sizeof r.procCode));
    if (code == "000000" && card_ok(r)) return 3;
    if (code == "300000") return 1;
    if (code == "370000") return 2;
    if (code == "350000" && card_ok(r)) return 4;
    if (code == "400000") return 0;
    // The flag is tested last, so a flagged "300000" record counts in block 1, while a flagged
    // "000000" record whose card fails card_ok counts here.
    if (code == "600000" || r.payServiceFlag == 1) return 5;
    return -1;
}

}  // namespace

int SSP1126TotalBill_Sum(const char *first, const char *last) {
    MSG_Generator(nullptr, "Checking...", nullptr, nullptr, nullptr, 2);
    const int from = date_number(first ? first : ""), to = date_number(last ? last : "");
    Ssp1126Totals blocks[6] = {};
    int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    // If the journal cannot be opened, the blocks stay zero and the totals are sent all the same.
    if (h >= 0) {
        Roller_First(h);
        TransactionRecord rec;
        for (int i = 0; i < ROLLER_JOURNAL_MAX && Roller_Read_Forward(h, &rec, sizeof rec) == 0; ++i) {
            const int when = static_cast<int>(rd_le32(rec.f.dateNumber));
            if (when < from || when > to) continue;
            const int b = block_of(rec.f);
            if (b < 0) continue;
            ++blocks[b].count;
            const std::string amount(rec.f.amount, strnlen(rec.f.amount, sizeof rec.f.amount));
            // The first amount is copied as it is, so AddAmount never gets an empty running sum.
            if (blocks[b].sum[0] == '\0') {
                memcpy(blocks[b].sum, amount.data(), amount.size() < 40 ? amount.size() : 40);
            } else {
                char out[64] = {};
                AddAmount(blocks[b].sum, amount.c_str(), out);
                // Writes no terminator, so it relies on the sum not getting shorter; a shorter
                // text would leave old digits behind it.
                memcpy(blocks[b].sum, out, strnlen(out, 40));
            }
        }
    }
    int r = SSP1126_GetReportSum(blocks);
    if (h >= 0) Roller_Close(h);
    return r;
}

// A block with count 12 and sum "3500" becomes "000012*3500*", and an empty one "000000**". The
// blocks go in index order, so the numbers block_of returns fix their places in the text.
std::string SSP1126_ReportSumText(const Ssp1126Totals blocks[6]) {
    std::string s = "4*";
    for (int i = 0; i < 6; ++i) {
        char count[8];
        snprintf(count, sizeof count, "%06u", static_cast<unsigned>(blocks[i].count));
        s += std::string(count) + "*" + std::string(blocks[i].sum, strnlen(blocks[i].sum, sizeof blocks[i].sum)) + "*";
    }
    return s;
}

int SSP1126_GetReportSum(const Ssp1126Totals blocks[6]) {
    return SSP1126_ResultReceivedReport(6, SSP1126_ReportSumText(blocks).c_str(), 0);
}
