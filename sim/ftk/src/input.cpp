// Input sources: one per device node, reading native input records and turning them into
// toolkit events for the window manager. Keys keep their Linux codes (6 down, 5 up) and give one
// long-press event after 1,000 ms held. Multi-touch slots give 47 (down or moved) and 46 (lifted);
// slot 0 also drives the pointer (8 down, 7 move, 11 up).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "ftk/sim_input.h"
#include "ftk_priv.h"
#include "syscore/devio.h"


namespace {

// Reads batches of input records from a device, gathers touch changes per slot and sends them to
// the window manager as events. input_dispatch sorts the records: keys go to on_key at once, while
// axis values wait in the slots until a sync record makes on_sync report them. Each held key has
// an entry in the long_press map, and its timer points at that entry. The entry and the timer must
// therefore end together, which long_press_fire, cancel_long_press and input_destroy see to.
constexpr int kSlots = 10;

struct Slot {
    int id = -1;  // tracking id, -1 when up
    int x = 0, y = 0, tool = 0;
    bool changed = false, was_down = false;
};

struct InputPriv;
struct LongPress {
    int code;
    InputPriv *p;
    FtkSource *timer;
};

struct InputPriv {
    int fd;
    bool tslib;
    int slot;
    Slot slots[kSlots];
    std::map<int, LongPress> *long_press;  // key code -> pending timer (nodes stay put)
};

// Inverse of the rotation in screen_update: on a 480x800 panel at 90 degrees, panel point (100,
// 200) becomes logical (200, 379).
void to_logical(int px, int py, int *x, int *y) {
    FtkDisplay *d = ftk_default_display();
    int pw = ftk_display_width(d), ph = ftk_display_height(d);
    switch (ftk_get_rotate()) {
        case 90: *x = py, *y = pw - 1 - px; break;
        case 180: *x = pw - 1 - px, *y = ph - 1 - py; break;
        case 270: *x = ph - 1 - py, *y = px; break;
        default: *x = px, *y = py; break;
    }
}

void send(FtkEvent &e) {
    e.time = ftk::now_ms();
    ftk_wnd_manager_dispatch_event(&e);
}

Ret long_press_fire(void *ctx) {
    auto *lp = static_cast<LongPress *>(ctx);
    // Copied out because the erase below frees the entry lp points to. Erasing before send also
    // means that a later key-up finds no entry and does not remove this timer again.
    int code = lp->code;
    lp->p->long_press->erase(code);  // the timer goes with RET_REMOVE
    FtkEvent e{};
    e.type = FTK_EVT_KEY_LONG_PRESS;
    e.u.key.code = code;
    send(e);
    return RET_REMOVE;
}

void cancel_long_press(InputPriv *p, int code) {
    auto it = p->long_press->find(code);
    if (it == p->long_press->end()) return;
    // The timer pointer is saved first, as the erase invalidates the iterator.
    FtkSource *t = it->second.timer;
    p->long_press->erase(it);
    ftk_sources_manager_remove(t);
}

void on_key(InputPriv *p, int code, int value) {
    if (p->tslib || (code >= BTN_MISC && code < KEY_OK)) return;  // touch buttons
    if (value == 2) return;                                       // auto-repeat
    FtkEvent e{};
    e.type = value ? FTK_EVT_KEY_DOWN : FTK_EVT_KEY_UP;
    e.u.key.code = code;
    // Runs for presses as well as releases, so a second press without a release restarts the hold
    // time instead of leaving two timers.
    cancel_long_press(p, code);
    if (value) {
        LongPress &lp = (*p->long_press)[code];
        lp = LongPress{code, p, nullptr};
        // The timer keeps the address of the map entry as its context. std::map does not move its
        // nodes, so other keys can come and go meanwhile; a container that moves its elements
        // would break this.
        lp.timer = ftk_source_timer_create(FTK_LONG_PRESS_MS, long_press_fire, &lp);
        if (lp.timer)
            ftk_sources_manager_add(lp.timer);
        else
            p->long_press->erase(code);
    }
    send(e);
}

// Reports changed slots once per sync, so a new x and y arrive as one event. For slot 0 of a
// multi-touch source, tracking id 5 gives 47 and 8, a later move gives 47 and 7, and id -1 gives
// 46 and 11.
void on_sync(InputPriv *p) {
    for (int s = 0; s < kSlots; s++) {
        Slot &sl = p->slots[s];
        if (!sl.changed) continue;
        sl.changed = false;
        bool down = sl.id >= 0;
        int x, y;
        to_logical(sl.x, sl.y, &x, &y);
        if (!p->tslib) {
            FtkEvent m{};
            m.type = down ? FTK_EVT_MT_DOWN_MOVED : FTK_EVT_MT_LIFTED;
            m.u.mt = {s, sl.tool, (uint16_t)x, (uint16_t)y};
            send(m);
        }
        if (s == 0) {
            FtkEvent e{};
            e.type = down ? (sl.was_down ? FTK_EVT_MOUSE_MOVE : FTK_EVT_MOUSE_DOWN) : FTK_EVT_MOUSE_UP;
            e.u.mouse = {x, y, 0};
            // A lift is passed to the pointer only if a press was reported before.
            if (down || sl.was_down) send(e);
        }
        sl.was_down = down;
    }
}

void on_abs(InputPriv *p, int code, int value) {
    Slot &cur = p->slots[p->slot];
    switch (code) {
        case ABS_MT_SLOT:
            // The chosen slot stays in force for later records and reports. Ignoring values
            // outside 0 to 9 keeps the slots index within the array.
            if (value >= 0 && value < kSlots) p->slot = value;
            break;
        case ABS_MT_TRACKING_ID: cur.id = value, cur.changed = true; break;
        case ABS_MT_POSITION_X: cur.x = value, cur.changed = true; break;
        case ABS_MT_POSITION_Y: cur.y = value, cur.changed = true; break;
        case ABS_MT_TOOL_TYPE: cur.tool = value, cur.changed = true; break;
        // Single-touch axes write to slot 0 whichever slot is current.
        case ABS_X: p->slots[0].x = value, p->slots[0].changed = true; break;
        case ABS_Y: p->slots[0].y = value, p->slots[0].changed = true; break;
    }
}

int input_fd(FtkSource *s) { return static_cast<InputPriv *>(s->priv)->fd; }

Ret input_dispatch(FtkSource *s) {
    auto *p = static_cast<InputPriv *>(s->priv);
    FtkInputRecord recs[32];
    ssize_t n = dev_read(p->fd, recs, sizeof recs);
    // End of file drops the source, while a read error keeps it for another try.
    if (n <= 0) return n == 0 ? RET_REMOVE : RET_OK;
    for (size_t i = 0; i < (size_t)n / sizeof(FtkInputRecord); i++) {
        const FtkInputRecord &r = recs[i];
        if (r.type == EV_KEY && r.code == BTN_TOUCH && p->tslib) {
            // These panels send no tracking id, so BTN_TOUCH sets one: 0 for down, -1 for up. The
            // event itself waits for the next sync.
            p->slots[0].id = r.value ? 0 : -1;
            p->slots[0].changed = true;
        } else if (r.type == EV_KEY) {
            on_key(p, r.code, r.value);
        } else if (r.type == EV_ABS) {
            on_abs(p, r.code, r.value);
        } else if (r.type == EV_SYN && r.code == SYN_REPORT) {
            on_sync(p);
        }
    }
    return RET_OK;
}

void input_destroy(FtkSource *s) {
    // Pending timers are cancelled before the map is deleted, because their contexts point into
    // it.
    auto *p = static_cast<InputPriv *>(s->priv);
    while (!p->long_press->empty()) cancel_long_press(p, p->long_press->begin()->first);
    delete p->long_press;
    if (p->fd >= 0) dev_close(p->fd);
}

FtkSource *make(const char *path, bool tslib) {
    if (!path) return nullptr;
    int fd = dev_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FtkSource *s = ftk_source_alloc(sizeof(InputPriv));
    if (!s) {
        dev_close(fd);
        return nullptr;
    }
    // Construction in place sets each slot id to -1; merely zeroed memory would read as ten
    // fingers down, since 0 counts as a valid id.
    auto *p = new (s->priv) InputPriv{};
    p->fd = fd;
    p->tslib = tslib;
    p->long_press = new std::map<int, LongPress>;
    s->get_fd = input_fd;
    s->dispatch = input_dispatch;
    s->destroy = input_destroy;
    return s;
}

}  // namespace

extern "C" {

FtkSource *ftk_source_input_create(const char *path) { return make(path, false); }
FtkSource *ftk_source_tslib_create(const char *path) { return make(path, true); }

// Swaps the device under a live source; input_fd reads the field on each call and so returns the
// new descriptor. Comparing dispatch refuses sources of another kind. If the open fails, the old
// descriptor is already closed and fd is negative, which input_destroy checks for.
Ret ftk_source_input_reopen(FtkSource *s, const char *path) {
    if (!s || s->dispatch != input_dispatch || !path) return RET_FAIL;
    auto *p = static_cast<InputPriv *>(s->priv);
    if (p->fd >= 0) dev_close(p->fd);
    p->fd = dev_open(path, O_RDONLY | O_CLOEXEC);
    return p->fd >= 0 ? RET_OK : RET_FAIL;
}

}  // extern "C"
