// Device set-up, called by the toolkit's initialisation on the GUI thread: the display from the
// "FB=" argument and the input sources from "INPUT=", "TSDEV=" and TSLIB_TSDEVICE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/qel_image_internal.h"
#include "qel_priv.h"
#include "syscore/properties.h"

namespace {

// This cap counts INPUT= paths alone; the default keypad and touch paths are appended without
// testing it.
constexpr int kMaxInputs = 20;

std::vector<FtkSource *> g_inputs;  // sources this set-up added
// Borrowed from g_inputs, which holds the reference, so it must be cleared whenever that list is
// released.
FtkSource *g_touch = nullptr;
char g_touch_path[128];

bool is_touch(const char *p) {
    return !strcmp(p, "/dev/tp") || !strcmp(p, "/dev/input/event2") || !strcmp(p, "/dev/tp_ped") ||
           !strcmp(p, "/dev/input/event3");
}

// Tries the requested path first, then the two fallbacks, skipping repeats by content: "/dev/fb"
// as the request leaves two attempts, not three. Returns null when none opens.
FtkDisplay *open_display(const char *fb) {
    if (!strcmp(fb, "NULL")) return ftk_display_null_create();
    std::vector<std::string> tried;
    for (const char *p : {fb, "/dev/fb", "/dev/graphics/fb0"}) {
        bool again = false;
        for (const auto &t : tried) again = again || t == p;
        if (again) continue;
        tried.emplace_back(p);
        if (FtkDisplay *d = ftk_display_fb_create(p)) return d;
        printf("open %s failed.\n", p);
        fflush(stdout);
    }
    return nullptr;
}

}  // namespace

namespace qel {

// The manager lets go first, while our own reference still keeps the source alive. Clearing the
// touch state afterwards turns a later devices_reopen_touch into a no-op.
void devices_release() {
    for (FtkSource *s : g_inputs) {
        ftk_sources_manager_remove(s);
        ftk_source_unref(s);
    }
    g_inputs.clear();
    g_touch = nullptr;
    g_touch_path[0] = 0;
}

void devices_reopen_touch() {
    if (g_touch && g_touch_path[0]) ftk_source_input_reopen(g_touch, g_touch_path);
}

}  // namespace qel

extern "C" Ret ftk_backend_open_devices(int argc, char *argv[]) {
    const char *fb = nullptr;
    for (int i = 0; i < argc && argv; i++)
        if (argv[i] && !strncmp(argv[i], "FB=", 3)) {
            fb = argv[i] + 3;
            break;
        }
    FtkDisplay *d = open_display(fb ? fb : "/dev/fb");
    if (!d) {
        printf("open display failed %s.\n", "/dev/fb");
        fflush(stdout);
        exit(1);  // a start without a screen is a failure for whoever started the program
    }
    ftk_set_display(d);
    qel::custom_cfg_load();
    qel_image_register_decoders();

    std::vector<std::string> paths;
    bool input_given = false, null_input = false, ped = false;
    for (int i = 0; i < argc && argv; i++) {
        const char *a = argv[i];
        if (!a) continue;
        if (!strncmp(a, "INPUT=", 6)) {
            // INPUT=NULL or an empty value is final: it drops the paths gathered so far and later
            // INPUT= arguments are ignored.
            if (null_input) continue;
            input_given = true;
            const char *v = a + 6;
            if (!*v || !strcmp(v, "NULL")) {
                null_input = true;
                paths.clear();
            } else if ((int)paths.size() < kMaxInputs) {
                paths.emplace_back(v);
                if (!strcmp(v, "/dev/keypad_ped") || !strcmp(v, "/dev/tp_ped")) ped = true;
            }
        } else if (!strncmp(a, "TSDEV=", 6)) {
            // TSDEV= only overrides a TSLIB_TSDEVICE that already exists. This has to happen
            // before the variable is read below.
            if (getenv("TSLIB_TSDEVICE")) setenv("TSLIB_TSDEVICE", a + 6, 1);
        }
    }
    const char *ts = getenv("TSLIB_TSDEVICE");
    if (!input_given) paths.emplace_back("/dev/keypad");
    // A non-empty TSLIB_TSDEVICE suppresses the default touch path. INPUT=/dev/keypad_ped alone,
    // without that variable, yields both the given path and /dev/tp.
    if (!(ts && *ts) && !null_input) paths.emplace_back("/dev/tp");

    g_touch = nullptr;
    g_touch_path[0] = 0;
    for (const auto &p : paths) {
        FtkSource *s = ftk_source_input_create(p.c_str());
        if (!s) continue;
        ftk_source_ref(s);  // kept to remove it at the end
        ftk_sources_manager_add(s);
        g_inputs.push_back(s);
        // The last matching source wins. The strict comparison leaves room for the terminator, so
        // at most 127 characters fit.
        if (is_touch(p.c_str()) && p.size() < sizeof g_touch_path) {
            g_touch = s;
            memcpy(g_touch_path, p.c_str(), p.size() + 1);
        }
    }
    // g_inputs holds one reference each; devices_release drops the manager's, then ours.
    if (!ped && !null_input) {
        // Any property value other than "0" enables the extra keypad sources; an unset property
        // keeps them off.
        char v[92] = "0";
        property_get("persist.sys.qel.exkeypad.enable", v, "0");
        if (strcmp(v, "0") != 0) qel_hid_keypad_sources();
    }
    return RET_OK;
}
