// The shutdown and screen-saver socket server "/tmp/PED_SHUTDOWN_SERVER".
#include "ped_shutdown.h"

#include <errno.h>
#include <linux/rtc.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include "ped_core/ped_prompt.h"
#include "ped_log.h"
#include "platform_os/os_ident.h"
#include "syscore/devio.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"

namespace {

// Serves a local socket on which root sends one command word per connection and gets a short
// answer for most commands. PedStartShutdownServer prepares the screen saver's synchronisation and
// starts two detached threads, one for the saver and one for the server. The server thread handles
// connections one after another: serve checks the peer, reads the word and passes it to act, which
// runs the matching screen or clock call and picks the reply. A question on the screen therefore
// keeps later clients waiting until it is answered.
constexpr int kWordMax = 31;  // a word fills at most 31 bytes of the 32-byte buffer

// Reads the real-time clock once: true when it answered.
bool rtc_readable() {
    int fd = dev_open("/dev/rtc0", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PedLog("ERR: PED Daemon open rtc : %s", strerror(errno));
        return false;
    }
    struct rtc_time t;
    memset(&t, 0, sizeof t);
    int r = dev_ioctl(fd, RTC_RD_TIME, &t);
    if (r < 0) PedLog("ERR: PED Daemon read rtc : %s", strerror(errno));
    dev_close(fd);
    return r >= 0;
}

// One receive attempt: waits up to the time-out of the terminal's clock; recv's result (-1 with
// errno EAGAIN when nothing came in time).
ssize_t recv_attempt(int sock, char *buf, size_t size) {
    // 500 ms become 500,000,000 ns on the terminal's clock. The poll below uses short 20 ms slices
    // so that this clock, not poll's own time-out, decides when to give up.
    int64_t deadline = plat_mono_ns() + static_cast<int64_t>(PED_SHUTDOWN_RECV_TIMEOUT_MS) * 1000000LL;
    for (;;) {
        struct pollfd p = {sock, POLLIN, 0};
        int r = poll(&p, 1, 20);
        // A poll error other than EINTR also leaves the loop, so that recv reports the outcome.
        if (r > 0 || (r < 0 && errno != EINTR)) break;
        if (plat_mono_ns() >= deadline) {
            errno = EAGAIN;
            return -1;
        }
    }
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps the call from blocking past the deadline if poll ended without data.
        n = recv(sock, buf, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

void send_word(int sock, const char *word) {
    // The word goes out without its terminator. MSG_NOSIGNAL turns a vanished peer into an error
    // return; a SIGPIPE would by default end the whole daemon.
    if (send(sock, word, strlen(word), MSG_NOSIGNAL) < 0)
        PedLog("ERR: PED Daemon send error [%d], cnt = %d", errno, 0);
}

const char *yes_no(int r) { return r >= 0 ? "yes" : "no"; }

// Acts on one word; the answer, or null for none. invalidarea answers itself and does not return.
const char *act(int sock, const char *word) {
    // Words are compared whole, so "shutdown" followed by a newline matches nothing and the
    // connection closes without an answer.
    if (!strcmp(word, "shutdown")) {
        vPedScreenSaverEnable(0);
        return yes_no(vPedShowLowBatteryShutdown());
    }
    if (!strcmp(word, "poweroff")) {
        vPedScreenSaverEnable(0);
        return yes_no(iPedConfirmPowerOff());
    }
    if (!strcmp(word, "reboot")) {
        // The saver stays enabled: it steps aside for the question and draws again after it.
        PedScreenSaverHoldOff(1);
        int r = iPedConfirmReboot();
        PedScreenSaverHoldOff(0);
        return yes_no(r);
    }
    if (!strcmp(word, "sleep")) {
        vPedScreenSaverEnable(0);
        return rtc_readable() ? "yes" : "no";
    }
    if (!strcmp(word, "wake")) return rtc_readable() ? "yes" : "no";
    if (!strcmp(word, "screensaver_on")) return yes_no(vPedScreenSaverEnable(1));
    if (!strcmp(word, "screensaver_off")) return yes_no(vPedScreenSaverEnable(0));
    if (!strcmp(word, "invalidarea")) {
        // The reply and the close come first because the next call ends in power-off, after which
        // the client would get nothing.
        send_word(sock, "ack");
        close(sock);
        vPedShowRegionLock();  // powers the terminal off
    }
    return nullptr;
}

void serve(int sock) {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // Only the system service daemon (root) may ask for power-off, reboot and the screens.
    if (OsGetPeerCred(sock, &pid, &uid, &gid) != 0) {
        PedLog("ERR: PED Daemon shutdown peer credentials : %s", strerror(errno));
        close(sock);
        return;
    }
    if (uid != 0) {
        PedLog("ERR: PED Daemon shutdown client refused [pid %d, uid %d]", static_cast<int>(pid),
               static_cast<int>(uid));
        close(sock);
        return;
    }
    char buf[32];
    ssize_t n = 0;
    for (int cnt = 0; cnt < PED_SHUTDOWN_RECV_TRIES; ++cnt) {
        memset(buf, 0, sizeof buf);
        n = recv_attempt(sock, buf, sizeof buf);
        // A closed peer gives 0 and a time-out -1; both use up a try. A silent client is thus
        // dropped after about 6 x 500 ms, or 3 seconds.
        if (n > 0) break;
        PedLog("ERR: PED Daemon recv error [%d], cnt = %d", static_cast<int>(n), cnt);
    }
    // With at most 31 bytes accepted, buf[n] below is at worst buf[31], the last element.
    if (n <= 0 || n > kWordMax) {  // nothing, or a longer word than any command
        close(sock);
        return;
    }
    buf[n] = '\0';
    const char *answer = act(sock, buf);
    if (answer) send_word(sock, answer);
    close(sock);
}

void *saver_thread(void *) { return s_PedScreenSaver(nullptr); }

}  // namespace

void *ped_shutdown_t(void *) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        PedLog("ERR: PED Daemon create shutdown_fd sock : %s", strerror(errno));
        return nullptr;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    char path[512];
    int plen = term_map_path(PED_SHUTDOWN_PATH, path, sizeof path);
    // Equality is refused too, because the copy below needs one more byte for the terminator.
    if (plen < 0 || static_cast<size_t>(plen) >= sizeof addr.sun_path) {
        PedLog("ERR: PED Daemon bind error [%d]", ENAMETOOLONG);
        close(fd);
        return nullptr;
    }
    memcpy(addr.sun_path, path, static_cast<size_t>(plen) + 1);
    // A socket file left by an earlier run would make bind fail with EADDRINUSE; that none exists
    // is the normal case and no error.
    if (unlink(path) != 0 && errno != ENOENT) {
        PedLog("ERR: PED Daemon unlink error[%d] [%d]", -1, errno);
        close(fd);
        return nullptr;
    }
    // The length is the 2 bytes of sun_family plus the path without its terminator: 26 for the 24
    // characters of PED_SHUTDOWN_PATH when the mapping leaves it unchanged.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), static_cast<socklen_t>(2 + plen)) != 0) {
        PedLog("ERR: PED Daemon bind error [%d]", errno);
        close(fd);
        return nullptr;
    }
    // Only root connects (the system service daemon).
    if (chmod(path, 0600) != 0) PedLog("ERR: PED Daemon chmod error [%d]", errno);
    if (listen(fd, 2) != 0) {
        PedLog("ERR: PED Daemon listen error [%d] [%d]", -1, errno);
        close(fd);
        return nullptr;
    }
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            PedLog("ERR: PED Daemon accept error [%d]", errno);
            // Only an interrupted accept is retried; another error closes the socket and ends the
            // thread.
            if (errno == EINTR) continue;
            close(fd);
            return nullptr;
        }
        serve(c);
    }
}

int PedStartShutdownServer(void) {
    // Has to precede both threads, since either may use the screen saver at once.
    s_ScreenSaverSyncInit();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int ret = 0;
    // pthread_create returns its error code instead of setting errno. A failure here doesn't stop
    // the server thread from being started, so -1 can mean that one of the two is running.
    if (int e = pthread_create(&t, &attr, saver_thread, nullptr); e != 0) {
        PedLog("ERR: PED Daemon screensaver thread : %s", strerror(e));
        ret = -1;
    }
    if (int e = pthread_create(&t, &attr, ped_shutdown_t, nullptr); e != 0) {
        PedLog("ERR: PED Daemon shutdown thread : %s", strerror(e));
        ret = -1;
    }
    pthread_attr_destroy(&attr);
    return ret;
}
