// The online sale of one charge PIN (see charge/charge.h).
#include "charge/charge.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "chargetext.h"
#include "pinstep.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "mdevice/vqnotify.h"
#include "mhost/advice.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mstandin/ecr.h"
#include "mdevice/vqprinter.h"
#include "mcore/appstate.h"
#include "mui/cardtrack.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "purchase/buy.h"
#include "purchase/sendverify.h"

using chargetext::field;
using chargetext::set;
using chargetext::Text;
using chargetext::text;

namespace {

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

// The service chosen at the entry; null when the index lies outside the loaded table.
const ChargeServiceRecord *service() {
    const int index = static_cast<int>(rd_le32(_CurrentValue.itemIndex));
    if (index < 0 || index >= ChargeServiceCount || index >= CHARGESERVICE_CAP) return nullptr;
    return &_ChargeServices[index];
}
int service_index() { return static_cast<int>(rd_le32(_CurrentValue.itemIndex)); }
std::string service_amount() {
    const ChargeServiceRecord *s = service();
    return s ? text(s->amount, sizeof s->amount) : "";
}

const Text kPrepaidPin{"Prepaid PIN", "رمز شارژ تکي"};

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

bool register_sale() { return cfg()[460] == 4 && SSP1126Operation.load() == 255; }

void build_request(IsoMessage *req, bool from_register) {
    SetTxnTypeStruct(from_register ? 3 : 0, 0, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", req);
    set(req, 2, text(PANlen, sizeof PANlen));
    set(req, 3, "300000");
    set(req, 4, service_amount());
    SetTxnTypeField(req, &vq_TransactionType);
    set(req, 35, text(Track2, sizeof Track2));
    if (from_register && SSP1126ReferenceData[0])
        set(req, 47, text(SSP1126ReferenceData, sizeof SSP1126ReferenceData));
    const ChargeServiceRecord *s = service();
    const unsigned code = s ? s->serviceCode[1] : 0;
    set(req, 48, code == 0 ? std::string() : std::to_string(code));
    req->keepField48 = 1;
    SetField(req, 52, _CurrentValue.pinBlock, 8);
}

// The receipt that tells the cardholder the sale will be undone, from the request.
void failure_receipt(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransReqInf(req, &rec);
    const std::string title = chargetext::kPrepaidRecharge.str();
    Rep_Print_BadPurchase(nullptr, title.c_str(), nullptr, nullptr, &rec);
}

// The customer receipt of an approved sale: the host's text of field 55 between two lines of
// asterisks. 0 when printed.
int receipt(const TransactionRecord *rec) {
    const std::string stars(24, '*');
    if (HasField(&msg1, 55)) {
        const std::string f55 = field(msg1, 55);
        const std::string note = f55.substr(0, f55.find('\0'));
        return Rep_PrintChargeReport(nullptr, stars.c_str(), note.c_str(), stars.c_str(), rec, service_index(), 1);
    }
    return Rep_PrintChargeReport(nullptr, nullptr, nullptr, nullptr, rec, service_index(), 1);
}

// The register's report of an outcome, after the "Send To PC" box.
int report(int kind, const IsoMessage *m, const char *code) {
    if (!register_sale()) return 0;
    const Text l2{"Send To PC", " ارسال به صندوق"};
    chargetext::box(nullptr, &l2, nullptr, chargetext::kMessage, 2);
    return SSP1126_ResultReceivedWithRespCode(kind, m, code, nullptr, "0", nullptr, 1);
}

int exchange_failed(int r, IsoMessage *req, const TrnMngOptions *options) {
    COMMS_Disconnect();
    NotifyPinPad(1);
    NotificationAction(3);
    const bool lost = r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH;
    if (options) {
        if (lost) {
            const int32_t kind = options->failureKind;
            report(1, nullptr, kind == -1 ? "68" : kind == -2 ? "98" : "06");
        } else {
            report(0, req, "26");
        }
    }
    chargetext::not_done_box(r == TRN_NO_REVERSAL);  // the reversal could not be stored
    if (lost) failure_receipt(req);
    free_both(req);
    FN_Show_App_Idle();
    return r;
}

int declined(IsoMessage *req, const char *message, bool from_register) {
    REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
    COMMS_Disconnect();
    const std::string f39 = field(msg1, 39);
    NotifyPinPadWithMessage(1, f39.c_str());
    NotificationAction(3);
    if (from_register) report(4, &msg1, f39.c_str());
    const std::string title = chargetext::kError.str();
    MSG_Generator(nullptr, message, nullptr, title.c_str(), nullptr, 1);
    FN_Show_App_Idle();
    free_both(req);
    return 0;
}

// The approved sale that cannot stand (its reversal stays for the engine to send).
int approved_but_failed(IsoMessage *req) {
    COMMS_Disconnect();
    NotificationAction(3);
    NotifyPinPad(1);
    failure_receipt(req);
    chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    free_both(req);
    FN_Show_App_Idle();
    return -1;
}

int approved(IsoMessage *req, bool from_register) {
    static TransactionRecord rec;
    const bool handshake =
        from_register && (cfg()[550] | cfg()[551] << 8) == 1 && cfg()[460] == 4;
    if (handshake && report(4, &msg1, "00") == 5) return approved_but_failed(req);

    NotifyPinPad(0);
    NotificationAction(2);
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    // The settlement (mhost/settle.h): the advice, the journal record (the commit point), the
    // removal of the reversal; not kept, the reversal undoes the sale.
    SettleInput settle;
    settle.request = req;
    settle.answer = &msg1;
    settle.journal = &rec;
    settle.advise = Flag_Shaparak ? 1 : 0;
    settle.sendAdvices = [] { fn_SendVerify(); };
    settle.wipeCard = CardData_Wipe;
    settle.notDone = [req](int why) {
        COMMS_Disconnect();
        NotificationAction(3);
        NotifyPinPad(1);
        failure_receipt(req);
        chargetext::not_done_box(why == SETTLE_STORAGE);
    };
    settle.print = [&] {
        if (from_register && !handshake) report(4, &msg1, "00");
        const int printed = receipt(&rec);
        if (printed != 0) {
            // The sale is approved and journalled: the receipt can be printed again from the
            // journal, and the customer must not pay twice.
            NotifyPinPad(1);
            chargetext::box(&chargetext::kSuccessful, &chargetext::kReceiptNotPrinted, nullptr, chargetext::kMessage, 1);
        } else {
            NotifyPinPad(0);
            chargetext::box(nullptr, &chargetext::kSuccessful, nullptr, chargetext::kMessage, 2);
        }
    };
    if (Settle_Approval(settle) != SETTLE_KEPT) {
        free_both(req);
        FN_Show_App_Idle();
        return -1;
    }
    free_both(req);
    COMMS_Disconnect();
    FN_Show_App_Idle();
    return 0;
}

int run(bool from_register) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    build_request(&req, from_register);
    static TrnMngOptions options;
    memset(&options, 0, sizeof options);
    const int r = trnMng_doTransaction(&req, &msg1, from_register ? &options : nullptr);
    int out;
    if (r != 0) {
        out = exchange_failed(r, &req, from_register ? &options : nullptr);
    } else {
        char message[64] = {0};
        const std::string f39 = field(msg1, 39);
        if (Txn_TransResponse(f39.c_str(), message) != 0)
            out = declined(&req, message, from_register);
        else
            out = approved(&req, from_register);
    }
    // Every end of the sale: nothing of the card or its PIN stays in memory.
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    CardData_Wipe();
    return out;
}

}  // namespace

int fnCharge(int serviceIndex) {
    if (CheckPrinter(0) != 0) return FN_Show_App_Idle();
    memset(&_CurrentValue, 0, sizeof _CurrentValue);
    wr_le32(_CurrentValue.itemIndex, static_cast<uint32_t>(serviceIndex));
    if (!service()) return FN_Show_App_Idle();
    return fnCharge_GetPin();
}

int fnCharge_GetPin(void) { return chargepin_step::ask(kPrepaidPin.str(), service_amount(), fnCharge_GetPin_Callback); }

int fnCharge_GetPin_Callback(char *pin) {
    // No PAN to send, or no PIN: the flow stops at the idle screen, the card wiped.
    if (!chargepin_step::to_block(pin)) {
        CardData_Wipe();
        return FN_Show_App_Idle();
    }
    if (register_sale()) return fnCharge_SSP1126_GenerateISOMsg();
    return fnCharge_GenerateISOMsg();
}

int fnCharge_GenerateISOMsg(void) { return run(false); }

int fnCharge_SSP1126_GenerateISOMsg(void) { return run(true); }
