// Stand-ins for the UI framework's parts not built yet (see mstandin/ui.h).
#include "mstandin/ui.h"
#include "mstandin/hubscript.h"

#include <stdio.h>

#include <mutex>

#include "mdevice/vqdisplay.h"
#include "mdevice/vqsys.h"
#include "mstandin/mainloop.h"
#include "mui/events.h"
#include "mui/uitrace.h"
#include "sim/client.h"

namespace standin_ui {
int idle_shown = 0;
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
std::vector<std::string> idle_events;
namespace {
// The cash-register listener may bring the idle screen back beside the main loop.
std::mutex g_mu;
}  // namespace
void reset() {
    std::lock_guard<std::mutex> l(g_mu);
    calls.clear();
    answers.clear();
    idle_events.clear();
}
}  // namespace standin_ui

namespace {
int next_answer(const char *name, int fallback) {
    {
        std::lock_guard<std::mutex> l(standin_ui::g_mu);
        auto it = standin_ui::answers.find(name);
        if (it != standin_ui::answers.end() && !it->second.empty()) {
            int r = it->second.front();
            it->second.pop_front();
            return r;
        }
    }
    return standin_hub::answer(name, false, 0, fallback);
}

void record(const char *name, int result, const std::string &args) {
    {
        std::lock_guard<std::mutex> l(standin_ui::g_mu);
        standin_ui::calls.push_back(std::string(name) + "(" + args + ") = " + std::to_string(result));
    }
    sim::calllog(name, result, "%s", args.c_str());
}

void idle_event(std::string what) {
    std::lock_guard<std::mutex> l(standin_ui::g_mu);
    standin_ui::idle_events.push_back(std::move(what));
}

int idle_key(void *data) {
    idle_event("0:" + std::to_string(data ? *static_cast<int32_t *>(data) : -1));
    return 0;
}
int idle_card(void *) {
    idle_event("1");
    return 1;
}
int idle_barcode(void *) {
    idle_event("4");
    return 4;
}
}  // namespace

int FN_Show_App_Idle(void *) {
    VqScrClr();
    IsInIdle = 1;
    VqTimerSet(0, 100);
    VqInitBarcodePort();
    UiTraceName(reinterpret_cast<const void *>(&idle_key), "idle_key");
    UiTraceName(reinterpret_cast<const void *>(&idle_card), "idle_card");
    UiTraceName(reinterpret_cast<const void *>(&idle_barcode), "idle_barcode");
    RegisterEvent(EVT_KEY, idle_key, 0);
    RegisterEvent(EVT_CARD, idle_card, 0);
    RegisterEvent(EVT_BARCODE, idle_barcode, 0);
    ++standin_ui::idle_shown;
    record("FN_Show_App_Idle", 0, "");
    return 0;
}

int Menu_DrawMenu(int menu) {
    int r = next_answer("Menu_DrawMenu", 0);
    record("Menu_DrawMenu", r, std::to_string(menu));
    return r;
}

char BTN_ICON_OK[200], BTN_ICON_Cancel[200], BTN_ICON_Up[200], BTN_ICON_Down[200];
char BTN_ICON_Prev[200], BTN_ICON_Next[200];

void standin_ui::fill_button_icons(int modelCode) {
    const char *dir = modelCode == 4 ? "./res/MenuIcons/Icons/Buttons/" : "./res/MenuIcons/Icons/Buttons/240/";
    struct {
        char *buf;
        const char *name;
    } icons[] = {{BTN_ICON_OK, "icon_btn_Ok.png"},     {BTN_ICON_Cancel, "icon_btn_Cancel.png"},
                 {BTN_ICON_Up, "icon_btn_Up.png"},     {BTN_ICON_Down, "icon_btn_Down.png"},
                 {BTN_ICON_Prev, "icon_btn_Prev.png"}, {BTN_ICON_Next, "icon_btn_Next.png"}};
    for (auto &i : icons) snprintf(i.buf, 200, "%s%s", dir, i.name);
}
