// The stored-value card's write after an approved charge (see charge/clcard.h).
#include "charge/clcard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "charge/lowpay.h"
#include "chargetext.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/language.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/filemng.h"
#include "mcore/services.h"
#include "mhost/advice.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/cless.h"
#include "mpinpad/events.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mdevice/vqprinter.h"
#include "mui/cardtrack.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "print/receipts.h"

char Cl_CardAmount[10];
char Cl_NewChargeAmount[10];

namespace {

const uint8_t kBlock = 28;
const uint8_t kKeyCancel = 27;
const uint16_t kPollMs = 20;
const long kMostBalance = 99999;

// "Bring the card closer" / "کارت را نزديک کنيد" under "Attention" / "توجه".
void bring_card_box() {
    if (_TerminalLanguage.load() == 0)
        MSG_Generator(nullptr, "\x98\xc7\xd1\xca \xd1\xc7 \xe4\xd2\xcf\xed\x98 \x98\xe4\xed\xcf", nullptr,
                      "\xca\xe6\xcc\xe5", nullptr, 2);
    else
        MSG_Generator(nullptr, "Bring the card closer", nullptr, "Attention", nullptr, 2);
}

long bcd_balance(const uint8_t *b) {
    long v = 0;
    for (int i = 0; i < 3; ++i) v = v * 100 + (b[i] >> 4) * 10 + (b[i] & 0x0F);
    return v;
}

void put_bcd(uint8_t *out, const char *digits6) {
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>((digits6[2 * i] - '0') << 4 | (digits6[2 * i + 1] - '0'));
}

// The MIFARE calls of the reader that found the card.
struct Reader {
    int (*auth)(uint8_t keyType, uint8_t block, const uint8_t *key, const uint8_t *serial);
    int (*read)(uint8_t block, uint8_t *out);
    int (*write)(uint8_t block, const uint8_t *data);
};
const Reader kTerminalReader = {
    [](uint8_t t, uint8_t b, const uint8_t *k, const uint8_t *s) -> int { return VqM1Authority(t, b, k, s); },
    [](uint8_t b, uint8_t *out) -> int { return VqM1ReadBlock(b, out); },
    [](uint8_t b, const uint8_t *data) -> int { return VqM1WriteBlock(b, data); },
};
const Reader kPadReader = {VqPP_M1Authority, VqPP_M1ReadBlock, VqPP_M1WriteBlock};

// The external pad is configured and its link up.
bool pad_usable() { return _TermConfig->externalPinPad == 1 && pedIsActive.load() == 1; }

// The card the last charge wrote: its reader, serial record and block 28 as it was before, so that
// a charge the terminal does not keep can take its value back off the card.
struct Written {
    const Reader *reader = nullptr;
    uint8_t serial[12] = {0};
    uint8_t before[16] = {0};
};
Written g_written;

uint8_t write_card(const Reader &reader, const char *amount, const uint8_t *serial) {
    // Only the card read at idle (whose serial went to the switch) may take the credit.
    if (Mifare_CheckSerial(serial) != 0) return 5;
    uint8_t block[300];
    memset(Cl_CardAmount, 0, sizeof Cl_CardAmount);
    memset(Cl_NewChargeAmount, 0, sizeof Cl_NewChargeAmount);
    memset(block, 0, sizeof block);
    const uint8_t *keyA = MifareConfig ? MifareConfig->keyA : nullptr;
    const uint8_t *keyB = MifareConfig ? MifareConfig->keyB : nullptr;
    if (!keyA || reader.auth('a', kBlock, keyA, serial + 1) != 0) return 1;
    if (reader.auth('b', kBlock, keyB, serial + 1) != 0) return 1;
    if (reader.read(kBlock, block) != 0) return 2;
    uint8_t before[16];
    memcpy(before, block, sizeof before);
    const long balance = bcd_balance(block);
    char text[24];
    if (balance > 0) {
        snprintf(text, sizeof text, "%ld", balance);
        memcpy(Cl_CardAmount, text, 7);
    }
    const long add = strtol(amount ? amount : "", nullptr, 10);
    if (add < 0 || add > kMostBalance || balance + add > kMostBalance) return 3;
    snprintf(text, sizeof text, "%06ld", balance + add);
    memcpy(Cl_NewChargeAmount, text, 7);
    put_bcd(block, Cl_NewChargeAmount);
    put_bcd(block + 6, Cl_NewChargeAmount);
    unsigned char now[6];
    VqGetTime(now);
    memcpy(block + 10, now + 1, 4);
    if (reader.write(kBlock, block) != 0) return 4;
    g_written.reader = &reader;
    memcpy(g_written.serial, serial, sizeof g_written.serial);
    memcpy(g_written.before, before, sizeof g_written.before);
    return 0;
}

// Block 28 of the card the last charge wrote back as it was (the card still in the field): 0, or
// non-zero when the card could not be written.
int restore_card() {
    const Written w = g_written;
    g_written = Written();
    if (!w.reader || !MifareConfig) return -1;
    // The reader was opened again after the write: the card is found again, and must be the same.
    uint8_t type = 0, serial[12] = {0};
    const int found = w.reader == &kTerminalReader ? VqPiccDetect('m', &type, serial, nullptr, nullptr)
                                                   : VqPP_PiccDetectSerial('m', serial);
    if (found != 0 || memcmp(serial, w.serial, sizeof serial) != 0) return -1;
    if (w.reader->auth('a', kBlock, MifareConfig->keyA, w.serial + 1) != 0) return -1;
    if (w.reader->auth('b', kBlock, MifareConfig->keyB, w.serial + 1) != 0) return -1;
    return w.reader->write(kBlock, w.before);
}

}  // namespace

uint8_t fnCLCharge_ChargeCard(const char *amount) {
    VqPiccOpen();
    if (pad_usable()) VqPP_PiccOpen();
    bring_card_box();
    // The serial record (length byte, then the UID) from whichever reader sees the card first.
    uint8_t type = 0, serial[12];
    const Reader *reader = nullptr;
    for (;;) {
        if (Vqkbhit() == 0 && Vqgetkey() == kKeyCancel) return 255;
        memset(serial, 0, sizeof serial);
        if (VqPiccDetect('m', &type, serial, nullptr, nullptr) == 0) {
            reader = &kTerminalReader;
            break;
        }
        if (pad_usable()) {
            memset(serial, 0, sizeof serial);
            if (VqPP_PiccDetectSerial('m', serial) == 0) {
                reader = &kPadReader;
                break;
            }
        }
        VqDelayMs(kPollMs);
    }
    const uint8_t result = write_card(*reader, amount, serial);
    // The pad reports no card events of its own until the idle screen asks again.
    if (pad_usable()) ExPedSetEventCheck(0);
    VqPiccOpen();
    if (pad_usable()) VqPP_PiccOpen();
    return result;
}

// ---- the charge flow ----

namespace {

using chargetext::field;
using chargetext::set;
using chargetext::Text;

const Text kAmountTitle{"Amount:", "مبلغ:"};
const Text kIrr{"IRR", "ريال"};
const Text kTooHigh{"Amount Higher than allowance", "مبلغ بيشتر از حد مجاز"};

// The balance of block 28 as the idle poll read it.
long read_balance() { return bcd_balance(CL_Buff); }

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

std::string amount_text() { return chargetext::text(_CurrentValue.amount, sizeof _CurrentValue.amount); }

// Field 48: the signed-in user's id, "*", then the serial record of the card read at idle, each
// up to its first zero byte.
std::string user_and_serial() {
    char buf[50] = {0};
    const size_t id = strnlen(_CLUsr->userId, sizeof _CLUsr->userId);
    memcpy(buf, _CLUsr->userId, id);
    buf[id] = '*';
    const size_t n = strnlen(reinterpret_cast<const char *>(CL_Serial), sizeof CL_Serial);
    memcpy(buf + id + 1, CL_Serial, n);
    return std::string(buf, id + 1 + n);
}

void build_request(IsoMessage *req) {
    SetTxnTypeStruct(0, 0, 1, 0);
    memset(&msg1, 0, sizeof msg1);
    memset(req, 0, sizeof *req);
    CreateMessage("0200", req);
    set(req, 3, "120000");
    set(req, 4, amount_text());
    SetTxnTypeField(req, &vq_TransactionType);
    set(req, 32, "666666");
    set(req, 48, user_and_serial());
    SetField(req, 52, _CurrentValue.pinBlock, 8);
}

// An end of the card charge after its request: the request and answer freed, the PIN block and
// the card's read wiped, the idle screen; 0.
int to_idle(IsoMessage *req) {
    free_both(req);
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    chargetext::card_end();
    return 0;
}

int txn_error(IsoMessage *req) {
    chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    return to_idle(req);
}

int remove_reversal(IsoMessage *req) {
    return REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
}

// The line of a card-write result.
const Text *write_failure(uint8_t code) {
    static const Text kNotAuthorized{"Not Authorized", "عدم مجوز دسترسي"};
    static const Text kNotAuthenticated{"Card is NOT Authenticated", "عدم شناسايي کارت در خواندن اطلاعات"};
    static const Text kUnauthorized{"Card Unauthorized", "عدم شناسايي کارت در شارژ"};
    static const Text kOperation{"Error in Operation", "خطا در عمليات"};
    switch (code) {
        case 1: return &kNotAuthorized;
        case 2: case 5: return &kNotAuthenticated;
        case 3: return &kTooHigh;
        case 4: return &kUnauthorized;
        default: return &kOperation;
    }
}

int declined(IsoMessage *req, const char *message) {
    COMMS_Disconnect();
    remove_reversal(req);
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    const std::string title = chargetext::kError.str(), footer = chargetext::pick("Customer Receipt", "رسيد مشتري");
    MSG_Generator(nullptr, message, footer.c_str(), title.c_str(), nullptr, 2);
    return to_idle(req);
}

int approved(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    // The settlement (mhost/settle.h), with the card as the goods: the card is written first, then
    // the journal record is appended (the commit point), then the reversal goes. A card not written
    // keeps the reversal, which undoes the charge at the switch; a journal record not written
    // writes the card back and keeps the reversal; a stop before the journal record keeps the
    // reversal (nothing between the card write and the append touches a file).
    const std::string approvedAmount = chargetext::text(rec.f.amount, sizeof rec.f.amount);
    uint8_t written = 0;
    SettleInput settle;
    settle.request = req;
    settle.answer = &msg1;
    settle.journal = &rec;
    settle.advise = 0;
    settle.storeGoods = [&]() -> int {
        written = fnCLCharge_ChargeCard(approvedAmount.c_str());
        return written == 0 ? 0 : -1;
    };
    // The journal record not written: the card's value taken back, as the reversal takes the
    // charge back at the switch.
    settle.undoGoods = [] { restore_card(); };
    settle.notDone = [&](int) {
        COMMS_Disconnect();
        if (written != 0) {
            chargetext::box(write_failure(written), nullptr, nullptr, chargetext::kError, 2);
            chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
            return;
        }
        NotificationAction(3);
        NotifyPinPad(1);
        chargetext::not_done_box(true);
    };
    settle.print = [&] {
        const Text footer{"Customer Receipt", "رسيد مشتري"};
        chargetext::box(nullptr, &chargetext::kSuccessful, &footer, chargetext::kMessage, 2);
        const std::string suffix = footer.str();
        Rep_PrintCLPurchaseReport(suffix.c_str(), nullptr, nullptr, nullptr, &rec, Cl_CardAmount, Cl_NewChargeAmount);
    };
    Settle_Approval(settle);
    COMMS_Disconnect();
    return to_idle(req);
}

// Waits for a key on the simulated clock: the key.
int wait_key() {
    while (Vqkbhit() != 0) VqDelayMs(kPollMs);
    return Vqgetkey();
}

}  // namespace

int fnCLCharge(int) {
    if (CL_Status.load() != 1) {
        const Text l1{"Error", "خطا"}, l2{"System is disable", "سيستم غير فعال است..."};
        chargetext::box(&l1, &l2, nullptr, chargetext::kMessage, 1);
        return 0;
    }
    const long limit = 99900 - read_balance();
    char text[8];
    snprintf(text, sizeof text, "%05ld", limit > 0 ? limit : 0);
    return fnCLCharge_GetAmount(text);
}

int fnCLCharge_GetAmount(const char *limit) {
    memset(&_CurrentValue, 0, sizeof _CurrentValue);
    const std::string title = chargetext::pick("At Most", "حداکثر:") + " " + (limit ? limit : "");
    const std::string prompt = chargetext::pick("Enter Amount", "مبلغ را وارد کنيد"), footer = kIrr.str();
    Frm_GetTxt(title.c_str(), prompt.c_str(), footer.c_str(), fnCLCharge_GetAmount_Callback, 1, 5, 2, nullptr);
    return 0;
}

int fnCLCharge_GetAmount_Callback(char *amount) {
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    if (amount) memcpy(_CurrentValue.amount, amount, strnlen(amount, 5));
    // Refused before the switch is asked: the card could not take the sum.
    if (read_balance() + strtol(_CurrentValue.amount, nullptr, 10) > kMostBalance) {
        chargetext::box(&kTooHigh, nullptr, nullptr, chargetext::kError, 1);
        return chargetext::card_end();
    }
    return fnCLCharge_Pin();
}

int fnCLCharge_Pin(void) {
    memcpy(_CurrentValue.pinBlock, _CLUsr->accountBlock, 8);
    char shown[40] = {0};
    FormatAmount(amount_text().c_str(), shown);
    const Text confirm{"Confirm Amount", "مورد تاييد مي باشد؟"};
    const std::string irr = kIrr.str(), footer = confirm.str(), title = kAmountTitle.str();
    MSG_Generator(shown, irr.c_str(), footer.c_str(), title.c_str(), nullptr, 2);
    if (wait_key() == kKeyCancel) {
        explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
        return chargetext::card_end();
    }
    return fnCLCharge_GenerateISOMsg();
}

int fnCLCharge_GenerateISOMsg(void) {
    static IsoMessage req;
    CalltoCenter();
    build_request(&req);
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    if (r != 0) {
        COMMS_Disconnect();
        return txn_error(&req);
    }
    char message[64] = {0};
    const std::string f39 = field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) return declined(&req, message);
    return approved(&req);
}

// ---- the low-value sale ----

namespace {


const unsigned char *term_cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

std::string cfg_text(size_t off, size_t width) {
    const char *p = reinterpret_cast<const char *>(term_cfg() + off);
    return std::string(p, strnlen(p, width));
}

std::string serial_text() {
    return std::string(reinterpret_cast<const char *>(CL_Serial), strnlen(reinterpret_cast<const char *>(CL_Serial), sizeof CL_Serial));
}

std::string sale_amount() {
    return std::string(_CurrentValue.amount, strnlen(_CurrentValue.amount, 5));
}

std::string xcode_text() {
    return std::string(_CurrentValue.flowText, strnlen(_CurrentValue.flowText, 8));
}

void put(XCodeRecord &r, size_t off, const std::string &v, size_t width) {
    memcpy(r.raw + off, v.data(), std::min(v.size(), width - 1));
}

std::string rec_text(const XCodeRecord &r, size_t off, size_t width) {
    const char *p = reinterpret_cast<const char *>(r.raw + off);
    return std::string(p, strnlen(p, width));
}

void sale_header(IsoMessage *m) { Packager_SetHeader(m, cfg_text(58, 5).c_str()); }


int sale_txn_error() {
    chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    return 0;
}

}  // namespace

int fnCLSale(int) { return fnCLSale_GetAmount(); }

int fnCLSale_GetAmount(void) {
    const std::string title = std::string(Cl_CardAmount, strnlen(Cl_CardAmount, sizeof Cl_CardAmount)) + kIrr.str();
    const std::string prompt = chargetext::pick("Enter Amount", "مبلغ را وارد کنيد"), footer = kIrr.str();
    Frm_GetTxt(title.c_str(), prompt.c_str(), footer.c_str(), fnCLSale_GetAmount_Callback, 1, 5, 2, nullptr);
    return 0;
}

int fnCLSale_GetAmount_Callback(char *amount) {
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    if (amount) memcpy(_CurrentValue.amount, amount, strnlen(amount, 5));
    char shown[40] = {0};
    FormatAmount(sale_amount().c_str(), shown);
    const Text confirm{"Confirm Amount", "مورد تاييد مي باشد؟"};
    const std::string irr = kIrr.str(), footer = confirm.str(), title = kAmountTitle.str();
    MSG_Generator(shown, irr.c_str(), footer.c_str(), title.c_str(), nullptr, 2);
    if (wait_key() == kKeyCancel) return chargetext::card_end();
    const uint8_t r = fnCLSale_ChargeCard(sale_amount().c_str());
    // Paths that end on the card leave their box; the terminal goes back to idle after them
    // (the confirmation's key handling is not left waiting).
    if (r != 0 || !MifareConfig || MifareConfig->xcodeFlag != 1) return chargetext::card_end();
    return fnCLSale_GenerateISOMsg();
}

uint8_t fnCLSale_ChargeCard(const char *amount) {
    VqPiccOpen();
    bring_card_box();
    uint8_t type = 0, serial[12];
    for (;;) {
        memset(serial, 0, sizeof serial);
        if (VqPiccDetect('m', &type, serial, nullptr, nullptr) == 0) break;
        VqDelayMs(kPollMs);
    }
    if (Mifare_CheckSerial(serial) != 0) {
        static const Text kNotAuthenticated{"Card is NOT Authenticated", "عدم شناسايي کارت در خواندن اطلاعات"};
        chargetext::box(&kNotAuthenticated, nullptr, nullptr, chargetext::kError, 2);
        return 255;
    }
    uint8_t counter[5] = {0};
    int r = Mifare_Counter('-', 'a', counter);
    if (r != 0) return static_cast<uint8_t>(r);
    r = Mifare_Credit(amount ? amount : "", '-', 'a');
    if (r != 0) return static_cast<uint8_t>(r);
    static const Text kDone{"Operation Successful", "تغييرات انجام شد"}, kLowPay{"Low Pay", "پرداخت خرد"};
    chargetext::box(&kDone, nullptr, nullptr, kLowPay, 2);
    if (!MifareConfig || MifareConfig->xcodeFlag != 1) return 0;
    uint8_t xcode[11];
    memset(xcode, 0, sizeof xcode);
    Mifare_Get_XCode(counter, xcode);
    memcpy(_CurrentValue.flowText, xcode, 8);
    _CurrentValue.flowText[8] = 0;
    return 0;
}

int fnCLSale_SendXCode(void) {
    if (!XCode_Open()) return 0;
    XCodeRecord rec;
    static IsoMessage req;
    // The records cleared while reading are skipped by the store; each is read once.
    while (XCode_Read(&rec) == 0) {
        memset(&req, 0, sizeof req);
        memset(&msg1, 0, sizeof msg1);
        CreateMessage("0200", &req);
        set(&req, 2, rec_text(rec, ADV_OFF_PAN, 20));
        set(&req, 3, rec_text(rec, ADV_OFF_PROC, 7));
        set(&req, 4, rec_text(rec, ADV_OFF_CONFIRM, 13));
        set(&req, 11, rec_text(rec, ADV_OFF_TRACE, 7));
        SetField(&req, 12, rec.raw + ADV_OFF_TIME, 6);
        SetField(&req, 13, rec.raw + ADV_OFF_DATE, 4);
        set(&req, 32, rec_text(rec, ADV_OFF_F32, 12));
        set(&req, 35, rec_text(rec, 1289, 1332 - 1289));
        set(&req, 48, rec_text(rec, 1259, 9));
        const int r = trnMng_doTransaction(&req, &msg1, nullptr);
        if (r == 0) {
            char message[64] = {0};
            const int cls = Txn_TransResponse(field(msg1, 39).c_str(), message);
            if (cls == 0 || cls == 2) XCode_RemoveCurrent();
        }
        free_both(&req);
    }
    XCode_Close();
    return 1;
}

namespace {

// The report of the sale as the terminal sends it.
void build_sale(IsoMessage *req, const std::string &stamp, const std::string &trace) {
    memset(req, 0, sizeof *req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", req);
    sale_header(req);
    set(req, 2, serial_text());
    set(req, 3, "130000");
    set(req, 4, sale_amount());
    set(req, 11, trace);
    set(req, 12, stamp.substr(4, 6));
    set(req, 13, stamp.substr(0, 4));
    set(req, 25, "14");
    set(req, 32, "666666");
    set(req, 41, cfg_text(585, 9));
    set(req, 48, xcode_text());
    char cur[12];
    snprintf(cur, sizeof cur, "%u", static_cast<unsigned>(term_cfg()[608] | term_cfg()[609] << 8));
    set(req, 49, cur);
    SetField(req, 64, "2222222", 8);
}

// The pending record of the sale (the store marks it pending when it adds it).
XCodeRecord sale_record(const std::string &stamp, const std::string &trace) {
    const std::string serial = serial_text();
    XCodeRecord rec;
    memset(&rec, 0, sizeof rec);
    put(rec, ADV_OFF_TID, cfg_text(585, 9), 9);
    put(rec, ADV_OFF_TRACE, trace, 7);
    put(rec, ADV_OFF_PROC, "130000", 7);
    put(rec, ADV_OFF_CONFIRM, sale_amount(), 13);
    put(rec, ADV_OFF_DATETIME, stamp, 11);
    put(rec, ADV_OFF_PAN, serial, 20);
    put(rec, ADV_OFF_TIME, stamp.substr(4, 6), 7);
    put(rec, ADV_OFF_DATE, stamp.substr(0, 4), 5);
    put(rec, ADV_OFF_F32, "666666", 7);
    put(rec, 135, serial.substr(0, 6), 7);
    memcpy(rec.raw + 1259, _CurrentValue.flowText, 8);
    put(rec, 1289, serial, 1332 - 1289);
    return rec;
}

}  // namespace

namespace {

// The current date-time text (MMDDhhmmss) and the transaction serial.
void stamp_and_trace(std::string &stamp, std::string &trace) {
    char now[16] = {0};
    utlGetCurrentDateTimeBuffer(now);
    stamp.assign(now, strnlen(now, 10));
    trace.assign(_TransSerial, strnlen(_TransSerial, 6));
}

}  // namespace

int fnCLSale_GenerateISOMsg(void) {
    std::string stamp, trace;
    CalltoCenter();
    if (COMSS_Check() != 0) {
        COMMS_Disconnect();
        // The card is already debited: the sale stays pending and goes with the next report.
        stamp_and_trace(stamp, trace);
        XCodeRecord rec = sale_record(stamp, trace);
        XCode_Open();
        XCode_Add(&rec);
        XCode_Close();
        IncSerialNo();
        sale_txn_error();
        return chargetext::card_end();
    }
    fnCLSale_SendXCode();
    static IsoMessage req;
    stamp_and_trace(stamp, trace);
    build_sale(&req, stamp, trace);
    // The pending record goes on file before the report leaves: it stands for the sale's reversal
    // (the card is already debited) until an answer settles it. The engine then uses up the trace
    // number before it sends, sends and unpacks (an answer whose MAC fails is no answer).
    XCodeRecord rec = sale_record(stamp, trace);
    XCode_Open();
    XCode_Add(&rec);
    static TrnMngOptions options;
    memset(&options, 0, sizeof options);
    options.receiveSeconds = 80;
    const int r = trnMng_doTransaction(&req, &msg1, &options);
    // A report that failed before the engine used the trace number up: the pending record holds it.
    if (strncmp(_TransSerial, trace.c_str(), 6) == 0) IncSerialNo();
    if (r != 0) {
        COMMS_Disconnect();
        XCode_Close();
        sale_txn_error();
        free_both(&req);
        return chargetext::card_end();
    }
    char message[64] = {0};
    const int cls = Txn_TransResponse(field(msg1, 39).c_str(), message);
    const Text footer{"Customer Receipt", "رسيد مشتري"};
    if (cls != 0) {
        XCode_RemoveCurrent();
        XCode_Close();
        const std::string title = chargetext::kError.str(), f = footer.str();
        MSG_Generator(nullptr, message, f.c_str(), title.c_str(), nullptr, 2);
        COMMS_Disconnect();
        free_both(&req);
        return chargetext::card_end();
    }
    // The settlement (mhost/settle.h): the journal record is the commit point; the pending record,
    // the sale's reversal, goes after it. Not kept, the record stays pending and is reported again.
    static TransactionRecord tr;
    memset(&tr, 0, sizeof tr);
    ISO_CreateTransInf(0, &msg1, &tr);
    SettleInput settle;
    settle.request = &req;
    settle.answer = &msg1;
    settle.journal = &tr;
    settle.advise = 0;
    settle.reversal = 0;  // the pending record below is the sale's reversal
    settle.notDone = [](int) {
        chargetext::not_done_box(true);
    };
    settle.print = [&] {
        XCode_RemoveCurrent();
        XCode_Close();
        chargetext::box(nullptr, &chargetext::kSuccessful, &footer, chargetext::kMessage, 2);
        const std::string suffix = footer.str();
        Rep_PrintCLSaleReport(suffix.c_str(), nullptr, nullptr, nullptr, &tr, Cl_CardAmount, Cl_CardAmount);
    };
    if (Settle_Approval(settle) != SETTLE_KEPT) XCode_Close();
    COMMS_Disconnect();
    free_both(&req);
    return chargetext::card_end();
}
