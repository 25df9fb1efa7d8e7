// The key queue and the three key calls. The queue has one producer (the GUI thread) and frees
// consumed nodes on push; every consumer pops through QelQueuePop, whose short lock keeps a pop
// from reading a node the producer frees. The key mutex serialises the key calls and is held while
// QelGetKey waits; the life lock guards the queue pointer for the short moments a caller pops, so
// that the clean-up can destroy the queue while nobody reads it.
#include <unistd.h>

#include <cstdlib>

#include "qel_priv.h"

namespace {
std::mutex g_keymu;   // QelHasKey, QelGetKey, QelClearKey
std::mutex g_lifemu;  // the queue pointer, for each pop attempt and for destruction
QelQueue *g_keyq = nullptr;

// One pop attempt: 1 with the code, 0 when empty or there is no queue.
int pop_one(int *code) {
    std::lock_guard<std::mutex> l(g_lifemu);
    void *v = nullptr;
    if (!g_keyq || !QelQueuePop(g_keyq, &v)) return 0;
    *code = *static_cast<int *>(v);
    free(v);
    return 1;
}

bool waiting() {
    std::lock_guard<std::mutex> l(g_lifemu);
    return g_keyq && QelQueueNotEmpty(g_keyq);
}
}  // namespace

namespace qel {

bool keys_create() {
    std::lock_guard<std::mutex> l(g_lifemu);
    g_keyq = QelQueueCreate();
    return g_keyq != nullptr;
}

void keys_destroy() {
    std::lock_guard<std::mutex> k(g_keymu);
    std::lock_guard<std::mutex> l(g_lifemu);
    if (!g_keyq) return;
    void *v;
    while (QelQueuePop(g_keyq, &v)) free(v);
    QelQueueDestroy(g_keyq);
    g_keyq = nullptr;
}

}  // namespace qel

extern "C" {

void qel_key_push(int code) {
    if (!qel::flags().input.load()) return;
    int *v = static_cast<int *>(malloc(sizeof(int)));
    if (!v) return;
    *v = code;
    // Only the GUI thread pushes and only it destroys the queue, so no lock is needed here.
    if (!g_keyq || QelQueuePush(g_keyq, v) != 0) free(v);
}

void qel_key_drain(void) {
    int code;
    while (pop_one(&code)) {
    }
}

int QelHasKey(void) {
    std::lock_guard<std::mutex> k(g_keymu);
    auto &f = qel::flags();
    if (f.gone()) return QEL_ERR_NOT_OPEN;
    // Every "no key" answer waits the same 10 ms, suspended or not, so a polling loop never spins.
    if (f.input.load() && waiting()) return 1;
    usleep(10000);
    return 0;
}

int QelGetKey(void) {
    std::lock_guard<std::mutex> k(g_keymu);
    auto &f = qel::flags();
    for (;;) {
        if (f.gone()) return QEL_ERR_NOT_OPEN;
        int code;
        if (pop_one(&code)) return code;
        usleep(10000);
    }
}

void QelClearKey(void) {
    std::lock_guard<std::mutex> k(g_keymu);
    if (qel::flags().opened.load()) qel_key_drain();
}

}  // extern "C"
