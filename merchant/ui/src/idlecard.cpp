// The idle screen's card, token, barcode and cash-register handlers and the quick access
// (mui/idle.h).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "host/carddata.h"
#include "korva.h"
#include "mcore/textops.h"
#include "mcore/trntype.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "mhost/callcenter.h"
#include "ecr/tlv.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "purchase/purchaseid.h"
#include "purchase/ptpbuy.h"
#include "purchase/subsidy.h"
#include "purchase/buy.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/msgbox.h"
#include "idleint.h"
#include "idletexts.h"
#include "uitexts.h"

using namespace idle;

namespace {

// The card handler's working copy of its data, and the barcode handler's.
constexpr size_t kCardBufSize = 350;
// Bounds both barcode scans: FN_App_Idle_BarcodeReader keeps at most 999 characters and a NUL, and
// FN_App_Idle_RecognizeBill uses the same limit when it measures the text.
constexpr size_t kBarcodeBufSize = 1000;

// Callers hand over both languages and the choice is made here. english() is read once, so all
// three lines and the title come out in the same language. A line given as nullptr in both
// languages reaches MSG_Generator as nullptr.
void box(const char *en1, const char *fa1, const char *en2, const char *fa2, const char *en3, const char *fa3,
         const char *enTitle, const char *faTitle, MsgCallback cb, int type) {
    const bool en = english();
    MSG_Generator(en ? en1 : fa1, en ? en2 : fa2, en ? en3 : fa3, en ? enTitle : faTitle, cb, type);
}

void error_box(const char *en, const char *fa, int type) {
    box(en, fa, nullptr, nullptr, nullptr, nullptr, "Error", FA_ERROR, nullptr, type);
}

void connection_error_box() {
    box("Connection Error", FA_CONNECTION_ERROR, nullptr, nullptr, nullptr, nullptr, "Message", FA_MESSAGE, nullptr, 1);
}

void stop_animations() {
    if (model() == 0 || model() == 5) VqTurnOffAllGifs();
}

// Waits until timer slot 3 expires or a key is pending; the key is read when asked.
void wait_key_or_ticks(int ticks, bool read_key) {
    // The cast keeps 16 bits, so ticks must stay within 0 to 65535; the callers here pass 20 and
    // 50. Slot 3 is restarted on each call, so nothing else may be timing on it meanwhile.
    VqTimerSet(3, static_cast<uint16_t>(ticks));
    while (VqTimerCheck(3) != 0) {
        // A result of 0 means a key is waiting. With read_key false the key stays in the queue,
        // which is why lan_register flushes the keyboard after its wait.
        if (VqNoChqkbhit() == 0) {
            if (read_key) VqNoChqGetkey();
            break;
        }
        VqDelayMs(1);
    }
}

// The shift check of the register branches: true when the shift must be opened first (the box
// was shown and the card menu opened).
bool shift_closed_box() {
    // The shift blocks a sale only when shiftManagement is 1 and the state is something other than
    // 1. Management 0 passes whatever the state is.
    if (rd_le16(cfg().shiftManagement) != 1 || rd_le16(_ShiftConfig.state) == 1) return false;
    NotificationAction(4);
    box("Please open shift", FA_SHIFT_OPEN1, "via menu", FA_SHIFT_OPEN2, "", "", "Shift is Enable", FA_SHIFT_ENABLED,
        MSG_CALLBACK_MARKER, 0);
    wait_key_or_ticks(50, true);
    VqPiccLight(1, 0);
    VqTimerSet(0, 200);
    // The menu is drawn before the result goes back, so a caller that gets true must simply
    // return; drawing or starting anything more would run on top of that menu.
    Menu_DrawMenu(mType);
    return true;
}

void lan_error_box(const char *en1, const char *fa1) {
    box(en1, fa1, "LAN Connection Error", FA_LAN_ERROR, nullptr, nullptr, "Error", FA_ERROR, MSG_CALLBACK_MARKER, 0);
}

// Without a register protocol (0) free purchase is allowed whatever the setting says. With one,
// only the value 2 forbids it: protocol 2 with freePurchase 2 gives false, protocol 2 with
// freePurchase 1 gives true.
bool free_purchase_ok() { return protocol() == 0 || rd_le16(cfg().freePurchase) != 2; }
bool free_service_ok() { return protocol() == 0 || rd_le16(cfg().freePaymentService) != 2; }

// A chosen payment service (or the failure of the choice), as the quick access treats it.
void run_service_choice(int r) {
    // Zero and above is a service to pay, passed on to fnPayment. -1 goes back to the idle screen,
    // and any other negative value opens menu 0. Both failure paths clear the two customer-menu
    // flags that quick_access or no_register may have set, before the next screen is drawn.
    if (r >= 0) {
        VqTimerSet(0, 400);
        fnPayment(r);
        VqTimerSet(0, 400);
    } else if (r == -1) {
        VqTimerSet(0, 400);
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        FN_Show_App_Idle();
    } else {
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        VqTimerSet(0, 400);
        Menu_DrawMenu(0);
        VqTimerSet(0, 400);
    }
}

// The quick-access table; from a swipe the bill service's parent id also counts. A kind whose
// condition fails, or that starts nothing, opens menu mType.
void quick_access(bool from_swipe) {
    // In this switch a return means the kind was handled, while a break falls through to the menu
    // at the end. A new kind must therefore return once it has started something, or the menu
    // opens after it.
    const TerminalConfig &c = cfg();
    const int param = rd_les32(c.quickAccessParam);
    switch (c.quickAccess) {
    case 1:
        if (!auth_char(227, '1') || !free_purchase_ok()) break;
        byBackToPrevByCancel = 1;
        byBackToCustomerMenu = 1;
        vq_TransactionType.origin = 0;
        fnBuy_AutoTrn(-3);
        VqTimerSet(0, 400);
        return;
    case 2:
        // One of the three permissions is enough here; the menu is refused only when all three are
        // missing.
        if (!auth_char(229, '1') && !auth_char(238, '1') && !auth_char(237, '1')) break;
        vq_TransactionType.origin = 0;
        byBackToPrevByCancel = 1;
        Menu_DrawMenu(3);
        return;
    case 9:
        if (!auth_char(271, '1')) break;
        vq_TransactionType.origin = 0;
        byBackToPrevByCancel = 1;
        cancelByCoustomerMenu = 1;
        byBackToCustomerMenu = 1;
        fnBuy_PurchaseID_AutoTrn(param);
        return;
    case 3:
        if (c.switchProfile != 2 && !auth_char(230, '1')) break;
        vq_TransactionType.origin = 0;
        byBackToPrevByCancel = 1;
        if (c.switchProfile == 2) {
            fnPayBill(-1);
            return;
        }
        // Kind 1 from the idle access goes straight to fnPayBill. From a swipe it does so only
        // while BrindleParentID is 0; with a parent id set no branch below matches 1, and the menu
        // opens.
        if (param == 1 && (!from_swipe || BrindleParentID == 0)) {
            fnPayBill(-1);
            return;
        }
        if (param == 0) {
            if (from_swipe && BrindleParentID != 0)
                fnPayBill(-1);
            else
                fnMciBill(0);
            return;
        }
        if (param == 2) {
            fnMciBill(1);
            return;
        }
        // A bill kind that starts nothing (kind 1 beside a host-defined bill service, or an
        // unknown kind) opens the menu, as a failed condition does.
        break;
    case 7:
        if (!auth_char(227, '1') || c.multiPurchase != 1 || !free_purchase_ok()) break;
        vq_TransactionType.origin = 0;
        cancelByCoustomerMenu = 1;
        byBackToPrevByCancel = 1;
        fnBuy_AutoTrn(-9);
        VqTimerSet(0, 400);
        return;
    case 8:
        if (!auth_char(231, '1') || !free_service_ok()) break;
        vq_TransactionType.origin = 0;
        byBackToPrevByCancel = 1;
        cancelByCoustomerMenu = 1;
        run_service_choice(fnCreateAutoTrnMenu_OtherPay(param));
        return;
    default:
        break;
    }
    Menu_DrawMenu(mType);
}

// No register asks for the amount: the quick access, or with none the Quillet services.
void no_register(void) {
    // Timer slot 0 is set again before each menu or transaction in these branches, so the time
    // spent on the host or register call is not taken from the next screen.
    VqTimerSet(0, 200);
    if (cfg().quickAccess != 0) {
        quick_access(true);
        return;
    }
    int ref = 0;
    // The conditions run left to right and isQuilletServiceExist comes last, so ref is filled only
    // once the card, the permission and the service group have passed. That ref then selects the
    // menu to build.
    if (isQuilletBINCard(Track2) != 0 && auth_char(231, '1') && PaySrvcGroupCount > 0 && free_service_ok() &&
        isQuilletServiceExist(&ref) != 0) {
        vq_TransactionType.origin = 0;
        byBackToPrevByCancel = 1;
        cancelByCoustomerMenu = 1;
        run_service_choice(createQuilletMenu(ref));
        return;
    }
    Menu_DrawMenu(mType);
}

void fetching_amount_box() {
    VqPiccLight(4, 1);
    box("Fetching Amount", FA_FETCH_AMOUNT1, "From Cash Register", FA_FETCH_AMOUNT2, "Please Wait", FA_PLEASE_WAIT,
        "Message", FA_MESSAGE, MSG_CALLBACK_MARKER, 2);
}

// Protocol 2 on a serial medium, or protocol 3 (the retail chain).
void serial_register(bool qr) {
    is_block_RS232 = 0;
    // A QR pass skips the shift check; a card swipe stops here when the shift is closed.
    if (!qr && shift_closed_box()) return;
    fetching_amount_box();
    int r;
    if (protocol() == 3) {
        r = fn_Call_ECR_Gralvenor();
        if (r == 0) {
            fn_Choose_TransactionType_Gralvenor();
        } else if (qr) {
            FN_Show_App_Idle();
            return;
        } else {
            VqTimerSet(0, 200);
            GralvenorBuyType = -1;
            mType = 0;
            Menu_DrawMenu(0);
        }
        GralvenorBuyType = -1;
    } else {
        // Cancelable is raised only around the blocking call, so that the wait for the amount is
        // the one part marked as cancellable.
        Cancelable = 1;
        r = fn_Call_ECR();
        Cancelable = 0;
    }
    stop_animations();
    VqPiccLight(4, 0);
    // Only the low byte of the result is compared, so a return of -1 is seen as 255. Protocol 3
    // has already chosen its transaction above and leaves in the third branch, without a purchase
    // or a menu.
    const int low = r & 0xff;
    const bool p2 = protocol() == 2;
    if (low == 0 && p2 && !qr) {
        VqTimerSet(0, 200);
        fnPtPBuy();
    } else if (low == 7 && p2) {
        VqTimerSet(0, 200);
    } else if (!p2 || qr) {
        return;
    } else {
        VqTimerSet(0, 200);
        Menu_DrawMenu(mType);
    }
}

void lan_register(bool qr) {
    is_block_RS232 = 0;
    if (!qr && shift_closed_box()) return;
    VqPiccLight(4, 1);
    Cancelable = 1;
    const int r = VqLAN_Call_PC() & 0xff;
    Cancelable = 0;
    Vqkbflush();
    // 188 does not end the function: after the box and the wait, control goes on to switch the
    // light off, and a swipe then reaches the last branch and opens the menu.
    if (r == 188) {
        is_block_RS232 = 1;
        lan_error_box("Protocol 2", FA_PROTOCOL2);
        wait_key_or_ticks(50, false);
        Vqkbflush();
    }
    stop_animations();
    VqPiccLight(4, 0);
    if (r == 255 && !qr) {
        is_block_RS232 = 1;
        VqLAN_Send_EOT();
        VqTimerSet(0, 200);
        Menu_DrawMenu(mType);
    } else if (r == 0 && !qr) {
        VqTimerSet(0, 200);
        fnPtPBuy();
    } else if (r == 7) {
        VqTimerSet(0, 200);
    } else if (!qr) {
        VqTimerSet(0, 200);
        Menu_DrawMenu(mType);
    }
}

void central_register() {
    is_block_RS232 = 0;
    if (shift_closed_box()) return;
    VqPiccLight(4, 1);
    const int r = Central_Call_PC() & 0xff;
    // Result 1 only sets this flag. Like 7 it starts neither a purchase nor a menu in the chain
    // below, whereas 0 starts the purchase.
    if (r == 1) centralCallingAmount = 1;
    if (r == 188) {
        is_block_RS232 = 1;
        lan_error_box("CentralPCPOS Protocol", FA_CENTRAL_PROTOCOL);
        wait_key_or_ticks(20, true);
        VqTimerSet(0, 200);
        mType = 0;
        Menu_DrawMenu(0);
        return;
    }
    VqPiccLight(4, 0);
    VqTimerSet(0, 200);
    if (r == 255) {
        is_block_RS232 = 1;
        VqLAN_Send_EOT();
        mType = 0;
        Menu_DrawMenu(0);
    } else if (r == 0) {
        fnPtPBuy();
    } else if (r != 7 && r != 1) {
        mType = 0;
        Menu_DrawMenu(0);
    }
}

bool card_allowed() { return (PosState == 2 || PosState == 3) && KeyState == 1; }

}  // namespace

// Runs a card, token or QR pass from raw data to a transaction: check the size, store a token's
// parts, test the terminal state, call the centre, then hand over to the register branch that
// fits. Each failed step returns 0 after its own message or screen, so the return value does not
// tell success from failure.
int FN_App_Idle_MagSwiped(void *data) {
    UnRegisterEvent(EVT_PINPAD_POLL);
    VqSystemAllowScreenSaver(0);
    if (!data) return 0;
    const char *text = static_cast<const char *>(data);
    // The working copy is bounded: data that does not fit ends the handler at the idle screen.
    char buf[kCardBufSize];
    // The scan stops at 350 bytes, so a text without a NUL is not read past that. 349 characters
    // is the longest accepted text, since the copy below also takes the NUL.
    const size_t n = strnlen(text, kCardBufSize);
    if (n >= kCardBufSize) {
        FN_Show_App_Idle();
        return 0;
    }
    memcpy(buf, text, n + 1);
    if (NFC_Tag.kind == 1) {
        char part1[8] = {}, part3[8] = {}, pan[sizeof buf] = {};
        ParseNFCToken2(buf, part1, part3, pan);
        memset(NFC_Tag.first, 0, sizeof NFC_Tag.first);
        memcpy(NFC_Tag.first, part1, 6);
        memset(NFC_Tag.pan, 0, sizeof NFC_Tag.pan);
        memcpy(NFC_Tag.pan, pan, strnlen(pan, sizeof NFC_Tag.pan - 1));
        memset(NFC_Tag.third, 0, sizeof NFC_Tag.third);
        memcpy(NFC_Tag.third, part3, 4);
        memset(NFC_Tag.token, 0, sizeof NFC_Tag.token);
        memcpy(NFC_Tag.token, buf, n);
        NFC_Tag.state = 2;
        NotificationAction(6);
    } else if (NFC_Tag.kind == 2) {
        NotificationAction(6);
    }
    // A plain memset on a buffer that is not read again may be dropped by the compiler;
    // explicit_bzero is kept. From here on the code works with Track1, Track2 and NFC_Tag, not
    // with buf.
    explicit_bzero(buf, sizeof buf);
    if (!card_allowed()) {
        NotificationAction(4);
        error_box("Unauthorized Op", FA_UNAUTHORIZED_OP, 1);
        return 0;
    }
    VqSystemSleep(0);
    VqScrBackLight(1);
    const bool qr = QRFlag.load() != 0;
    if (qr) {
        // A QR pass has no card, so placeholder tracks are built: Track2 becomes sixteen zeros,
        // '=' at index 16 and twenty more zeros, 37 characters in all. Later code thus finds the
        // separator where a 16-digit card number would put it.
        memset(Track1, 0, sizeof Track1);
        memset(Track2, 0, sizeof Track2);
        memset(Track1, '0', 37);
        memset(Track2, '0', 37);
        Track2[16] = '=';
        GralvenorBuyType = 2;
    } else {
        GralvenorBuyType = 0;
    }
    // The flag is consumed once: qr keeps its value for this pass, and the next real swipe is not
    // taken for a QR code even if the connection fails below.
    QRFlag = 0;
    const int conn = CalltoCenter();
    if (conn == -1198) {
        error_box("WiFi Not Connected", FA_WIFI_NOT_CONNECTED, 1);
        return 0;
    }
    // -3 ends the handler without a box, unlike the other failures.
    if (conn == -3) return 0;
    VqTimerSet(0, 200);
    if (conn == -1) {
        // With protocol 1 and free purchase forbidden, a reply is sent out through the port before
        // the error box is shown. A length of 0 or less sends nothing.
        if (protocol() == 1 && rd_le16(cfg().freePurchase) == 2) {
            memset(Rs232_Buff, 0, RS232_BUFF_SIZE);
            const int len = BuildRspTlv(nullptr, 4, Rs232_Buff);
            if (len > 0) VqPortSends(Rs232_Buff, static_cast<uint16_t>(len));
        }
        connection_error_box();
        return 0;
    }
    if (conn == -2) {
        if (cfg().connectionType == 5) VqDelayMs(200);
        connection_error_box();
        return 0;
    }
    if (conn != 0) {
        connection_error_box();
        return 0;
    }
    NotificationAction(1);
    // Set before the register branches because their fallbacks open menu mType: 5 after a kind 1
    // token, 0 otherwise.
    mType = NFC_Tag.kind == 1 ? 5 : 0;
    stop_animations();
    const int p = protocol();
    // Protocol 3 is served here on any medium, protocol 2 on any but medium 1. Protocol 5 needs
    // medium 1; on another medium it ends in no_register, as protocols 0 and 1 do.
    if ((p == 2 && medium() != 1) || p == 3)
        serial_register(qr);
    else if (p == 2 && medium() == 1)
        lan_register(qr);
    else if (p == 5 && medium() == 1)
        central_register();
    else
        no_register();
    return 0;
}

int FN_App_Idle_AutoTransactionaccess(void *) {
    mType = NFC_Tag.kind == 1 ? 5 : 0;
    if (cfg().quickAccess == 0) {
        Menu_DrawMenu(0);
        return 0;
    }
    quick_access(false);
    return 0;
}

int FN_App_Idle_PinPad(void *) {
    VqScrBackLight(1);
    // The pad's track 2 is copied bounded: a longer text is cut and then fails as a short one.
    // Track 2 is the text of the reply's first item, after its two length bytes.
    const char *pad_track = reinterpret_cast<const char *>(g_stExCmdInfo.replyData + 2);
    const size_t room = sizeof g_stExCmdInfo.replyData - 2;
    const size_t n = strnlen(pad_track, room);
    memset(Track2, 0, sizeof Track2);
    // One byte of Track2 is kept for the NUL. A text that does not fit is not copied at all:
    // Track2 stays empty and the handler goes to the idle screen.
    const bool too_long = n > sizeof Track2 - 1;
    if (!too_long) memcpy(Track2, pad_track, n);
    if (g_stExCmdInfo.cmdClass != 6) return 0;
    if (!IsRegisteredEvent(EVT_CARD) || PosState == 0) {
        if (PosState == 0) FN_Show_App_Idle();
        return 0;
    }
    if (IsInIdle.load() == 1 && VqGetBatteryLowStatus() != 0) {
        box("Low Battery!", FA_LOW_BATTERY, "Please Charge Terminal", FA_PLEASE_CHARGE, nullptr, nullptr, "Message",
            FA_MESSAGE, nullptr, 1);
        return 0;
    }
    // At least 17 characters are needed, so a bare 16-digit number is refused while the same
    // number followed by '=' passes.
    if (!too_long && strnlen(Track2, sizeof Track2) > 16) {
        VqPP_ShowMessage(english() ? "Receiving Data" : FA_RECEIVING_DATA, "");
        ExPedWaitTimer(50);
        VqTimerSet(0, 200);
        IsInIdle = 0;
        RaiseEvent(EVT_CARD, Track2);
        // IsInIdle was set to 0 before the event was raised. If it is still 0 afterwards the card
        // event is dropped; if a handler has set it again meanwhile, the registration stays.
        if (IsInIdle.load() == 0) UnRegisterEvent(EVT_CARD);
    } else {
        FN_Show_App_Idle();
    }
    return 0;
}

int FN_App_Idle_PinPadPortListen(void *) { return 0; }

int FN_App_Idle_PIccCard(void *) {
    mType = 2;
    VqScrBackLight(1);
    Menu_DrawMenu(2);
    return 0;
}

int FN_App_Idle_CommPortShock(void *) {
    VqScrBackLight(1);
    fnPtPBuy();
    return 0;
}

int FN_App_Idle_SSP1126PortShock(void *) {
    OsSysSleepEx(0);
    VqScrBackLight(1);
    SSP1126IdentifyMsgType(1);
    return 0;
}

int FN_App_Idle_SSP1126NetworkShock(void *data) {
    OsSysSleepEx(0);
    VqScrBackLight(1);
    if (SSP1126LanReceiveEvent(data) == 0) SSP1126IdentifyMsgType(1);
    return 0;
}

int FN_App_Idle_NFCDetected(void *) { return 0; }

// Tries the purchase id first, then the bill, then the subsidy code. Returns 1, 2 or 3 for these,
// 0 for an unknown text when wallets are configured, and -1 once an error has been shown.
int FN_App_Idle_RecognizeBill(const char *text) {
    if (fnBuy_ProcessInputPurchaseIdBuffer(text, g_stScanedPurchaseId) == 1) {
        VqScrBackLight(1);
        NotificationAction(5);
        return 1;
    }
    const size_t n = strnlen(text, kBarcodeBufSize);
    const TerminalConfig &c = cfg();
    if (n == 26) {
        // Fourteen bytes for thirteen digits: the last one stays 0 and ends the string for both
        // halves. Characters 0 to 12 are the bill id, 13 to 25 the payment id. A 26-character text
        // that fails validation skips the subsidy test and goes on to the wallet check.
        char id[14] = {};
        memcpy(id, text, 13);
        RemovePadLeft(id, BillId, '0');
        memcpy(id, text + 13, 13);
        RemovePadLeft(id, PayId, '0');
        if (IsValidBillId() == 0 && IsValidPayId(1) == 0) {
            VqScrBackLight(1);
            NotificationAction(5);
            return 2;
        }
    } else if ((_PosAuth.bytes[474] == 1 || _PosAuth.bytes[475] == 1) && c.switchProfile != 2) {
        bool digits = n == 13 || n == 16;
        for (size_t i = 0; digits && i < n; ++i) digits = text[i] >= '0' && text[i] <= '9';
        if (digits) {
            VqScrBackLight(1);
            NotificationAction(5);
            return 3;
        }
        NotificationAction(4);
        // Being static, the page outlives this call but also keeps its old content, hence the
        // memset before it is filled.
        static MessagePage page;
        memset(&page, 0, sizeof page);
        snprintf(page.title, sizeof page.title, "%s", english() ? "Error" : FA_ERROR);
        snprintf(page.lines[0], sizeof page.lines[0], "%s", english() ? "Invalid Barcode" : FA_INVALID_BARCODE);
        MSG_DisplayMessage(&page, 0, 2);
        return -1;
    }
    if (g_sGlVars.wallets && g_sGlVars.walletCount > 0) return 0;
    NotificationAction(4);
    error_box("Invalid Barcode", FA_INVALID_BARCODE, 0);
    return -1;
}

int FN_App_Idle_BarcodeReader(void *data) {
    memset(g_stScanedPurchaseId, 0, sizeof g_stScanedPurchaseId);
    // A scan outside the idle screen is ignored, though the stored purchase id has been cleared by
    // then. Setting IsInIdle to 0 next makes a second scan stop here too.
    if (IsInIdle.load() == 0 || !data) return 0;
    IsInIdle = 0;
    // The working copy is bounded: a longer text is cut at the buffer's size.
    char buf[kBarcodeBufSize];
    const char *text = static_cast<const char *>(data);
    const size_t n = strnlen(text, sizeof buf - 1);
    memcpy(buf, text, n);
    buf[n] = 0;
    const int kind = FN_App_Idle_RecognizeBill(buf);
    switch (kind) {
    case 1:
        fnBuy(-4);
        return 0;
    case 2:
        fnPayBill(-2);
        return 0;
    case 3:
        fnSubsidePurchase(buf);
        return 0;
    default:
        break;
    }
    if (qr_list_has_kind0()) {
        if (kind == 0 && protocol() == 3) {
            memset(barcodeBuff_Gralvenor, 0, sizeof barcodeBuff_Gralvenor);
            memcpy(barcodeBuff_Gralvenor, buf, std::min(n, sizeof barcodeBuff_Gralvenor - 1));
            // Must be set before the call: the card handler reads this flag, not its data, to tell
            // a QR pass from a swipe.
            QRFlag = 1;
            char flag[2] = {1, 0};  // the flag handed as the handler's (NUL-terminated) data
            FN_App_Idle_MagSwiped(flag);
            return 0;
        }
        NotificationAction(4);
        error_box("Invalid Barcode", FA_INVALID_BARCODE, 0);
    }
    FN_Show_App_Idle();
    return 0;
}
