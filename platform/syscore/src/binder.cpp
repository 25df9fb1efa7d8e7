// Binder client (see syscore/binder.h).
#include "syscore/binder.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "syscore/devio.h"
#include "syscore/logger.h"

namespace {

// Client side of binder transactions over /dev/binder. A BinderState holds one open, mapped
// connection; looper threads block in the driver's read and pass what arrives to
// binder_parse_commands, which hands transactions to a handler and sends its reply. binder_call
// writes a transaction and runs the same parser on its own thread until the reply comes. Both
// directions build and read their data with the bio_ functions, whose overflow flag stays set, so
// a failed put is noticed when the message is to be sent. binder_stop must see all loopers gone
// before the descriptor is closed and the state freed.
constexpr size_t kReadSize = 128;
constexpr size_t kDefaultReplySize = 4096;
// Object slots in a reply by default. Their offsets take 20 * 4 = 80 bytes at the front of the
// 4096-byte buffer, which leaves 4016 bytes for data.
constexpr size_t kDefaultMaxObjects = 20;

// binder_stop wakes loopers blocked in the driver's read with this signal: its handler does not
// restart calls, so the read returns EINTR. Closing the descriptor is not relied on to wake them,
// and no looper touches the descriptor once it is closed. Ignored by default, so a wake-up that
// lands after its looper has gone does nothing.
constexpr int kWakeSignal = SIGURG;

// A looper thread of a connection, listed while it runs (on its own stack).
struct Looper {
    Looper *next;
    pthread_t thread;
    int in_read;  // inside the driver's read (atomic builtins)
};

}  // namespace

// A local object that can receive transactions, as a node of the circular list in BinderState. The
// connection owns the node and frees it in binder_remove_target or binder_stop; target and user
// belong to whoever registered them.
struct BinderTarget {
    BinderTarget *next;
    BinderTarget *prev;
    void *target;
    binder_handler handler;
    void *user;
};

// One connection to the driver. calloc zeroes it, so the counters, the stop flag and the looper
// list need no setup; lock guards the target and looper lists. threads is raised before a looper
// is created and lowered as its last use of the state, so it also covers loopers that are not on
// the list yet or any more.
struct BinderState {
    int fd;
    void *mapped;
    size_t mapsize;
    pthread_mutex_t lock;
    int threads;         // running loopers (atomic builtins)
    // 0 while running, 1 when binder_stop waits for the loopers and frees the state itself, 2 when
    // it was called on a looper of this connection and the last looper to leave frees it.
    int stopping;        // binder_stop has run (atomic builtins)
    int max_threads;
    BinderTarget head;   // sentinel of the target list
    Looper *loopers;     // running loopers (under lock)
    size_t reply_size;
    size_t max_objects;
    // The process that opened the connection. A different getpid() tells a forked child that the
    // loopers counted in threads do not exist on its side.
    pid_t owner;
};

namespace {

// Lets binder_stop notice that a handler called it on one of the connection's own loopers. Waiting
// there for the thread count to reach 0 would wait for the calling thread itself.
thread_local BinderState *t_looper_of = nullptr;  // the state whose looper this thread is

pthread_mutex_t g_global_lock = PTHREAD_MUTEX_INITIALIZER;
// The connection shared through binder_global_bs, guarded by g_global_lock. binder_stop clears it
// when it stops this very state, so no freed pointer is handed out.
BinderState *g_global = nullptr;

// Tokens of local objects. On a 32-bit target the pointer is its own token.
pthread_mutex_t g_token_lock = PTHREAD_MUTEX_INITIALIZER;
// Token n stands for g_tokens[n - 1]. Entries are not removed, so a token keeps its meaning for
// the life of the process, and the table grows with the number of distinct pointers.
void **g_tokens = nullptr;
uint32_t g_token_count = 0;
uint32_t g_token_cap = 0;

// Releases the mapping, the mutex and the memory but not the descriptor, which the caller closes
// first. No other thread may still use the state.
void free_state(BinderState *bs) {
    if (bs->mapped && bs->mapped != MAP_FAILED) munmap(bs->mapped, bs->mapsize);
    pthread_mutex_destroy(&bs->lock);
    free(bs);
}

// Sends wlen bytes of commands and then reads up to rlen bytes of answers in one ioctl. With rlen
// 0 it just sends and does not wait for work; with wlen 0 it just reads. consumed receives the
// number of bytes the driver put into rdata.
int write_read(BinderState *bs, const void *wdata, size_t wlen, void *rdata, size_t rlen,
               size_t *consumed) {
    binder_write_read bwr{};
    bwr.write_size = wlen;
    bwr.write_buffer = reinterpret_cast<uintptr_t>(wdata);
    bwr.read_size = rlen;
    bwr.read_buffer = reinterpret_cast<uintptr_t>(rdata);
    int r = dev_ioctl(bs->fd, BINDER_WRITE_READ, &bwr);
    if (consumed) *consumed = bwr.read_consumed;
    return r;
}

void *looper_main(void *arg);

// Empty on purpose: having a handler installed at all is what makes the signal interrupt a blocked
// read, since an ignored signal would not.
void wake_handler(int) {}

pthread_once_t g_wake_once = PTHREAD_ONCE_INIT;

// Takes the wake signal unless the program handles it itself.
void install_wake_handler() {
    struct sigaction old {};
    if (sigaction(kWakeSignal, nullptr, &old) != 0) return;
    // A handler the program set itself stays in place, and its own flags then decide whether the
    // driver's read is interrupted. SA_SIGINFO is tested first because such a handler is kept in
    // another member than sa_handler.
    if ((old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN))
        return;
    struct sigaction sa {};
    sa.sa_handler = wake_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the blocked read returns EINTR
    sigaction(kWakeSignal, &sa, nullptr);
}

// Signals every listed looper that is in the driver's read; true while any is listed.
bool wake_loopers(BinderState *bs) {
    // The lock is held while signalling because a looper unlinks itself under the same lock before
    // its thread ends. Each listed thread therefore still exists when pthread_kill is called on
    // it.
    pthread_mutex_lock(&bs->lock);
    bool any = bs->loopers != nullptr;
    for (Looper *l = bs->loopers; l; l = l->next)
        if (__atomic_load_n(&l->in_read, __ATOMIC_SEQ_CST)) pthread_kill(l->thread, kWakeSignal);
    pthread_mutex_unlock(&bs->lock);
    return any;
}

void pause_1ms() {
    struct timespec ts {0, 1000000};
    nanosleep(&ts, nullptr);
}

// Starts a detached looper with a 2 MiB stack. Nobody joins it, so its end is seen through the
// thread count alone. Returns 0, or -1 with the count put back when the thread cannot be created.
int start_looper(BinderState *bs, bool main_looper) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 2u << 20);
    // Counted before the thread exists: a binder_stop that runs before the new thread has listed
    // itself must still wait for it, or the thread would start on freed memory.
    __atomic_add_fetch(&bs->threads, 1, __ATOMIC_SEQ_CST);
    // The flag travels in bit 0 of the pointer, which is free because calloc returns memory
    // aligned to more than one byte. looper_main masks it off again.
    uintptr_t tagged = reinterpret_cast<uintptr_t>(bs) | (main_looper ? 1u : 0u);
    pthread_t t;
    int r = pthread_create(&t, &attr, looper_main, reinterpret_cast<void *>(tagged));
    pthread_attr_destroy(&attr);
    if (r != 0) {
        __atomic_sub_fetch(&bs->threads, 1, __ATOMIC_SEQ_CST);
        return -1;
    }
    return 0;
}

// Body of a looper: lists itself, announces itself to the driver, then reads and handles commands
// until it is stopped or the driver lets it go. It then unlinks itself, since its list node lives
// on this stack, and lowers the thread count.
void *looper_main(void *arg) {
    uintptr_t tagged = reinterpret_cast<uintptr_t>(arg);
    bool main_looper = tagged & 1u;
    BinderState *bs = reinterpret_cast<BinderState *>(tagged & ~static_cast<uintptr_t>(1));
    t_looper_of = bs;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    // A new thread inherits the signal mask of its creator. If the wake signal were blocked there,
    // binder_stop could not interrupt this looper's read and would wait without end.
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    Looper me{nullptr, pthread_self(), 0};
    pthread_mutex_lock(&bs->lock);
    me.next = bs->loopers;
    bs->loopers = &me;
    pthread_mutex_unlock(&bs->lock);
    // The first looper enters of its own accord; those started on the driver's BR_SPAWN_LOOPER
    // register instead, which is how the driver tells the threads it asked for from the others.
    uint32_t cmd = main_looper ? BC_ENTER_LOOPER : BC_REGISTER_LOOPER;
    if (!__atomic_load_n(&bs->stopping, __ATOMIC_SEQ_CST)) binder_write_cmds(bs, &cmd, sizeof cmd);
    for (;;) {
        // Marked as reading before the last look at the stop flag: binder_stop sets the flag
        // first and then signals the loopers marked, again until they have left.
        __atomic_store_n(&me.in_read, 1, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&bs->stopping, __ATOMIC_SEQ_CST)) break;
        alignas(8) uint8_t buf[kReadSize];
        size_t got = 0;
        int r = write_read(bs, nullptr, 0, buf, sizeof buf, &got);
        // Cleared before the commands are handled, so a handler that is at work is not interrupted
        // by the wake signal in some system call of its own.
        __atomic_store_n(&me.in_read, 0, __ATOMIC_SEQ_CST);
        if (r < 0) {
            // EINTR without the stop flag comes from an unrelated signal, so the looper reads
            // again. With the flag set, or on another error, it leaves.
            if (errno == EINTR && !__atomic_load_n(&bs->stopping, __ATOMIC_SEQ_CST)) continue;
            break;
        }
        int res = binder_parse_commands(bs, nullptr, buf, got, binder_target_dispatch);
        if (res > 0) continue;
        // -110 stands for BR_FINISHED, the driver's word that this thread is no longer needed. A
        // spawned looper ends on it, while the main looper stays so that the connection keeps one
        // reader.
        if (res == -110 && main_looper) continue;
        break;
    }
    // The driver is told about an ordinary exit. During a stop this is left out, since the
    // descriptor is about to be closed anyway.
    if (!__atomic_load_n(&bs->stopping, __ATOMIC_SEQ_CST)) {
        cmd = BC_EXIT_LOOPER;
        binder_write_cmds(bs, &cmd, sizeof cmd);
    }
    __atomic_store_n(&me.in_read, 0, __ATOMIC_SEQ_CST);
    pthread_mutex_lock(&bs->lock);
    // Walks the links rather than the nodes, so removing the first looper needs no special case: p
    // then points at bs->loopers itself.
    for (Looper **p = &bs->loopers; *p; p = &(*p)->next) {
        if (*p == &me) {
            *p = me.next;
            break;
        }
    }
    pthread_mutex_unlock(&bs->lock);
    t_looper_of = nullptr;
    // binder_stop ran on a looper thread: the loopers wake the others until all have left, and
    // the last closes the descriptor and frees the state. Nothing of the state is touched after
    // the count has gone down: binder_stop may free it at once.
    bool free_it = __atomic_load_n(&bs->stopping, __ATOMIC_SEQ_CST) == 2;
    if (free_it) {
        while (wake_loopers(bs)) pause_1ms();
    }
    // Exactly one looper brings the count to 0. With stopping at 2 that one releases the
    // connection; with 1 it leaves this to binder_stop, which is polling the count.
    if (__atomic_sub_fetch(&bs->threads, 1, __ATOMIC_SEQ_CST) == 0 && free_it) {
        dev_close(bs->fd);
        free_state(bs);
    }
    return nullptr;
}

}  // namespace

// ---- tokens -----------------------------------------------------------------------------------

extern "C" uint32_t binder_token_of(void *ptr) {
    // 0 is kept for null and for a full table that cannot grow, so valid tokens start at 1. A
    // pointer seen before gets its old token again: the first one registered sits in g_tokens[0]
    // and is 1 each time.
    if (!ptr) return 0;
    if (sizeof(void *) == 4) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
    pthread_mutex_lock(&g_token_lock);
    uint32_t token = 0;
    for (uint32_t i = 0; i < g_token_count; ++i)
        if (g_tokens[i] == ptr) token = i + 1;
    if (!token) {
        if (g_token_count == g_token_cap) {
            // Capacity goes 16, 32, 64 and so on. When realloc fails the old table stays valid and
            // in place, and just the new pointer goes without a token.
            uint32_t cap = g_token_cap ? g_token_cap * 2 : 16;
            void **grown = static_cast<void **>(realloc(g_tokens, cap * sizeof(void *)));
            if (grown) {
                g_tokens = grown;
                g_token_cap = cap;
            }
        }
        if (g_token_count < g_token_cap) {
            g_tokens[g_token_count++] = ptr;
            token = g_token_count;
        }
    }
    pthread_mutex_unlock(&g_token_lock);
    return token;
}

extern "C" void *binder_ptr_of(uintptr_t token) {
    if (sizeof(void *) == 4) return reinterpret_cast<void *>(token);
    void *ptr = nullptr;
    pthread_mutex_lock(&g_token_lock);
    // The range check turns 0 and numbers that were not handed out into null. The lock is needed
    // for reading too, because realloc in binder_token_of may move the table.
    if (token >= 1 && token <= g_token_count) ptr = g_tokens[token - 1];
    pthread_mutex_unlock(&g_token_lock);
    return ptr;
}

// ---- connection -------------------------------------------------------------------------------

extern "C" BinderState *binder_open_device(int max_threads) {
    // Opens, checks and maps the device without starting a thread. On such a connection incoming
    // transactions are served while binder_call waits for its reply, unless a looper is started as
    // well. Each failure path undoes just the steps done so far and returns null.
    BinderState *bs = static_cast<BinderState *>(calloc(1, sizeof(BinderState)));
    if (!bs) {
        errno = ENOMEM;
        return nullptr;
    }
    // Values outside 1 to 15 become 1. With 1 the driver is not told a thread limit at all; 2 to
    // 15 are passed on below.
    if (max_threads < 1 || max_threads > 15) max_threads = 1;
    bs->fd = dev_open("/dev/binder", O_RDWR);
    if (bs->fd < 0) {
        fprintf(stderr, "binder: cannot open device (%s)\n", strerror(errno));
        free(bs);
        return nullptr;
    }
    dev_fcntl(bs->fd, F_SETFD, FD_CLOEXEC);
    // The record sizes above are compiled for one protocol: 7 is the 32-bit one, 8 the 64-bit.
    const int32_t want = sizeof(void *) == 4 ? 7 : 8;
    int32_t version = 0;
    if (dev_ioctl(bs->fd, BINDER_VERSION, &version) < 0 || version != want) {
        fprintf(stderr, "binder: driver protocol version %d, built for %d\n",
                static_cast<int>(version), static_cast<int>(want));
        __android_log_print(6, "binder", "driver protocol version %d, built for %d",
                            static_cast<int>(version), static_cast<int>(want));
        dev_close(bs->fd);
        free(bs);
        errno = EPROTO;
        return nullptr;
    }
    bs->mapsize = BINDER_MAP_SIZE;
    bs->mapped = dev_mmap(nullptr, bs->mapsize, PROT_READ, MAP_PRIVATE, bs->fd, 0);
    if (bs->mapped == MAP_FAILED) {
        fprintf(stderr, "binder: cannot map device (%s)\n", strerror(errno));
        dev_close(bs->fd);
        free(bs);
        return nullptr;
    }
    if (max_threads >= 2) {
        uint32_t n = static_cast<uint32_t>(max_threads);
        if (dev_ioctl(bs->fd, BINDER_SET_MAX_THREADS, &n) < 0) {
            fprintf(stderr, "Binder ioctl to set max threads failed: %s\n", strerror(errno));
            munmap(bs->mapped, bs->mapsize);
            dev_close(bs->fd);
            free(bs);
            return nullptr;
        }
    }
    bs->max_threads = max_threads;
    // An empty list is the sentinel pointing at itself both ways, so adding and removing need no
    // null checks.
    bs->head.next = bs->head.prev = &bs->head;
    bs->reply_size = kDefaultReplySize;
    bs->max_objects = kDefaultMaxObjects;
    bs->owner = getpid();
    // The mutex is made last, when nothing can fail any more. That is why the error paths above
    // free the state directly and not through free_state, which would destroy a mutex that was not
    // set up.
    pthread_mutex_init(&bs->lock, nullptr);
    return bs;
}

// Opens a connection and starts its main looper. If the thread cannot be created, no looper uses
// the state and it can be closed and freed at once.
extern "C" BinderState *binder_start(int max_threads) {
    BinderState *bs = binder_open_device(max_threads);
    if (!bs) return nullptr;
    if (start_looper(bs, true) != 0) {
        dev_close(bs->fd);
        free_state(bs);
        return nullptr;
    }
    return bs;
}

// Ends a connection, after which the caller may not use bs. From an ordinary thread it returns
// when all loopers have left and the state is freed; from a handler on one of the connection's
// loopers it returns at once and the loopers finish the job.
extern "C" void binder_stop(BinderState *bs) {
    if (!bs) return;
    pthread_mutex_lock(&bs->lock);
    // The targets go first, so a transaction still read during the stop finds no handler. A
    // handler already running is unaffected, because binder_target_dispatch copied what it needs
    // out of the node.
    BinderTarget *t = bs->head.next;
    while (t != &bs->head) {
        BinderTarget *next = t->next;
        free(t);
        t = next;
    }
    bs->head.next = bs->head.prev = &bs->head;
    pthread_mutex_unlock(&bs->lock);
    bool on_looper = t_looper_of == bs;
    bool forked = bs->owner != getpid();
    // The handler has to be installed before the flag is set and the first signal sent, because
    // SIGURG is ignored by default and would not end a blocked read.
    pthread_once(&g_wake_once, install_wake_handler);
    __atomic_store_n(&bs->stopping, on_looper && !forked ? 2 : 1, __ATOMIC_SEQ_CST);
    pthread_mutex_lock(&g_global_lock);
    if (g_global == bs) g_global = nullptr;
    pthread_mutex_unlock(&g_global_lock);
    if (forked) {
        // In a forked child the loopers stayed behind in the parent: nothing to wake or wait for.
        dev_close(bs->fd);
        free_state(bs);
        return;
    }
    if (on_looper) return;  // the loopers wake each other; the last to leave closes and frees
    // Loopers blocked in the driver's read are woken (a signal that arrives just before a looper
    // blocks is lost, so again until all have gone); a busy one ends its work first. The
    // descriptor is closed only then: no looper uses it, or a number reused after it, later.
    while (__atomic_load_n(&bs->threads, __ATOMIC_SEQ_CST) > 0) {
        wake_loopers(bs);
        pause_1ms();
    }
    dev_close(bs->fd);
    free_state(bs);
}

extern "C" BinderState *binder_global_bs(void) {
    pthread_mutex_lock(&g_global_lock);
    BinderState *bs = g_global;
    pthread_mutex_unlock(&g_global_lock);
    if (bs && bs->owner == getpid()) return bs;
    // binder_stop takes g_global_lock itself, so it is called here after the lock has been
    // released. It also clears g_global, which leaves room for the child's own connection.
    if (bs) binder_stop(bs);  // a forked child: the parent's connection is not ours
    // Opening the device and starting a thread happen outside the lock. Two threads may both get
    // this far; the check below keeps the first connection and stops the second.
    BinderState *fresh = binder_start(1);
    pthread_mutex_lock(&g_global_lock);
    if (g_global && g_global->owner == getpid()) {
        // Another thread made it first.
        bs = g_global;
        pthread_mutex_unlock(&g_global_lock);
        if (fresh) binder_stop(fresh);
        return bs;
    }
    // fresh may be null after a failure. g_global then stays null and the next call tries again.
    g_global = fresh;
    pthread_mutex_unlock(&g_global_lock);
    return fresh;
}

extern "C" int binder_add_target(BinderState *bs, void *target, binder_handler handler,
                                 void *user) {
    // Registers a handler for target, or replaces the handler and user of one already listed, so a
    // target appears once. Returns 1 on success and 0 for a null connection or no memory.
    if (!bs) return 0;
    pthread_mutex_lock(&bs->lock);
    for (BinderTarget *t = bs->head.next; t != &bs->head; t = t->next) {
        if (t->target == target) {
            t->handler = handler;
            t->user = user;
            pthread_mutex_unlock(&bs->lock);
            return 1;
        }
    }
    BinderTarget *t = static_cast<BinderTarget *>(calloc(1, sizeof(BinderTarget)));
    if (!t) {
        pthread_mutex_unlock(&bs->lock);
        return 0;
    }
    t->target = target;
    t->handler = handler;
    t->user = user;
    t->prev = bs->head.prev;
    t->next = &bs->head;
    bs->head.prev->next = t;
    bs->head.prev = t;
    pthread_mutex_unlock(&bs->lock);
    return 1;
}

// Unlinks and frees the entry; an unknown target is no error. A dispatch that has already copied
// the handler is not waited for, so user has to outlive a call in progress.
extern "C" void binder_remove_target(BinderState *bs, void *target) {
    if (!bs) return;
    pthread_mutex_lock(&bs->lock);
    for (BinderTarget *t = bs->head.next; t != &bs->head; t = t->next) {
        if (t->target == target) {
            t->prev->next = t->next;
            t->next->prev = t->prev;
            free(t);
            break;
        }
    }
    pthread_mutex_unlock(&bs->lock);
}

// A reply buffer holds the offsets of max_objects objects first: smaller sizes are refused.
extern "C" void binder_set_reply_size(BinderState *bs, size_t bytes) {
    if (bs && bytes <= BINDER_REPLY_SIZE_MAX && bytes >= bs->max_objects * sizeof(uint32_t))
        bs->reply_size = bytes;
}

extern "C" void binder_set_max_objects(BinderState *bs, size_t count) {
    if (bs && count <= BINDER_MAX_OBJECTS_MAX && count * sizeof(uint32_t) <= bs->reply_size)
        bs->max_objects = count;
}

extern "C" pid_t binder_get_owner(const BinderState *bs) { return bs ? bs->owner : -1; }

extern "C" int binder_become_manager(BinderState *bs) {
    if (!bs) return -1;
    int32_t zero = 0;
    return dev_ioctl(bs->fd, BINDER_SET_CONTEXT_MGR, &zero);
}

extern "C" int binder_thread_count(const BinderState *bs) {
    return bs ? __atomic_load_n(&bs->threads, __ATOMIC_SEQ_CST) : 0;
}

extern "C" int binder_sender_allowed(const binder_transaction_data *txn, const uid_t *allowed,
                                     size_t count) {
    // A null or empty list admits nobody. The comparison uses the effective user id the driver
    // filled in, not anything the sender wrote into the message.
    if (!txn || !allowed) return 0;
    for (size_t i = 0; i < count; ++i)
        if (allowed[i] == txn->sender_euid) return 1;
    return 0;
}

// ---- commands ---------------------------------------------------------------------------------

extern "C" int binder_write_cmds(BinderState *bs, const void *data, size_t len) {
    if (!bs) return -1;
    return write_read(bs, data, len, nullptr, 0, nullptr);
}

extern "C" void binder_acquire(BinderState *bs, uint32_t handle) {
    // The command word and its 4-byte handle follow each other without a gap, so a two-word array
    // already has the layout the driver reads.
    uint32_t cmd[2] = {BC_ACQUIRE, handle};
    binder_write_cmds(bs, cmd, sizeof cmd);
}

extern "C" void binder_release(BinderState *bs, uint32_t handle) {
    uint32_t cmd[2] = {BC_RELEASE, handle};
    binder_write_cmds(bs, cmd, sizeof cmd);
}

extern "C" void binder_link_to_death(BinderState *bs, uint32_t handle, BinderDeath *death) {
    // Packed because the driver expects the payload right after the 4-byte command. The address of
    // death is the cookie that comes back with BR_DEAD_BINDER and is called through there, so the
    // object must stay alive as long as a notice can arrive.
    struct __attribute__((packed)) {
        uint32_t cmd;
        binder_handle_cookie payload;
    } data{BC_REQUEST_DEATH_NOTIFICATION, {handle, reinterpret_cast<uintptr_t>(death)}};
    binder_write_cmds(bs, &data, sizeof data);
}

extern "C" void binder_send_reply(BinderState *bs, BinderIo *reply, uintptr_t buffer_to_free,
                                  int status) {
    // Freeing the request's buffer and sending the reply go out as one write, in this order. The
    // request's data is gone once the first command is carried out, so the reply must not point
    // into it.
    struct __attribute__((packed)) {
        uint32_t cmd_free;
        uintptr_t buffer;
        uint32_t cmd_reply;
        binder_transaction_data txn;
    } data{};
    data.cmd_free = BC_FREE_BUFFER;
    data.buffer = buffer_to_free;
    data.cmd_reply = BC_REPLY;
    data.txn.target.ptr = 0;
    data.txn.cookie = 0;
    data.txn.code = 0;
    // The driver reads the status through this address during the write, so the word has to live
    // until binder_write_cmds returns.
    int32_t status_word = status;
    // A non-zero status replaces the reply data, and reply is then not touched: callers pass null
    // there when there is nothing usable to send.
    if (status) {
        data.txn.flags = TF_STATUS_CODE;
        data.txn.data_size = sizeof(int32_t);
        data.txn.offsets_size = 0;
        data.txn.data_buffer = reinterpret_cast<uintptr_t>(&status_word);
        data.txn.data_offsets = 0;
    } else {
        data.txn.flags = 0;
        // The sizes are the distances the write positions have moved. Three words put into a fresh
        // reply give 12 bytes of data and no offsets.
        data.txn.data_size = static_cast<uintptr_t>(reply->data - reply->data0);
        data.txn.offsets_size = static_cast<uintptr_t>(reinterpret_cast<char *>(reply->offs) -
                                                       reinterpret_cast<char *>(reply->offs0));
        data.txn.data_buffer = reinterpret_cast<uintptr_t>(reply->data0);
        data.txn.data_offsets = reinterpret_cast<uintptr_t>(reply->offs0);
    }
    binder_write_cmds(bs, &data, sizeof data);
}

namespace {

void binder_free_buffer(BinderState *bs, uintptr_t buffer) {
    struct __attribute__((packed)) {
        uint32_t cmd;
        uintptr_t buffer;
    } data{BC_FREE_BUFFER, buffer};
    binder_write_cmds(bs, &data, sizeof data);
}

}  // namespace

// Finds the registered target that a transaction names and runs its handler. An unknown target
// runs nothing, and the reply goes out as bio_init left it, empty.
extern "C" int binder_target_dispatch(BinderState *bs, binder_transaction_data *txn,
                                      BinderIo *msg, BinderIo *reply, void *) {
    void *target = binder_ptr_of(txn->target.ptr);
    pthread_mutex_lock(&bs->lock);
    for (BinderTarget *t = bs->head.next; t != &bs->head; t = t->next) {
        if (t->target == target) {
            binder_handler h = t->handler;
            void *user = t->user;
            // The handler runs without the lock so that it may add or remove targets or stop the
            // connection. Any of these can free t, which is why handler and user were copied and t
            // is not used afterwards.
            pthread_mutex_unlock(&bs->lock);
            h(bs, txn, msg, reply, user);
            pthread_mutex_lock(&bs->lock);
            break;
        }
    }
    pthread_mutex_unlock(&bs->lock);
    return 0;  // the reply is sent as it stands, whatever the handler said
}

extern "C" int binder_spawn_looper(BinderState *bs) { return start_looper(bs, false); }

namespace {

template <typename T>
T load(const uint8_t *p) {
    // The records follow 4-byte command words, so their wider fields may be misaligned in the
    // buffer. Copying avoids reading them through a misaligned pointer.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Walks the commands of one read. It answers 1 to read on, 0 when a reply arrived, -1 on failure
// and -110 for BR_FINISHED. A buffer of BR_NOOP and BR_TRANSACTION_COMPLETE gives 1, so
// binder_call reads again; BR_NOOP and BR_REPLY give 0. bio is null for a looper, which awaits no
// reply.
extern "C" int binder_parse_commands(BinderState *bs, BinderIo *bio, const uint8_t *ptr,
                                     size_t size, binder_handler func) {
    int r = 1;
    const uint8_t *end = ptr + size;
    while (end - ptr >= 4) {
        uint32_t cmd = load<uint32_t>(ptr);
        ptr += 4;
        size_t left = static_cast<size_t>(end - ptr);
        switch (cmd) {
            case BR_NOOP:
            case BR_OK:
            case BR_TRANSACTION_COMPLETE:
                break;
            case BR_INCREFS:
            case BR_ACQUIRE:
            case BR_RELEASE:
            case BR_DECREFS:
                // Nothing is done with these reference notices, but their payload has to be
                // skipped, or its words would be taken for commands.
                if (left < sizeof(binder_ptr_cookie)) return -1;
                ptr += sizeof(binder_ptr_cookie);
                break;
            case BR_SPAWN_LOOPER:
                if (bs) binder_spawn_looper(bs);
                break;
            case BR_DEAD_REPLY:
            case BR_FAILED_REPLY:
                r = -1;
                break;
            case BR_FINISHED:
                r = -110;
                break;
            case BR_ERROR: {
                // The driver's error word follows: a call fails, a looper logs it and goes on.
                if (left < sizeof(int32_t)) return -1;
                int32_t err = load<int32_t>(ptr);
                ptr += sizeof(int32_t);
                if (bio) {
                    r = -1;
                } else {
                    __android_log_print(5, "binder", "BR_ERROR %d", static_cast<int>(err));
                }
                break;
            }
            case BR_DEAD_BINDER: {
                if (left < sizeof(uintptr_t)) return -1;
                BinderDeath *death = reinterpret_cast<BinderDeath *>(load<uintptr_t>(ptr));
                ptr += sizeof(uintptr_t);
                // Runs on the thread that read the notice, with no lock held, so the callback may
                // use the connection.
                if (death && death->func) death->func(bs, death->ptr);
                break;
            }
            case BR_REPLY: {
                if (left < sizeof(binder_transaction_data)) return -1;
                binder_transaction_data txn = load<binder_transaction_data>(ptr);
                if (bio) {
                    bio_init_from_txn(bio, &txn);
                    // The reply is filled once; a second BR_REPLY in the same buffer does not
                    // replace it. bio now points into the driver's mapping, and binder_done gives
                    // that buffer back.
                    bio = nullptr;
                }
                r = 0;
                ptr += sizeof txn;
                break;
            }
            case BR_TRANSACTION: {
                if (left < sizeof(binder_transaction_data)) return -1;
                binder_transaction_data txn = load<binder_transaction_data>(ptr);
                if (func && bs) {
                    size_t rsize = bs->reply_size;
                    void *rdata = malloc(rsize ? rsize : 1);
                    if (!rdata) {
                        // When a large configured size cannot be had, the default of 4096 bytes is
                        // tried before giving up on a real reply.
                        rsize = kDefaultReplySize;
                        rdata = malloc(rsize);
                    }
                    if (!rdata) {
                        // Nothing to build a reply in: answer a status so that the caller goes on.
                        if (txn.flags & TF_ONE_WAY)
                            binder_free_buffer(bs, txn.data_buffer);
                        else
                            binder_send_reply(bs, nullptr, txn.data_buffer, -ENOMEM);
                    } else {
                        BinderIo reply;
                        BinderIo msg;
                        bio_init(&reply, rdata, rsize, bs->max_objects);
                        bio_init_from_txn(&msg, &txn);
                        // A non-zero result of the handler becomes the status sent in place of the
                        // reply data. binder_target_dispatch returns 0, so what its handlers wrote
                        // is sent.
                        int res = func(bs, &txn, &msg, &reply, nullptr);
                        if (txn.flags & TF_ONE_WAY) {
                            // Nobody waits for an answer: a reply would have no transaction
                            // to go to, and the driver would fail this thread.
                            binder_free_buffer(bs, txn.data_buffer);
                        } else if (reply.flags & BIO_F_OVERFLOW) {
                            // The reply did not fit: the caller still gets an answer.
                            binder_send_reply(bs, nullptr, txn.data_buffer, -EMSGSIZE);
                        } else {
                            binder_send_reply(bs, &reply, txn.data_buffer, res);
                        }
                        free(rdata);
                    }
                }
                ptr += sizeof txn;
                break;
            }
            default:
                return -1;
        }
    }
    return r;
}

// Sends msg to the handle target and blocks until the answer is in. Returns 0 with reply pointing
// into the driver's buffer, to be released with binder_done, or -1 with reply zeroed and marked
// BIO_F_IOERROR. Later gets on such a reply give 0 or null.
extern "C" int binder_call(BinderState *bs, BinderIo *msg, BinderIo *reply, uint32_t target,
                           uint32_t code) {
    if (!bs) return -1;
    // A put that did not fit has left the message incomplete, so it is not sent at all. This one
    // check is why the code that builds a message need not test each put.
    if (msg->flags & BIO_F_OVERFLOW) {
        fprintf(stderr, "binder: txn buffer overflow\n");
        goto fail;
    }
    {
        struct __attribute__((packed)) {
            uint32_t cmd;
            binder_transaction_data txn;
        } w{};
        w.cmd = BC_TRANSACTION;
        w.txn.target.ptr = 0;
        w.txn.target.handle = target;
        w.txn.cookie = 0;
        w.txn.code = code;
        w.txn.flags = 0;
        w.txn.data_size = static_cast<uintptr_t>(msg->data - msg->data0);
        w.txn.offsets_size = static_cast<uintptr_t>(reinterpret_cast<char *>(msg->offs) -
                                                    reinterpret_cast<char *>(msg->offs0));
        w.txn.data_buffer = reinterpret_cast<uintptr_t>(msg->data0);
        w.txn.data_offsets = reinterpret_cast<uintptr_t>(msg->offs0);
        const void *wdata = &w;
        size_t wlen = sizeof w;
        for (;;) {
            alignas(8) uint8_t rbuf[kReadSize];
            size_t got = 0;
            if (write_read(bs, wdata, wlen, rbuf, sizeof rbuf, &got) < 0) {
                fprintf(stderr, "binder: ioctl failed (%s)\n", strerror(errno));
                goto fail;
            }
            // The transaction went out with the first ioctl. Further rounds must just read, or the
            // same call would be sent again.
            wdata = nullptr;
            wlen = 0;
            // The driver hands a call back from the process that serves this call to this very
            // thread: it is answered here, or both sides would wait for each other.
            int res = binder_parse_commands(bs, reply, rbuf, got, binder_target_dispatch);
            if (res == 0) return 0;
            if (res < 0) goto fail;
        }
    }
fail:
    memset(reply, 0, sizeof *reply);
    reply->flags |= BIO_F_IOERROR;
    return -1;
}

// Ends the use of a reply: pointers got from it with bio_get_text16 or bio_get_buffer are invalid
// afterwards. Clearing the flags makes a second call harmless, and a failed call's reply lacks
// BIO_F_SHARED, so nothing is freed for it.
extern "C" void binder_done(BinderState *bs, BinderIo *, BinderIo *reply) {
    if (reply->flags & BIO_F_SHARED) {
        struct __attribute__((packed)) {
            uint32_t cmd;
            uintptr_t buffer;
        } data{BC_FREE_BUFFER, reinterpret_cast<uintptr_t>(reply->data0)};
        binder_write_cmds(bs, &data, sizeof data);
        reply->flags = 0;
    }
}

// ---- buffer codec -----------------------------------------------------------------------------

extern "C" void bio_init(BinderIo *bio, void *data, size_t maxdata, size_t maxoffs) {
    // The offset list takes the front of the buffer and the data the rest. With 512 bytes and 4
    // objects the list has 16 bytes and 496 remain for data.
    size_t n = maxoffs * sizeof(uint32_t);
    if (n > maxdata) {
        // No room for the offsets: an empty buffer that refuses every put.
        bio->data = bio->data0 = static_cast<char *>(data);
        bio->offs = bio->offs0 = static_cast<uint32_t *>(data);
        bio->flags = BIO_F_OVERFLOW;
        bio->data_avail = 0;
        bio->offs_avail = 0;
        bio->unused = 0;
        return;
    }
    bio->data = bio->data0 = static_cast<char *>(data) + n;
    bio->offs = bio->offs0 = static_cast<uint32_t *>(data);
    bio->data_avail = maxdata - n;
    bio->offs_avail = maxoffs;
    bio->flags = 0;
    bio->unused = 0;
}

// Makes bio a reader over memory the driver owns, without copying. data_avail counts the bytes
// still unread, while offs_avail is the number of listed objects and does not shrink as they are
// read.
extern "C" void bio_init_from_txn(BinderIo *bio, const binder_transaction_data *txn) {
    bio->data = bio->data0 = reinterpret_cast<char *>(txn->data_buffer);
    bio->offs = bio->offs0 = reinterpret_cast<uint32_t *>(txn->data_offsets);
    bio->data_avail = txn->data_size;
    bio->offs_avail = txn->offsets_size / sizeof(uint32_t);
    bio->flags = BIO_F_SHARED;
    bio->unused = 0;
}

namespace {

void *bio_alloc(BinderIo *bio, size_t size) {
    // Each item is rounded up to a multiple of 4, so 6 bytes take 8 and the next item starts
    // aligned. The reader rounds in the same way, which keeps both sides at the same position.
    size = (size + 3) & ~static_cast<size_t>(3);
    if (size > bio->data_avail) {
        bio->flags |= BIO_F_OVERFLOW;
        return nullptr;
    }
    void *ptr = bio->data;
    bio->data += size;
    bio->data_avail -= size;
    return ptr;
}

flat_binder_object *bio_alloc_obj(BinderIo *bio) {
    if (bio->offs_avail == 0) {
        bio->flags |= BIO_F_OVERFLOW;
        return nullptr;
    }
    // The object's position is noted before bio_alloc moves past it. It is entered in the offset
    // list after the space was granted, so each listed offset has a whole object behind it.
    size_t at = static_cast<size_t>(bio->data - bio->data0);
    void *obj = bio_alloc(bio, sizeof(flat_binder_object));
    if (!obj) return nullptr;
    bio->offs_avail--;
    *bio->offs++ = static_cast<uint32_t>(at);
    return static_cast<flat_binder_object *>(obj);
}

void put_word(void *at, uint32_t v) { memcpy(at, &v, sizeof v); }

void put_obj(BinderIo *bio, uint32_t type, uint32_t value) {
    flat_binder_object obj{type, FLAT_BINDER_FLAG_DEFAULT, value, 0};
    if (flat_binder_object *at = bio_alloc_obj(bio)) memcpy(at, &obj, sizeof obj);
}

void *bio_get(BinderIo *bio, size_t size) {
    size = (size + 3) & ~static_cast<size_t>(3);
    // Running out also drops the remaining bytes, so later gets of data fail too and do not pick
    // up from a wrong position.
    if (bio->data_avail < size) {
        bio->data_avail = 0;
        bio->flags |= BIO_F_OVERFLOW;
        return nullptr;
    }
    void *ptr = bio->data;
    bio->data += size;
    bio->data_avail -= size;
    return ptr;
}

// The next item as an object, when its offset is listed.
bool bio_get_obj_copy(BinderIo *bio, flat_binder_object *out) {
    size_t off = static_cast<size_t>(bio->data - bio->data0);
    for (size_t n = 0; n < bio->offs_avail; ++n) {
        uint32_t listed;
        memcpy(&listed, bio->offs + n, sizeof listed);
        if (listed == off) {
            void *p = bio_get(bio, sizeof(flat_binder_object));
            if (!p) return false;
            memcpy(out, p, sizeof *out);
            return true;
        }
    }
    // A mismatch ends the reading: what the caller took for an object was not listed as one, so
    // the positions of later items cannot be relied on.
    bio->data_avail = 0;
    bio->flags |= BIO_F_OVERFLOW;
    return false;
}

}  // namespace

extern "C" void bio_put_uint32(BinderIo *bio, uint32_t n) {
    if (void *p = bio_alloc(bio, sizeof n)) put_word(p, n);
}

extern "C" void bio_put_obj(BinderIo *bio, void *ptr) {
    put_obj(bio, BINDER_TYPE_BINDER, binder_token_of(ptr));
}

extern "C" void bio_put_handle(BinderIo *bio, uint32_t handle) {
    if (handle == 0) {
        // Handle 0 (the context manager) travels as a plain word.
        flat_binder_object obj{BINDER_TYPE_HANDLE, FLAT_BINDER_FLAG_DEFAULT, 0, 0};
        if (void *p = bio_alloc(bio, sizeof obj)) memcpy(p, &obj, sizeof obj);
        return;
    }
    put_obj(bio, BINDER_TYPE_HANDLE, handle);
}

extern "C" void bio_put_descriptor(BinderIo *bio, int fd) {
    put_obj(bio, BINDER_TYPE_FD, static_cast<uint32_t>(fd));
}

extern "C" void bio_put_text16(BinderIo *bio, const uint16_t *str) {
    if (!str) {
        bio_put_uint32(bio, 0xFFFFFFFFu);
        return;
    }
    size_t len = 0;
    while (str[len]) ++len;
    // Text this long is sent as the null marker. Below the limit, (len + 1) * 2 is at most 2^30
    // and cannot wrap a 32-bit size.
    if (len >= (1u << 29)) {
        bio_put_uint32(bio, 0xFFFFFFFFu);
        return;
    }
    bio_put_uint32(bio, static_cast<uint32_t>(len));
    size_t bytes = (len + 1) * sizeof(uint16_t);
    if (void *p = bio_alloc(bio, bytes)) {
        memcpy(p, str, bytes);
        size_t padded = (bytes + 3) & ~static_cast<size_t>(3);
        // The bytes added by rounding are cleared so that no old memory contents reach the
        // receiver. A text of two units takes (2 + 1) * 2 = 6 bytes and gets 2 more.
        memset(static_cast<char *>(p) + bytes, 0, padded - bytes);
    }
}

// Sends a byte string in the layout of bio_put_text16. Each byte becomes one 16-bit unit without
// decoding, so this suits ASCII; "ab" becomes the length word 2, then 61 00 62 00, a 16-bit NUL
// and 2 bytes of padding.
extern "C" void bio_put_text(BinderIo *bio, const char *str) {
    if (!str) {
        bio_put_uint32(bio, 0xFFFFFFFFu);
        return;
    }
    size_t len = strlen(str);
    if (len >= (1u << 29)) {
        bio_put_uint32(bio, 0xFFFFFFFFu);
        return;
    }
    bio_put_uint32(bio, static_cast<uint32_t>(len));
    size_t bytes = (len + 1) * sizeof(uint16_t);
    uint8_t *p = static_cast<uint8_t *>(bio_alloc(bio, bytes));
    if (!p) return;
    size_t padded = (bytes + 3) & ~static_cast<size_t>(3);
    memset(p, 0, padded);
    for (size_t i = 0; i < len; ++i) p[2 * i] = static_cast<uint8_t>(str[i]);  // little-endian
}

extern "C" void bio_put_buffer(BinderIo *bio, const void *data, size_t len) {
    // Empty data is sent like null, as the marker 0xFFFFFFFF, so the receiver cannot tell the two
    // apart.
    if (!data || len == 0 || len > 0x3FFFFFFFu) {
        bio_put_uint32(bio, 0xFFFFFFFFu);
        return;
    }
    bio_put_uint32(bio, static_cast<uint32_t>(len));
    // One byte more than len is reserved and cleared, so the receiver finds a NUL after the data.
    // For 4 bytes that makes 5, rounded to 8, of which the last 4 are zero.
    uint8_t *p = static_cast<uint8_t *>(bio_alloc(bio, len + 1));
    if (!p) return;
    size_t padded = (len + 1 + 3) & ~static_cast<size_t>(3);
    memcpy(p, data, len);
    memset(p + len, 0, padded - len);
}

extern "C" void bio_put_cstring(BinderIo *bio, const char *str) {
    if (!str) {
        bio_put_uint32(bio, 0xFFFFFFFFu);
        return;
    }
    // The NUL counts as part of the data. An empty string therefore travels with length 1 and
    // stays distinct from null.
    bio_put_buffer(bio, str, strlen(str) + 1);
}

// Returns 0 when the data has run out, which looks like a real 0. Callers that need to know the
// difference test BIO_F_OVERFLOW, as bio_get_text16 and bio_get_buffer do.
extern "C" uint32_t bio_get_uint32(BinderIo *bio) {
    void *p = bio_get(bio, sizeof(uint32_t));
    uint32_t v = 0;
    if (p) memcpy(&v, p, sizeof v);
    return v;
}

extern "C" uint32_t bio_get_ref(BinderIo *bio) {
    flat_binder_object obj;
    if (!bio_get_obj_copy(bio, &obj)) return 0;
    return obj.type == BINDER_TYPE_HANDLE ? obj.pointer : 0;
}

extern "C" void *bio_get_obj(BinderIo *bio) {
    flat_binder_object obj;
    if (!bio_get_obj_copy(bio, &obj)) return nullptr;
    // The sender put a token in here with bio_put_obj. It is turned back into a pointer through
    // this process's own table, and an object of another kind gives null.
    return obj.type == BINDER_TYPE_BINDER ? binder_ptr_of(obj.pointer) : nullptr;
}

extern "C" int bio_get_descriptor(BinderIo *bio) {
    flat_binder_object obj;
    if (!bio_get_obj_copy(bio, &obj)) return -1;
    return obj.type == BINDER_TYPE_FD ? static_cast<int>(obj.pointer) : -1;
}

// Returns a pointer into the message, not a copy, with the length without the NUL in count. Null
// means the null marker or a damaged message; an empty text gives a valid pointer and count 0.
extern "C" uint16_t *bio_get_text16(BinderIo *bio, size_t *count) {
    uint32_t len = bio_get_uint32(bio);
    if (count) *count = 0;
    if (len == 0xFFFFFFFFu || (bio->flags & BIO_F_OVERFLOW)) return nullptr;
    if (len >= (1u << 29)) {
        bio->flags |= BIO_F_OVERFLOW;
        return nullptr;
    }
    uint16_t *p = static_cast<uint16_t *>(bio_get(bio, (static_cast<size_t>(len) + 1) * 2));
    if (p && count) *count = len;
    return p;
}

extern "C" void *bio_get_buffer(BinderIo *bio, size_t *len) {
    uint32_t n = bio_get_uint32(bio);
    if (len) *len = 0;
    if (n == 0xFFFFFFFFu || (bio->flags & BIO_F_OVERFLOW)) return nullptr;
    if (n > 0x3FFFFFFFu) {
        bio->flags |= BIO_F_OVERFLOW;
        return nullptr;
    }
    // Asks for the extra byte that bio_put_buffer appends. If the announced length exceeds what is
    // left, bio_get returns null and len stays 0.
    void *p = bio_get(bio, static_cast<size_t>(n) + 1);
    if (p && len) *len = n;
    return p;
}

// ---- service manager --------------------------------------------------------------------------

namespace {

// Common start of the requests: a zero word, the service manager's interface name, then the
// service's name. The order is part of the protocol and must match what the service manager reads.
void svcmgr_header(BinderIo *msg, const char *name) {
    bio_put_uint32(msg, 0);
    bio_put_text(msg, SVC_MGR_NAME);
    bio_put_text(msg, name);
}

// Adds or removes a service, depending on code. Returns the status word of the answer, or -1 when
// the call failed. A name too long for the 512-byte buffer sets the overflow flag, and binder_call
// then refuses to send.
int svcmgr_change(BinderState *bs, uint32_t target, const char *name, void *ptr, uint32_t code) {
    if (!bs) return -1;
    alignas(8) char buf[512];
    BinderIo msg, reply;
    bio_init(&msg, buf, sizeof buf, 4);
    svcmgr_header(&msg, name);
    bio_put_obj(&msg, ptr);
    if (binder_call(bs, &msg, &reply, target, code) != 0) return -1;
    // The status is read before binder_done, which gives the buffer it lies in back to the driver.
    int status = static_cast<int>(bio_get_uint32(&reply));
    binder_done(bs, &msg, &reply);
    return status;
}

}  // namespace

extern "C" uint32_t svcmgr_lookup(BinderState *bs, uint32_t target, const char *name) {
    if (!bs) return 0;
    alignas(8) char buf[512];
    BinderIo msg, reply;
    bio_init(&msg, buf, sizeof buf, 4);
    svcmgr_header(&msg, name);
    if (binder_call(bs, &msg, &reply, target, SVC_MGR_CHECK_SERVICE) != 0) return 0;
    uint32_t handle = bio_get_ref(&reply);
    // The order matters: the driver's reference to the handle goes with the reply buffer, so the
    // connection takes its own before binder_done frees that buffer. The caller gives it up later
    // with binder_release.
    if (handle) binder_acquire(bs, handle);
    binder_done(bs, &msg, &reply);
    return handle;
}

extern "C" uint32_t svcmgr_get_service(BinderState *bs, uint32_t target, const char *name) {
    return svcmgr_lookup(bs, target, name);
}

extern "C" int svcmgr_add_service(BinderState *bs, uint32_t target, const char *name, void *ptr) {
    return svcmgr_change(bs, target, name, ptr, SVC_MGR_ADD_SERVICE);
}

extern "C" int svcmgr_del_service(BinderState *bs, uint32_t target, const char *name, void *ptr) {
    return svcmgr_change(bs, target, name, ptr, SVC_MGR_DEL_SERVICE);
}
