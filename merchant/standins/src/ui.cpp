// Stand-ins for the UI framework (see mstandin/ui.h).
#include "mstandin/ui.h"

#include <stdio.h>

std::atomic<uint8_t> g_ucScreenSaverFlag{0};

namespace standin_ui {
std::vector<MsgCall> msg_calls;
std::vector<std::string> handler_calls;
int idle_shown = 0;
void reset() {
    msg_calls.clear();
    g_ucScreenSaverFlag = 0;
}
}  // namespace standin_ui

int MSG_Generator(const char *line1, const char *line2, const char *footer, const char *title,
                  int callback, int type) {
    auto s = [](const char *t) { return std::string(t ? t : ""); };
    standin_ui::msg_calls.push_back({s(line1), s(line2), s(footer), s(title), callback, type});
    return 27;
}

void fn_frmok(void) { standin_ui::handler_calls.push_back("fn_frmok"); }
void fn_frmCancel(void) { standin_ui::handler_calls.push_back("fn_frmCancel"); }
void fn_frmUp(void) { standin_ui::handler_calls.push_back("fn_frmUp"); }
void fn_frmDown(void) { standin_ui::handler_calls.push_back("fn_frmDown"); }
void fn_frmPrev(void) { standin_ui::handler_calls.push_back("fn_frmPrev"); }
void fn_frmNext(void) { standin_ui::handler_calls.push_back("fn_frmNext"); }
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

void FN_Show_App_Idle(void) { ++standin_ui::idle_shown; }

char PANlen[30];
