// The delegate binder service and the server thread that reads one frame at a time.
#include "keyinj/ki_service.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "keyinj/ki_cmd.h"
#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"
#include "ki_log.h"
#include "kinja.h"

namespace {

// This flag keeps the server loop going and also marks that g_srv_thread holds a thread still to
// be joined.
std::atomic<int> g_srv_running{0};
pthread_t g_srv_thread;
// Only the address matters: registration and binder_add_target both get it, which ties the
// registered name to ki_delegate_handler.
char g_delegate_token;
constexpr uid_t kFirstUnprivilegedUid = 1000;

void *ki_srv_thread(void *) {
    static uint8_t frame[KI_FRAME_MAX];
    ki_timer_init();
    while (g_srv_running.load()) {
        memset(frame, 0, sizeof frame);
        int len = 0;
        // A failed read pauses 10 ms before the flag is tested again, so an idle or failing port
        // does not spin the CPU. A stop request takes effect once the current read or command
        // returns.
        if (ki_frame_read(frame, sizeof frame, &len) != 0) {
            ki_delay_ms(10);
            continue;
        }
        ki_cmd_process(frame, len);
        // Wipes the received bytes as soon as the command is done. The memset above would not run
        // again after the last pass.
        explicit_bzero(frame, static_cast<size_t>(len));
    }
    return nullptr;
}

// Codes 0, 2 and 4: a session in mode 0, 1 or 2. The old server finishes its command before the
// mode changes under it.
int open_session(int mode) {
    // A failed open returns before anything is stopped, so a running server and its mode stay as
    // they were.
    const int r = RkiOpen();
    if (r != 0) return r;
    ki_stop_srv();
    ki_set_mode(mode);
    return ki_start_srv();
}

// Codes 1, 3 and 5: the server thread ends (its command done) before the session closes.
int close_session() {
    ki_stop_srv();
    RkiClose();
    return 0;
}

}  // namespace

int ki_start_srv(void) {
    ki_stop_srv();
    if (ki_comm_init() != 0) {
        KI_LOG("ERR: ki_start_srv [ki_comm_init] failed");
        return KI_ERR_START;
    }
    // Set before the thread exists, because the thread tests the flag first and would otherwise
    // end at once.
    g_srv_running.store(1);
    const int e = pthread_create(&g_srv_thread, nullptr, ki_srv_thread, nullptr);
    if (e != 0) {
        g_srv_running.store(0);
        KI_LOG("ERR: ki_start_srv [pthread_create] : %s", strerror(e));
        ki_comm_close();
        return KI_ERR_START;
    }
    return 0;
}

int ki_stop_srv(void) {
    // The exchange lets just one caller see 1 and go on to join; a repeated stop returns 0. The
    // port is closed after the join, so the thread never reads from a closed one.
    if (!g_srv_running.exchange(0)) return 0;
    pthread_join(g_srv_thread, nullptr);
    ki_comm_close();
    return 0;
}

int ki_srv_is_running(void) { return g_srv_running.load(); }

int ki_delegate_handler(BinderState *, binder_transaction_data *txn, BinderIo *, BinderIo *reply, void *) {
    // Callers with an effective uid of 1000 or more get the error code in the reply, and no
    // session is touched.
    if (txn->sender_euid >= kFirstUnprivilegedUid) {
        bio_put_uint32(reply, static_cast<uint32_t>(KI_ERR_NOT_PRIVILEGED));
        return 0;
    }
    int r;
    switch (txn->code) {
        case 0: r = open_session(0); break;
        case 2: r = open_session(1); break;
        case 4: r = open_session(2); break;
        case 1:
        case 3:
        case 5: r = close_session(); break;
        default:
            return 0;  // the reply stays empty
    }
    bio_put_uint32(reply, static_cast<uint32_t>(r));
    return 0;
}

BinderState *ki_delegate_init(void) {
    BinderState *bs = binder_start(1);
    if (!bs) return nullptr;
    if (svcmgr_add_service(bs, 0, KI_DELEGATE_NAME, &g_delegate_token) < 0) fprintf(stderr, "Failed to register service\n");
    binder_add_target(bs, &g_delegate_token, ki_delegate_handler, nullptr);
    return bs;
}
