// The two-choice pickers (see settings/pickers.h).
#include "settings/pickers.h"

#include <stdio.h>

#include "mui/screens.h"
#include "settingstext.h"

namespace {

// Each picker below hands two fixed choices to pick(), which shows them in a list and writes the
// chosen byte through the caller's pointer. The unnamed int parameter of the pickers is ignored;
// this constant sets the time-out instead.
constexpr int kListSeconds = 60;  // every picker's list times out after a minute

struct Choice {
    const char *en, *fa;
    int value;
};

// Shows the two items (the first current unless `initial` says otherwise) and writes the choice.
int pick(const char *title, const char *prompt, uint8_t allowBack, const Choice (&c)[2],
         int initial, uint8_t *value) {
    // The items live on this stack frame and list.items only points at them, so the list is valid
    // just for the frm_list call below.
    OptionItem items[2];
    for (int i = 0; i < 2; ++i)
        items[i] = OptionItem{settings_tr(c[i].en, c[i].fa), c[i].value, 2, 0};
    OptionList list{};
    snprintf(list.title, sizeof list.title, "%s", title ? title : "");
    snprintf(list.text2, sizeof list.text2, "%s", prompt ? prompt : "");
    list.count = 2;
    list.initial = static_cast<uint8_t>(initial);
    list.items = items;
    const int r = frm_list(&list, allowBack ? 1 : 0, kListSeconds);
    // A negative result goes back to the caller unchanged, an index above 1 becomes -1, and in
    // both cases *value keeps its old byte.
    if (r < 0 || r > 1) return r < 0 ? r : -1;
    if (value) *value = static_cast<uint8_t>(items[r].value);
    return 0;
}

// The index of the item carrying the byte's value, else 0.
int current(const Choice (&c)[2], const uint8_t *value) {
    // With the volume choices, 9 gives index 1, while 8, an unknown byte or a null pointer gives
    // 0.
    return value && c[1].value == *value ? 1 : 0;
}

const Choice kEnable{"Enable", "\xdd\xda\xc7\xe1", 1};
const Choice kDisable{"Disable", "\xdb\xed\xd1 \xdd\xda\xc7\xe1", 2};

}  // namespace

int frm_getEnableDisableStatus(const char *title, const char *prompt, uint8_t allowBack, int,
                               uint8_t *value) {
    // The current state is marked by order, not by index: a stored 2 puts Disable first, and any
    // other byte or null puts Enable first.
    if (value && *value == 2) return pick(title, prompt, allowBack, {kDisable, kEnable}, 0, value);
    return pick(title, prompt, allowBack, {kEnable, kDisable}, 0, value);
}

int frm_getOkCancelStatus(const char *title, const char *prompt, uint8_t allowBack, int,
                          uint8_t *value) {
    // The incoming byte is not looked at, so OK is the preselected item on every call.
    static const Choice c[2] = {{"OK", "\xca\xc7\xed\xed\xcf", 1}, {"Cancel", "\xe1\xdb\xe6", 2}};
    return pick(title, prompt, allowBack, c, 0, value);
}

int frm_getVolumeLevel(const char *title, const char *prompt, uint8_t allowBack, int,
                       uint8_t *value) {
    static const Choice c[2] = {{"Low", "\x98\xe3", 8}, {"High", "\xd2\xed\xc7\xcf", 9}};
    return pick(title, prompt, allowBack, c, current(c, value), value);
}

int frm_getIpType(const char *title, const char *prompt, uint8_t allowBack, int, uint8_t *value) {
    static const Choice c[2] = {{"Manual IP", "\xcf\xd3\xca\xed", 2},
                                {"Obtain IP", "\xc7\xca\xe6\xe3\xc7\xca\xed\x98", 1}};
    return pick(title, prompt, allowBack, c, current(c, value), value);
}
