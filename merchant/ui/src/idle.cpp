// The idle screen, its key and gesture handlers and its information pages (mui/idle.h).
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/providercfg.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "korva.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwindow.h"
#include "mhost/advice.h"
#include "mhost/agent.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "core/chargesync.h"
#include "mstandin/charge.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mdevice/vqstart.h"
#include "mstandin/network.h"
#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "print/receipts.h"
#include "reports/lastprint.h"
#include "reports/termacc.h"
#include "settings/connconfig.h"
#include "settings/devicecfg.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"
#include "idleint.h"
#include "idletexts.h"
#include "purchase/sendverify.h"
#include "uitexts.h"
#include "settings/pcpos.h"

// Draws the terminal's idle screen and reacts to the keys and gestures that arrive while it shows.
// FN_Show_App_Idle binds the event handlers, clears what the last transaction left in the shared
// globals and sets IsInIdle to 1. A handler that starts something else first clears IsInIdle and
// usually sets timer 0 to 200, then opens a menu, test or page, and a further FN_Show_App_Idle
// call restores everything. Decisions come from the terminal configuration, the facility record
// and flag bytes in _PosAuth, read through the small helpers in namespace idle. The two
// information pages fill a MessagePage and pass it to MSG_DisplayMessage.
int mType = -1;
int pType = 1000;
std::atomic<uint8_t> QRFlag{0};

namespace idle {

// Falls back to an all-zero configuration while _TermConfig is null, so callers read fields
// without a null test and find 0 in each of them.
const TerminalConfig &cfg() {
    static const TerminalConfig zero{};
    return _TermConfig ? *_TermConfig : zero;
}

// A missing facility record also gives 0, which the key handler treats as a model of its own: key
// 1 then opens the pType menu.
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
bool english() { return cfg().language == 1; }
int protocol() { return cfg().PcPosProtocol; }
int medium() { return cfg().PcPosMedium; }
// Compares with a character, so '1' matches 0x31 and not the number 1. Other flags in the same
// record (bytes 345, 474 and 475) are tested against the number 1, so the two kinds of test can't
// be swapped. The index isn't range-checked.
bool auth_char(int byte, char c) { return _PosAuth.bytes[byte] == static_cast<uint8_t>(c); }
// Needs both the configured setting and the live flag; a pad that is configured but not active
// counts as absent.
bool pad_active() { return cfg().externalPinPad == 1 && pedIsActive.load() == 1; }

void name_handlers() {
    // The plain static flag makes this a one-time job. It has no locking of its own and relies on
    // FN_Show_App_Idle calling it under the UI lock.
    static bool named = false;
    if (named) return;
    named = true;
    struct {
        EventHandlerFn fn;
        const char *name;
    } names[] = {{FN_App_Idle_KeyPress, "FN_App_Idle_KeyPress"},
                 {FN_App_Idle_MagSwiped, "FN_App_Idle_MagSwiped"},
                 {FN_App_Idle_Gesture, "FN_App_Idle_Gesture"},
                 {FN_App_Idle_CommPortShock, "FN_App_Idle_CommPortShock"},
                 {FN_App_Idle_PIccCard, "FN_App_Idle_PIccCard"},
                 {FN_App_Idle_BarcodeReader, "FN_App_Idle_BarcodeReader"},
                 {FN_App_Idle_SSP1126NetworkShock, "FN_App_Idle_SSP1126NetworkShock"},
                 {FN_App_Idle_SSP1126PortShock, "FN_App_Idle_SSP1126PortShock"},
                 {FN_App_Idle_NFCDetected, "FN_App_Idle_NFCDetected"},
                 {FN_App_Idle_PinPad, "FN_App_Idle_PinPad"},
                 {FN_App_Idle_PinPadPortListen, "FN_App_Idle_PinPadPortListen"},
                 {fnMenu_BuyPinPad, "fnMenu_BuyPinPad"}};
    for (auto &n : names) UiTraceName(reinterpret_cast<const void *>(n.fn), n.name);
}

// The QR information list (the wallet records of F26.DAT): the count in the first record, never
// more than the records loaded.
uint32_t qr_list_count(const uint8_t **list) {
    *list = reinterpret_cast<const uint8_t *>(g_sGlVars.wallets);
    // A null list or a count of zero or less must stop here, because the next step reads from the
    // first record.
    if (!*list || g_sGlVars.walletCount <= 0) return 0;
    // Records are 92 bytes long, so the count at offset 88 fills the last four bytes of the first
    // one. A stored count of 5 with 3 records loaded gives 3, which keeps the callers' loops
    // inside the list.
    uint32_t count = rd_le32(*list + 88);
    return count < static_cast<uint32_t>(g_sGlVars.walletCount) ? count : static_cast<uint32_t>(g_sGlVars.walletCount);
}

// The QR information list allows the QR menu: the last record of kind 1 (everywhere) or 0 (on
// the R67 only) decides; no list, no menu.
bool qr_menu_allowed() {
    const uint8_t *list = nullptr;
    const uint32_t count = qr_list_count(&list);
    int state = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The kind sits at offset 60 of each 92-byte record: for i = 2 it is read at 2 * 92 + 60 =
        // 244. Kinds other than 0 and 1 leave the state as it was.
        uint32_t kind = rd_le32(list + i * 92 + 60);
        if (kind == 1) state = 1;
        else if (kind == 0) state = 2;
    }
    // Kinds 0, 1, 7 end in state 1 and allow the menu on each model; kinds 1, 0 end in state 2 and
    // allow it on model 4 alone.
    return state == 1 || (state == 2 && model() == 4);
}

// One record of kind 0 at any position is enough here, whereas in qr_menu_allowed a later record
// of kind 1 overrides it.
bool qr_list_has_kind0() {
    const uint8_t *list = nullptr;
    const uint32_t count = qr_list_count(&list);
    for (uint32_t i = 0; i < count; ++i)
        if (rd_le32(list + i * 92 + 60) == 0) return true;
    return false;
}

}  // namespace idle

using namespace idle;

namespace {

// The register's event 5: over the LAN for protocols 4 and 5, over the port for protocol 4.
void register_ssp1126() {
    // Medium 1 is tested first, so protocol 4 gets the port handler only for other media. Protocol
    // 5 on another medium registers nothing.
    if ((protocol() == 4 || protocol() == 5) && medium() == 1)
        RegisterEvent(EVT_SSP1126, FN_App_Idle_SSP1126NetworkShock, 0);
    else if (protocol() == 4)
        RegisterEvent(EVT_SSP1126, FN_App_Idle_SSP1126PortShock, 0);
}

// Common way out of the idle state. It opens nothing itself, so the caller must go on to a screen
// or menu. Timer 0 goes to 200 here and back to 100 when the idle screen is drawn.
void leave_idle() {
    IsInIdle = 0;
    COMMS_Disconnect();
    VqTimerSet(0, 200);
    UnRegisterEvent(EVT_PINPAD_POLL);
}

void open_menu_lit(int menu) {
    leave_idle();
    VqScrBackLight(1);
    Menu_DrawMenu(menu);
}

void draw_logo() { VqScrDrLogo(0, 0, 0, 0); }

// Reports whether a stored advice record can be read. A store that doesn't open counts as no
// advice, and Ver_Close runs only after a successful open.
bool advice_pending() {
    bool advice = false;
    if (Ver_Open()) {
        AdviceRecord rec;
        advice = Ver_Read(&rec) == 0;
        // Only the read result matters, so the record's contents are wiped from the stack.
        // explicit_bzero is used because a plain memset on a variable about to go out of scope may
        // be optimised away.
        explicit_bzero(&rec, sizeof rec);
        Ver_Close();
    }
    return advice;
}

// A text field of a record, NUL-terminated at its size.
std::string field(const void *p, size_t n) {
    const char *s = static_cast<const char *>(p);
    // strnlen stops at n, so a field that fills its whole width without a NUL is still read no
    // further than its end.
    return std::string(s, strnlen(s, n));
}

// Keeps at most 100 bytes plus the NUL and cuts longer text without notice; the target needs room
// for 101 bytes. The "%s" format keeps percent signs in the text from being interpreted.
void set_line(char *line, const std::string &text) { snprintf(line, 101, "%s", text.c_str()); }

// Key 0 under protocol 5 leads here. The result of VqLANInit alone picks the message, with 0 as
// success, and both outcomes end in FN_Show_App_Idle, which sets IsInIdle and timer 0 back.
void central_connection_test() {
    const bool en = english();
    MSG_Generator(en ? "Connect to Center" : FA_CONNECT_TO_CENTER, nullptr, nullptr,
                  en ? "Connection Test" : FA_CONNECTION_TEST, nullptr, 2);
    IsInIdle = 0;
    VqTimerSet(0, 200);
    int r = VqLANInit();
    if (r == 0)
        MSG_Generator(en ? "Success Connection" : FA_SUCCESS_CONNECTION, nullptr, nullptr,
                      en ? "Connection Test" : FA_CONNECTION_TEST, nullptr, 1);
    else
        MSG_Generator(en ? "Connection Error" : FA_CONNECTION_ERROR, nullptr, nullptr,
                      en ? "Connection Test" : FA_CONNECTION_TEST, nullptr, 1);
    FN_Show_App_Idle();
}

}  // namespace

// Serves as first entry and as the way back from other screens, so it rebuilds the whole state at
// each call. The argument is ignored and the result is 0. The lock is recursive, so a caller that
// already holds it on the same thread can enter.
int FN_Show_App_Idle(void *) {
    // Under the UI lock as a whole: the register's listener may start a session as soon as the
    // link is reset below, and marks it under this lock; a session marked half-way through would
    // be marked idle again at the end and never time out.
    std::lock_guard<std::recursive_mutex> ui(UiLock());
    name_handlers();
    const TerminalConfig &c = cfg();
    QrRegisterWay = 0;
    memset(_footerMessage, 0, sizeof _footerMessage);
    RegisterEvent(EVT_CARD, FN_App_Idle_MagSwiped, 0);
    RegisterEvent(EVT_GESTURE, FN_App_Idle_Gesture, 0);
    RegisterEvent(EVT_KEY, FN_App_Idle_KeyPress, 0);
    // Protocol 4 resets its own session variables; any other value, 0 included, goes through
    // fn_PCPOS_Initialize.
    if (protocol() == 4)
        SSP1126_ResetVariables(1);
    else
        fn_PCPOS_Initialize();
    register_ssp1126();
    Vqkbflush();
    // The clear goes to the screen in one hand-over to the UI library's GUI thread.
    QelBatchBegin();
    VqTurnOffAllGifs();
    _formType = 0;
    VqScrClr();
    QelBatchEnd();
    COMMS_Disconnect();
    VqTimerSet(0, 100);
    IdleTickCount = 0;
    _MultiChargeSyncCounter = 0;
    if (touch()) {
        Vq_HideWindow(1);
        Vq_HideWindow(0);
    }
    if (_terminal_Facility && _terminal_Facility->wifi) Wifi_ShowIcon = 1;
    Vqkbmute(0);
    draw_logo();
    if (touch()) Menu_DrawFooterMenu(1);
    // Set once the logo and footer are drawn. The setup below still runs under the UI lock, so a
    // thread that takes the lock first sees the finished state.
    IsInIdle = 1;
    is_block_RS232 = 1;
    // The length is a literal, so the buffer must keep at least 1000 bytes; change both together.
    memset(PrintAdditionalData, 0, 1000);
    memset(SSP1126ReferenceData, 0, sizeof SSP1126ReferenceData);
    CL_Flag = 1;
    PcPosResp = 0;
    NFC_Tag.kind = 0;
    prnCurrency = rd_le16(c.currency);
    memset(CL_Serial, 0, sizeof CL_Serial);
    // The key handler binds fnMenu_BuyPinPad to this event for a PIN pad purchase; dropping it
    // here ends that binding once the terminal is idle again.
    UnRegisterEvent(EVT_PINPAD_FLOW);
    VqMagOpen();
    VqMagReset();
    RegisterEvent(EVT_CLESS, FN_App_Idle_PIccCard, 0);
    // Polling the pad makes sense only if it can read a card, so an active pad with neither a
    // contactless nor a magnetic module gets no handlers.
    if (pad_active() && (pinpad_hasClessModule.load() || pinpad_hasMsrModule.load())) {
        RegisterEvent(EVT_PINPAD_POLL, FN_App_Idle_PinPadPortListen, 0);
        RegisterEvent(EVT_PINPAD_CARD, FN_App_Idle_PinPad, 0);
    }
    // Stays 0 unless a scanner is configured, and turns 1 only after the port is initialised and
    // the handler is bound.
    IsBarcodeReady = 0;
    if (rd_le16(c.barcodeScanner) == 1) {
        VqInitBarcodePort();
        RegisterEvent(EVT_BARCODE, FN_App_Idle_BarcodeReader, 0);
        IsBarcodeReady = 1;
        // Only the low byte of the setting names the port: 0x0103 would give port 3.
        VqPortReset(static_cast<uint8_t>(rd_le16(c.barcodePort) & 0xff));
    }
    if (auth_char(268, '1') || auth_char(269, '1')) RegisterEvent(EVT_PHONE_POLL, FN_App_Idle_NFCDetected, 0);
    memset(NFC_Buff, 0, sizeof NFC_Buff);
    memset(&NFC_Tag, 0, sizeof NFC_Tag);
    // Stored low byte first, so the bytes 07 00 read as 7.
    const uint16_t scale = rd_le16(c.scaleModel);
    // Protocols 1 and 3 listen whatever the medium, protocol 2 only when the medium isn't 1. A
    // scale of 7 or 8 is enough by itself, so protocol 4 with scale 7 registers the handler too.
    if ((protocol() == 2 && medium() != 1) || protocol() == 1 || protocol() == 3 || scale == 7 || scale == 8)
        RegisterEvent(EVT_PIPE, FN_App_Idle_CommPortShock, 0);
    register_ssp1126();
    VqPiccLight(1, 0);
    VqPiccLight(2, 0);
    VqPiccLight(4, 0);
    if (pad_active()) {
        ExPedSetEventCheck(0);
        VQPP_Idle();
    }
    VqScrShowMerchantNameFooter();
    // Acts as a one-time request: clearing the flag keeps later returns to the idle screen from
    // connecting again.
    if (wifiInitSelected == 1) {
        VqWifi_ConnectLastAp(1, 1);
        wifiInitSelected = 0;
    }
    UiTrace("FN_Show_App_Idle", 0, 0, "");
    return 0;
}

// The order of the tests matters, as key codes overlap between devices. Key 1 on model 0 opens the
// pType menu before the switch is reached; on a touch device of another model it gets past the
// switch and opens the services menu.
int FN_App_Idle_KeyPress(void *data) {
    // Missing data becomes -1, which matches no key, so the call ends by redrawing the logo.
    const int key = data ? *static_cast<int32_t *>(data) : -1;
    const TerminalConfig &c = cfg();
    IdleTickCount = 0;
    // Makes the menu drawn for keys 20 and 21 menu 1.
    mType = 1;
    VqScrBackLight(1);
    VqMagOpen();
    VqMagReset();
    const int m = model();
    const bool t = touch();
    // Key 21 starts a purchase on the PIN pad if its magnetic reader is present. Protocol 2 with
    // freePurchase 2 fails this test, and the key then opens the ordinary menu in the next block.
    if (key == 21 && pad_active() && pinpad_hasMsrModule.load() &&
        (protocol() == 0 || rd_le16(c.freePurchase) != 2)) {
        UnRegisterEvent(EVT_PINPAD_POLL);
        IsInIdle = 0;
        // The handler must be bound before the event is raised with the track data, or nothing
        // here would receive it.
        RegisterEvent(EVT_PINPAD_FLOW, fnMenu_BuyPinPad, 0);
        RaiseEvent(EVT_PINPAD_FLOW, Track2);
        return 0;
    }
    if (key == 21 || key == 20) {
        UnRegisterEvent(EVT_PINPAD_POLL);
        IsInIdle = 0;
        COMMS_Disconnect();
        VqTimerSet(0, 200);
        Menu_DrawMenu(mType);
        return 0;
    }
    if ((key == 1 && m == 0) || (key == 5 && m == 1)) {
        leave_idle();
        Menu_DrawMenu(pType);
        return 0;
    }
    switch (key) {
    case '0':
        // The menu comes first, then the protocol decides. With byte 474 set but switchProfile at
        // 2, protocol 5 gets the connection test and protocol 2 the search for the last purchase.
        if ((_PosAuth.bytes[474] == 1 || _PosAuth.bytes[475] == 1) && c.switchProfile != 2)
            open_menu_lit(1005);
        else if (protocol() == 5)
            central_connection_test();
        else if (protocol() == 2)
            VQFindLastPurchaseTransaction();
        return 0;
    case '1':
        if (c.qrPayment == 1 && auth_char(227, '1') && qr_menu_allowed()) open_menu_lit(1001);
        return 0;
    case '2': {
        // Both checks come before the call, so the centre isn't contacted with nothing to send.
        const bool reversal = REV_HasReversal() != 0;
        const bool advice = advice_pending();
        if (!reversal && !advice) return 0;
        CalltoCenter();
        if (COMSS_Check() == 0) {
            // Pending reversals go out ahead of the advice, and neither is tried unless
            // COMSS_Check returns 0.
            if (reversal) trnMng_SendReversals(1);
            if (advice) fn_SendVerify();
        }
        return 0;
    }
    case '3':
        if (!auth_char(270, '1')) return 0;
        // With gestures unbound a swipe can't open a menu over the account screens;
        // FN_Show_App_Idle binds them again.
        UnRegisterEvent(EVT_GESTURE);
        IsInIdle = 0;
        VqTimerSet(0, 200);
        UnRegisterEvent(EVT_PINPAD_POLL);
        // A nonzero result means going straight back to the idle screen; 0 continues into account
        // management.
        if (fnTermAccMng_DisplayActiveAccountInfo() != 0)
            FN_Show_App_Idle();
        else
            fnTermAccountManagement(0);
        return 0;
    case '4':
        if (_PosAuth.bytes[345] == 1) open_menu_lit(1002);
        return 0;
    case '5':
        open_menu_lit(1006);
        return 0;
    case '6':
        open_menu_lit(1003);
        return 0;
    case '7':
        // With fewer than two connection types there is nothing to choose between, so the key does
        // nothing.
        if (fnConnConfig_getConnectionTypesCount(&c, 1) >= 2) fnConnConfig_ActiveConnection(0);
        return 0;
    case '8':
        UnRegisterEvent(EVT_PINPAD_POLL);
        if (c.connectionType == 3 || c.connectionType == 7) {
            UnRegisterEvent(EVT_GESTURE);
            IsInIdle = 0;
            VqTimerSet(0, 200);
            fnPreferedConnection(0);
        } else {
            draw_logo();
        }
        return 0;
    case '9':
        IsInIdle = 0;
        VqTimerSet(0, 200);
        fnPrintLatTrnReceipt_Entry(0);
        return 0;
    case 27:
        if (protocol() == 5 && CentralgotoMenu.load() == 1) {
            VqTimerSet(0, 200);
            // Both flags are cleared before the call, so the next key 27 redraws the idle screen
            // unless CentralgotoMenu has been set again.
            CentralgotoMenu = 0;
            cancelByCoustomerMenu = 0;
            FN_App_Idle_AutoTransactionaccess(nullptr);
        } else {
            FN_Show_App_Idle();
        }
        return 0;
    case 13:
        // The gesture slot stays registered: the result box brings the idle screen back.
        if (c.connectionType == 5) {
            COMMS_Reset();
            COMMS_Init();
            const bool en = english();
            if (CalltoCenter() == 0)
                MSG_Generator(en ? "Success Connection" : FA_SUCCESS_CONNECTION, nullptr, nullptr,
                              en ? "Connection Test" : FA_CONNECTION_TEST, nullptr, 4);
            else
                MSG_Generator(en ? "Connection Error" : FA_CONNECTION_ERROR, nullptr, nullptr,
                              en ? "Connection Test" : FA_CONNECTION_TEST, nullptr, 4);
            // The connection served only as a test, so it is dropped after success and failure
            // alike.
            COMMS_Disconnect();
        }
        return 0;
    case 8:
        displayAboutUsPage();
        return 0;
    // Swallows the key; without this case it would reach the end of the function and redraw the
    // logo.
    case 7:
        return 0;
    case 30:
        // Value 2 alone disables the reboot, so an unset 0 leaves it enabled.
        if (c.powerKey != 2) VqReboot(0);
        return 0;
    default:
        break;
    }
    if (t && key == 1) {
        UnRegisterEvent(EVT_PINPAD_POLL);
        IsInIdle = 0;
        fnMenu_Services();
        return 0;
    }
    if (t && key == 2) {
        UnRegisterEvent(EVT_PINPAD_POLL);
        IsInIdle = 0;
        // Model 4 without Wi-Fi gets the power tile; a missing facility record can't get here,
        // since touch() is then false.
        if (m == 4 && !(_terminal_Facility && _terminal_Facility->wifi))
            fnMenu_TilePower();
        else
            VqScrIdleClick();
        return 0;
    }
    if (t && key == 3) {
        UnRegisterEvent(EVT_PINPAD_POLL);
        IsInIdle = 0;
        VqTimerSet(0, 200);
        VqWifiInit(0);
        UnRegisterEvent(EVT_GESTURE);
        return 0;
    }
    if (key == 116 && m == 5 && _terminal_Facility && _terminal_Facility->battery) {
        // The screen saver is allowed before the device is put to sleep. Without a battery the key
        // falls through to the logo.
        VqSystemAllowScreenSaver(1);
        OsSysSleepEx(1);
        return 0;
    }
    // Keys without a use here just repaint the logo; IsInIdle stays as it was and the handlers
    // remain bound.
    draw_logo();
    return 0;
}

int FN_App_Idle_Gesture(void *data) {
    if (!data) return 0;
    GestureRecord g;
    // Works on a copy, so the alignment and later reuse of the event buffer don't matter.
    memcpy(&g, data, sizeof g);
    const int width = Display_Size_Types.screenWidth;
    const int height = Display_Size_Types.screenHeight;
    const TerminalConfig &c = cfg();
    switch (g.kind) {
    case 0:
        // The threshold scales with the display: at a width of 320 a length of 79 is ignored and
        // 80 accepted. Kind 1 below needs half the width, 160 in the same case.
        if (g.length < width / 4.0f) return 0;
        if (c.qrPayment == 1 && auth_char(227, '1')) {
            IsInIdle = 0;
            COMMS_Disconnect();
            VqTimerSet(0, 200);
            VqScrBackLight(1);
            Menu_DrawMenu(1001);
        } else {
            VqScrBackLight(1);
            VqScrDrLogoWithAction(0);
        }
        return 0;
    case 1:
        if (g.length < width / 2.0f) return 0;
        VqScrBackLight(1);
        VqScrDrLogoWithAction(1);
        return 0;
    case 3:
        // Accepts a stroke of at least 80 whose x is 69 or less, so it has to lie at the left
        // edge; x = 70 is ignored.
        if (g.length < 80 || !(g.y < height) || !(g.x <= 69)) return 0;
        IsInIdle = 0;
        COMMS_Disconnect();
        VqTimerSet(0, 200);
        VqScrBackLight(1);
        Menu_DrawMenu(pType);
        return 0;
    case 2:
        if (g.length < 80 || !(g.y > height / 3) || !(g.x > height - 70)) return 0;
        IsInIdle = 0;
        COMMS_Disconnect();
        VqTimerSet(0, 200);
        displayMerchantInfo();
        // displayMerchantInfo leaves the idle state alone, so this handler clears it beforehand
        // and restores the screen and its bindings afterwards.
        FN_Show_App_Idle();
        return 0;
    default:
        return 0;
    }
}

// Unbinds gestures and PIN pad polling and doesn't restore them itself; they return with the next
// FN_Show_App_Idle.
void displayAboutUsPage(void) {
    UnRegisterEvent(EVT_PINPAD_POLL);
    UnRegisterEvent(EVT_GESTURE);
    IsInIdle = 0;
    VqScrBackLight(1);
    const TerminalConfig &c = cfg();
    const bool en = english();
    // Static storage outlives the call but keeps the previous text, hence the clearing on each
    // use. Two calls at the same time would share it.
    static MessagePage page;
    memset(&page, 0, sizeof page);
    // The file is only checked for existence, in the working directory; the name itself comes from
    // the provider data already in memory.
    if (access("VQosConfig.DAT", F_OK) == 0) {
        const PspConfigData &psp = g_sProviderConfig.psp;
        set_line(page.title, en ? field(psp.pspNameEn, sizeof psp.pspNameEn) : field(psp.pspNameFa, sizeof psp.pspNameFa));
    } else {
        set_line(page.title, en ? "Tolva Electronic Payment" : FA_ABOUT_TITLE);
    }
    // n packs the lines without gaps. The page takes five, or four when tax information is printed
    // and the merchant name is empty.
    int n = 0;
    set_line(page.lines[n++], std::string(en ? "APP Version" : FA_APP_VERSION) + ": " +
                                  field(AppInfo1.version, sizeof AppInfo1.version));
    set_line(page.lines[n++], std::string(en ? "Release Date" : FA_RELEASE_DATE) + ": " +
                                  field(AppInfo1.releaseDate, sizeof AppInfo1.releaseDate));
    std::string tid = field(c.terminalId, sizeof c.terminalId);
    if (tid.empty()) tid = en ? "Unknown" : FA_UNKNOWN;
    set_line(page.lines[n++], std::string(en ? "Terminal ID:" : FA_TERMINAL_ID) + " " + tid);
    const std::string merchant = field(_PosAuth.bytes + 20, 46);
    const std::string tax = "Tax Code:       " + field(_PosAuth.bytes + 277, 5);
    // The tax line takes the place of the merchant label. A missing name shows as "Unknown" only
    // under that label, never under the tax code.
    if (printTaxInfo == 1)
        set_line(page.lines[n++], tax);
    else
        set_line(page.lines[n++], en ? "Merchant Name:" : FA_MERCHANT_NAME);
    if (!merchant.empty())
        set_line(page.lines[n++], merchant);
    else if (printTaxInfo != 1)
        set_line(page.lines[n++], en ? "Unknown" : FA_UNKNOWN);
    set_line(page.footer, std::string(en ? "Support Tel No" : FA_SUPPORT_TEL) + ": " +
                              field(c.supportPhone, sizeof c.supportPhone));
    MSG_DisplayMessage(&page, 2, 0);
}

void displayMerchantInfo(void) {
    VqScrBackLight(1);
    const bool en = english();
    static MessagePage page;
    memset(&page, 0, sizeof page);
    set_line(page.title, en ? "Merchant" : FA_MERCHANT);
    // Keeps an empty field visible as a placeholder, so its label or line doesn't look cut off.
    auto or_dashes = [](const std::string &s) { return s.empty() ? std::string("---") : s; };
    int n = 0;
    // The text fields lie back to back in _PosAuth: 20 + 46 = 66, 66 + 70 = 136, 136 + 45 = 181
    // and 181 + 46 = 227, where the QR flag sits. Changing one width moves all that follow.
    set_line(page.lines[n++], or_dashes(field(_PosAuth.bytes + 20, 46)));
    const std::string tid = field(cfg().terminalId, sizeof cfg().terminalId);
    set_line(page.lines[n++], en ? "Terminal :" + tid : std::string(FA_TERMINAL) + ": " + tid);
    if (auth_char(270, '1')) {
        set_line(page.lines[n++], en ? "Active Account Name & No:" : FA_ACTIVE_ACCOUNT);
        if (g_sGlVars.accounts && g_sGlVars.accountCount > 0) {
            int i = fnTermAccMng_GetActiveAccountIndex(g_sGlVars.accounts, g_sGlVars.accountCount);
            // An index outside the list, such as a negative one, is shown as "Not Selected" and
            // never used to reach a record.
            if (i >= 0 && i < g_sGlVars.accountCount) {
                const TerminalAccountRecord &a = g_sGlVars.accounts[i];
                set_line(page.lines[n++], en ? field(a.nameEn, sizeof a.nameEn) : field(a.nameFa, sizeof a.nameFa));
                // The extra zeroed byte ends the string even if the number fills its field. The
                // masked copy has the same size, so masking mustn't lengthen the text.
                char number[sizeof a.accountNumber + 1] = {};
                char masked[sizeof a.accountNumber + 1] = {};
                memcpy(number, a.accountNumber, sizeof a.accountNumber);
                fnTermAccMng_MaskAccountNumber(number, masked);
                set_line(page.lines[n++], masked);
            } else {
                set_line(page.lines[n++], en ? "Not Selected" : FA_NOT_SELECTED);
            }
        } else {
            set_line(page.lines[n++], "---");
        }
    } else {
        set_line(page.lines[n++], en ? "AccountNO" : FA_ACCOUNT_NO);
        set_line(page.lines[n++], or_dashes(field(_PosAuth.bytes + 136, 45)));
    }
    const std::string tel = or_dashes(field(_PosAuth.bytes + 66, 70));
    set_line(page.lines[n++], en ? "Tel No:" + tel : std::string(FA_TEL) + ": " + tel);
    const std::string postal = or_dashes(field(_PosAuth.bytes + 181, 46));
    // Last line of the page: seven are filled when an active account is shown with name and
    // number, six otherwise.
    set_line(page.lines[n++], en ? "Postal Code:" + postal : std::string(FA_POSTAL_CODE) + ": " + postal);
    MSG_DisplayMessage(&page, 0, 30);
}
