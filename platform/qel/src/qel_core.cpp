// The library core: open and close, the GUI thread that alone touches the toolkit, the
// synchronous hand-over of public calls to it, suspend, resume and wait-idle.
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "qel/ftk_mirror.h"
#include "qel_priv.h"
#include "qel_widget_checks.h"
#include "syscore/devio.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

static_assert(offsetof(QelCanvas, width) == 0 && offsetof(QelCanvas, height) == 4,
              "callers read a canvas handle's width and height at offsets 0 and 4");
static_assert(offsetof(QelImg, width) == 0 && offsetof(QelImg, height) == 4,
              "callers read an image handle's width and height at offsets 0 and 4");
static_assert(sizeof(QelColor) == 4, "colours are 32-bit 0xAARRGGBB");

namespace {

// The GUI thread's stack, the same in every build: it runs the toolkit's painting, the image
// and font decoders and the parsers of the configuration and keyboard files, and the sanitizer
// builds need the room for their bookkeeping. Untouched pages cost no memory.
constexpr size_t kGuiStack = 1024 * 1024;
constexpr int kMaxStatusBar = 64;

struct Request {
    QelCallFn fn;
    void *arg;
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    int status = 0;
};

struct Lib {
    std::mutex pub;        // public-entry mutex
    std::mutex callq_mu;   // pushing on the call queue versus the GUI thread's end
    std::mutex sbmu;       // status-bar icon table
    // start, resume and suspend-acknowledge
    std::mutex start_mu, resume_mu, ack_mu;
    std::condition_variable start_cv, resume_cv, ack_cv;
    int started = 0, setup_ok = 0, ack = 0;
    sem_t idle;
    pthread_t thread{};
    int argc = 0;
    char **argv = nullptr;
    QelQueue *callq = nullptr;
    int wake[2] = {-1, -1};  // read end, write end
    FtkSource *async = nullptr;
    FtkWidget *win = nullptr;
    QelCanvas *root = nullptr, *bar = nullptr;
    FtkFont *kbd_font = nullptr;
    int keypad_fd = -1;
};

Lib &lib() {
    static Lib *l = [] {
        auto *p = new Lib;
        sem_init(&p->idle, 0, 0);
        return p;
    }();
    return *l;
}

const char *arg_value(const char *name) {
    Lib &g = lib();
    size_t n = strlen(name);
    for (int i = 0; i < g.argc && g.argv; i++)
        if (g.argv[i] && strncmp(g.argv[i], name, n) == 0) return g.argv[i] + n;
    return nullptr;
}

void complete(Request *r, int status) {
    std::lock_guard<std::mutex> l(r->mu);
    r->status = status;
    r->done = 1;
    r->cv.notify_all();
}

// The async-call source's action. A caller pushes its request and then writes one wake-up byte,
// so a byte may arrive after its request was already served: every waiting byte is read without
// blocking first, then the queued requests run. A handler answering 0 ends the pass; requests
// still queued then get a fresh byte so that the next pass takes them.
Ret async_dispatch(void *ctx) {
    Lib &g = lib();
    int fd = (int)(intptr_t)ctx;
    char drain[64];
    while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    while (QelQueueNotEmpty(g.callq)) {
        // Once the window is closed its widgets are gone: what another thread queued after the
        // close is left for the clean-up, which answers it "not open" without running it.
        if (!g.win) break;
        void *v = nullptr;
        if (!QelQueuePop(g.callq, &v)) break;
        auto *r = static_cast<Request *>(v);
        int more = r->fn(r->arg);
        complete(r, 0);  // r belongs to its caller from here
        if (!more) {
            if (QelQueueNotEmpty(g.callq)) {
                std::lock_guard<std::mutex> l(g.callq_mu);
                char b = '.';
                if (g.wake[1] != -1 && send(g.wake[1], &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                }
            }
            break;
        }
    }
    return RET_OK;
}

// Steps 4 to 11 of the GUI thread's start; false on failure.
bool gui_setup() {
    Lib &g = lib();
    if (!qel::keys_create()) return false;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g.wake) != 0) {
        g.wake[0] = g.wake[1] = -1;
        return false;
    }
    g.callq = QelQueueCreate();
    if (!g.callq) return false;
    g.async = ftk_source_asyncall_create(g.wake[0], async_dispatch, (void *)(intptr_t)g.wake[0]);
    if (!g.async) return false;
    ftk_source_ref(g.async);  // one reference for the manager, one to remove it at the end
    ftk_sources_manager_add(g.async);
    {
        std::lock_guard<std::mutex> l(g.callq_mu);
        qel::flags().accepting = 1;
    }

    int bar = 0;
    if (const char *v = arg_value("STATUSBAR=")) bar = atoi(v);
    if (bar < 0) bar = 0;
    if (bar > kMaxStatusBar) bar = kMaxStatusBar;
    int x, y, w, h;
    const char *geo = arg_value("GEOMETRY=");
    if (geo && sscanf(geo, "%d,%d,%d,%d", &x, &y, &w, &h) == 4 && x >= 0 && y >= 0 && w > 0 &&
        h > 0 && (long)x + w <= ftk_screen_width() && (long)y + h <= ftk_screen_height())
        g.win = ftk_window_create(x, y, w, h);
    else
        g.win = ftk_app_window_create();
    if (!g.win) return false;

    char sw[92] = "0";
    property_get("persist.sys.qel.spacewidth", sw, "0");
    if (strcmp(sw, "0") != 0) ftk_set_space_width(1);

    ftk_window_set_event_listener(g.win, qel_key_filter, nullptr);

    int W = ftk_widget_width(g.win), H = ftk_widget_height(g.win);
    FtkWidget *rw = ftk_mirror_create(g.win, 0, bar, W, H, W, H);
    if (!rw) return false;
    ftk_mirror_set_bg(rw, 0, nullptr, 0);
    g.root = qel::new_widget_handle(rw, W, H, QEL_KIND_CANVAS);
    if (!g.root) return false;
    if (bar > 0) {
        FtkWidget *bw = ftk_mirror_create(g.win, 0, 0, W, bar, W, bar);
        if (!bw) return false;
        ftk_mirror_set_bg(bw, 0, nullptr, 0);
        g.bar = qel::new_widget_handle(bw, W, bar, QEL_KIND_CANVAS);
        if (!g.bar) return false;
    }

    g.keypad_fd = dev_open("/dev/keypad", O_WRONLY | O_CLOEXEC);

    static const char kKeyboardFont[] = "/usr/font/zunfont.ttf";
    g.kbd_font = qel_fontdata_load(kKeyboardFont);
    if (!g.kbd_font) g.kbd_font = ftk_font_freetype_create(kKeyboardFont, 0, 0);
    qel_init_keyboards(g.win, g.kbd_font, W, H);

    ftk_widget_set_attr(g.win, FTK_ATTR_QUIT_WHEN_CLOSE);
    ftk_widget_show_all(g.win, 1);
    qel::keyboards_hide();
    return true;
}

// Step 14, and what any end of the main loop needs: requests still queued and every later one
// answer -6, a waiting QelGetKey gives up before the key queue goes.
void gui_cleanup() {
    Lib &g = lib();
    auto &f = qel::flags();
    f.closing = 1;
    {
        std::lock_guard<std::mutex> l(g.callq_mu);
        f.accepting = 0;
    }
    void *v;
    while (g.callq && QelQueuePop(g.callq, &v)) complete(static_cast<Request *>(v), QEL_ERR_NOT_OPEN);
    if (g.async) {
        ftk_sources_manager_remove(g.async);
        ftk_source_unref(g.async);
        g.async = nullptr;
    }
    qel::devices_release();
    if (g.win) {
        ftk_widget_destroy(g.win);
        g.win = nullptr;
    }
    qel::keyboards_release();
    while (ftk_main_loop_iterate(0) > 0) {
    }
    {
        std::lock_guard<std::mutex> l(g.callq_mu);
        for (int &fd : g.wake) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        if (g.callq) QelQueueDestroy(g.callq);
        g.callq = nullptr;
    }
    if (g.keypad_fd > 0) dev_close(g.keypad_fd);
    g.keypad_fd = -1;
    if (g.kbd_font) ftk_font_destroy(g.kbd_font);
    g.kbd_font = nullptr;
    free(g.root);
    free(g.bar);
    g.root = g.bar = nullptr;
    f.input = 0;
    qel::keys_destroy();
    ftk_deinit();
}

void *gui_main(void *) {
    Lib &g = lib();
    property_init();
    bool ok = ftk_init(g.argc, g.argv) == RET_OK && ftk_default_display() && gui_setup();
    {
        std::lock_guard<std::mutex> l(g.start_mu);
        g.setup_ok = ok;
        g.started = 1;
        g.start_cv.notify_all();
    }
    if (ok) ftk_main_loop_run();
    gui_cleanup();
    return nullptr;
}

// ---- batches (QelBatchBegin) ----

struct Batched {
    QelCallFn fn;
    void *arg;
    void (*free_arg)(void *);
    const char *label;
    int check;
};

// Frees the batched requests' arguments; status not 0: they did not run, and each writes the
// trace line of its entry.
void release(std::vector<Batched> &items, int status) {
    for (Batched &b : items) {
        if (status != 0 && b.label) qel_trace(b.label, b.check, status);
        if (b.free_arg) b.free_arg(b.arg);
    }
    items.clear();
}

struct Batch {
    int depth = 0;
    std::vector<Batched> items;
    Batch() = default;
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch() { release(items, 0); }  // the thread ends with a batch open: dropped
};
thread_local Batch t_batch;

// A hand-over carrying the thread's batch ahead of a request (fn null: the batch alone).
struct Carried {
    std::vector<Batched> *batch;
    QelCallFn fn;
    void *arg;
};

int h_carried(void *p) {
    auto *c = static_cast<Carried *>(p);
    for (Batched &b : *c->batch) b.fn(b.arg);
    return c->fn ? c->fn(c->arg) : 1;
}

// One request to the GUI thread and the wait for its end.
int hand_over(QelQueue *queue, QelCallFn fn, void *arg) {
    Lib &g = lib();
    auto *r = new (std::nothrow) Request;
    if (!r) return QEL_ERR_NOMEM;
    r->fn = fn;
    r->arg = arg;
    {
        std::lock_guard<std::mutex> l(g.callq_mu);
        if (!qel::flags().accepting || queue != g.callq || QelQueuePush(queue, r) != 0) {
            delete r;
            return QEL_ERR_NOT_OPEN;
        }
        if (g.wake[1] != -1) {
            char b = '.';
            if (send(g.wake[1], &b, 1, MSG_NOSIGNAL) < 0) {
            }
        }
    }
    int status;
    {
        std::unique_lock<std::mutex> l(r->mu);
        r->cv.wait(l, [r] { return r->done != 0; });
        status = r->status;
    }
    delete r;
    return status;
}

// ---- handlers run on the GUI thread ----

Ret park(void *) {
    Lib &g = lib();
    std::unique_lock<std::mutex> rl(g.resume_mu);
    {
        std::lock_guard<std::mutex> l(g.ack_mu);
        g.ack = 1;
        g.ack_cv.notify_all();
    }
    g.resume_cv.wait(rl, [] { return qel::flags().active.load() != 0; });
    return RET_REMOVE;
}

int h_suspend(void *) {
    FtkSource *s = ftk_source_idle_create(park, nullptr);
    if (s) ftk_sources_manager_add(s);
    return 0;
}

int h_repaint(void *) {
    Lib &g = lib();
    if (g.root) ftk_widget_invalidate(static_cast<FtkWidget *>(g.root->widget));
    if (g.bar) ftk_widget_invalidate(static_cast<FtkWidget *>(g.bar->widget));
    return 0;
}

Ret post_idle(void *) {
    sem_post(&lib().idle);
    return RET_REMOVE;
}

int h_wait_idle(void *) {
    FtkSource *s = ftk_source_idle_create(post_idle, nullptr);
    if (s) ftk_sources_manager_add(s);
    return 0;
}

int h_touch(void *) {
    qel::devices_reopen_touch();
    return 1;
}

int h_close(void *) {
    Lib &g = lib();
    FtkWidget *w = g.win;
    g.win = nullptr;
    ftk_widget_destroy(w);  // its quit attribute ends the main loop
    return 0;
}

void clear_key_filter() {
    for (auto &w : qel::flags().keyfilter) w = 0;
}

int resume_locked(const char *label, bool clear_keys) {
    Lib &g = lib();
    auto &f = qel::flags();
    if (f.gone()) {
        qel_trace(label, 1, QEL_ERR_NOT_OPEN);
        return QEL_ERR_NOT_OPEN;
    }
    if (f.active) return 0;
    {
        std::lock_guard<std::mutex> l(g.resume_mu);
        f.active = 1;
        g.resume_cv.notify_all();
    }
    usleep(100000);
    f.input = 1;
    QelSyncCall(qel_call_queue(), h_repaint, nullptr);
    usleep(100000);
    clear_key_filter();
    if (clear_keys) qel_key_drain();
    QelSyncCall(qel_call_queue(), h_touch, nullptr);
    return 0;
}

}  // namespace

namespace qel {
Flags &flags() {
    static Flags *f = new Flags;
    return *f;
}
int keypad_fd() { return lib().keypad_fd; }
FtkWidget *root_widget() {
    Lib &g = lib();
    return g.root ? static_cast<FtkWidget *>(g.root->widget) : nullptr;
}
QelCanvas *root_handle() { return lib().root; }
QelCanvas *bar_handle() { return lib().bar; }
}  // namespace qel

extern "C" {

void qel_lock(void) { lib().pub.lock(); }
void qel_unlock(void) { lib().pub.unlock(); }
int qel_is_open(void) { return qel::flags().opened.load(); }
int qel_is_running(void) { return qel::flags().opened.load() && qel::flags().active.load(); }
QelQueue *qel_call_queue(void) {
    std::lock_guard<std::mutex> l(lib().callq_mu);
    return lib().callq;
}

void qel_trace(const char *label, int check, int value) {
    __android_log_print(6, "[BlackBox]", "%s:%d %d\n", label, check, value);
}
void qel_trace_str(const char *label, int check, const char *text) {
    __android_log_print(6, "[BlackBox]", "%s:%d %s\n", label, check, text ? text : "(null)");
}

int QelSyncCall(QelQueue *queue, QelCallFn fn, void *arg) {
    if (!fn) return QEL_ERR_ARG;
    Batch &b = t_batch;
    if (b.items.empty()) return hand_over(queue, fn, arg);
    // The thread's waiting drawing goes first, in the same hand-over.
    std::vector<Batched> items;
    items.swap(b.items);
    Carried c{&items, fn, arg};
    int r = hand_over(queue, h_carried, &c);
    release(items, r);
    return r;
}

int qel_batch_take(QelCallFn fn, void *arg, void (*free_arg)(void *), const char *label, int check) {
    Batch &b = t_batch;
    if (b.depth == 0 || !fn) return 0;
    b.items.push_back(Batched{fn, arg, free_arg, label, check});
    return 1;
}

int qel_batch_open(void) { return t_batch.depth > 0; }

void QelBatchBegin(void) { ++t_batch.depth; }

void QelBatchEnd(void) {
    Batch &b = t_batch;
    if (b.depth == 0 || --b.depth > 0 || b.items.empty()) return;
    std::lock_guard<std::mutex> pl(lib().pub);
    std::vector<Batched> items;
    items.swap(b.items);
    // Suspended meanwhile (another thread): the GUI thread is parked until a resume, which needs
    // the public-entry mutex held here; the drawing is dropped as a suspended call's would be.
    int r = !qel_is_open() ? QEL_ERR_NOT_OPEN : !qel_is_running() ? QEL_ERR_SUSPENDED : 0;
    if (r == 0) {
        Carried c{&items, nullptr, nullptr};
        r = hand_over(qel_call_queue(), h_carried, &c);
    }
    release(items, r);
}

int QelOpen(int argc, char **argv) {
    Lib &g = lib();
    auto &f = qel::flags();
    std::lock_guard<std::mutex> pl(g.pub);
    if (f.opened) {
        qel_trace("__QelOpen", 1, QEL_ERR_OPEN);
        return QEL_ERR_OPEN;
    }
    g.argc = argc;
    g.argv = argv;
    g.started = g.setup_ok = g.ack = 0;
    while (sem_trywait(&g.idle) == 0) {
    }
    f.closing = 0;
    f.accepting = 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kGuiStack);
    int rc = pthread_create(&g.thread, &attr, gui_main, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        qel_trace("__QelOpen", 2, QEL_ERR_NOMEM);
        return QEL_ERR_NOMEM;
    }
    {
        std::unique_lock<std::mutex> l(g.start_mu);
        g.start_cv.wait(l, [&] { return g.started != 0; });
    }
    g.argc = 0;
    g.argv = nullptr;
    if (!g.setup_ok) {
        pthread_join(g.thread, nullptr);
        qel_trace("__QelOpen", 3, QEL_ERR_NOMEM);
        return QEL_ERR_NOMEM;
    }
    f.input = 1;
    f.opened = 1;
    f.active = 1;
    usleep(100000);
    {
        std::lock_guard<std::mutex> l(g.sbmu);
        qel_statusbar_table(g.bar);
    }
    qel_key_drain();
    return 0;
}

void QelClose(void) {
    Lib &g = lib();
    auto &f = qel::flags();
    std::lock_guard<std::mutex> pl(g.pub);
    if (!f.opened) return;
    resume_locked("__QelClose", true);
    {
        std::lock_guard<std::mutex> l(g.sbmu);
        qel_statusbar_table(nullptr);
    }
    f.closing = 1;
    QelSyncCall(qel_call_queue(), h_close, nullptr);
    pthread_join(g.thread, nullptr);
    f.opened = 0;
    f.active = 0;
}

int QelSuspend(void) {
    Lib &g = lib();
    auto &f = qel::flags();
    std::lock_guard<std::mutex> pl(g.pub);
    if (f.gone()) {
        qel_trace("__QelSuspend", 1, QEL_ERR_NOT_OPEN);
        return QEL_ERR_NOT_OPEN;
    }
    if (!f.active) return 0;
    f.input = 0;
    f.active = 0;
    if (QelSyncCall(qel_call_queue(), h_suspend, nullptr) != 0) return 0;
    std::unique_lock<std::mutex> l(g.ack_mu);
    g.ack_cv.wait(l, [&] { return g.ack != 0; });
    g.ack = 0;
    return 0;
}

int QelResume(void) {
    std::lock_guard<std::mutex> pl(lib().pub);
    return resume_locked("__QelResume", true);
}

int QelResumeKeepKeys(void) {
    std::lock_guard<std::mutex> pl(lib().pub);
    return resume_locked("__QelResumeKeepKeys", false);
}

int QelWaitIdle(int clearKeys) {
    Lib &g = lib();
    auto &f = qel::flags();
    std::lock_guard<std::mutex> pl(g.pub);
    if (f.gone()) return QEL_ERR_NOT_OPEN;
    if (!f.active) return QEL_ERR_SUSPENDED;
    int r = QelSyncCall(qel_call_queue(), h_wait_idle, nullptr);
    if (r != 0) return r;
    for (;;) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 50 * 1000000L;
        if (ts.tv_nsec >= 1000000000L) ts.tv_sec++, ts.tv_nsec -= 1000000000L;
        if (sem_timedwait(&g.idle, &ts) == 0) break;
        if (!f.accepting) return QEL_ERR_NOT_OPEN;  // the main loop ended before its idle pass
    }
    usleep(10000);
    clear_key_filter();
    if (clearKeys) qel_key_drain();
    return 0;
}

int QelIsActive(void) {
    std::lock_guard<std::mutex> pl(lib().pub);
    return qel::flags().input.load();
}

void QelUpdateTouchscreen(void) {
    Lib &g = lib();
    std::lock_guard<std::mutex> pl(g.pub);
    if (qel_is_running()) QelSyncCall(qel_call_queue(), h_touch, nullptr);
}

QelCanvas *QelRootCanvas(void) {
    std::lock_guard<std::mutex> pl(lib().pub);
    return qel::flags().opened ? lib().root : nullptr;
}

QelCanvas *QelStatusbarCanvas(void) {
    std::lock_guard<std::mutex> pl(lib().pub);
    return qel::flags().opened ? lib().bar : nullptr;
}

}  // extern "C"
