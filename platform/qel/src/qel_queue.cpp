// One producer, consumers serialised by a short pop lock. The producer appends at last and frees
// the consumed nodes between first and divider; a pop moves divider one node on and takes the
// value of the node it now points at (the new dummy).
#include "qel/qel_queue.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

struct Node {
    void *value;
    std::atomic<Node *> next;
};

void *(*g_alloc)(unsigned long) = nullptr;
void (*g_free)(void *) = nullptr;

Node *node_new(void *value) {
    void *mem = g_alloc ? g_alloc(sizeof(Node)) : malloc(sizeof(Node));
    if (!mem) return nullptr;
    return new (mem) Node{value, {nullptr}};
}

void node_free(Node *n) {
    n->~Node();
    if (g_free)
        g_free(n);
    else
        free(n);
}

}  // namespace

struct QelQueue {
    Node *first;                // producer only
    std::atomic<Node *> divider;
    std::atomic<Node *> last;
    std::mutex pop_lock;        // serialises poppers; never taken by push
};

extern "C" void QelQueueSetAllocator(void *(*alloc_fn)(unsigned long), void (*free_fn)(void *)) {
    g_alloc = alloc_fn;
    g_free = free_fn;
}

extern "C" QelQueue *QelQueueCreate(void) {
    Node *dummy = node_new(nullptr);
    if (!dummy) return nullptr;
    QelQueue *q = new (std::nothrow) QelQueue;
    if (!q) {
        node_free(dummy);
        return nullptr;
    }
    q->first = dummy;
    q->divider.store(dummy);
    q->last.store(dummy);
    return q;
}

extern "C" int QelQueuePush(QelQueue *q, void *value) {
    if (!q) return -1;
    Node *n = node_new(value);
    if (!n) return -1;
    // One producer: last only moves here, so the swap succeeds at once; it is kept as the
    // publication point that poppers compare divider against.
    Node *old = q->last.load(std::memory_order_acquire);
    for (;;) {
        old->next.store(n, std::memory_order_release);
        if (q->last.compare_exchange_strong(old, n, std::memory_order_acq_rel)) break;
    }
    // Free what the consumers are done with: every node before divider. A popper reads only the
    // current divider and the node after it, so none of these is in use; divider only moves on.
    Node *div = q->divider.load(std::memory_order_acquire);
    while (q->first != div) {
        Node *done = q->first;
        q->first = done->next.load(std::memory_order_acquire);
        node_free(done);
    }
    return 0;
}

extern "C" int QelQueuePop(QelQueue *q, void **out) {
    if (!q) return 0;
    std::lock_guard<std::mutex> g(q->pop_lock);
    Node *div = q->divider.load(std::memory_order_acquire);
    if (div == q->last.load(std::memory_order_acquire)) return 0;
    Node *next = div->next.load(std::memory_order_acquire);
    // The value is read before divider moves: once it moves the producer may free div, and next
    // stays alive because it is the new dummy.
    void *value = next->value;
    q->divider.store(next, std::memory_order_release);
    if (out) *out = value;
    return 1;
}

extern "C" int QelQueueNotEmpty(QelQueue *q) {
    if (!q) return 0;
    return q->divider.load(std::memory_order_acquire) != q->last.load(std::memory_order_acquire);
}

extern "C" void QelQueueDestroy(QelQueue *q) {
    if (!q) return;
    Node *n = q->first;
    while (n) {
        Node *next = n->next.load(std::memory_order_relaxed);
        node_free(n);
        n = next;
    }
    delete q;
}
