// The request server: listening socket, accept ring, six workers, framing and dispatch.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ped_alg/ped_cipher.h"
#include "ped_daemon/ped_errno.h"
#include "ped_daemon/ped_ipc.h"
#include "ped_authz.h"
#include "ped_log.h"
#include "ped_session.h"
#include "platform_os/os_ident.h"
#include "syscore/termroot.h"

namespace {

constexpr int kQueueSize = PED_IPC_WORKERS;
constexpr size_t kWorkerStack = 2097152;
constexpr int kPollSliceMs = 50;  // how often a waiting worker looks at the clock

struct ThreadpoolEntry {
    int iSocket;
    uint64_t accepted_ms;  // the terminal's monotonic clock at accept
};

struct ThreadpoolQueue {
    ThreadpoolEntry entries[kQueueSize];
    int iRead, iWrite;
    pthread_mutex_t mutex;
    sem_t full_sem;
    sem_t empty_sem;
    std::atomic<bool> exit;
    pthread_t workers[PED_IPC_WORKERS];
};
ThreadpoolQueue g_queue;

// Dispatch table {component -> switch}.
struct SwitchEntry {
    uint32_t component;
    PedComponentSwitch fn;
};
SwitchEntry g_switches[16];
int g_switch_count = 0;
std::mutex g_switch_lock;

PedComponentSwitch find_switch(uint32_t component) {
    std::lock_guard<std::mutex> lk(g_switch_lock);
    for (int i = 0; i < g_switch_count; ++i)
        if (g_switches[i].component == component) return g_switches[i].fn;
    return nullptr;
}

bool send_all(int sock, const uint8_t *p, size_t n) {
    while (n) {
        ssize_t w = send(sock, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A worker's receive blocks for at most one slice (the socket's receive time-out, set once per
// connection), then looks at the terminal's clock: one system call per receive, no poll first.
void set_receive_slice(int sock) {
    struct timeval tv = {0, kPollSliceMs * 1000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Serves one connection until it ends. Both buffers are all zero when a request begins; of the
// request buffer only the bytes received since it was last cleared (*req_dirty) need clearing,
// the answer buffer only when it was written since (!*ans_clean).
// A connection holds one of the six workers, so no wait is without limit: the first byte of a
// request must come within PED_IPC_REQUEST_TIMEOUT_MS of the accept or of the previous answer,
// and the rest of it within the same time of its first byte.
void serve_connection(int sock, uint64_t accepted_ms, uint8_t *req, uint8_t *ans,
                      uint32_t *req_dirty, bool *ans_clean) {
    uint32_t last_component = 0;
    uint64_t idle_since = accepted_ms;
    PedConnBegin(sock);
    set_receive_slice(sock);
    for (;;) {
        memset(req, 0, *req_dirty);
        *req_dirty = 0;
        if (!*ans_clean) memset(ans, 0, PED_IPC_BUF_LEN);
        *ans_clean = true;
        PedFrame frame;
        PedFrameReset(&frame);
        uint64_t deadline = idle_since + PED_IPC_REQUEST_TIMEOUT_MS;
        int st = PED_FRAME_MORE;
        while (st == PED_FRAME_MORE) {
            ssize_t r = recv(sock, req + frame.uiReceived, PED_IPC_BUF_LEN - frame.uiReceived, 0);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (OsMonotonicMs() < deadline) continue;
                if (frame.uiReceived == 0) {
                    PedLog("ERR: threadpool_worker no request within %u ms, connection closed",
                           PED_IPC_REQUEST_TIMEOUT_MS);
                } else {
                    PedLog("ERR: threadpool_worker request incomplete after %u ms",
                           PED_IPC_REQUEST_TIMEOUT_MS);
                }
                goto end;
            }
            if (r <= 0) goto end;
            if (frame.uiReceived == 0) deadline = OsMonotonicMs() + PED_IPC_REQUEST_TIMEOUT_MS;
            st = PedFrameAdd(&frame, req, static_cast<uint32_t>(r));
            *req_dirty = frame.uiReceived;
        }
        if (st == PED_FRAME_OVERSIZE) {
            PedLog("ERR: threadpool_worker request length %u too large", PedGetU32(req + 8));
            goto end;
        }
        if (st == PED_FRAME_SURPLUS) {
            PedLog("ERR: threadpool_worker surplus %u bytes", frame.uiReceived - frame.uiExpected);
            goto end;
        }
        {
            uint32_t component = PedGetU32(req);
            if (component != 0) last_component = component;
            *ans_clean = false;
            ped_ipc_handler(sock, req, ans);
            // No key or key schedule outlives the request that used it.
            PedWipeKeyCaches();
            uint32_t len = PedGetU32(ans + 8);
            if (len > PED_IPC_MAX_PAYLOAD) len = PED_IPC_MAX_PAYLOAD;
            bool sent = send_all(sock, ans, PED_IPC_HDR_LEN + len);
            // Neither buffer keeps a request's or an answer's data until the next request.
            explicit_bzero(req, *req_dirty);
            *req_dirty = 0;
            explicit_bzero(ans, PED_IPC_BUF_LEN);
            *ans_clean = true;
            if (!sent) goto end;
            idle_since = OsMonotonicMs();
        }
    }
end:
    PedConnEnd(sock, last_component);
    close(sock);
}

void *threadpool_worker(void *) {
    // The request and answer buffers live on the worker's own stack.
    uint8_t req[PED_IPC_BUF_LEN];
    uint8_t ans[PED_IPC_BUF_LEN];
    uint32_t req_dirty = PED_IPC_BUF_LEN;
    bool ans_clean = false;
    for (;;) {
        while (sem_wait(&g_queue.full_sem) != 0 && errno == EINTR) {
        }
        if (g_queue.exit.load()) {
            PedLog("INFO: thread pool queue will exit");
            return nullptr;
        }
        pthread_mutex_lock(&g_queue.mutex);
        int sock = g_queue.entries[g_queue.iRead].iSocket;
        uint64_t accepted_ms = g_queue.entries[g_queue.iRead].accepted_ms;
        g_queue.iRead = (g_queue.iRead + 1) % kQueueSize;
        pthread_mutex_unlock(&g_queue.mutex);
        serve_connection(sock, accepted_ms, req, ans, &req_dirty, &ans_clean);
        sem_post(&g_queue.empty_sem);
    }
}

int init_threadpool_queue() {
    memset(g_queue.entries, 0, sizeof g_queue.entries);
    g_queue.iRead = g_queue.iWrite = 0;
    g_queue.exit.store(false);
    int e = pthread_mutex_init(&g_queue.mutex, nullptr);
    if (e != 0) {
        PedLog("ERR: init_threadpool_queue [pthread_mutex_init] : %s", strerror(e));
        return -1;
    }
    if (sem_init(&g_queue.full_sem, 0, 0) != 0) {
        PedLog("ERR: init_threadpool_queue [sem_init] full_sem : %s", strerror(errno));
        return -1;
    }
    if (sem_init(&g_queue.empty_sem, 0, kQueueSize) != 0) {
        PedLog("ERR: init_threadpool_queue [sem_init] empty_sem : %s", strerror(errno));
        return -1;
    }
    return 0;
}

int creat_threadpool() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    for (int i = 0; i < PED_IPC_WORKERS; ++i) {
        int e = pthread_create(&g_queue.workers[i], &attr, threadpool_worker, nullptr);
        if (e != 0) {
            PedLog("ERR: creat_threadpool [pthread_create] : %s", strerror(e));
            pthread_attr_destroy(&attr);
            return -1;
        }
    }
    pthread_attr_destroy(&attr);
    return 0;
}

}  // namespace

extern "C" int PedRegisterComponent(uint32_t component, PedComponentSwitch fn) {
    std::lock_guard<std::mutex> lk(g_switch_lock);
    for (int i = 0; i < g_switch_count; ++i) {
        if (g_switches[i].component == component) {
            g_switches[i].fn = fn;
            return 0;
        }
    }
    if (g_switch_count >= static_cast<int>(sizeof g_switches / sizeof g_switches[0])) return -1;
    g_switches[g_switch_count++] = {component, fn};
    return 0;
}

extern "C" void ped_ipc_handler(int sock, const uint8_t *req, uint8_t *ans) {
    PedIpcHeader h;
    PedGetHeader(req, &h);
    PedComponentSwitch fn = find_switch(h.uiComponent);
    if (!fn) {
        PedLog("ERR: ped_ipc_handler no component type = %d", static_cast<int>(h.uiComponent));
        PedAnswerResult(ans, 0, 0, ERR_PED_UNSUPPORTED);
        return;
    }
    // Who may run the command: its row in the one table. Beyond opening and closing, a component
    // with sessions serves only connections holding one.
    const PedAuthRow *row = PedAuthFind(h.uiComponent, h.uiCommand);
    const bool open_to_all = row && row->lowest == PED_CALLER_REFUSED;
    const int cls = open_to_all ? PED_CALLER_REFUSED : PedConnClass(sock, h.uiComponent);
    if (!PedAuthorize(h.uiComponent, h.uiCommand, cls, ans)) return;
    fn(sock, req, ans);
}

extern "C" int init_socket_server(void) {
    if (init_threadpool_queue() != 0) {
        PedLog("ERR: init_socket_server [init_threadpool_queue] failed!");
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        PedLog("ERR: init_socket_server [socket]  %s", strerror(errno));
        return -1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    char path[512];
    int plen = term_map_path(PED_SERVER_PATH, path, sizeof path);
    if (plen < 0 || static_cast<size_t>(plen) >= sizeof addr.sun_path) {
        PedLog("ERR: init_socket_server [path] %s does not fit a socket address", path);
        close(fd);
        return -1;
    }
    memcpy(addr.sun_path, path, static_cast<size_t>(plen) + 1);
    if (unlink(path) != 0 && errno != ENOENT) {
        PedLog("ERR: init_socket_server [unlink] : %s", strerror(errno));
        close(fd);
        return -1;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), static_cast<socklen_t>(2 + plen)) !=
        0) {
        PedLog("ERR: init_socket_server [bind] : %s", strerror(errno));
        close(fd);
        return -1;
    }
    // Every application must be able to connect; admission is the guard.
    if (chmod(path, 0666) != 0) PedLog("ERR: init_socket_server [chmod] : %s", strerror(errno));
    if (listen(fd, 5) != 0) {
        PedLog("ERR: init_socket_server [listen] : %s", strerror(errno));
        close(fd);
        return -1;
    }
    if (creat_threadpool() != 0) {
        PedLog("ERR: init_socket_server [creat_threadpool] failed!");
        close(fd);
        return -1;
    }
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            PedLog("ERR: init_socket_server [accept] : %s", strerror(errno));
            if (errno == EINTR) continue;
            break;
        }
        if (sem_trywait(&g_queue.empty_sem) != 0) {
            close(c);
            PedLog("ERR: init_socket_server [sem_trywait] : %s", strerror(errno));
            continue;
        }
        pthread_mutex_lock(&g_queue.mutex);
        g_queue.entries[g_queue.iWrite].iSocket = c;
        g_queue.entries[g_queue.iWrite].accepted_ms = OsMonotonicMs();
        g_queue.iWrite = (g_queue.iWrite + 1) % kQueueSize;
        pthread_mutex_unlock(&g_queue.mutex);
        sem_post(&g_queue.full_sem);
    }
    g_queue.exit.store(true);
    for (int i = 0; i < PED_IPC_WORKERS; ++i)
        sem_post(&g_queue.full_sem);
    for (int i = 0; i < PED_IPC_WORKERS; ++i)
        pthread_join(g_queue.workers[i], nullptr);
    pthread_mutex_destroy(&g_queue.mutex);
    sem_destroy(&g_queue.full_sem);
    sem_destroy(&g_queue.empty_sem);
    close(fd);
    return 0;
}
