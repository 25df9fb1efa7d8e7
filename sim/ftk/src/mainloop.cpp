// Sources manager and main loop. One pass: ready descriptors and due timers are dispatched, then
// the merged repaint runs; idle sources (no descriptor, no time-out) run only when the pass found
// nothing else to do. Time-outs count on the simulated monotonic clock: while a timer waits, the
// loop polls its descriptors in short real slices and re-reads the clock.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ftk_priv.h"
#include "sim/client.h"

namespace {

// Reference-counted sources sit in one list, and a single loop drives them. A source joins the
// list with the reference its creator holds and leaves through remove_at(), which drops that
// reference. A pass gathers ready sources, takes extra references on them and calls run(), which
// looks each one up again, so callbacks may add or remove sources, themselves included. Timers and
// idle sources share one private struct and one dispatch function, told apart by the idle flag.
std::vector<FtkSource *> g_sources;
bool g_quit = false;
// A timer with an interval of this many milliseconds (about 12 days) or more never comes due.
constexpr int kDisarmed = 1 << 30;
constexpr int kSliceMs = 2;  // real milliseconds between clock checks while a timer waits

struct TimerPriv {
    int interval;
    int64_t due;
    FtkTimer action;
    void *ctx;
    bool idle;
};

int no_fd(FtkSource *) { return -1; }

// Returns -1 for no time-out, 0 when due, else the milliseconds left: due 1500 at clock 1200 gives
// 300, at 1600 gives 0. The cap keeps the 64-bit difference inside an int.
int timer_check(FtkSource *s) {
    auto *t = static_cast<TimerPriv *>(s->priv);
    if (t->idle || t->interval >= kDisarmed) return -1;
    int64_t left = t->due - ftk::now_ms();
    return left <= 0 ? 0 : (int)std::min<int64_t>(left, kDisarmed - 1);
}

Ret timer_dispatch(FtkSource *s) {
    auto *t = static_cast<TimerPriv *>(s->priv);
    if (t->idle) {
        t->action(t->ctx);
        return RET_REMOVE;
    }
    // Re-armed before the action runs, so an ftk_source_timer_modify() made inside it stands.
    // Counting from now means late ticks do not pile up: interval 100, due at 1000 but run at
    // 1030, is next due at 1130.
    t->due = ftk::now_ms() + t->interval;
    return t->action(t->ctx) == RET_REMOVE ? RET_REMOVE : RET_OK;
}

bool is_idle(FtkSource *s) {
    // The dispatch comparison must come first: priv is a TimerPriv only for sources made by the
    // timer functions.
    return s->dispatch == timer_dispatch && static_cast<TimerPriv *>(s->priv)->idle;
}

void remove_at(size_t i) {
    FtkSource *s = g_sources[i];
    g_sources.erase(g_sources.begin() + (long)i);
    ftk_source_unref(s);
}

// Runs the source if still registered; removes it on RET_REMOVE.
void run(FtkSource *s) {
    auto it = std::find(g_sources.begin(), g_sources.end(), s);
    if (it == g_sources.end() || s->disable) return;
    ftk_source_ref(s);
    Ret r = s->dispatch(s);
    if (r == RET_REMOVE) {
        // Looked up again because the callback may have removed the source or shifted the list;
        // the reference taken above keeps s valid meanwhile.
        it = std::find(g_sources.begin(), g_sources.end(), s);
        if (it != g_sources.end()) remove_at((size_t)(it - g_sources.begin()));
    }
    ftk_source_unref(s);
}

}  // namespace

namespace ftk {
void sources_clear() {
    while (!g_sources.empty()) remove_at(g_sources.size() - 1);
    g_quit = false;
}
}  // namespace ftk

extern "C" {

FtkSource *ftk_source_alloc(size_t priv_size) {
    // Header and private area are one zeroed block, so a single free() releases both and callbacks
    // not set stay null.
    auto *s = static_cast<FtkSource *>(calloc(1, sizeof(FtkSource) + priv_size));
    if (!s) return nullptr;
    s->ref = 1;
    s->priv = priv_size ? s + 1 : nullptr;
    s->get_fd = no_fd;
    return s;
}

void ftk_source_ref(FtkSource *s) {
    if (s) s->ref++;
}

void ftk_source_unref(FtkSource *s) {
    if (!s || --s->ref > 0) return;
    if (s->destroy) s->destroy(s);
    free(s);
}

FtkSource *ftk_source_timer_create(int interval_ms, FtkTimer action, void *ctx) {
    return_val_if_fail(action != NULL, nullptr);
    FtkSource *s = ftk_source_alloc(sizeof(TimerPriv));
    if (!s) return nullptr;
    if (interval_ms < 0) interval_ms = 0;
    *static_cast<TimerPriv *>(s->priv) = TimerPriv{interval_ms, ftk::now_ms() + interval_ms, action, ctx, false};
    s->check = timer_check;
    s->dispatch = timer_dispatch;
    return s;
}

Ret ftk_source_timer_modify(FtkSource *s, int interval_ms) {
    if (!s || s->dispatch != timer_dispatch) return RET_FAIL;
    auto *t = static_cast<TimerPriv *>(s->priv);
    t->interval = interval_ms < 0 ? 0 : interval_ms;
    t->due = ftk::now_ms() + t->interval;
    return RET_OK;
}

FtkSource *ftk_source_idle_create(FtkTimer action, void *ctx) {
    FtkSource *s = ftk_source_timer_create(0, action, ctx);
    if (s) static_cast<TimerPriv *>(s->priv)->idle = true;
    return s;
}

Ret ftk_sources_manager_add(FtkSource *s) {
    if (!s || !s->dispatch) return RET_FAIL;
    if (!s->get_fd) s->get_fd = no_fd;
    // The list takes over the caller's reference; none is added here.
    g_sources.push_back(s);
    return RET_OK;
}

Ret ftk_sources_manager_remove(FtkSource *s) {
    auto it = std::find(g_sources.begin(), g_sources.end(), s);
    if (it == g_sources.end()) return RET_FAIL;
    remove_at((size_t)(it - g_sources.begin()));
    return RET_OK;
}

// A negative timeout_ms waits until there is work, 0 looks once, and a positive one limits the
// wait in simulated milliseconds. Repaints are not counted in the result.
int ftk_main_loop_iterate(int timeout_ms) {
    int64_t start = ftk::now_ms();
    std::vector<FtkSource *> ready;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<FtkSource *> owners;
        int next = -1;  // simulated ms to the next timer
        bool idle_waiting = false;
        for (FtkSource *s : g_sources) {
            if (s->disable) continue;
            int fd = s->get_fd(s);
            if (fd >= 0) {
                fds.push_back(pollfd{fd, POLLIN, 0});
                owners.push_back(s);
            }
            int t = s->check ? s->check(s) : -1;
            if (t >= 0 && (next < 0 || t < next)) next = t;
            if (fd < 0 && t < 0 && is_idle(s)) idle_waiting = true;
        }
        bool busy = next == 0 || ftk::repaint_pending() || idle_waiting;
        int64_t waited = ftk::now_ms() - start;
        int64_t left = timeout_ms < 0 ? -1 : std::max<int64_t>(0, timeout_ms - waited);
        int real = 0;
        if (!busy) {
            bool timed = next > 0 || left > 0;
            // With neither a timer nor a limit only a descriptor can end the wait, so poll()
            // blocks. With a timer 300 ms away it returns every 2 real ms to let the clock be read
            // again.
            real = timed ? kSliceMs : -1;
            if (left == 0) real = 0;
            if (!timed && left < 0) real = -1;
        }
        int n = poll(fds.data(), fds.size(), real);
        for (size_t i = 0; n > 0 && i < fds.size(); i++)
            if (fds[i].revents) ready.push_back(owners[i]);
        // Time moved on during poll(), so timers are checked afresh; the search keeps a source
        // with both a ready descriptor and a due time-out from running twice.
        for (FtkSource *s : g_sources)
            if (s->check && s->check(s) == 0 && std::find(ready.begin(), ready.end(), s) == ready.end())
                ready.push_back(s);
        if (!ready.empty() || busy || g_quit) break;
        if (left == 0) break;
    }
    int dispatched = 0;
    std::vector<FtkSource *> hold = ready;
    // All references are taken before the first callback, since one callback may remove a source
    // that is still waiting its turn here.
    for (FtkSource *s : hold) ftk_source_ref(s);
    for (FtkSource *s : hold) {
        run(s);
        dispatched++;
    }
    for (FtkSource *s : hold) ftk_source_unref(s);
    bool painted = false;
    if (ftk::repaint_pending()) {
        ftk::repaint();
        painted = true;
    }
    if (dispatched == 0 && !painted) {
        std::vector<FtkSource *> idle;
        for (FtkSource *s : g_sources)
            if (!s->disable && is_idle(s)) idle.push_back(s);
        for (FtkSource *s : idle) {
            ftk_source_ref(s);
            run(s);
            ftk_source_unref(s);
            dispatched++;
        }
        if (ftk::repaint_pending()) ftk::repaint();
    }
    return dispatched;
}

Ret ftk_main_loop_run(void) {
    g_quit = false;
    while (!g_quit) ftk_main_loop_iterate(-1);
    g_quit = false;
    return RET_OK;
}

Ret ftk_main_loop_quit(void) {
    // The pass in progress still finishes its remaining sources; the loop tests the flag between
    // passes.
    g_quit = true;
    return RET_OK;
}

}  // extern "C"
