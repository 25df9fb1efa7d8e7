// The cash-register link settings, the link's opening and the masking flag (see settings/pcpos.h).
#include "settings/pcpos.h"

#include <stddef.h>
#include <string.h>

#include <mutex>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "ecr/ssp1126.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "print/receipts.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "mui/uitrace.h"
#include "settings/options.h"
#include "settings/password.h"
#include "settings/pickers.h"
#include "settingstext.h"

// Leads the user through the cash-register link settings, saves them and opens the link they
// describe. fnConfigPcPos asks for the supervisor PIN and gives a copy of _TermConfig to
// fnConfigPcPos_PcPosConfigFlow, which alternates between fnConfigPcPos_doConfig for a page and
// fnConfigPcPos_GetNextStep for the one after it. The pages change only that working copy;
// fnConfigPcPos_save moves its link block into the live record, writes the file and then calls
// fn_PCPOS_Initialize. The page history outlives a run in two globals, and a mutex guards what is
// remembered about the pipe.
static_assert(offsetof(TerminalConfig, PcPosProtocol) == 460 && offsetof(TerminalConfig, pcposAddr) == 462 &&
                  offsetof(TerminalConfig, pcposPort) == 478 && offsetof(TerminalConfig, accountMode) == 534 &&
                  offsetof(TerminalConfig, scaleModel) == 546 && offsetof(TerminalConfig, sspHandshake) == 550 &&
                  offsetof(TerminalConfig, pcposPermission) == 552,
              "cash-register fields of TerminalConfig");

// When set, it takes the place of the pages in fnConfigPcPos_doConfig, so the flow can be run
// without screens. It must return the same codes as a page.
int (*g_pcPosConfigPageSeam)(int, TerminalConfig *);

using namespace settings_page;

namespace {

// kSave is a step number that marks the end of a list and has no page. kHistory has the same value
// but is the number of steps the history can hold.
constexpr int kSave = 100, kHistory = 100;
// The 92 bytes from 460 to 551 are copied as one block, which is why the offsets are checked while
// compiling. pcposPermission at 552 lies just behind the block, so saving the wizard leaves it
// alone.
constexpr size_t kBlockStart = 460, kBlockSize = 552 - 460;

// The history kept between runs so that the wizard re-enters the flow at its last page.
int gs_iLastStepCounter = -1;
// gs_iLastStepCounter is the index of the last valid entry here, and -1 means there is no history.
int gs_iaLastStepIdLog[kHistory];

// The list must contain kSave, because the search in fnConfigPcPos_GetNextStep stops only there.
// Protocol 2 already fills all 12 places, so a longer list needs a larger array.
struct StepList {
    int protocol;
    int steps[12];  // ends at the save step
};
// A list names the pages a protocol may need; a page that does not apply returns 1 and is passed
// over. Step 13 stands before step 5 in lists 2, 4 and 5 because the free purchase page depends on
// the account mode.
const StepList kLists[] = {
    {0, {1, kSave}},
    {1, {1, 2, 5, 6, 19, kSave}},
    {2, {1, 3, 7, 8, 9, 10, 11, 12, 13, 5, 15, kSave}},
    {3, {1, 18, kSave}},
    {4, {1, 4, 13, 5, 14, 15, 19, 20, kSave}},
    {5, {1, 16, 7, 8, 13, 5, 14, 15, kSave}},
    {6, {1, 5, kSave}},
};

// The protocol's step list; null when it has none (a scale of another kind, an unknown value).
const int *steps_of(const TerminalConfig *w) {
    // For protocol 6 with a scale model other than 7 or 8 the null result leads to step 0 and from
    // there back to the protocol page, where a scale can be chosen.
    const int p = w->PcPosProtocol;
    if (p == 6 && le16(w->scaleModel) != 7 && le16(w->scaleModel) != 8) return nullptr;
    for (const auto &l : kLists)
        if (l.protocol == p) return l.steps;
    return nullptr;
}

const char *config_title() { return settings_tr("Configuration", "\xca\xe4\xd9\xed\xe3\xc7\xca"); }

// Zero in a 16-bit field means it was never set.
unsigned or_default(const uint8_t *field, unsigned fallback) {
    const unsigned v = le16(field);
    return v ? v : fallback;
}

// A list page over a 1/2 field (16-bit), preselected by its value or the fallback.
int flag_list(const char *prompt, OptionItem *items, int n, uint8_t *field, unsigned fallback) {
    // The field changes only when an item was chosen; going back or leaving keeps the old value.
    int value = 0;
    const int r = list_page(config_title(), prompt, items, n, static_cast<int>(or_default(field, fallback)), 1, &value);
    if (r == 0) set_le16(field, static_cast<unsigned>(value));
    return r;
}

int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool usb_model() { return model() == 1 || model() == 2 || model() == 5; }  // V590, V592, W245

// The medium list of a connection-port page, refusing RS232 while the scanner uses port 0.
int medium_page(TerminalConfig *w, const char *prompt, OptionItem *items, int n, int fallback) {
    // A medium of 0 is not set yet, so the model's fallback is preselected.
    const int current = w->PcPosMedium ? w->PcPosMedium : fallback;
    // Loops so that a refused port brings the same list up again instead of leaving the wizard.
    for (;;) {
        int value = 0;
        const int r = list_page(config_title(), prompt, items, n, current, 1, &value);
        if (r != 0) return r;
        // RS232 is 3 among the media but 0 among the scanner ports, so the two settings clash with
        // different numbers.
        if (value == 3 && le16(w->barcodeScanner) == 1 && le16(w->barcodePort) == 0) {
            message(settings_tr("Error", "\xce\xd8\xc7"), settings_tr("Selected Port", "\x81\xe6\xd1\xca \xc7\xe4\xca\xce\xc7\xc8 \xd4\xcf\xe5"),
                    settings_tr("is used for", "\xde\xc8\xe1\xc7 \xc8\xd1\xc7\xed \xc8\xc7\xd1\x98\xcf\xce\xe6\xc7\xe4"), settings_tr("barcode reader", "\xcf\xd1 \xe4\xd9\xd1 \x90\xd1\xdd\xca\xe5 \xd4\xcf\xe5"),
                    0, 0);
            continue;
        }
        w->PcPosMedium = static_cast<uint8_t>(value);
        return 0;
    }
}
OptionItem usb_only[1];
// Copies the item on each call, so the title follows the last InitializeItems. The array is shared
// and is overwritten by the next call.
OptionItem *usb_item() {
    usb_only[0] = i_PCToPOSMediaUSB[0];
    usb_only[0].count = 1;
    return usb_only;
}

// The terminal's own address is asked for only when the link uses LAN, the device has Ethernet or
// WiFi, and none of the record's four network connections is switched on.
bool lan_pages_apply(const TerminalConfig *w) {
    const TerminalFacility *f = _terminal_Facility;
    if (!f || (f->ethernet != 1 && f->wifi != 1) || w->PcPosMedium != 1) return false;
    return w->lan.enabled != 1 && w->lanDialEnabled != 1 && w->wifi.enabled != 1 && w->dualEnabled != 1;
}

// Returning 1 passes over the page without recording it, so stepping back does not stop there. The
// field is taken as a reference to 16 characters, so an array of another size does not compile.
int address_page(TerminalConfig *w, const char *en, const char *fa, char (&field)[16]) {
    if (!lan_pages_apply(w) || le16(w->pcposAddrMode) == 1) return 1;
    return address_form(config_title(), settings_tr(en, fa), field);
}

// The state of the pipe's last successful open.
std::mutex g_pipeMutex;
bool g_pipeOpen;
// Tells for which protocol, medium and scale model the pipe was opened. Like g_pipeOpen it is used
// under g_pipeMutex.
uint32_t g_pipeKey;

}  // namespace

// ---- the link ----

int fn_PCPOS_Initialize(void) {
    // The flag is 0 while the link is being set up and goes back to 1 at the end, even when there
    // is no configuration.
    g_ucSspNetLoopFlag = 0;
    const TerminalConfig *c = _TermConfig;
    if (c) {
        const int protocol = c->PcPosProtocol, medium = c->PcPosMedium;
        UiTrace("fn_PCPOS_Initialize", medium, protocol, "");
        {
            std::lock_guard<std::mutex> l(g_pipeMutex);
            if (medium == 3 || medium == 4) {
                // Protocol 6 on medium 3 with scale 7 gives 0x06030007, so a change in one of the
                // three gives another key.
                const uint32_t key = static_cast<uint32_t>(protocol << 24 | medium << 16) | le16(c->scaleModel);
                // An unchanged link that is already open is left alone. After a failed open
                // g_pipeOpen is false, so the next call tries again.
                if (!g_pipeOpen || key != g_pipeKey) {
                    g_pipeOpen = VqPipeLInit() == 0;
                    g_pipeKey = key;
                }
            } else {
                // Leaving RS232 and USB forgets the open state, so a later return opens the pipe
                // anew even with the same key.
                g_pipeOpen = false;
            }
            // With the link disabled the state is dropped even if the medium is still 3 or 4, so
            // enabling it again opens the pipe.
            if (protocol == 0) g_pipeOpen = false;
        }
        // Only protocol 4 on LAN needs this start, and it runs after the pipe lock has been
        // released.
        if (protocol == 4 && medium == 1) SSP1126LanInitialization();
        if (protocol == 0) {
            UnRegisterEvent(5);
            UnRegisterEvent(2);
        }
    }
    g_ucSspNetLoopFlag = 1;
    return 0;
}

void fnPtPConfig_PcPosConfigAuthorization(const PosAuthorization *auth) {
    if (!auth || !_TermConfig) return;
    // Kept so that memory can go back to the old permission when the file is not written; record
    // and file then still agree.
    const uint8_t before = _TermConfig->pcposPermission;
    // The permission arrives as a character: '1' grants it and any other byte takes it away.
    _TermConfig->pcposPermission = static_cast<uint8_t>(auth->bytes[267] == '1' ? 1 : 0);
    if (fileMng_UpdateTerminalConfig(_TermConfig)) {
        fn_PCPOS_Initialize();
    } else {
        _TermConfig->pcposPermission = before;
    }
}

// ---- the step engine ----

int fnConfigPcPos_GetNextStep(int step, const TerminalConfig *w) {
    // Step 0 is the way out when no list fits, and it leads to the protocol page.
    if (step == 0) return 1;
    const int *steps = steps_of(w);
    if (!steps) return 0;
    // For protocol 1, step 5 is followed by 6, 6 by 19 and 19 by kSave. A step that is not in the
    // list starts the list from its beginning.
    for (int i = 0; steps[i] != kSave; ++i)
        if (steps[i] == step) return steps[i + 1];
    return steps[0];
}

// The result steers the flow: 0 is answered and 1 is passed over, both going forward, 2 goes back
// and 3 leaves. With another value the flow runs the same step again.
int fnConfigPcPos_doConfig(int step, TerminalConfig *w) {
    if (step == kSave) return 1;
    if (g_pcPosConfigPageSeam) return g_pcPosConfigPageSeam(step, w);
    switch (step) {
    case 1: return fnConfigPcPos_Protocol(w);
    case 2: return fnConfigPcPos_ConnectionPort_P1(w);
    case 3: return fnConfigPcPos_ConnectionPort_P2(w);
    case 4: return fnConfigPcPos_ConnectionPort_SSP1126(w);
    case 5: return fnConfigPcPos_FreePurchase(w);
    case 6: return fnConfigPcPos_SendAckStatus(w);
    case 7: return fnConfigPcPos_LanServerIp(w);
    case 8: return fnConfigPcPos_LanServerPort(w);
    case 9: return fnConfigPcPos_TerminalIpType(w);
    case 10: return fnConfigPcPos_TerminalIp(w);
    case 11: return fnConfigPcPos_NetworkMask(w);
    case 12: return fnConfigPcPos_Gateway(w);
    case 13: return fnConfigPcPos_ShareAccountStatus(w);
    case 14: return fnConfigPcPos_PRINT_Barcode_QR_SSP1126(w);
    case 15: return fnConfigPcPos_Free_Payment_Service(w);
    case 16: return fnConfigPcPos_ConnectionPort_CENTERAL(w);
    // Protocol 3 has no questions after the first page: its medium is fixed to RS232 and the free
    // payment service to 2, which is Disable.
    case 18:
        w->PcPosMedium = 3;
        set_le16(w->freePaymentService, 2);
        return 0;
    case 19: return fnConfigPcPos_beepAmount(w);
    case 20: return fnConfigPcPos_ResponseConfirmation_SSP1126(w);
    default: return 0;
    }
}

int fnConfigPcPos_PcPosConfigFlow(TerminalConfig *rec, int save, int fresh) {
    // The pages work on this copy, and *rec changes only when the flow reaches the save step.
    // Going back to the start or leaving keeps the caller's record as it was.
    TerminalConfig work = *rec;
    int history[kHistory];
    int top = -1, step = 1;
    if (fresh) {
        gs_iLastStepCounter = -1;
    } else if (gs_iLastStepCounter >= 0) {
        // Takes the last page off the stored history and shows it again. With the steps 1, 5
        // stored, the flow restarts at 5 and one step back leads to 1.
        top = gs_iLastStepCounter;
        memcpy(history, gs_iaLastStepIdLog, sizeof history);
        step = history[top--];
    }
    for (;;) {
        // Remembered before the page runs, because that is the only way to see afterwards that the
        // protocol changed.
        const uint8_t protocol = work.PcPosProtocol;
        const int r = fnConfigPcPos_doConfig(step, &work);
        if (step == 1 && (r == 0 || r == 1) && work.PcPosProtocol != protocol) {
            // A new protocol starts from the options as they stood when the flow began.
            const uint8_t p = work.PcPosProtocol;
            uint8_t scale[2];
            memcpy(scale, work.scaleModel, 2);
            // Brings the whole block back, so answers given for the earlier protocol do not slip
            // into the new one. The protocol and scale model just chosen would be lost too, hence
            // they are set aside before and put back after.
            memcpy(reinterpret_cast<uint8_t *>(&work) + kBlockStart, reinterpret_cast<const uint8_t *>(rec) + kBlockStart,
                   kBlockSize);
            work.PcPosProtocol = p;
            memcpy(work.scaleModel, scale, 2);
        }
        if (r == 0 || r == 1) {
            // Only answered pages are recorded, so stepping back jumps over those that did not
            // apply. Step 0 is left out because it has no page. When the history is full, further
            // steps are simply not added.
            if (r == 0 && step != 0 && top + 1 < kHistory) history[++top] = step;
            const int next = fnConfigPcPos_GetNextStep(step, &work);
            if (next == kSave) {
                // With save at 0 nothing is written here, and the caller finds the result in *rec.
                if (save) fnConfigPcPos_save(&work);
                gs_iLastStepCounter = top;
                // Copies only the filled part, since the rest of history may never have been set.
                if (top >= 0) memcpy(gs_iaLastStepIdLog, history, sizeof(int) * static_cast<size_t>(top + 1));
                *rec = work;
                return 0;
            }
            step = next;
        } else if (r == 2) {
            // With an empty history the step does not change, so the first page is shown again
            // when save is set. Without save the flow ends with 1 as soon as the history is used
            // up, including by this very step back.
            if (top >= 0) step = history[top--];
            if (!save && top < 0) return 1;
        } else if (r == 3) {
            // Leaves with 2 and does not touch *rec.
            return 2;
        }
    }
}

int fnConfigPcPos_save(TerminalConfig *w) {
    // Starts at -1 so that only an answer of 0 counts as consent.
    int answer = -1;
    message(config_title(), "", settings_tr("Changes Save?", "\xd0\xce\xed\xd1\xe5 \xd3\xc7\xd2\xed \xd4\xe6\xcf\xbf"), "", 0, 0, &answer);
    if (answer != 0) {
        FN_Show_App_Idle();
        return 0;
    }
    // Kept for two uses: the base of the new record and the way back when the write fails.
    const TerminalConfig before = *_TermConfig;
    // 255 is none of the media numbers, so fn_PCPOS_Initialize takes the branch that marks the
    // pipe as closed.
    if (w->PcPosProtocol == 0) w->PcPosMedium = 255;
    TerminalConfig next = before;
    // Only the link block comes from the wizard; everything else stays as it is in the live
    // record.
    memcpy(reinterpret_cast<uint8_t *>(&next) + kBlockStart, reinterpret_cast<const uint8_t *>(w) + kBlockStart,
           kBlockSize);
    // The record has to be replaced first, because settings_write_config takes no argument. If the
    // write fails, the old record is put back.
    TermConfig_Replace(&next);
    if (!settings_write_config()) {
        TermConfig_Replace(&before);
        settings_general_failure();
        FN_Show_App_Idle();
        return 0;
    }
    // Runs only after a successful write, so the link is not opened with settings that were rolled
    // back.
    fn_PCPOS_Initialize();
    message(config_title(), settings_tr("Operation Successful", "\xca\xdb\xed\xed\xd1\xc7\xca \xc7\xe4\xcc\xc7\xe3 \xd4\xcf"),
            settings_tr("Prn Config Rcpt?", "\x8d\xc7\x81 \xd1\xd3\xed\xcf \xca\xe4\xd9\xed\xe3\xc7\xca\xbf"), "", 0, kPageSeconds, &answer);
    // The receipt is printed only when the user agrees and the printer check returns 0.
    if (answer == 0 && CheckPrinter(1) == 0) Rep_PrintPcPosSetting();
    // A disabled link also gives up port 0, after the question about the receipt has been dealt
    // with.
    if (w->PcPosProtocol == 0) {
        VqPortReset(0);
        VqPortClose(0);
    }
    FN_Show_App_Idle();
    return 1;
}

// Kind 1 asks for the supervisor PIN. The argument is not used, and the result is 0 whether or not
// something was saved.
int fnConfigPcPos(int) {
    if (fnCheckPassword(1, settings_tr("Protocol Settings", "\xca\xe4\xd9\xed\xe3\xc7\xca \x81\xd1\xe6\xca\x98\xe1 \xe5\xc7"))) {
        TerminalConfig work = *_TermConfig;
        fnConfigPcPos_PcPosConfigFlow(&work, 1, 1);
    }
    FN_Show_App_Idle();
    return 0;
}

// ---- pages ----

int fnConfigPcPos_Protocol(TerminalConfig *w) {
    // Translates a protocol number into its value in i_PCToPOSStatus: protocol 4 has value 6,
    // which stands at position 3 of the menu.
    static const int kValueOf[] = {2, 1, 3, 5, 6, 7, 8};  // by protocol 0..6
    OptionItem items[7];
    // The scale entry is the last of the seven, so a count of six hides it.
    const int n = scalesMenu == 1 ? 7 : 6;
    for (int i = 0; i < n; ++i) {
        items[i] = i_PCToPOSStatus[i];
        // The shared items carry a count of 7, so the copies are corrected to the length shown
        // here.
        items[i].count = n;
    }
    // A protocol above 6 preselects value 2, Disable, and is kept from reading past the table.
    const int current = w->PcPosProtocol <= 6 ? kValueOf[w->PcPosProtocol] : 2;
    OptionList list{};
    put(list.title, settings_tr("POSConnection", "\x81\xd1\xe6\xca\x98\xe1 \xc7\xca\xd5\xc7\xe1"));
    list.count = static_cast<uint8_t>(n);
    list.initial = static_cast<uint8_t>(OptionItems_IndexOf(items, n, current));
    list.items = items;
    const int r = frm_menu_AmountList(&list, 1, kPageSeconds);
    // An index beyond the list is handed on as -1, so it is not taken for a choice.
    if (r < 0 || r >= n) return page_result(r < n ? r : -1);
    const int value = items[r].value;
    // The scale is chosen before the protocol is stored, so stepping back from the second menu
    // leaves both fields unchanged.
    if (value == 8) {
        OptionItem scales[2] = {i_ScaleStatus[0], i_ScaleStatus[1]};
        OptionList s{};
        put(s.title, settings_tr("Scale Protocol", "\xc7\xca\xd5\xc7\xe1 \xc8\xe5 \xca\xd1\xc7\xd2\xe6"));
        s.count = 2;
        s.initial = static_cast<uint8_t>(OptionItems_IndexOf(scales, 2, static_cast<int>(le16(w->scaleModel))));
        s.items = scales;
        const int k = frm_menu(&s, 1, kPageSeconds, nullptr);
        if (k < 0 || k >= 2) return page_result(k < 2 ? k : -1);
        set_le16(w->scaleModel, static_cast<unsigned>(scales[k].value));
    } else {
        // 2 is neither of the two scale models, so a model from an earlier choice does not remain
        // with another protocol.
        set_le16(w->scaleModel, 2);
    }
    // Reads kValueOf backwards: value 5 is found at index 3 and is stored as protocol 3.
    for (int p = 0; p <= 6; ++p)
        if (kValueOf[p] == value) w->PcPosProtocol = static_cast<uint8_t>(p);
    return 0;
}

int fnConfigPcPos_ConnectionPort_P1(TerminalConfig *w) {
    const char *prompt = settings_tr("POS Connection Way", "\xe4\xcd\xe6\xe5 \xc7\xca\xd5\xc7\xe1 \x98\xc7\xd1\xca\xce\xe6\xc7\xe4");
    // Models with USB only get a list of one item; the others choose between RS232 and USB, with
    // RS232 preselected when nothing is set.
    if (usb_model()) return medium_page(w, prompt, usb_item(), 1, 4);
    return medium_page(w, prompt, i_PCToPOSMediaPC, 2, 3);
}

int fnConfigPcPos_ConnectionPort_P2(TerminalConfig *w) {
    const char *prompt = settings_tr("ECRPOS Type", "\xe4\xcd\xe6\xe5 \xc7\xca\xd5\xc7\xe1 \xc8\xe5 \xd5\xe4\xcf\xe6\xde");
    // Model 1 is offered USB alone, the other two USB models USB and LAN, and the rest all three
    // media. The fallback is USB for the first two groups and RS232 for the last.
    const int fallback = usb_model() ? 4 : 3;
    if (model() == 1) return medium_page(w, prompt, usb_item(), 1, fallback);
    if (usb_model()) return medium_page(w, prompt, i_PCToPOSMediaUSBAndLAN, 2, fallback);
    return medium_page(w, prompt, i_PCToPOSMediaP2, 3, fallback);
}

// Offers the same media per model as the P2 page, but prefers LAN (1) when no medium is set.
int fnConfigPcPos_ConnectionPort_SSP1126(TerminalConfig *w) {
    const char *prompt = settings_tr("POS Connection Way", "\xe4\xcd\xe6\xe5 \xc7\xca\xd5\xc7\xe1 \x98\xc7\xd1\xca\xce\xe6\xc7\xe4");
    if (model() == 1) return medium_page(w, prompt, usb_item(), 1, 1);
    if (usb_model()) return medium_page(w, prompt, i_PCToPOSMediaUSBAndLAN, 2, 1);
    return medium_page(w, prompt, i_PCToPOSMediaSSP1126, 3, 1);
}

int fnConfigPcPos_FreePurchase(TerminalConfig *w) {
    // The list of protocol 6 has no port page, so its medium is fixed to RS232 here.
    if (w->PcPosProtocol == 6) w->PcPosMedium = 3;
    const int p = w->PcPosProtocol;
    // With a shared account these protocols do not allow free purchase: it is set to Disable and
    // the page is passed over. The account page comes earlier in their lists, so accountMode is
    // already the new choice.
    if ((p == 2 || p == 4 || p == 5) && w->accountMode == 1) {
        set_le16(w->freePurchase, 2);
        return 1;
    }
    uint8_t v = static_cast<uint8_t>(or_default(w->freePurchase, 2));
    const int r = frm_getEnableDisableStatus(config_title(), settings_tr("Free Purchase", "\xce\xd1\xed\xcf \xc2\xd2\xc7\xcf"), 1,
                                             kPageSeconds, &v);
    if (r >= 0) set_le16(w->freePurchase, v);
    return page_result(r);
}

int fnConfigPcPos_SendAckStatus(TerminalConfig *w) {
    // A field that was never set starts as enabled here, whereas the free purchase page starts as
    // disabled.
    uint8_t v = static_cast<uint8_t>(or_default(w->ackEnable, 1));
    const int r = frm_getEnableDisableStatus(config_title(), settings_tr("With Handshake", "\xc8\xc7 \xca\xc3\xed\xed\xcf"), 1,
                                             kPageSeconds, &v);
    if (r >= 0) set_le16(w->ackEnable, v);
    return page_result(r);
}

int fnConfigPcPos_LanServerIp(TerminalConfig *w) {
    if (w->PcPosMedium != 1) return 1;
    char text[16] = "";
    // The stored address is offered only if the live record uses the same protocol; after a change
    // of protocol the form starts empty.
    if (w->PcPosProtocol == _TermConfig->PcPosProtocol) put(text, w->pcposAddr);
    const int r = address_form(config_title(),
                               w->PcPosProtocol == 5 ? settings_tr("Central Server IP", "\xc2\xcf\xd1\xd3 \xd3\xd1\xe6\xd1 \xd3\xe4\xca\xd1\xc7\xe1")
                                                     : settings_tr("LAN Server IP", "\xc2\xcf\xd1\xd3 \xd3\xd1\xe6\xd1 LAN"),
                               text);
    if (r == 0) put(w->pcposAddr, text);
    return r;
}

int fnConfigPcPos_LanServerPort(TerminalConfig *w) {
    if (w->PcPosMedium != 1) return 1;
    // Room for five characters and the ending zero, which matches the limit of five in the form.
    char text[6] = "";
    if (w->pcposPort[0]) {
        // A port stored under another protocol is not offered. 1197 is suggested only when no port
        // is stored at all, and not for protocol 5, whose form then starts empty.
        if (w->PcPosProtocol == _TermConfig->PcPosProtocol) put(text, w->pcposPort);
    } else if (w->PcPosProtocol != 5) {
        put(text, "1197");
    }
    const int r = text_form(config_title(), settings_tr("Port Number", "\xd4\xe3\xc7\xd1\xe5 \xcf\xd1\x90\xc7\xe5"), "", 1, 5, 0, text);
    if (r == 0) put(w->pcposPort, text);
    return r;
}

// The answer decides about the next three pages: address_page passes over them when the mode is 1.
int fnConfigPcPos_TerminalIpType(TerminalConfig *w) {
    if (!lan_pages_apply(w)) return 1;
    uint8_t v = static_cast<uint8_t>(le16(w->pcposAddrMode));
    const int r = frm_getIpType(config_title(), settings_tr("IP Type", "\xe4\xe6\xda \xc2\xcf\xd1\xd3 \xd4\xc8\x98\xe5"), 1, kPageSeconds, &v);
    if (r >= 0) set_le16(w->pcposAddrMode, v);
    return page_result(r);
}

int fnConfigPcPos_TerminalIp(TerminalConfig *w) {
    return address_page(w, "Terminal IP", "\xc2\xcf\xd1\xd3 \xd4\xc8\x98\xe5 \xca\xd1\xe3\xed\xe4\xc7\xe1", w->pcposIp);
}
int fnConfigPcPos_NetworkMask(TerminalConfig *w) {
    return address_page(w, "NetMask", "\xe3\xc7\xd3\x98 \xd4\xc8\x98\xe5", w->pcposMask);
}
int fnConfigPcPos_Gateway(TerminalConfig *w) {
    return address_page(w, "Gateway", "\xc2\xcf\xd1\xd3 \xcf\xd1\xe6\xc7\xd2\xe5", w->pcposGateway);
}

int fnConfigPcPos_ShareAccountStatus(TerminalConfig *w) {
    int value = 0;
    // An account mode of 0 preselects 2, the single account.
    const int r = list_page(config_title(), settings_tr("Account Status", "\xe6\xd6\xda\xed\xca \xcd\xd3\xc7\xc8"), i_PCToPOSAccountType, 2,
                            w->accountMode ? w->accountMode : 2, 1, &value);
    if (r == 0) w->accountMode = static_cast<uint8_t>(value);
    return r;
}

int fnConfigPcPos_PRINT_Barcode_QR_SSP1126(TerminalConfig *w) {
    return flag_list(settings_tr("Print Barcode/QR", "\x8d\xc7\x81 \xc8\xc7\xd1\x98\xcf \xed\xc7 QR"), i_PCToPOSPrintDetail, 2,
                     w->pcposPrintBarcode, 2);
}

int fnConfigPcPos_Free_Payment_Service(TerminalConfig *w) {
    // With profile 2 in both the live record and the working copy the question is not asked and
    // freePaymentService keeps its value.
    if (_TermConfig->switchProfile == 2 && w->switchProfile == 2) return 0;
    return flag_list(settings_tr("Free Payment Service", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca \xc2\xd2\xc7\xcf"), i_PCToPOSPaymentService, 2,
                     w->freePaymentService, 2);
}

int fnConfigPcPos_ConnectionPort_CENTERAL(TerminalConfig *w) {
    // Protocol 5 runs over LAN only, so there is nothing to ask. The medium must be 1 before the
    // server address and port pages, which would otherwise be passed over.
    w->PcPosMedium = 1;
    return 0;
}

// Uses the payment service list only for its Disable and Enable items; the answer goes to
// amountBeep.
int fnConfigPcPos_beepAmount(TerminalConfig *w) {
    return flag_list(settings_tr("Recieved Amount Beep", "\xc8\xe6\xde \xcf\xd1\xed\xc7\xdd\xca \xe3\xc8\xe1\xdb"), i_PCToPOSPaymentService, 2,
                     w->amountBeep, 2);
}

// Only the step list of protocol 4 leads here, as its last page before saving. A handshake that
// was never set is shown as disabled.
int fnConfigPcPos_ResponseConfirmation_SSP1126(TerminalConfig *w) {
    return flag_list(settings_tr("PC to POS Handshake", "\xc7\xd1\xd3\xc7\xe1 \xc8\xe5 \xd1\xc7\xed\xc7\xe4\xe5 \xc8\xc7 \xca\xc7\xed\xed\xcf"), i_PCToPOSPrintDetail, 2,
                     w->sspHandshake, 2);
}
