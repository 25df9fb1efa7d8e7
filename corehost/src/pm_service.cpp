// The power-event socket server: one thread accepts, reads and frees client slots; any thread
// may ask about vetoes or broadcast an event. One mutex guards the slot table, so a broadcast
// never writes to a descriptor that the server has closed (and the system may have reused).
#include "corehost/pm_service.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "syscore/plat.h"
#include "syscore/logger.h"
#include "syscore/termroot.h"

namespace corehost {
namespace {

constexpr const char *kTag = "pm_service";
constexpr int kPrio = 4;
constexpr size_t kReadMax = 1024;

// A slot is free exactly while fd is negative. The flags go back to their defaults both when a
// client enters and when it leaves, so no veto or broadcast request passes from one client to the
// next.
struct Slot {
    int fd = -1;
    PmClientFlags flags;
};

// Not recursive: the helpers marked as running under it must not take it again, and their callers
// must hold it across the whole check and use of a slot.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Slot g_slots[kPmMaxClients];

// Each row names its flag by pointer to member and the value to store, so a forbid/allow pair is
// two rows on one flag and a new command needs a row but no new code. No word here is a prefix of
// another, so row order does not matter.
const struct Command {
    const char *word;
    uint8_t PmClientFlags::*flag;
    uint8_t value;
} kCommands[] = {
    {"request_broadcast", &PmClientFlags::want_broadcast, 1},
    {"forbid_sleep", &PmClientFlags::forbid_sleep, 1},
    {"allow_sleep", &PmClientFlags::forbid_sleep, 0},
    {"forbid_screensaver", &PmClientFlags::forbid_screensaver, 1},
    {"allow_screensaver", &PmClientFlags::forbid_screensaver, 0},
    {"forbid_poweroff", &PmClientFlags::forbid_poweroff, 1},
    {"allow_poweroff", &PmClientFlags::forbid_poweroff, 0},
};

void set_nonblock(int fd) {
    // O_NONBLOCK is added to the flags already set; if those cannot be read, the descriptor stays
    // as it is.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Returns a listening, non-blocking descriptor that the caller owns, or -1 with the descriptor
// closed.
int create_pm_service() {
    std::string path = term::map_path(kPmSocketPath);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        __android_log_print(kPrio, kTag, "%s socket fail\n", "create_pm_service");
        return -1;
    }
    __android_log_print(kPrio, kTag, "%s create socket ok\n", "create_pm_service");
    set_nonblock(fd);
    // The socket is made under a temporary name and renamed once it listens, so that a client
    // never finds a path that refuses connections.
    std::string tmp = path + ".new";
    // A file left under the temporary name would make bind fail, since bind does not replace an
    // existing path.
    unlink(tmp.c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison is >= because the copy below includes the terminating NUL: a path exactly as
    // long as sun_path has no room for it.
    if (tmp.size() >= sizeof addr.sun_path) {
        close(fd);
        return -1;
    }
    memcpy(addr.sun_path, tmp.c_str(), tmp.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 5) != 0) {
        close(fd);
        return -1;
    }
    // Programs of every uid hold vetoes and listen for events.
    chmod(tmp.c_str(), 0666);
    // The mode was set before this step, so a client that finds the final name also finds its
    // permissions in place.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Under g_lock.
void add_client_info(int fd) {
    // Takes ownership of fd: it ends up either in the first free slot or closed.
    for (int i = 0; i < kPmMaxClients; ++i) {
        if (g_slots[i].fd < 0) {
            g_slots[i].fd = fd;
            g_slots[i].flags = PmClientFlags{};
            // On Linux an accepted socket does not inherit O_NONBLOCK from the listener. The
            // server thread reads while holding g_lock, so a blocking read here would stall every
            // query and broadcast.
            set_nonblock(fd);
            __android_log_print(kPrio, kTag, "add client[%d] = %d\n", i, fd);
            return;
        }
    }
    __android_log_print(kPrio, kTag, "%s err: client full\n", "add_client_info");
    // With the table full the connection is closed, so the client sees it end instead of waiting
    // on a server that will not read it.
    close(fd);
}

// Under g_lock.
void del_client_info(int i) {
    if (g_slots[i].fd < 0) {
        __android_log_print(kPrio, kTag, "%s err: ClientNum = %d\n", "del_client_info", i);
        return;
    }
    __android_log_print(kPrio, kTag, "del client[%d] = %d\n", i, g_slots[i].fd);
    close(g_slots[i].fd);
    g_slots[i].fd = -1;
    g_slots[i].flags = PmClientFlags{};
}

// One pass of the server: copy the used descriptors under the lock, poll without it for at most
// 100 ms, then accept and read under the lock again. Waiting unlocked lets other threads query and
// broadcast meanwhile.
int thread_query_event(int listen_fd) {
    pollfd fds[kPmMaxClients + 1];
    int slot_of[kPmMaxClients + 1];
    nfds_t n = 0;
    fds[n] = {listen_fd, POLLIN, 0};
    // Entry 0 is the listener and has no slot, hence the -1 and the extra array element; the read
    // loop below starts at 1. With slots 0 and 3 in use, slot_of becomes -1, 0, 3.
    slot_of[n++] = -1;
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < kPmMaxClients; ++i) {
        if (g_slots[i].fd >= 0) {
            fds[n] = {g_slots[i].fd, POLLIN, 0};
            slot_of[n++] = i;
        }
    }
    pthread_mutex_unlock(&g_lock);
    int r = poll(fds, n, 100);
    if (r == 0) return 0;
    if (r < 0) {
        __android_log_print(kPrio, kTag, "%s select error: errno = %d\n", "thread_query_event",
                            errno);
        return 0;
    }
    // Only this thread adds and frees slots, so the descriptors polled are still the slots'.
    pthread_mutex_lock(&g_lock);
    if (fds[0].revents & POLLIN) {
        // A new client takes a free slot, and free slots were not polled, so slot_of stays correct
        // for the loop below. Its first bytes are read in a later pass.
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            __android_log_print(kPrio, kTag, "%s accept err: ret = %d\n", "thread_query_event", fd);
        else
            add_client_info(fd);
    }
    char buf[kReadMax];
    for (nfds_t k = 1; k < n; ++k) {
        // Hangup and error also lead to a read: bytes sent before the peer closed are scanned
        // first, and a later read that returns 0 frees the slot.
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int i = slot_of[k];
        ssize_t got = read(g_slots[i].fd, buf, sizeof buf);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                __android_log_print(kPrio, kTag, "read err: errno = %d\n", errno);
        } else if (got == 0) {
            del_client_info(i);
        } else {
            pm_scan_commands(buf, static_cast<size_t>(got), &g_slots[i].flags);
        }
    }
    pthread_mutex_unlock(&g_lock);
    return 0;
}

void *thread_loop(void *) {
    int fd = create_pm_service();
    if (fd < 0) {
        __android_log_print(kPrio, kTag, "%s CreateService fail\n", "thread_loop");
        return nullptr;
    }
    while (thread_query_event(fd) != -1) {
    }
    __android_log_print(kPrio, kTag, "%s: pm service stop\n", "thread_loop");
    close(fd);
    return nullptr;
}

// Under g_lock.
void send_to_client(int i, const char *msg, size_t len) {
    int fd = g_slots[i].fd;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, and MSG_DONTWAIT drops
    // the event for a client with a full buffer rather than blocking under g_lock. A failed send
    // leaves the slot alone; the server thread frees it when it reads the end of the stream.
    ssize_t w = send(fd, msg, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w != static_cast<ssize_t>(len)) {
        __android_log_print(kPrio, kTag, "%s err: fd = %d\n", "send_to_client", fd);
        __android_log_print(kPrio, kTag, "%s err: errno = %d\n", "send_to_client",
                            w < 0 ? errno : 0);
        __android_log_print(kPrio, kTag, "send_to_client fail: num = %d, fd = %d\n", i, fd);
    }
}

}  // namespace

void pm_scan_commands(const char *buf, size_t n, PmClientFlags *flags) {
    // Commands are found by their '@', with no terminator needed, and unknown words are skipped.
    // They apply in order, so "@forbid_sleep@allow_sleep" leaves forbid_sleep at 0. Writing the
    // bound as i + 1 < n avoids underflow when n is 0 and ignores an '@' in the last byte.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (buf[i] != '@') continue;
        const char *rest = buf + i + 1;
        size_t left = n - i - 1;
        for (const Command &c : kCommands) {
            size_t len = strlen(c.word);
            // The length is checked first, so memcmp never reads past the received bytes, which
            // carry no NUL of their own.
            if (len <= left && memcmp(rest, c.word, len) == 0) {
                flags->*c.flag = c.value;
                break;
            }
        }
    }
}

int pm_service_start() {
    pthread_mutex_lock(&g_lock);
    // The table is reset before the thread exists, so the first pass starts with free slots.
    for (Slot &s : g_slots) {
        s.fd = -1;
        s.flags = PmClientFlags{};
    }
    pthread_mutex_unlock(&g_lock);
    pthread_t t;
    if (pthread_create(&t, nullptr, thread_loop, nullptr) != 0) {
        __android_log_print(kPrio, kTag, "%s pthread_create fail\n", "pm_service_start");
        return -1;
    }
    pthread_detach(t);
    return 0;
}

// Returns 1 if at least one connected client holds the veto, 0 if none does and -1 for an unknown
// kind. Vetoes are per client, so one client's "allow" does not lift another's "forbid".
int pm_query_lock(int kind) {
    uint8_t PmClientFlags::*flag;
    switch (kind) {
        case PM_LOCK_SLEEP:
            flag = &PmClientFlags::forbid_sleep;
            break;
        case PM_LOCK_SCREENSAVER:
            flag = &PmClientFlags::forbid_screensaver;
            break;
        case PM_LOCK_POWEROFF:
            flag = &PmClientFlags::forbid_poweroff;
            break;
        default:
            __android_log_print(kPrio, kTag, "<%s> no suport, EventType = %d\n", "pm_query_lock",
                                kind);
            return -1;
    }
    int any = 0;
    pthread_mutex_lock(&g_lock);
    for (const Slot &s : g_slots)
        if (s.fd >= 0 && s.flags.*flag) any = 1;
    pthread_mutex_unlock(&g_lock);
    return any;
}

int pm_broadcast_event(int n) {
    // The range check is the one way to get -1 from here; failed sends are just logged. It also
    // keeps the number to the single digit the buffer is sized for.
    if (n < PM_MSG_ENTER_SLEEP || n > PM_MSG_GOING_TO_REBOOT) {
        __android_log_print(kPrio, kTag, "%s err: Msg = %d\n", "pm_broadcast_event", n);
        return -1;
    }
    char msg[kPmMessageSize];
    snprintf(msg, sizeof msg, "@PM=%d", n);  // five characters and the NUL
    timespec ts{};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    tm local{};
    localtime_r(&secs, &local);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    __android_log_print(kPrio, kTag, "[%s] %s(%d): buf = %s\n", when, "pm_broadcast_event", 351,
                        msg);
    // Formatting and time conversion are done before the lock is taken. The message goes out with
    // its NUL, so each event has the same fixed size.
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < kPmMaxClients; ++i)
        if (g_slots[i].fd >= 0 && g_slots[i].flags.want_broadcast) send_to_client(i, msg, sizeof msg);
    pthread_mutex_unlock(&g_lock);
    return 0;
}

int pm_client_count() {
    int n = 0;
    pthread_mutex_lock(&g_lock);
    for (const Slot &s : g_slots) n += s.fd >= 0;
    pthread_mutex_unlock(&g_lock);
    return n;
}

}  // namespace corehost
