// Logger: tagged text and binary event records into the kernel's log buffers.
#include "syscore/logger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "syscore/devio.h"

namespace {

using Writer = int (*)(int buf, struct iovec *vec, int n);

// Writers are swapped through g_writer: write_init opens the buffers on the first record, then
// hands over to write_kernel, or to write_null when a needed buffer does not open. log_close_all
// puts write_init back, so the next record opens the buffers again.
int write_init(int buf, struct iovec *vec, int n);
int write_kernel(int buf, struct iovec *vec, int n);
int write_null(int, struct iovec *, int) { return -1; }

const char *const kNodes[LOG_ID_MAX] = {"/dev/log/main", "/dev/log/ped", "/dev/log/events",
                                        "/dev/log/system", "/dev/log/blackbox"};

// -1 marks a closed buffer; every descriptor >= 0 is a real one.
std::atomic<int> g_fd[LOG_ID_MAX] = {-1, -1, -1, -1, -1};
// Swapped while other threads write through it.
std::atomic<Writer> g_writer{write_init};
// Held while the buffers are opened or closed and the writer is changed; ordinary writes do not
// take it.
std::mutex g_mu;
std::atomic<int> g_dev_status{0};  // 0 unknown, 1 not available, 2 available

int write_init(int buf, struct iovec *vec, int n) {
    {
        std::lock_guard<std::mutex> g(g_mu);
        // Several threads can arrive with their first record. The one that gets the lock first
        // opens the buffers, and the others find the writer already changed.
        if (g_writer.load() == write_init) {
            for (int i = 0; i < LOG_ID_MAX; ++i) g_fd[i] = dev_open(kNodes[i], O_WRONLY | O_CLOEXEC);
            g_writer = write_kernel;
            int main_fd = g_fd[LOG_ID_MAIN], events_fd = g_fd[LOG_ID_EVENTS];
            // Main and events are required. Without either one, the three buffers listed below are
            // closed and records are dropped until log_close_all resets the writer.
            if (main_fd < 0 || events_fd < 0) {
                fprintf(stderr, "open failed MAIN=%d PED=%d EVENTS=%d\n", main_fd,
                        g_fd[LOG_ID_PED].load(), events_fd);
                for (int i : {LOG_ID_MAIN, LOG_ID_PED, LOG_ID_EVENTS}) {
                    int fd = g_fd[i].exchange(-1);
                    if (fd >= 0) dev_close(fd);
                }
                g_writer = write_null;
            }
            for (int i : {LOG_ID_SYSTEM, LOG_ID_BLACKBOX}) {
                // These two are optional and share main's descriptor when their own node does not
                // open, which log_close_all has to allow for.
                if (g_fd[i] < 0) g_fd[i] = g_fd[LOG_ID_MAIN].load();
            }
        }
    }
    // Loaded again after the lock is released, so the record goes to the writer just chosen and no
    // lock is held during the write.
    return g_writer.load()(buf, vec, n);
}

int write_kernel(int buf, struct iovec *vec, int n) {
    if (buf < 0 || buf >= LOG_ID_MAX) return EBADF;
    int fd = g_fd[buf];
    ssize_t r;
    do r = writev(fd, vec, n);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

// These two tags override the buffer the caller named. Only text records pass through here; event
// records go straight to the events buffer.
int route(int buf, const char *tag) {
    if (strcmp(tag, "PED") == 0) return LOG_ID_PED;
    if (strcmp(tag, "[BlackBox]") == 0) return LOG_ID_BLACKBOX;
    return buf;
}

// A text record is the priority byte, the tag with its NUL and the message with its NUL, handed
// over in one writev. Tag "ab" with message "hi" makes 1 + 3 + 3 = 7 bytes.
int write_text(int buf, int prio, const char *tag, const char *msg) {
    if (!tag) tag = "";
    if (!msg) msg = "";
    unsigned char p = static_cast<unsigned char>(prio);
    struct iovec vec[3];
    vec[0].iov_base = &p;
    vec[0].iov_len = 1;
    vec[1].iov_base = const_cast<char *>(tag);
    vec[1].iov_len = strlen(tag) + 1;
    vec[2].iov_base = const_cast<char *>(msg);
    vec[2].iov_len = strlen(msg) + 1;
    return g_writer.load()(route(buf, tag), vec, 3);
}

}  // namespace

extern "C" int log_text_write(int prio, const char *tag, const char *msg) {
    return write_text(LOG_ID_MAIN, prio, tag, msg);
}

extern "C" int log_buf_text_write(int bufID, int prio, const char *tag, const char *msg) {
    return write_text(bufID, prio, tag, msg);
}

extern "C" int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap) {
    char line[LOG_LINE_MAX];
    // A longer message is cut to LOG_LINE_MAX - 1 characters; vsnprintf still terminates it.
    vsnprintf(line, sizeof line, fmt ? fmt : "", ap);
    return log_text_write(prio, tag, line);
}

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

extern "C" int log_buf_print(int bufID, int prio, const char *tag, const char *fmt, ...) {
    char line[LOG_LINE_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt ? fmt : "", ap);
    va_end(ap);
    return log_buf_text_write(bufID, prio, tag, line);
}

// Does not return: abort runs whether or not the record could be written. The condition text is
// used only when there is no format.
extern "C" void log_assert_fail(const char *cond, const char *tag, const char *fmt, ...) {
    char line[LOG_LINE_MAX];
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
    } else {
        snprintf(line, sizeof line, "Assertion failed: %s", cond ? cond : "");
    }
    log_text_write(7, tag, line);
    abort();
}

// The tag is split by shifts, so its low byte comes first on any host: 0x01020304 is sent as 04 03
// 02 01. A null payload counts as length 0 and leaves the tag alone in the record.
extern "C" int log_event_write(int32_t tag, const void *payload, size_t len) {
    unsigned char t[4] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                          static_cast<unsigned char>(tag >> 16), static_cast<unsigned char>(tag >> 24)};
    struct iovec vec[2];
    vec[0].iov_base = t;
    vec[0].iov_len = 4;
    vec[1].iov_base = const_cast<void *>(payload);
    vec[1].iov_len = payload ? len : 0;
    return g_writer.load()(LOG_ID_EVENTS, vec, 2);
}

// As log_event_write, with one type byte between the tag and the payload.
extern "C" int log_event_typed_write(int32_t tag, char type, const void *payload, size_t len) {
    unsigned char t[4] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                          static_cast<unsigned char>(tag >> 16), static_cast<unsigned char>(tag >> 24)};
    struct iovec vec[3];
    vec[0].iov_base = t;
    vec[0].iov_len = 4;
    vec[1].iov_base = &type;
    vec[1].iov_len = 1;
    vec[2].iov_base = const_cast<void *>(payload);
    vec[2].iov_len = payload ? len : 0;
    return g_writer.load()(LOG_ID_EVENTS, vec, 3);
}

// Probes the main node once and keeps the answer for the life of the process; log_close_all does
// not reset it.
extern "C" int log_dev_available(void) {
    int s = g_dev_status.load();
    if (s == 0) {
        int fd = dev_open(kNodes[LOG_ID_MAIN], O_WRONLY | O_CLOEXEC);
        s = fd >= 0 ? 2 : 1;
        if (fd >= 0) dev_close(fd);
        g_dev_status = s;
    }
    return s == 2;
}

extern "C" void log_close_all(void) {
    std::lock_guard<std::mutex> g(g_mu);
    // With write_init in place there are no open buffers to close.
    if (g_writer.load() == write_init) return;
    int main_fd = g_fd[LOG_ID_MAIN];
    for (int i = LOG_ID_MAX - 1; i >= 0; --i) {
        int fd = g_fd[i].exchange(-1);
        if (fd < 0) continue;
        // A shared descriptor is skipped here and closed once, under main's own entry. main_fd was
        // read before the loop because the exchange wipes the entries.
        if ((i == LOG_ID_SYSTEM || i == LOG_ID_BLACKBOX) && fd == main_fd) continue;
        dev_close(fd);
    }
    g_writer = write_init;
}
