// The low-value payment account's sign-in and requests (see charge/lowpay.h).
#include "charge/lowpay.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "chargetext.h"
#include "device/vqdes.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mhost/trnmng.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "settings/password.h"

using chargetext::field;
using chargetext::set;
using chargetext::Text;

// The record being typed in. The id and password callbacks fill it, and it replaces the signed-in
// record only after the switch approves, so a refused attempt leaves an existing sign-in as it
// was.
LpUserRecord local_LpUsr_Val;
namespace {
LpUserRecord g_signIn;
}  // namespace
LpUserRecord *_CLUsr = &g_signIn;
// 1 after an approved sign-in or password change, 0 at start and after logout.
std::atomic<int32_t> CL_Status{0};
// The operation in progress, 1 to 5 in the order of the titles in choose_title; -1 until one is
// started.
int Lp_Type = -1;
// The step that runs once the id, and the password where one is asked, have been entered; null
// until an operation is started.
int (*Local_callback)(void) = nullptr;
char CLFormTitle[50];
// Four digits and a terminator, held only between the two new-password forms and the request.
char _ClNewPin[5];

namespace {

const Text kLogin{"Login", "ورود به سيستم"};
const Text kAttention{"Attention", "توجه"};
const char kAccountSwitch[] = "666666";

// The callers' requests are static and msg1 is global, so nothing releases their fields by itself.
// Whatever is needed from the answer must be read before this call.
void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

// The user id of a record: its characters up to the first zero byte, at most `width`.
std::string user_id(const LpUserRecord &r, size_t width) { return std::string(r.userId, strnlen(r.userId, width)); }

// One exchange of a request that keeps no reversal: 0100 or 0200 with processing code `proc`,
// field 4 "0" when `zeroAmount`, field 48 the id, field 52 the block when given, 59 when given.
int exchange(IsoMessage *req, const char *mti, const char *proc, bool zeroAmount, const std::string &id,
             const uint8_t *block, const char *f59) {
    CalltoCenter();
    // Zeroing drops whatever the two messages still hold, so an earlier exchange must already have
    // been freed.
    memset(&msg1, 0, sizeof msg1);
    memset(req, 0, sizeof *req);
    CreateMessage(mti, req);
    set(req, 3, proc);
    if (zeroAmount) set(req, 4, "0");
    set(req, 32, kAccountSwitch);
    set(req, 48, id);
    if (block) SetField(req, 52, block, 8);
    if (f59) set(req, 59, f59);
    return trnMng_doTransaction(req, &msg1, nullptr);
}

int exchange_failed(IsoMessage *req) {
    COMMS_Disconnect();
    chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    FN_Show_App_Idle();
    free_both(req);
    return -1;
}

// The answer's class; its text in `message` (64 bytes).
int answer_class(char *message) {
    // Callers take 0 as approval and any other class as refusal.
    const std::string f39 = field(msg1, 39);
    return Txn_TransResponse(f39.c_str(), message);
}

// A box of one line 2 under its title (type 1), then the idle screen.
int end_with(IsoMessage *req, const Text &line, const Text &title) {
    chargetext::box(nullptr, &line, nullptr, title, 1);
    free_both(req);
    FN_Show_App_Idle();
    return 0;
}

// Packs two decimal characters into one byte: '4' and '7' give 0x47. Both must be digits, or the
// nibbles spill into each other.
uint8_t bcd(char hi, char lo) { return static_cast<uint8_t>((hi - '0') << 4 | (lo - '0')); }

// The balance answer's references for a receipt, as the card balance inquiry keeps them.
void fill_receipt_info() {
    memset(_TransTemp.rrn, 0, sizeof _TransTemp.rrn);
    memset(_TransTemp.approval, 0, sizeof _TransTemp.approval);
    memset(_TransTemp.stan, 0, sizeof _TransTemp.stan);
    snprintf(_TransTemp.rrn, sizeof _TransTemp.rrn, "%.12s", field(msg1, 37).c_str());
    snprintf(_TransTemp.approval, sizeof _TransTemp.approval, "%.6s", field(msg1, 38).c_str());
    snprintf(_TransTemp.stan, sizeof _TransTemp.stan, "%.6s", field(msg1, 11).c_str());
    unsigned char now[8] = {0};
    VqGetTime(now);
    // Only this byte comes from the terminal's clock; the other five are taken from the answer's
    // date and time.
    _TransTemp.dateTime[0] = now[0];
    // Padding guarantees ten characters even when a field is absent, so the indexing below stays
    // in range. Field 13 "0723" and field 12 "141530" give "0723141530", stored as the bytes 07 23
    // 14 15 30.
    std::string when = (field(msg1, 13) + "0000").substr(0, 4) + (field(msg1, 12) + "000000").substr(0, 6);
    for (char &c : when)
        if (c < '0' || c > '9') c = '0';
    for (int i = 0; i < 5; ++i) _TransTemp.dateTime[1 + i] = bcd(when[2 * i], when[2 * i + 1]);
    _TransTemp.zero46 = 0;
}

// The title of the user-id and password forms for the operation.
void choose_title() {
    memset(CLFormTitle, 0, sizeof CLFormTitle);
    static const Text titles[] = {{"Charge Credit", "شارژ حساب"},
                                  {"Login", "ورود به سيستم"},
                                  {"Logout", "خروج"},
                                  {"Low Balance", "موجودي خرد"},
                                  {"Change Password", "تغيير رمز"}};
    // Guards the table index: type 4 reads titles[3], while -1 would read before the array. Any
    // other type leaves the title empty.
    if (Lp_Type < 1 || Lp_Type > 5) return;
    snprintf(CLFormTitle, sizeof CLFormTitle, "%s", titles[Lp_Type - 1].str().c_str());
}

// The type and the next step must be set before the form opens, because the title and the id
// callback both depend on them.
int start(int type, int (*next)(void)) {
    Lp_Type = type;
    Local_callback = next;
    return fnCL_GetUserId();
}

}  // namespace

// Builds the 8-byte password block under PPK. It returns false, leaving `out` untouched, unless
// the text is exactly four decimal digits; looking at five characters is enough to notice a longer
// one.
bool LowPay_AccountBlock(const char *digits, uint8_t out[8]) {
    if (!digits || strnlen(digits, 5) != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    // The digits stay ASCII and the rest is zero: "1234" becomes 31 32 33 34 00 00 00 00 before
    // encryption.
    uint8_t clear[8] = {0};
    memcpy(clear, digits, 4);
    Vqdes(clear, out, PPK, 1, 24);
    // A plain memset of a buffer that is not read again could be optimised away.
    explicit_bzero(clear, sizeof clear);
    return true;
}

// Takes the 12 digits after the first 8 characters of field 54 and formats them as an amount. A
// null, short or non-numeric field leaves `out` an empty string.
void LowPay_BalanceText(const char *f54, size_t len, char out[20]) {
    memset(out, 0, 20);
    if (!f54 || len < 20) return;
    std::string digits(f54 + 8, 12);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return;
    // Stops at 11 so that one digit always remains: "000000150000" becomes "150000", and twelve
    // zeros become "0".
    size_t skip = 0;
    while (skip < 11 && digits[skip] == '0') ++skip;
    char shown[40] = {0};
    FormatAmount(digits.c_str() + skip, shown);
    snprintf(out, 20, "%s", shown);
}

int fnCL_Login(int) { return start(2, fnCL_Login_Callback); }

// Needs neither id nor password, so it skips the forms and runs its callback at once.
int fnCL_Logout(int) {
    Lp_Type = 3;
    Local_callback = fnCL_Logout_Callback;
    return fnCL_Logout_Callback();
}

int fnCL_Balance(int) { return start(4, fnCL_Balance_Callback); }

int fnCL_ChangePin(int) { return start(5, fnCL_ChangePin_Callback); }

int fnCL(int) {
    // Without a started operation there is nothing to continue after the id form.
    if (!Local_callback) return FN_Show_App_Idle();
    return fnCL_GetUserId();
}

int fnCL_GetVQPin(int) {
    const std::string title = kLogin.str();
    if (fnCheckPassword(1, title.c_str()) != 1 || !Local_callback) return FN_Show_App_Idle();
    return Local_callback();
}

int fnCL_GetUserId(void) {
    IsInIdle = 0;
    choose_title();
    const std::string prompt = chargetext::pick("Username", "شناسه کاربر");
    Frm_GetTxt(CLFormTitle, prompt.c_str(), "...", fnCL_GetUserId_Callback, 4, 7, 6, nullptr);
    return 0;
}

// Chooses the next step by operation: balance (4) goes on without a password, charge (1) asks for
// the amount, the others ask for the password. A null text leaves an empty id.
int fnCL_GetUserId_Callback(char *text) {
    memset(local_LpUsr_Val.userId, 0, sizeof local_LpUsr_Val.userId);
    // An id that fills the array has no terminator, which is why user_id reads it with a bounded
    // length.
    if (text) memcpy(local_LpUsr_Val.userId, text, strnlen(text, sizeof local_LpUsr_Val.userId));
    if (Lp_Type == 4) return Local_callback ? Local_callback() : FN_Show_App_Idle();
    if (Lp_Type == 1) return fnCL_GetAmount(0);
    return fnCL_GetUserPin();
}

int fnCL_GetUserPin(void) {
    const std::string prompt = chargetext::pick("Password", "رمز عبور");
    Frm_GetTxt(CLFormTitle, prompt.c_str(), "...", fnCL_GetUserPin_Callback, 4, 4, 1, nullptr);
    return 0;
}

int fnCL_GetUserPin_Callback(char *text) {
    // Cleared first, so that a rejected entry cannot leave the previous password's block behind.
    memset(local_LpUsr_Val.accountBlock, 0, sizeof local_LpUsr_Val.accountBlock);
    const bool built = LowPay_AccountBlock(text, local_LpUsr_Val.accountBlock);
    // The form's own buffer is wiped whether or not the block was built.
    if (text) explicit_bzero(text, strlen(text));
    if (!built) return FN_Show_App_Idle();
    memcpy(_CurrentValue.pinBlock, local_LpUsr_Val.accountBlock, 8);
    return Local_callback ? Local_callback() : FN_Show_App_Idle();
}

// Asks the switch to approve the entered id and password block, and only then copies the record
// into the signed-in one.
int fnCL_Login_Callback(void) {
    static IsoMessage req;
    // The id just entered goes to the switch (6 characters at most), not the signed-in one.
    if (exchange(&req, "0100", "000000", true, user_id(local_LpUsr_Val, 6), local_LpUsr_Val.accountBlock, nullptr) != 0)
        return exchange_failed(&req);
    // The line can be dropped here because the answer is already in msg1.
    COMMS_Disconnect();
    char message[64] = {0};
    if (answer_class(message) != 0) return end_with(&req, {"Input data NOT Valid", "خطا در اطلاعات وارده"}, chargetext::kError);
    *_CLUsr = local_LpUsr_Val;
    // The status is raised only once the contactless reader has opened.
    if (VqPiccOpen() != 0) return end_with(&req, {"General Failure", "خطا در عمليات"}, chargetext::kError);
    CL_Status = 1;
    return end_with(&req, {"Login", "ورود موفق"}, chargetext::kMessage);
}

// Purely local: no request is sent. The status drops before the record is wiped, so code that
// checks CL_Status first is not told of a sign-in whose record is already blank.
int fnCL_Logout_Callback(void) {
    CL_Status = 0;
    explicit_bzero(_CLUsr, sizeof *_CLUsr);
    const Text line{"Logout", "خروج موفق"};
    chargetext::box(nullptr, &line, nullptr, chargetext::kMessage, 1);
    return 0;
}

// An inquiry without an amount or a password block: fields 4 and 52 are left out.
int fnCL_Balance_Callback(void) {
    static IsoMessage req;
    if (exchange(&req, "0200", "310000", false, user_id(*_CLUsr, 6), nullptr, nullptr) != 0)
        return exchange_failed(&req);
    COMMS_Disconnect();
    char message[64] = {0};
    if (answer_class(message) != 0) {
        // Freeing before the box is fine, since the refusal text sits in the local `message`.
        free_both(&req);
        const std::string title = chargetext::kError.str();
        MSG_Generator(nullptr, message, nullptr, title.c_str(), nullptr, 1);
        return FN_Show_App_Idle();
    }
    const std::string f54 = field(msg1, 54);
    // The balance and the receipt references both come from msg1, so they are taken before it is
    // freed.
    LowPay_BalanceText(f54.data(), f54.size(), RemainingAmount);
    fill_receipt_info();
    free_both(&req);
    const std::string irr = chargetext::pick("IRR", "ريال"), title = chargetext::pick("Balance", "موجودي");
    MSG_Generator(RemainingAmount, irr.c_str(), nullptr, title.c_str(), nullptr, 1);
    VqTimerSet(0, 200);
    return 0;
}

// By now the id and the current password have been entered, and local_LpUsr_Val holds the current
// password's block.
int fnCL_ChangePin_Callback(void) { return fnCL_ChangePin_GetNewPin(); }

int fnCL_ChangePin_GetNewPin(void) {
    const std::string title = chargetext::kMessage.str(), prompt = chargetext::pick("New Password", "کلمه عبور جديد");
    Frm_GetTxt(title.c_str(), prompt.c_str(), "...", fnCL_ChangePin_GetNewPin_Callback, 4, 4, 1, nullptr);
    return 0;
}

int fnCL_ChangePin_GetNewPin_Callback(char *text) {
    memset(_ClNewPin, 0, sizeof _ClNewPin);
    if (text) {
        // At most four characters are copied into the five-byte cleared array, so it stays
        // terminated.
        memcpy(_ClNewPin, text, strnlen(text, 4));
        explicit_bzero(text, strlen(text));
    }
    return fnCL_ChangePin_RetypeNewPin();
}

int fnCL_ChangePin_RetypeNewPin(void) {
    const std::string title = chargetext::kMessage.str(), prompt = chargetext::pick("Confirm Password", "تکرار کلمه عبور");
    Frm_GetTxt(title.c_str(), prompt.c_str(), "...", fnCL_ChangePin_RetypeNewPin_Callback, 4, 4, 1, nullptr);
    return 0;
}

int fnCL_ChangePin_RetypeNewPin_Callback(char *text) {
    // Comparing five bytes includes the terminator, so "12345" does not match "1234".
    const bool same = text && strncmp(text, _ClNewPin, sizeof _ClNewPin) == 0;
    if (text) explicit_bzero(text, strlen(text));
    // A separate copy takes the new block, because the request still has to send the current one
    // from local_LpUsr_Val.
    LpUserRecord changed = local_LpUsr_Val;
    // Two empty entries compare equal, but the block builder refuses them, so they end in the
    // mismatch box too.
    const bool built = same && LowPay_AccountBlock(_ClNewPin, changed.accountBlock);
    if (!built) {
        explicit_bzero(_ClNewPin, sizeof _ClNewPin);
        const Text line{"NO match", "عدم تطابق رمز"};
        chargetext::box(&line, nullptr, nullptr, kAttention, 1);
        return 0;
    }
    static IsoMessage req;
    const int r = exchange(&req, "0100", "120000", true, user_id(local_LpUsr_Val, 6), local_LpUsr_Val.accountBlock,
                           _ClNewPin);
    // Wiped before the result is looked at, so success and failure both clear it.
    explicit_bzero(_ClNewPin, sizeof _ClNewPin);
    if (r != 0) {
        // The signed-in record has not been touched yet, so a failed exchange keeps the old
        // password's block in use.
        explicit_bzero(&changed, sizeof changed);
        return exchange_failed(&req);
    }
    COMMS_Disconnect();
    char message[64] = {0};
    if (answer_class(message) != 0) {
        explicit_bzero(&changed, sizeof changed);
        return end_with(&req, {"Cancel Change Pin", "لغو تغيير رمز"}, chargetext::kError);
    }
    // The sign-in keeps the new password's block: the next card charge sends it.
    *_CLUsr = changed;
    explicit_bzero(&changed, sizeof changed);
    CL_Status = 1;
    return end_with(&req, {"Changed Successful", "تغيير صورت پذيرفت"}, chargetext::kMessage);
}
