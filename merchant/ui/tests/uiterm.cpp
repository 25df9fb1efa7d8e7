// uiterm: the merchant UI framework on the simulated terminal. Opens the display, keypad, card
// reader and printer of the terminal's model, loads the configuration of its data folder when
// there is one, lays out the tiles, starts the status-bar and power-event threads, shows the idle
// screen and polls every 20 ms. The UI trace goes to the call log (event, handler, result; box type and title; form or
// screen type; never a key code, typed text or track).
//
//   uiterm                       the idle screen
//   uiterm box TYPE              a message box of that type with a recording callback
//   uiterm text TYPE MIN MAX     a text form with a recording callback
//   uiterm list                  a five-item multiple-choice list form
//   uiterm --dump-menus          builds the menus from the data folder and prints them (below),
//                                then exits
//   uiterm menu TYPE [TRACK2]    the menus built and the menu of that type on screen, opened with
//                                that track 2 as the card read (the card menus read its prefix)
//   uiterm listener              the idle screen, and a thread raising event 5 every 5 ms under the
//                                UI lock, as the register link's listener does
//
// While <root>/sim/uiterm.hold exists the loop waits; each time <root>/sim/uiterm.pass appears it
// runs exactly one pass (after the keys already written to the keypad are queued) and removes it.
// A recording callback writes "uiterm_callback(<what>)" to the call log (the text's length only).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mcore/appstate.h"
#include "mui/idle.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/menu.h"
#include "mui/menuicons.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "mui/threads.h"
#include "mui/uitrace.h"
#include "qel/qel.h"
#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

void trace_to_calllog(const UiTraceRecord *r) {
    if (strcmp(r->what, "row") == 0) return;  // a screen's rows carry its texts
    if (strcmp(r->what, "FN_Show_App_Idle") == 0) {
        sim::calllog("FN_Show_App_Idle", 0, "%s", "");
        return;
    }
    sim::calllog(r->what, r->result, "%d,%s", r->number, r->name ? r->name : "");
}

int box_answered(void *data) {
    int32_t key = data ? *static_cast<int32_t *>(data) : 0;
    sim::calllog("uiterm_callback", 0, "box,%s", key == 13 ? "enter" : "other");
    return 0;
}

int text_answered(char *text) {
    sim::calllog("uiterm_callback", 0, "text,%zu", text ? strlen(text) : 0);
    return 0;
}

bool exists(const std::string &platform_path) {
    std::string p = term::map_path(platform_path);
    return !p.empty() && access(p.c_str(), F_OK) == 0;
}

// Per allocated menu "menu N previous P count C", then per item in array order "  I key K
// visible V tag T title <UTF-8> handler(P)" or "opens M", and on touch terminals " cell C icon
// PATH"; then "icon NAME PATH" for every icon path.
void dump_menus() {
    for (int n = 0; n < MENU_COUNT; ++n) {
        const MenuHeader &m = _menus[n];
        if (!m.items) continue;
        printf("menu %d previous %d count %d\n", n, m.previous, m.count);
        for (int i = 0; i < m.count; ++i) {
            const MenuItem &it = m.items[i];
            char title[CP_SCREEN_MAX];
            Cp1256ToUtf8(it.title, title);
            printf("  %d key %d visible %d tag %d title %s ", i, it.orderKey, it.visible, it.tag, title);
            if (it.handler)
                printf("%s(%d)", Menu_HandlerName(it.handler), it.parameter);
            else
                printf("opens %d", it.parameter);
            if (it.tile) {
                const TileKeyMap *g = it.tile->geometry;
                int cell = g >= tkm_MENU_12Item && g < tkm_MENU_12Item + 24 ? static_cast<int>(g - tkm_MENU_12Item) : -1;
                printf(" cell %d icon %s", cell, it.tile->text ? it.tile->text : "");
            }
            printf("\n");
        }
    }
    for (int i = 0; i < g_MenuIconPathCount; ++i) printf("icon %s %s\n", g_MenuIconPaths[i].global, g_MenuIconPaths[i].path);
}

OptionItem g_items[5];
TerminalFacility g_facility{};

int open_scenario(int argc, char **argv) {
    if (argc < 2) return 0;
    std::string s = argv[1];
    if (s == "box" && argc >= 3) {
        MSG_Generator("Question", "Line 2", "Footer", "Title", box_answered, atoi(argv[2]));
        return 0;
    }
    if (s == "text" && argc >= 5) {
        Frm_GetTxt("Title", "Prompt", nullptr, text_answered, atoi(argv[3]), atoi(argv[4]), atoi(argv[2]), nullptr);
        return 0;
    }
    if (s == "menu" && argc >= 3) {
        if (argc >= 4) snprintf(Track2, sizeof Track2, "%s", argv[3]);
        return Menu_DrawMenu(atoi(argv[2]));
    }
    if (s == "listener") {
        static int raised = 0;
        RegisterEvent(EVT_SSP1126, [](void *) { return ++raised; }, 0);
        std::thread([] {
            for (;;) {
                {
                    std::lock_guard<std::recursive_mutex> l(UiLock());
                    RaiseEvent(EVT_SSP1126, nullptr);
                }
                usleep(5000);
            }
        }).detach();
        return 0;
    }
    if (s == "list") {
        static const char *titles[] = {"I1", "I2", "I3", "I4", "I5"};
        for (int i = 0; i < 5; ++i) g_items[i] = {titles[i], i + 3, 5, 0};
        return Frm_GetType("Title", "Pick", reinterpret_cast<void *>(&text_answered), g_items, 7);
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    UiTraceSetHook(trace_to_calllog);
    _terminal_Facility = &g_facility;
    std::string data = term::map_path("/data");
    if (!data.empty() && chdir(data.c_str()) == 0) {
        TermConfig_Load();
        // The permissions and host tables the menus read, as the start-up loads them.
        fileMng_ReadPosAuth(&_PosAuth);
        fileMng_ReadBuyType(BuyTypes, &BuyTypeCount, BUYTYPE_CAP);
        fileMng_ReadChargeGroup(_ChargeGroups, &ChargeGroupCount, CHARGEGROUP_CAP);
        fileMng_ReadChargeService(_ChargeServices, &ChargeServiceCount, CHARGESERVICE_CAP);
        fileMng_ReadPaymentGroup(_PaySrvcGroups, &PaySrvcGroupCount, PAYGROUP_CAP);
        fileMng_ReadPaymentService(_PaymentService, &PaymentServiceCount, PAYSERVICE_CAP);
        fileMng_ReadPaymentParameter(_PaymentParam, &PaymentParamCount, PAYPARAM_CAP);
    }
    if (VqDisplayInit() != 0) return 1;
    Display_SetGeometry(Display_Size_Types.screenWidth);
    MessageInit();
    initTiles();
    Menu_Init();
    if (argc >= 2 && std::string(argv[1]) == "--dump-menus") {
        dump_menus();
        QelClose();  // the UI thread ends before the program's exit handlers run
        return 0;
    }
    VqMagOpen();
    VqPrnInit();  // the flows the menus start check the printer first
    PosState = 2;
    KeyState = 1;
    FN_Run_StatusBarThread();
    FN_Run_PmGetEventThread();
    FN_Show_App_Idle();
    if (open_scenario(argc, argv) != 0) return 2;
    const std::string pass = term::map_path("/sim/uiterm.pass");
    for (;;) {
        if (exists("/sim/uiterm.hold")) {
            if (!exists("/sim/uiterm.pass")) {
                usleep(2000);
                continue;
            }
            QelWaitIdle(0);  // the keys already written are queued
            EventCheck();
            unlink(pass.c_str());
            continue;
        }
        EventCheck();
        VqDelayMs(20);
    }
}
