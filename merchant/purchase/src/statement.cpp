// The card statement (see purchase/statement.h).
#include "purchase/statement.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "buytext.h"
#include "host/hostcrypto.h"
#include "host/respcode.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "print/settlement.h"
#include "settings/password.h"

using buytext::Text;

namespace {

// Field 59 entries are 20 bytes; the block holds 50 of them.
constexpr size_t kEntry = 20;
// Rounds the array down to whole entries, so a long field 59 is never cut in the middle of one: an
// array of 1010 bytes would give 1000.
constexpr size_t kListMax = sizeof(StatementBlock::list) / kEntry * kEntry;
constexpr size_t kField48Max = sizeof(StatementBlock::accountNumber) - 1;

// The statement request's PIN block: 8 bytes, then 0.
unsigned char g_pin_block[9];

// Gives an empty string for a field that is absent or has no data, which lets the callers below
// pad or copy without checks. The stored length is used, so zero bytes inside the field are kept.
std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}
void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

// Releases the shared msg1 along with the request, so nothing may read the answer after this call.
void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

// Packs two digit characters into one byte, '3' and '7' into 0x37. A character that is not a digit
// counts as 0.
unsigned char bcd(char hi, char lo) {
    auto d = [](char c) { return static_cast<unsigned char>(c >= '0' && c <= '9' ? c - '0' : 0); };
    return static_cast<unsigned char>(d(hi) << 4 | d(lo));
}

}  // namespace

// Moves what the printout needs from the answer into _AccountInfo, so the message can be released
// afterwards. The clearing at the start also supplies the terminator of the account number.
void fnCardAccountInfo_FillRecord(const IsoMessage *answer, const char *pan) {
    memset(&_AccountInfo, 0, sizeof _AccountInfo);
    // Within the block's widths: whole entries of field 59, field 48 cut to 39 characters.
    const std::string f59 = field(*answer, 59), f48 = field(*answer, 48);
    const size_t list = std::min(f59.size(), kListMax);
    memcpy(_AccountInfo.list, f59.data(), list);
    _AccountInfo.listLength = static_cast<int32_t>(list);
    memcpy(_AccountInfo.accountNumber, f48.data(), std::min(f48.size(), kField48Max));
    snprintf(_AccountInfo.cardNumber, sizeof _AccountInfo.cardNumber, "%s", pan ? pan : "");
    unsigned char now[8] = {0};
    VqGetTime(now);
    // Fields 13 and 12 carry month, day and time but no year, so the first byte comes from the
    // terminal's clock.
    _AccountInfo.answerTime[0] = now[0];
    // The padding makes the text ten characters long even when a field is missing, which keeps the
    // loop's indexes in range. "0725" and "143059" give the bytes 07 25 14 30 59.
    const std::string when = (field(*answer, 13) + "0000").substr(0, 4) + (field(*answer, 12) + "000000").substr(0, 6);
    for (int i = 0; i < 5; ++i) _AccountInfo.answerTime[1 + i] = bcd(when[2 * i], when[2 * i + 1]);
    _AccountInfo.answerTime[6] = 0;
}

// Starts a chain that runs through callbacks: password, card swipe, PIN form, then the exchange.
// This function returns once the swipe prompt is up. A password result other than 1 goes back to
// idle.
int fnCardAccountInfo(void) {
    UnRegisterEvent(1);
    memset(PANlen, 0, sizeof PANlen);
    if (fnCheckPassword(0, buytext::pick("Last Ten Transactions", "ده گردش آخر کارت").c_str()) != 1) return FN_Show_App_Idle();
    // The card handler is registered only after the password was accepted; the one from before was
    // taken out above, so a swipe during the password form does not start this chain.
    RegisterEvent(1, fnCardAccountInfo_GetPan1_CallBack, 0);
    const Text l2{"Swipe Card", "لطفا کارت بکشيد..."}, title{"توجه", "توجه"};
    buytext::box(nullptr, &l2, nullptr, title, 1, [](void *key) {
        GeneralExit(key);
        return 0;
    });
    return 0;
}

int fnCardAccountInfo_GetPan1_CallBack(void *) { return fnCardAccountInfo_GetPin(); }

int fnCardAccountInfo_GetPin(void) {
    Frm_GetTxt(buytext::pick("Balance, 1,206Rls Fee", "موجودي کسر1206ريال").c_str(),
               buytext::pick("Enter Pin", "رمز را وارد کنيد").c_str(),
               buytext::pick("Card Holder Only", "الزاما توسط مشتري").c_str(), fnCardAccountInfo_GetPin_Callback, 4, 4, 1,
               nullptr);
    return 0;
}

// Takes the card number from Track2, builds the PIN block and goes on to the exchange. The typed
// PIN is wiped on both ways out.
int fnCardAccountInfo_GetPin_Callback(char *pin) {
    memset(PANlen, 0, sizeof PANlen);
    // The separator is accepted at index 15 to 20, so the number has 15 to 20 digits: with '=' at
    // index 16 the first 16 characters are copied. No separator there leaves PANlen empty, which
    // the test below turns into a return to idle.
    for (int i = 15; i <= 20 && Track2[i]; ++i)
        if (Track2[i] == '=') {
            memcpy(PANlen, Track2, static_cast<size_t>(i));
            break;
        }
    const size_t pin_len = pin ? strnlen(pin, 12) : 0;
    if (!PANlen[0] || pin_len != 4) {
        // No PAN of this card: nothing is sent.
        if (pin) explicit_bzero(pin, pin_len);
        return FN_Show_App_Idle();
    }
    memset(g_pin_block, 0, sizeof g_pin_block);
    GenPinBlock(pin, PANlen, g_pin_block, 4, static_cast<int>(strlen(PANlen)));
    explicit_bzero(pin, pin_len);
    return fnCardAccountInfo_GenerateISOMsg();
}

int fnCardAccountInfo_KeyPressHandler(void) { return FN_Show_App_Idle(); }

// Needs Track2, PANlen and g_pin_block filled by the PIN callback. Each outcome releases both
// messages and ends in idle.
int fnCardAccountInfo_GenerateISOMsg(void) {
    UnRegisterEvent(0);
    UnRegisterEvent(1);
    memset(&msg1, 0, sizeof msg1);
    IsoMessage req;
    memset(&req, 0, sizeof req);
    CreateMessage("0200", &req);
    set(&req, 2, std::string(PANlen, strnlen(PANlen, sizeof PANlen)));
    set(&req, 3, "330000");
    set(&req, 35, std::string(Track2, strnlen(Track2, sizeof Track2)));
    set(&req, 48, "q");
    // The block is binary and may contain zero bytes, so its length is given as 8, not measured.
    SetField(&req, 52, g_pin_block, 8);
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    // The PIN block is wiped right after the exchange, before the result is looked at, so it is
    // gone on failure too.
    explicit_bzero(g_pin_block, sizeof g_pin_block);
    COMMS_Disconnect();
    if (r != TRN_OK) {
        buytext::exchange_failed_box();
        free_both(&req);
        return FN_Show_App_Idle();
    }
    char message[64] = {0};
    // TRN_OK only says the exchange completed; whether the host approved is decided by field 39.
    // The refusal text goes into a local array, so it can still be shown after the messages are
    // released.
    if (Txn_TransResponse(field(msg1, 39).c_str(), message) != 0) {
        free_both(&req);
        COMMS_Disconnect();
        const std::string t = buytext::kError.str();
        MSG_Generator(message, nullptr, nullptr, t.c_str(), nullptr, 1);
        return FN_Show_App_Idle();
    }
    // The record must be filled before free_both, since it reads msg1.
    fnCardAccountInfo_FillRecord(&msg1, PANlen);
    Rep_PrintCardAccountInfo();
    free_both(&req);
    return FN_Show_App_Idle();
}
