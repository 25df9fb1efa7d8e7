// The payment-service entry and the parameter walk: one engine for the three families.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/calendar.h"
#include "mcore/language.h"
#include "mcore/services.h"
#include "mcore/trntype.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "mhost/purchasevars.h"
#include "purchase/buy.h"
#include "mui/cardtrack.h"
#include "payment/invoiceinq.h"
#include "mui/events.h"
#include "payment/screens.h"
#include "payment/dynamic.h"
#include "payment/invoiceinq.h"
#include "mdevice/vqtime.h"
#include "paytext.h"

/* ---- walk state ---- */
PaymentParameterRecord _VQParam[PAY_WALK_ROWS];
// The answers of the walk: the slot at index _pK belongs to the parameter row at the same index,
// and its source tells which kind of step filled it.
PaymentValueSlot _tmp_value[PAY_WALK_SLOTS];
// _pK is the row being asked. The callbacks move it on before they re-enter the walk. _iK receives
// the final row count when the futures walk ends and resets _pK.
int _pK = 0, _iK = 0;
int iParamCount = 0;
// Row indexes of choices that have already let one dependent amount through; -1 marks a free
// entry, since 0 is a valid row.
int16_t SkipGroup[PAY_WALK_ROWS];
int ServiceStepLevel = 0;
int stepCount = 0, stepControl = 0;
int PaySrv_Segment = -1;
char gs_szCurrencyTitle[50];
int gs_szCurrencyTitleParaIndex = 0;
// While this is 1, the end of the plain walk asks for an amount where the service type needs one.
// The no-amount, confirmed-amount and fixed-value parameters clear it.
uint8_t gs_ucGetAmountFlag = 1;
std::atomic<uint8_t> g_ucSspNewPaymentServiceFlag{0};
char SSP1126PaymentServiceAmounts[500];
int _fromType = 0;
char _definedType[3];
int _PaymentServiceID = -1;
// The first character of a two-character multi-select answer, or 0 for another length; compared
// with PAY_SELECT_ALL_SHORTCUT to answer later steps without a screen.
int32_t SelectedParam = 0;
TransactionRecord inf_fuel;
int32_t RemainOfPayingAmount = 0;
int transactionISInProgress = 0;

namespace pay {

// Rows actually copied into _VQParam, which may be fewer than the service record announces.
int rows_collected = 0;

// Language 0 selects the Persian text, converted by fa(); any other value returns the English text
// as it is.
const char *tx(const char *fa_utf8, const char *en) {
    if (_TerminalLanguage.load() != 0) return en;
    return fa(fa_utf8);
}

const char *fa(const char *fa_utf8) {
    static std::mutex m;
    // The key is the pointer, not the characters, so callers must pass text that keeps its address
    // and content, such as a string literal. Entries are not erased and map nodes do not move, so
    // a returned pointer stays valid after the lock is released.
    static std::unordered_map<const char *, std::string> cache;
    std::lock_guard<std::mutex> l(m);
    auto it = cache.find(fa_utf8);
    if (it == cache.end()) {
        std::string out(strlen(fa_utf8) + 1, '\0');
        int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(fa_utf8), static_cast<int>(strlen(fa_utf8)),
                                reinterpret_cast<unsigned char *>(&out[0]), 1);
        // A negative result from the conversion becomes an empty string, and that is cached too.
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        it = cache.emplace(fa_utf8, out).first;
    }
    return it->second.c_str();
}

// Returns null when the current index lies outside the loaded table, so callers must test it
// before they use a field. service_type and service_id turn that case into -1 and 0.
const PaymentServiceRecord *service() {
    int n = std::min(std::max(PaymentServiceCount, 0), static_cast<int>(PAYSERVICE_CAP));
    if (_PaymentServiceID < 0 || _PaymentServiceID >= n) return nullptr;
    return &_PaymentService[_PaymentServiceID];
}
int service_type() { return service() ? service()->serviceType : -1; }
int32_t service_id() { return service() ? rd_les32(service()->serviceId) : 0; }

static int count_text() {
    const PaymentServiceRecord *s = service();
    if (!s) return 0;
    return static_cast<int>(digits_value(field(s->paramCount, sizeof s->paramCount).c_str()));
}

// The smallest of three limits wins: a record announcing 12 parameters with only 8 rows collected
// gives 8, so the walk does not ask blank rows.
int bounded_param_count() { return std::min({count_text(), rows_collected, static_cast<int>(PAY_WALK_ROWS)}); }

int order_kind() { return vq_TransactionType.origin; }

int64_t digits_value(const char *text) {
    int64_t v = 0;
    // Reading stops at the first non-digit or after 18 digits, which always fit in 64 bits. "12a4"
    // gives 12; null or empty text gives 0.
    for (int i = 0; text && text[i] >= '0' && text[i] <= '9' && i < 18; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

// Null and empty text count as zero. Text longer than 12 characters does not, even if it is all
// zeros.
bool amount_is_zero(const char *text) {
    size_t n = text ? strlen(text) : 0;
    if (n > 12) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] != '0') return false;
    return true;
}

std::string formatted(const char *digits) {
    std::string d = digits ? digits : "";
    // Leading zeros are dropped before grouping: "000120" becomes "120", and a text of zeros only
    // becomes "0".
    size_t z = d.find_first_not_of('0');
    d = z == std::string::npos ? "0" : d.substr(z);
    char out[64] = {0};
    FormatAmount(d.c_str(), out);
    return out;
}

void put(char *dst, size_t cap, const char *src) {
    if (!cap) return;
    // At most cap - 1 bytes are read and a terminator always follows, so a source without its own
    // terminator is fine. Null gives an empty string.
    size_t n = src ? strnlen(src, cap - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = 0;
}

// For fixed-width record fields, which may be full and carry no terminator: the text ends at the
// first zero byte or after n bytes.
std::string field(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

std::string currency_title() {
    char out[64] = {0};
    GetCurrencyTitle(_TermConfig ? rd_le16(_TermConfig->currency) : 364, out);
    return out;
}

int to_idle() {
    g_PaymentScreens.idle(nullptr);
    return 0;
}

// Wipes the card data before the idle screen is shown, so every payment end that returns through
// here leaves no card behind.
int card_end() {
    CardData_Wipe();
    return to_idle();
}

void invalid_amount() {
    g_PaymentScreens.box(tx("مبلغ نامعتبر", "Invalid Amount"), nullptr, nullptr, tx("خطا", "Error"), nullptr, 2);
}

void cut_pan() {
    char pan[30] = {0};
    int n = 0;
    for (; n < 29 && Track2[n] && Track2[n] != '='; ++n) pan[n] = Track2[n];
    // A separator is looked for only at positions 15 to 20; else the first 19 characters.
    if (n < 15 || n > 20) n = std::min(n, 19);
    pan[n] = 0;
    // pan was zeroed, so the rest of PANlen is filled with zeros. PANlen must not be larger than
    // pan.
    memcpy(PANlen, pan, sizeof PANlen);
}

// The way back into the walk after an answer. The walk is not a loop: each callback stores its
// value, moves _pK and calls this for the next parameter, so steps that need no screen nest their
// calls.
int next_step(PayFamily f) {
    switch (f) {
        case PayFamily::Plain: return fnPayment_MainForm();
        case PayFamily::Futures: return fnPayment_FuturesPay_MainForm();
        case PayFamily::Dynamic: return fnPayment_MainForm_Dynamic();
    }
    return 0;
}

}  // namespace pay

using namespace pay;

namespace {

const char *kMessage() { return tx("پيغام", "Message"); }

// The state the entries clear.
void clear_walk() {
    memset(&_CurrentValue, 0, sizeof _CurrentValue);
    // Not zero, because zero would mark row 0 as already used by dependency_allows.
    for (auto &s : SkipGroup) s = -1;
    memset(_tmp_value, 0, sizeof _tmp_value);
}

// Copies the service's rows (at most 15) and resolves their dependency rows.
void collect_rows() {
    memset(_VQParam, 0, sizeof _VQParam);
    rows_collected = 0;
    const int32_t id = service_id();
    const int n = std::min(std::max(PaymentParamCount, 0), static_cast<int>(PAYPARAM_CAP));
    // Rows keep their table order, which is the order in which they are asked. Matches beyond
    // PAY_WALK_ROWS are left out.
    for (int i = 0; i < n && rows_collected < PAY_WALK_ROWS; ++i)
        if (rd_les32(_PaymentParam[i].serviceId) == id) _VQParam[rows_collected++] = _PaymentParam[i];
    iParamCount = bounded_param_count();
    for (int r = 0; r < iParamCount; ++r) {
        PaymentParameterRecord &p = _VQParam[r];
        std::string dep = field(p.dependency, sizeof p.dependency);
        if (dep.empty()) {
            // -1 tells dependency_allows that the parameter has no condition.
            wr_les32(p.workField, -1);
            continue;
        }
        // A dependency such as "KIND=02" names another row before the '='; the index of that row
        // goes into workField. All collected rows are compared, so with equal names the last one
        // wins.
        std::string name = dep.substr(0, dep.find('='));
        for (int k = 0; k < rows_collected; ++k)
            if (field(_VQParam[k].name, sizeof _VQParam[k].name) == name) wr_les32(p.workField, k);
    }
}

// The first marker of the service's rows: 0 none, 1 well formed, -1 malformed.
int marker_state() {
    const int32_t id = service_id();
    const int n = std::min(std::max(PaymentParamCount, 0), static_cast<int>(PAYPARAM_CAP));
    for (int i = 0; i < n; ++i) {
        const PaymentParameterRecord &p = _PaymentParam[i];
        // Rows with empty procCodes are passed over; the first filled one decides alone and later
        // rows are not checked.
        if (rd_les32(p.serviceId) != id || !p.procCodes[0]) continue;
        std::string m = field(p.procCodes, sizeof p.procCodes);
        // Well formed means four characters, a comma and six more, 4 + 1 + 6 = 11.
        return m.size() == 11 && m[4] == ',' ? 1 : -1;
    }
    return 0;
}

void reset_entry_state() {
    ServiceStepLevel = 0;
    SelectedParam = 0;
    PaySrv_Segment = -1;
    gs_szCurrencyTitle[0] = 0;
    gs_szCurrencyTitleParaIndex = 0;
    gs_ucGetAmountFlag = 1;
    _pK = 0;
}

void clear_print_data() {
    // The flag value 1 keeps the print data already present; otherwise the first 1000 bytes are
    // cleared for the new run.
    if (g_ucSspNewPaymentServiceFlag != 1) memset(PrintAdditionalData, 0, 1000);
}

// Card-first services: the host link, the card (swiped here when none was read), the campaigns.
void card_first() {
    // Each condition that is not met ends the entry here without a further screen, so campaigns
    // run only with a working link and a card.
    if (g_PaymentScreens.hostLink() != 0) return;
    if (!Track2[0]) {
        g_PaymentScreens.box(tx("کارت را بکشيد", "Swipe Card"), nullptr, nullptr, tx("پرداخت خدمات", "Payment Service"),
                             nullptr, 2);
        if (g_PaymentScreens.waitSwipe(200) != 1) return;  // ESC or time-out: the entry ends here
        NotificationAction(1);
    }
    g_PaymentScreens.campaigns(service_type());
}

}  // namespace

int fnPayment_Check_InputType(int32_t serviceId, int kind) {
    // Without loaded service groups the answer is 0, whatever the parameter table holds.
    if (PaySrvcGroupCount <= 0) return 0;
    const int n = std::min(std::max(PaymentParamCount, 0), static_cast<int>(PAYPARAM_CAP));
    for (int i = 0; i < n; ++i)
        if (rd_les32(_PaymentParam[i].serviceId) == serviceId && _PaymentParam[i].inputType == kind) return 1;
    return 0;
}

// Entry for the service at this table index. It clears the state of the former run, applies the
// checks that can refuse a start (unknown index, register lock, printer, shift), then collects the
// rows and picks the walk from the marker or the service type.
int fnPayment(int index) {
    reset_entry_state();
    _PaymentServiceID = index;
    // A start with origin 0 is not a register order, so the flag of an earlier order must not
    // carry over. With another origin the flag is left as it was set.
    if (order_kind() == 0) g_ucSspNewPaymentServiceFlag = 0;
    clear_walk();
    // A service's invoices and its count of answered inquiries start anew with each run.
    InvoiceLevel = 0;
    InvoiceCount_New = 0;
    memset(_totalDueDate, 0, sizeof _totalDueDate);
    memset(f55SelectedInvoices, 0, sizeof f55SelectedInvoices);
    memset(SSP1126PaymentServiceAmounts, 0, sizeof SSP1126PaymentServiceAmounts);
    memset(_VQParam, 0, sizeof _VQParam);
    rows_collected = 0;
    clear_print_data();
    // The index is checked only after the clearing above, so a bad one still leaves no old answers
    // behind.
    const PaymentServiceRecord *s = service();
    if (!s) return to_idle();
    // The register lock: a service the register alone may start.
    const int proto = _TermConfig ? _TermConfig->PcPosProtocol : 0;
    // All conditions must hold: protocol 2, 4 or 5, a start with origin 0, freePaymentService
    // equal to 2, value74 equal to 0, and a group other than the bill group. One that differs lets
    // the service start here.
    if ((proto == 2 || proto == 4 || proto == 5) && order_kind() == 0 && _TermConfig &&
        rd_le16(_TermConfig->freePaymentService) == 2 && s->value74 == 0 && rd_les32(s->groupId) != BrindleParentID) {
        NotificationAction(4);
        g_PaymentScreens.box("PC to ECR", "is Enable", nullptr, tx("خطا", "Error"), nullptr, 2);
        Vqkbflush();
        return to_idle();
    }
    // Origin 3 passes without this printer check.
    if (order_kind() != 3 && g_PaymentScreens.checkPrinter(0) != 0) return to_idle();
    if (_TermConfig && rd_le16(_TermConfig->shiftManagement) == 1 && rd_le16(_ShiftConfig.state) != 1) {
        NotificationAction(4);
        g_PaymentScreens.box(tx("لطفا شيفت را باز کنيد", "Please open shift"), tx("از طريق منو", "via menu"), nullptr,
                             tx("شيفت فعال است", "Shift is Enable"), nullptr, 2);
        g_PaymentScreens.waitKey(50);
        // A waiting register must be told that its order ended; only a start at the terminal may
        // go back to the customer menu.
        if (order_kind() != 0) {
            SSP1126_CancelOp(0);
            return to_idle();
        }
        if (byBackToCustomerMenu) return g_PaymentScreens.drawMenu(0), 0;
        return to_idle();
    }
    collect_rows();
    int marker = marker_state();
    // A well-formed marker takes precedence over the service type, so the switch below is not
    // reached for such a service.
    if (marker == 1) {
        fnPayment_Dynamic(index);
        return 0;
    }
    if (marker < 0) {
        NotificationAction(4);
        g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, tx("خطا", "Error"), nullptr, 2);
        g_PaymentScreens.waitKey(30);
        // The register's order is cancelled here too, before the idle screen, so that it does not
        // stay open.
        if (order_kind() != 0) SSP1126_CancelOp(0);
        return to_idle();
    }
    switch (s->serviceType) {
        case 6: fnPayment_Inquiry(); break;
        case 8: fnPayment_FuturesPay(index); break;
        case 9:
        case 10: card_first(); break;
        default: fnPayment_MainForm(); break;
    }
    return 0;
}

void fnPayment_Dynamic(int index) {
    reset_entry_state();
    // Must be read before the rows are collected again below: it comes from the first row left in
    // _VQParam by the caller's collect_rows.
    ServiceStepLevel = _VQParam[0].value85;
    stepControl = 0;
    clear_walk();
    // A service's invoices and its count of answered inquiries start anew with each run.
    InvoiceLevel = 0;
    InvoiceCount_New = 0;
    memset(_totalDueDate, 0, sizeof _totalDueDate);
    memset(f55SelectedInvoices, 0, sizeof f55SelectedInvoices);
    memset(SSP1126PaymentServiceAmounts, 0, sizeof SSP1126PaymentServiceAmounts);
    clear_print_data();
    _PaymentServiceID = index;
    if (order_kind() == 3) {
        // An order with origin 3 needs both the flag set to 1 and a service that is either the
        // judiciary one or has a PK_RegisterId parameter. Otherwise the register gets code "12"
        // and no walk begins.
        bool allowed = (service_id() == JudiciaryPaymentSrv || fnPayment_Check_InputType(service_id(), PK_RegisterId)) &&
                       g_ucSspNewPaymentServiceFlag == 1;
        if (!allowed) {
            g_PaymentScreens.box(tx("تراکنش نامعتبر", "Invalid Transaction"), nullptr, nullptr, tx("خطا", "Error"),
                                 nullptr, 2);
            NotificationAction(4);
            SSP1126_ResultReceivedWithRespCode(16, nullptr, "12", nullptr, nullptr, nullptr, 0);
            to_idle();
            return;
        }
    } else if (g_PaymentScreens.checkPrinter(0) != 0) {
        to_idle();
        return;
    }
    // The rows are collected after _PaymentServiceID is set, since the service ID that selects
    // them comes from it.
    collect_rows();
    fnPayment_MainForm_Dynamic();
}

void fnPayment_FuturesPay(int index) {
    _pK = 0;
    _iK = 0;
    clear_walk();
    if (g_PaymentScreens.checkPrinter(0) != 0) {
        to_idle();
        return;
    }
    // Set before collect_rows, which finds the rows through the current service.
    _PaymentServiceID = index;
    collect_rows();
    fnPayment_FuturesPay_MainForm();
}

/* ---- the walk engine ---- */

namespace {

// What a family does differently in the walk step (the kinds it handles and where they go).
struct WalkTraits {
    FrmTextCallback text, password, multi, date;
    FrmTypeCallback choice;
    // These two run at once without a form and move on to the next parameter.
    int (*fromSwitch)(void);
    int (*skip)(void);
    bool numericLimit;       // kind 1 through the synchronous form with the numeric limit
    bool handlesKinds15to19; // kinds 15..19 have a case
    const char *track2Name;  // null: the parameter's prompt names the track-2 slot
};

int futures_date(char *text) { return fnPayment_FuturesPay_GetDate_Callback(text); }

const WalkTraits &traits(PayFamily f) {
    static const WalkTraits plain{fnPayment_MainForm_Callback_txt, fnPayment_MainForm_Callback_txt_Pass,
                                  fnPayment_MainForm_Callback_MultiValue, fnPayment_Services_GetDate_Callback,
                                  fnPayment_MainForm_Callback_Value, fnPayment_MainForm_Callback_GetFromSW,
                                  fnPayment_SkipParameter, true, true, nullptr};
    static const WalkTraits futures{fnPayment_FuturesPay_MainForm_Callback_txt,
                                    fnPayment_FuturesPay_MainForm_Callback_txt_Pass,
                                    fnPayment_FuturesPay_MainForm_Callback_MultiValue, futures_date,
                                    fnPayment_FuturesPay_MainForm_Callback_Value,
                                    fnPayment_FuturesPay_MainForm_Callback_GetFromSW,
                                    fnPayment_FuturesPay_SkipParameter, false, false, "track2"};
    // Only Futures has its own table; the other families share the plain one.
    return f == PayFamily::Futures ? futures : plain;
}

// Lengths are two-character digit texts: "08" gives 8, and a blank field gives 0.
int len2(const char *p) { return static_cast<int>(digits_value(field(p, 2).c_str())); }

// The index is clamped, so a _pK before the start or past the end still yields a valid slot; row()
// does the same for the rows.
PaymentValueSlot &slot() { return _tmp_value[std::min(std::max(_pK, 0), PAY_WALK_SLOTS - 1)]; }
PaymentParameterRecord &row() { return _VQParam[std::min(std::max(_pK, 0), PAY_WALK_ROWS - 1)]; }

void name_slot(const char *name) { put(slot().name, field(name, 20).c_str()); }

// The buy-type rows whose card prefix follows the scheme's "621986" in track 2, in table order.
std::vector<int> segment_rows() {
    std::vector<int> rows;
    // A card with another beginning has no segments, so the list is empty and the caller shows its
    // message.
    if (strncmp(Track2, "621986", 6) != 0) return rows;
    for (int i = 0; i < BUYTYPE_CAP; ++i) {
        const std::string pre = field(BuyTypes[i].prefix, sizeof BuyTypes[i].prefix);
        // Compared from position 6, behind the scheme digits. Empty prefixes are excluded because
        // they would match every card.
        if (!pre.empty() && strncmp(Track2 + 6, pre.c_str(), pre.size()) == 0) rows.push_back(i);
    }
    return rows;
}

}  // namespace

namespace pay {

// The options of a list parameter: its items in table order, sized by the items found (at most 100).
Options &options_for(const PaymentParameterRecord &p, bool singleValue) {
    // One shared object: the next call overwrites it, so a caller must be done with the returned
    // options before it asks for others.
    static Options o;
    o.titles.clear();
    o.items.clear();
    const int n = std::min(std::max(PaymentParamListCount, 0), static_cast<int>(PAYPARAMLIST_CAP));
    for (int i = 0; i < n && static_cast<int>(o.titles.size()) < FRM_MAX_ITEMS; ++i)
        if (_PaymentParamList[i].paramNumber == p.paramNumber)
            o.titles.push_back(field(_PaymentParamList[i].text, sizeof _PaymentParamList[i].text));
    // The items are built in a second pass because they point into titles. Taking the pointers
    // while that vector still grows would leave them dangling after a reallocation.
    int k = 0;
    for (int i = 0; i < n && k < static_cast<int>(o.titles.size()); ++i)
        if (_PaymentParamList[i].paramNumber == p.paramNumber) {
            // With singleValue the stored byte is a digit character, so '3' becomes code 3;
            // otherwise the byte is the code itself.
            int code = _PaymentParamList[i].value - (singleValue ? '0' : 0);
            o.items.push_back(OptionItem{o.titles[k].c_str(), code, static_cast<int32_t>(o.titles.size()), 0});
            ++k;
        }
    return o;
}

// The dependency test of the amount parameters: true when the parameter is asked.
bool dependency_allows(const PaymentParameterRecord &p) {
    int dep = rd_les32(p.workField);
    if (dep == -1) return true;
    // One amount per choice: once a parameter depending on this row was allowed, the others that
    // depend on it are refused.
    for (int i = 0; i < PAY_WALK_ROWS; ++i)
        if (SkipGroup[i] == dep) return false;
    if (dep < 0 || dep >= PAY_WALK_SLOTS) return false;
    std::string text = field(p.dependency, sizeof p.dependency);
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    if (text.substr(0, eq) != field(_tmp_value[dep].name, sizeof _tmp_value[dep].name)) return false;
    // Two characters after the '=' are compared as a number: "KIND=02" matches choice code 2.
    if (digits_value(text.substr(eq + 1, 2).c_str()) != _tmp_value[dep].choiceCode) return false;
    for (int i = 0; i < iParamCount && i < PAY_WALK_ROWS; ++i)
        if (SkipGroup[i] == -1) {
            // The first free entry takes the row index, which makes the test above refuse later
            // parameters of the same choice.
            SkipGroup[i] = static_cast<int16_t>(dep);
            break;
        }
    return true;
}

}  // namespace pay

namespace {

void end_plain_walk();

}  // namespace

namespace pay {

// The slot of the service's first multi-select parameter, or iParamCount when none.
int first_multi_slot() {
    for (int i = 0; i < iParamCount && i < PAY_WALK_SLOTS; ++i)
        if (_tmp_value[i].source == VS_MultiChoice) return i;
    // One past the last asked parameter, so callers can tell it from a real slot.
    return iParamCount;
}

namespace {
// Today by the terminal's clock (not the host system's).
PackedDate today() {
    unsigned char now[6] = {0};
    VqGetTime(now);
    // Each byte holds two decimal digits: 0x31 gives 3 * 10 + 1 = 31.
    auto bcd = [](unsigned char b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 15)); };
    return utlSetDate(static_cast<uint16_t>(2000 + bcd(now[0])), bcd(now[1]), bcd(now[2]));
}
}  // namespace

void today_for_date_form(char *out, size_t cap) {
    const PackedDate g = today();
    PackedDate d = g;
    // With the Persian texts the form works in the solar calendar, so the proposed day is
    // converted; otherwise it stays Gregorian.
    if (_TerminalLanguage.load() == 0) utlMiladi2Shamsi(g, &d);
    snprintf(out, cap, "%04u/%02u/%02u", utlGetYear(d), utlGetMonth(d), utlGetDay(d));
}

std::string date_form_solar(const char *text) {
    const std::string t = text ? text : "";
    // Language 0 entries are solar already, and text without the ten-character form with slashes
    // at positions 4 and 7 is returned unchanged.
    if (_TerminalLanguage.load() == 0 || t.size() != 10 || t[4] != '/' || t[7] != '/') return t;
    char solar[12] = {0};
    fnPayment_Inquiry_MiladiDueDateToShamsi_Long((t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2)).c_str(), solar);
    // An empty conversion result keeps the text as it was typed.
    return solar[0] ? solar : t;
}
}  // namespace pay

namespace {

void end_futures_walk();

// The numeric-limited text form of the plain walk (synchronous).
int ask_limited_text(const PaymentParameterRecord &p, int minLen, int maxLen) {
    // For a text parameter of the plain walk, digits in paramCode are the highest number allowed;
    // 0 or no digits means no limit.
    int64_t limit = digits_value(field(p.paramCode, sizeof p.paramCode).c_str());
    char line4[40] = "";
    if (limit > 0) {
        // The length follows from the limit: 250 allows three digits. That still admits 999, so
        // text_callback compares the number itself.
        maxLen = static_cast<int>(std::to_string(limit).size());
        snprintf(line4, sizeof line4, "%s %lld %s", fa("حداکثر"), static_cast<long long>(limit), fa("عدد"));
        vq_TransactionType.origin = 0;
        VqTimerSet(0, 200);
        transactionISInProgress = 1;
    }
    char text[100] = {0};
    int r = g_PaymentScreens.getTxtNew(kMessage(), field(p.prompt, 20).c_str(), "", line4, minLen, maxLen, 6, 60, 0, text,
                                       nullptr);
    // This form returns its text directly, so the callback is called here instead of by the form.
    if (r == 0) return fnPayment_MainForm_Callback_txt(text);
    if (r == -1) {
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        if (order_kind() == 3) SSP1126_CancelOp(152);
        return to_idle();
    }
    if (r == -2) {
        if (order_kind() == 3) {
            byBackToCustomerMenu = 0;
            cancelByCoustomerMenu = 0;
            SSP1126_CancelOp(152);
            return to_idle();
        }
        if (byBackToCustomerMenu) {
            // The flag is used up here, so a later cancel does not return to the menu a second
            // time.
            byBackToCustomerMenu = 0;
            VqTimerSet(0, 400);
            return g_PaymentScreens.drawMenu(0);
        }
        return to_idle();
    }
    return r;
}

}  // namespace

// Handles exactly one parameter, the one at _pK: it shows a form and returns, or fills the slot
// and goes straight on. The form's callback stores the answer and calls the walk again, until the
// rows are used up and the family's ending takes over.
int payment_walk_step(PayFamily f) {
    const WalkTraits &t = traits(f);
    iParamCount = bounded_param_count();
    // A row with entryKind 3 ends the walk even when more rows follow. row() is evaluated only
    // when _pK is below the count.
    if (_pK >= iParamCount || row().entryKind == 3) {
        if (f == PayFamily::Futures) end_futures_walk();
        else end_plain_walk();
        return 0;
    }
    PaymentParameterRecord &p = row();
    const std::string name = field(p.name, 20), prompt = field(p.prompt, 20);
    switch (p.inputType) {
        case PK_Choice:
        case PK_MultiChoice: {
            Options &o = options_for(p, false);
            // Named before the answer is known, because dependency_allows later compares this name
            // with the one in a dependency.
            name_slot(p.name);
            if (p.inputType == PK_Choice) {
                // With protocol 3 or the select-all shortcut, code 1 is taken without showing the
                // list.
                if ((_TermConfig && _TermConfig->PcPosProtocol == 3) || SelectedParam == PAY_SELECT_ALL_SHORTCUT)
                    return t.choice(1);
                return g_PaymentScreens.getType(kMessage(), prompt.c_str(), reinterpret_cast<void *>(t.choice),
                                                o.items.empty() ? nullptr : o.items.data(), 5);
            }
            return g_PaymentScreens.getType(kMessage(), prompt.c_str(), reinterpret_cast<void *>(t.multi),
                                            o.items.empty() ? nullptr : o.items.data(), 7);
        }
        case PK_FromSwitch: return t.fromSwitch();
        case PK_Track2: {
            for (int i = 15; i <= 20 && i < static_cast<int>(sizeof Track2); ++i)
                if (Track2[i] == '=') Track2[i] = '&';
            put(slot().name, t.track2Name ? t.track2Name : prompt.c_str());
            put(slot().value, field(Track2, sizeof Track2).c_str());
            slot().source = VS_Track2;
            // Moved on before the swipe handler is registered, so the handler finds the next
            // parameter as the current one.
            ++_pK;
            // The handler for event 1 is taken off and set again after the box, with the function
            // that belongs to this family.
            UnRegisterEvent(1);
            g_PaymentScreens.box(prompt.c_str(), nullptr, nullptr, tx("پرداخت خدمات", "Payment Service"), nullptr, 2);
            RegisterEvent(1, f == PayFamily::Futures ? fnPayment_FuturesPay_MagSwiped : fnPayment_MagSwiped, 0);
            return 0;
        }
        case PK_SwipeAmount: return t.skip();
        case PK_Marker:
            slot().source = VS_Marker;
            return t.skip();
        default: break;
    }
    if (t.handlesKinds15to19) switch (p.inputType) {
            case PK_CurrencyTitle:
                // The prompt is not a question here but the currency title itself; the index is
                // kept beside it.
                put(gs_szCurrencyTitle, prompt.c_str());
                gs_szCurrencyTitleParaIndex = _pK;
                name_slot(p.name);
                slot().source = VS_CurrencyTitle;
                return t.skip();
            case PK_NoAmount:
                gs_ucGetAmountFlag = 0;
                name_slot(p.name);
                slot().source = VS_NoAmount;
                return t.skip();
            case PK_ConfirmAmount: {
                MessagePage page{};
                put(page.title, tx("تاييد مبلغ", "Confirm Amount"));
                put(page.lines[0], tx("آيا اين مبلغ", "Is This Amount"));
                put(page.lines[1], (formatted(prompt.c_str()) + " " + currency_title()).c_str());
                put(page.lines[2], tx("مورد تاييد است؟", "OK?"));
                // Anything but 0 from the page ends the payment at the idle screen before an
                // amount is stored.
                if (g_PaymentScreens.page(&page, 0, 0) != 0) {
                    VQPP_Idle();
                    return to_idle();
                }
                gs_ucGetAmountFlag = 0;
                name_slot(p.name);
                put(slot().value, prompt.c_str());
                slot().source = VS_ConfirmedAmount;
                // The confirmed prompt becomes the payment amount; as the flag above is cleared,
                // the end of the walk does not ask for another.
                put(_CurrentValue.amount, prompt.c_str());
                return t.skip();
            }
            case PK_FixedValue:
                gs_ucGetAmountFlag = 0;
                name_slot(p.name);
                put(slot().value, prompt.c_str());
                slot().source = VS_FixedValue;
                return t.skip();
            case PK_Segment: {
                std::vector<std::string> titles;
                std::vector<OptionItem> items;
                for (int i : segment_rows()) titles.push_back(field(BuyTypes[i].title, sizeof BuyTypes[i].title));
                if (titles.empty()) {
                    g_PaymentScreens.box(tx("سگمنت وجود ندارد", "No Segment"), nullptr, nullptr, tx("خطا", "Error"),
                                         nullptr, 1);
                    return to_idle();
                }
                // A single match is chosen without a menu. The argument is the position in the
                // list, not the index in the buy-type table.
                if (titles.size() == 1) return fnPayment_SegmentParam(0);
                for (size_t i = 0; i < titles.size(); ++i)
                    items.push_back(OptionItem{titles[i].c_str(), static_cast<int32_t>(i),
                                               static_cast<int32_t>(titles.size()), 0});
                return g_PaymentScreens.getMenu(kMessage(), fa("انتخاب سگمنت"), nullptr, fnPayment_SegmentParam,
                                                items.data(), 17);
            }
            default: break;
        }
    // The kinds handled so far do not use the lengths, so they are read only for the remaining
    // ones.
    const int maxLen = len2(p.maxLength), minLen = len2(p.minLength);
    switch (p.inputType) {
        case PK_Text:
        case PK_Password:
        case PK_TotalAmount:
        case PK_PartialAmount:
        case PK_ParamAmount:
        case PK_Fixed:
        case PK_Date:
        case PK_ParamAmountZero: name_slot(p.name); break;
        default: return 0;  // a kind this walk has no case for: no further screen
    }
    switch (p.inputType) {
        case PK_Password:
            g_PaymentScreens.getTxt(kMessage(), prompt.c_str(), "...", t.password, minLen, maxLen, 1, nullptr);
            return 0;
        case PK_Text:
            if (t.numericLimit) return ask_limited_text(p, minLen, maxLen);
            g_PaymentScreens.getTxt(kMessage(), prompt.c_str(), "...", t.text, minLen, maxLen, 6, nullptr);
            return 0;
        case PK_Fixed:
            if (f == PayFamily::Futures) {
                std::string value;
                if (service_type() == 8) {
                    std::string t2 = field(Track2, sizeof Track2);
                    size_t eq = t2.find('=');
                    std::string pan = t2.substr(0, eq);
                    // For a 16-digit number this takes six digits from position 9, leaving out the
                    // last digit: 16 - 10 = 6.
                    if (name == "F05" && pan.size() >= 10) value = pan.substr(9, pan.size() - 10);
                    else if (name == "F06" && eq != std::string::npos && t2.size() > eq + 11)
                        value = t2.substr(eq + 11);
                }
                put(slot().value, value.c_str());
                slot().source = VS_Fixed;
                return t.skip();
            }
            return fnPayment_MainForm_Callback_NoChange_Dynamic();
        case PK_ParamAmount:
        case PK_ParamAmountZero:
            // PANlen is taken from track 2 now, because these parameters come before the end of
            // the walk, where it is otherwise cut.
            cut_pan();
            return f == PayFamily::Futures ? fnPayment_FuturesPay_GetParamAmount(0) : fnPayment_GetParamAmount(0);
        case PK_Date: {
            char today[16] = {0};
            today_for_date_form(today, sizeof today);
            // Minimum and maximum are both 10, the length of a date with its slashes, and today's
            // date is the proposed text.
            g_PaymentScreens.getTxt(kMessage(), prompt.c_str(), "...", t.date, 10, 10, 4, today);
            return 0;
        }
        case PK_TotalAmount:
        case PK_PartialAmount: {
            // A condition that is not met moves on without a screen and leaves the slot without a
            // value.
            if (!dependency_allows(p)) return t.skip();
            if (f == PayFamily::Futures)
                return p.inputType == PK_TotalAmount ? fnPayment_FuturesPay_GetTotalAmount()
                                                     : fnPayment_FuturesPay_GetPartialAmount(first_multi_slot());
            if (p.inputType == PK_TotalAmount) {
                if (_TermConfig && _TermConfig->PcPosProtocol == 3) {
                    // A copy is passed, since the callback takes a writable text and Total_Amount
                    // should not be handed out for change.
                    char total[sizeof Total_Amount];  // the total of the retail-chain register's request
                    put(total, Total_Amount);
                    return fnPayment_GetTotalAmount_Callback(total);
                }
                // Notes which kind of amount is being asked: 1 for a total, 2 for a partial
                // amount.
                _fromType = 1;
                if (SelectedParam == PAY_SELECT_ALL_SHORTCUT && order_kind() == 0) {
                    char total[] = "2000";
                    return fnPayment_GetTotalAmount_Callback(total);
                }
                return fnPayment_GetTotalAmount();
            }
            _fromType = 2;
            return fnPayment_GetPartialAmount(first_multi_slot());
        }
        default: return 0;
    }
}

namespace {

}  // namespace

namespace pay {

// A cashier's text that would add or break field-48 pieces: '@', '=', ';' or a control character.
bool unsafe_value(const char *text) {
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); c && *c; ++c)
        if (*c == '@' || *c == '=' || *c == ';' || *c < 0x20 || *c == 0x7f) return true;
    return false;
}

}  // namespace pay

namespace {

// Refuses an unsafe value and asks the same parameter again; true when refused.
bool refuse_unsafe(PayFamily f, const char *text) {
    if (!unsafe_value(text)) return false;
    g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, tx("خطا", "Error"), nullptr, 2);
    g_PaymentScreens.waitKey(30);
    // _pK has not moved, so this asks the same parameter again. The caller must stop on true,
    // because the new question has already been started.
    next_step(f);
    return true;
}

int store_and_next(PayFamily f, const char *value, uint8_t source) {
    // Value and source are written while _pK still points at this parameter; moving it first would
    // fill the next slot.
    put(slot().value, value);
    slot().source = source;
    ++_pK;
    return next_step(f);
}

int text_callback(PayFamily f, char *text) {
    if (refuse_unsafe(f, text)) return 0;
    if (f == PayFamily::Plain) {
        int64_t limit = digits_value(field(row().paramCode, sizeof row().paramCode).c_str());
        if (limit > 0) {
            int64_t n = digits_value(text);
            // With a limit of 250, "251" and "0" are refused while "250" passes. A refusal asks
            // again unless the key is ESC, which ends the payment.
            const char *why = n > limit ? tx("تعداد بيش از حد مجاز", "Count Exceeds")
                                        : n <= 0 ? tx("تعداد کمتر از حد مجاز", "Count Less than limit") : nullptr;
            if (why) {
                g_PaymentScreens.box(why, nullptr, nullptr, tx("خطا", "Error"), nullptr, 2);
                if (g_PaymentScreens.waitKey(0) == 27) {
                    transactionISInProgress = 0;
                    return to_idle();
                }
                return next_step(f);
            }
        }
    }
    return store_and_next(f, text, VS_Text);
}

int password_callback(PayFamily f, char *text) {
    if (refuse_unsafe(f, text)) return 0;
    return store_and_next(f, text, VS_Password);
}

int choice_callback(PayFamily f, int code) {
    // A choice keeps only its code; the value text stays untouched, and dependencies are matched
    // on this code.
    slot().choiceCode = code;
    slot().source = VS_Choice;
    ++_pK;
    return next_step(f);
}

int multi_callback(PayFamily f, char *text) {
    cancelByCoustomerMenu = 0;
    // Keeps the character code, not its numeric value, and resets the selection to 0 for null or
    // for text of another length.
    SelectedParam = text && strlen(text) == 2 ? text[0] : 0;
    return store_and_next(f, text, VS_MultiChoice);
}

int skip(PayFamily f) {
    ++_pK;
    return next_step(f);
}

// Sends the finished plain walk on by service type: to the inquiry, to the amount form or to the
// PIN. It runs once the rows are used up, so the slots already hold the answers the following
// steps read.
void end_plain_walk() {
    cut_pan();
    const PaymentServiceRecord *s = service();
    if (!s) return;
    switch (s->serviceType) {
        case 2: g_PaymentScreens.inquiry(); return;
        case 1:
            // Type 1 has its price in the service record, so it goes to the PIN without an amount
            // form.
            put(_CurrentValue.amount, field(s->fixedAmount, sizeof s->fixedAmount).c_str());
            fnPayment_GetPin();
            return;
        case 0:
        case 7:
        case 12: {
            int32_t id = service_id();
            put(_definedType, id == PAY_SVC_DEFINED_00 ? "00" : id == PAY_SVC_DEFINED_01 ? "01" : "02");
            // If a parameter already settled the amount, type 0 goes on to the PIN, while types 7
            // and 12 go to the inquiry.
            if (gs_ucGetAmountFlag == 1) fnPayment_GetAmount();
            else if (s->serviceType == 0) fnPayment_GetPin();
            else g_PaymentScreens.inquiry();
            return;
        }
        case 4:
            // The host takes the last four characters of a password value as the PIN.
            for (int i = 0; i < iParamCount; ++i)
                if (_tmp_value[i].source == VS_Password) {
                    size_t n = strlen(_tmp_value[i].value);
                    char pin[5] = {0};
                    // Traced: "123456" has n = 6, so four characters from offset 2 give "3456";
                    // "12" is shorter than four and is copied whole.
                    memcpy(pin, _tmp_value[i].value + (n > 4 ? n - 4 : 0), n > 4 ? 4 : n);
                    fnPayment_GetPin_Callback(pin);
                    // The copy on the stack is wiped once the callback is done with it.
                    explicit_bzero(pin, sizeof pin);
                }
            return;
        default: return;
    }
}

void end_futures_walk() {
    // The number of rows walked is saved before _pK returns to 0, since the callback below starts
    // from a reset index.
    _iK = _pK;
    _pK = 0;
    cut_pan();
    if (service_type() != 8) return;
    put(_definedType, "1");
    char pin[] = "0000";  // the instalment host asks for a PIN block of four zeros
    fnPayment_FuturesPay_GetPin_Callback(pin);
}

}  // namespace

int fnPayment_MainForm(void) { return payment_walk_step(PayFamily::Plain); }
int fnPayment_FuturesPay_MainForm(void) { return payment_walk_step(PayFamily::Futures); }

int fnPayment_MainForm_Callback_txt(char *text) { return text_callback(PayFamily::Plain, text); }
int fnPayment_MainForm_Callback_txt_Pass(char *text) { return password_callback(PayFamily::Plain, text); }
int fnPayment_MainForm_Callback_Value(int code) { return choice_callback(PayFamily::Plain, code); }
int fnPayment_MainForm_Callback_MultiValue(char *text) { return multi_callback(PayFamily::Plain, text); }
// Shows nothing: it records choice code 0 for the parameter and moves on.
int fnPayment_MainForm_Callback_GetFromSW(void) { return choice_callback(PayFamily::Plain, 0); }
int fnPayment_MainForm_Callback_NoChange_Dynamic(void) {
    // The prompt of a fixed parameter is its value, stored without asking.
    put(slot().value, field(row().prompt, sizeof row().prompt).c_str());
    slot().source = VS_Fixed;
    ++_pK;
    return fnPayment_MainForm();
}
int fnPayment_Services_GetDate_Callback(char *text) {
    // The date is brought to the solar calendar before it is stored, so the slot's form does not
    // depend on the display language as long as the conversion succeeds.
    return store_and_next(PayFamily::Plain, date_form_solar(text).c_str(), VS_Date);
}
int fnPayment_SkipParameter(void) { return skip(PayFamily::Plain); }

int fnPayment_FuturesPay_MainForm_Callback_txt(char *text) { return text_callback(PayFamily::Futures, text); }
int fnPayment_FuturesPay_MainForm_Callback_txt_Pass(char *text) { return password_callback(PayFamily::Futures, text); }
int fnPayment_FuturesPay_MainForm_Callback_Value(int code) { return choice_callback(PayFamily::Futures, code); }
int fnPayment_FuturesPay_MainForm_Callback_MultiValue(char *text) { return multi_callback(PayFamily::Futures, text); }
int fnPayment_FuturesPay_MainForm_Callback_GetFromSW(void) { return choice_callback(PayFamily::Futures, 0); }
int fnPayment_FuturesPay_SkipParameter(void) { return skip(PayFamily::Futures); }
int fnPayment_FuturesPay_GetDate_Callback(char *text) {
    return store_and_next(PayFamily::Futures, date_form_solar(text).c_str(), VS_Date);
}

/* ---- the segment step and the list items' titles ---- */

int fnPayment_SegmentParam(int index) {
    // The list is built again from the current track 2, in the same table order as the menu, so
    // the position still points to the same row if the card is unchanged.
    const std::vector<int> rows = segment_rows();
    // A position the list does not hold (the card changed under the menu) chooses nothing.
    if (index < 0 || static_cast<size_t>(index) >= rows.size()) return to_idle();
    // Keeps the table index, not the menu position: with matching rows 2 and 5, position 1 stores
    // 5.
    PaySrv_Segment = rows[static_cast<size_t>(index)];
    const BuyTypeRecord &b = BuyTypes[PaySrv_Segment];
    put(_CurrentValue.flowText, field(b.title, sizeof b.title).c_str());
    name_slot(row().name);
    put(slot().value, field(b.code, sizeof b.code).c_str());
    slot().source = VS_Segment;
    return fnPayment_SkipParameter();
}

// Copies the title of one list code of the parameter in this slot to out. The result is 0 whether
// or not a title was found, so only the content of out tells the difference.
int fnPayment_GetParamTitle(int slot, int code, char *out) {
    if (!out || slot < 0 || slot >= PAY_WALK_ROWS) return 0;
    const uint8_t param = _VQParam[slot].paramNumber;
    const int items = PaymentParamListCount < 0 ? 0 : std::min(PaymentParamListCount, static_cast<int>(PAYPARAMLIST_CAP));
    for (int i = 0; i < items; ++i) {
        const ParameterListItem &it = _PaymentParamList[i];
        if (it.paramNumber == param && it.value == static_cast<uint8_t>(code)) {
            const std::string title = field(it.text, sizeof it.text);
            // No terminator is written, so out must be cleared beforehand and be large enough for
            // the item's text field.
            memcpy(out, title.data(), title.size());
            return 0;
        }
    }
    return 0;
}
