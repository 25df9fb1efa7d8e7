// The wireless-module port (see mdevice/vqwlport.h).
#include "mdevice/vqwlport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "korva.h"
#include "korva_standins_tms1.h"
#include "mdevice/vqsys.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"

// Runs the serial line to the wireless module. A text attribute such as "9600,8,n,1" is parsed,
// turned into termios settings and applied to a newly opened device, whose descriptor is then
// published in fp_uart; -1 there means the port is closed. Sending, receiving, flushing and the
// output-queue query load that descriptor under one shared lock, so a close or reopen cannot swap
// it in the middle of a transfer. A successful open must come first: on a closed port, calls that
// reach the descriptor fail with a negative code.
std::atomic<int> fp_uart{-1};

// Local to the function, so the mutex is built on first use whatever the order of static start-up.
// It is recursive, so a thread already holding it can still enter the port functions.
std::recursive_mutex &wlport_lock() {
    static std::recursive_mutex m;
    return m;
}

namespace {

constexpr int kSpeeds[12] = {600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200, 230400};
constexpr int kPollSliceMs = 10;  // the longest real wait before the clock is read again

bool is_sep(char c) { return c == ' ' || c == ',' || c == '.' || c == '\r' || c == '\n'; }

// The next token of s from *pos (cut at runs of separators); false when none is left.
bool next_token(const char *s, size_t *pos, char *tok, size_t toksz) {
    size_t i = *pos;
    while (s[i] && is_sep(s[i])) ++i;
    if (!s[i]) return false;
    size_t n = 0;
    while (s[i] && !is_sep(s[i])) {
        // One byte is kept for the terminator. The rest of an overlong token is dropped but still
        // stepped over, so *pos ends up after the whole token.
        if (n + 1 < toksz) tok[n++] = s[i];
        ++i;
    }
    tok[n] = '\0';
    *pos = i;
    return true;
}

speed_t termios_speed(int speed) {
    switch (speed) {
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return B0;  // 14400, 28800: no line speed of that rate
    }
}

// The monotonic clock as a time value; false when it cannot be read.
bool mono_now(struct timeval *tv) {
    struct timespec ts;
    if (plat_clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return true;
}

// Whole milliseconds from now to end. From 5.900000 s to 6.100000 s it is 1000 + (-800000 / 1000)
// = 200.
int64_t ms_until(const struct timeval &now, const struct timeval &end) {
    return (static_cast<int64_t>(end.tv_sec) - now.tv_sec) * 1000 +
           (static_cast<int64_t>(end.tv_usec) - now.tv_usec) / 1000;
}

// The caller holds wlport_lock(). The exchange leaves -1 behind, so a second call cannot close a
// descriptor number that has since been reused.
void close_port_locked() {
    int fd = fp_uart.exchange(-1);
    if (fd >= 0) close(fd);
}

}  // namespace

extern "C" {

// The results are stored only after all four fields pass, so a refused attribute leaves the
// caller's variables as they were.
int parse_attr(const char *attr, int *speed, int *databits, char *parity, int *stopbits) {
    if (!attr || !speed || !databits || !parity || !stopbits) return -1;
    // At most 49 characters pass, so a token always fits the 52-byte buffer uncut and the strlen
    // tests below see its real length.
    if (strnlen(attr, 50) >= 50) return -1;
    char tok[52];
    size_t pos = 0;

    if (!next_token(attr, &pos, tok, sizeof tok)) return -1;
    int sp = atoi(tok);
    bool listed = false;
    for (int s : kSpeeds) listed = listed || s == sp;
    if (!listed) return -1;

    if (!next_token(attr, &pos, tok, sizeof tok)) return -1;
    int bits = atoi(tok);
    if (bits < 5 || bits > 8) return -1;

    if (!next_token(attr, &pos, tok, sizeof tok) || strlen(tok) != 1) return -1;
    char par = tok[0];
    if (par == 'e' || par == 'n' || par == 'o') par = static_cast<char>(par - 'a' + 'A');
    if (par != 'E' && par != 'N' && par != 'O') return -1;

    if (!next_token(attr, &pos, tok, sizeof tok) || strlen(tok) != 1) return -1;
    if (tok[0] != '1' && tok[0] != '2') return -1;

    *speed = sp;
    *databits = bits;
    *parity = par;
    *stopbits = tok[0] - '0';
    return 0;
}

int wlport_termios(int speed, int databits, char parity, int stopbits, struct termios *out) {
    speed_t sp = termios_speed(speed);
    // B0 doubles as the "no such rate" mark, so 14400 and 28800 pass parse_attr but are refused
    // here.
    if (sp == B0) return -1;
    struct termios t;
    memset(&t, 0, sizeof t);
    // The local and output flags stay zero: no echo, no line assembly, no output translation.
    // CLOCAL ignores the modem control lines.
    t.c_cflag = CREAD | CLOCAL;
    switch (databits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (parity == 'E') {
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK | ISTRIP;
    } else if (parity == 'O') {
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK | ISTRIP;
    }
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    if (stopbits == 2) t.c_cflag |= CSTOPB;
    // With both at zero a read returns at once with whatever is queued, possibly nothing.
    // OsWlPortRecv relies on this and does its own waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    *out = t;
    return 0;
}

int SetOpt(int fd, int speed, int databits, char parity, int stopbits) {
    struct termios old;
    // The old settings are not carried over; the call fails for a descriptor that is not a
    // terminal, before anything is changed.
    if (tcgetattr(fd, &old) != 0) {
        printf("SetupSerial 1");
        fflush(stdout);
        return -1;
    }
    struct termios t;
    if (wlport_termios(speed, databits, parity, stopbits, &t) != 0) {
        printf("com set error");
        fflush(stdout);
        return -1;
    }
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        printf("com set error");
        fflush(stdout);
        return -1;
    }
    printf("set uart as \"%d %d %c %d\" done!\n", speed, databits, parity, stopbits);
    fflush(stdout);
    return 0;
}

// A bad attribute is refused before the current port is touched. After that the old descriptor is
// closed first, so a failed open or setup leaves the port closed.
int OsWlPortOpen(const char *attr) {
    int speed, bits, stop;
    char par;
    if (!attr || parse_attr(attr, &speed, &bits, &par, &stop) != 0) return -1;
    (void)OsWlCheck();
    std::lock_guard<std::recursive_mutex> g(wlport_lock());
    close_port_locked();
    // Without a facility record the mux device is used, as for model codes other than 1.
    const bool uart = _terminal_Facility && _terminal_Facility->modelCode == 1;
    int fd = term_open(uart ? "/dev/ttyAMA1" : "/dev/mux1", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        printf("Open WlPort failed, errno: %d\n", errno);
        fflush(stdout);
        return -1;
    }
    if (SetOpt(fd, speed, bits, par, stop) != 0) {
        close(fd);
        return -1;
    }
    // Published only once configured, so fp_uart never holds a half-set port.
    fp_uart = fd;
    printf("Open succeeded, returned: %d\n", fd);
    fflush(stdout);
    tcflush(fd, TCIOFLUSH);
    return 0;
}

int OsWlPortClose(void) {
    std::lock_guard<std::recursive_mutex> g(wlport_lock());
    close_port_locked();
    return 0;
}

int OsWlPortReset(void) {
    std::lock_guard<std::recursive_mutex> g(wlport_lock());
    return tcflush(fp_uart.load(), TCIOFLUSH) == 0 ? 0 : -1;
}

int OsWlPortSend(const void *data, int len) {
    if (len <= 0) return 0;
    if (!data) return -1;
    std::lock_guard<std::recursive_mutex> g(wlport_lock());
    const char *p = static_cast<const char *>(data);
    int left = len;
    while (left > 0) {
        // write may accept only part of the data, so the pointer and the remainder move by what it
        // took.
        ssize_t n = write(fp_uart.load(), p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        left -= static_cast<int>(n);
        VqDelayMs(10);
    }
    return 0;
}

int OsWlPortRecv(void *buf, int size, int timeout_ms) {
    if (!buf && size == 0) {
        OsWlPortReset();
        return 0;
    }
    if (!buf || size < 0 || timeout_ms < 0) return -1;
    if (size == 0) return 0;
    // A wait of 20 becomes 100, while 0 stays 0: one read, then return with what was there.
    if (timeout_ms > 0 && timeout_ms < 100) timeout_ms = 100;
    std::lock_guard<std::recursive_mutex> g(wlport_lock());
    struct timeval end, now;
    if (!mono_now(&end)) return -3209;
    time_add_ms(&end, timeout_ms);
    char *out = static_cast<char *>(buf);
    int total = 0;
    const int fd = fp_uart.load();
    for (;;) {
        pthread_testcancel();
        ssize_t n = read(fd, out + total, static_cast<size_t>(size - total));
        pthread_testcancel();
        // EAGAIN and EINTR count as nothing read yet, and the deadline still applies.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return port_err(errno);
        if (n > 0) total += static_cast<int>(n);
        if (total >= size) break;
        if (!mono_now(&now)) return -3209;
        if (time_compare(&now, &end) >= 0) break;
        // Wait for the port instead of reading it again at once; the clock is read again at
        // least every slice, so a stepped simulated clock ends the wait too.
        int64_t left = ms_until(now, end);
        // With 250 ms left the slice is 10, with 4 it is 4; a remainder cut to 0 becomes 1, so
        // poll still waits.
        int slice = static_cast<int>(left < kPollSliceMs ? (left < 1 ? 1 : left) : kPollSliceMs);
        struct pollfd pfd = {fd, POLLIN, 0};
        int pr = poll(&pfd, 1, slice);
        if (pr > 0 && !(pfd.revents & POLLIN)) poll(nullptr, 0, slice);  // hung up: no busy loop
    }
    return total;
}

// Bytes still waiting in the driver's output queue; 0 means it has drained, -1 that the query
// failed.
int OsWlPortCheckTx(void) {
    int n = 0;
    std::lock_guard<std::recursive_mutex> g(wlport_lock());
    if (ioctl(fp_uart.load(), TIOCOUTQ, &n) != 0) return -1;
    return n;
}

int port_err(int err) { return err == EFAULT ? -1013 : -1014; }

int time_compare(const struct timeval *a, const struct timeval *b) {
    if (a->tv_sec != b->tv_sec) return a->tv_sec > b->tv_sec ? 1 : -1;
    if (a->tv_usec != b->tv_usec) return a->tv_usec > b->tv_usec ? 1 : -1;
    return 0;
}

// Carries whole seconds out of the microseconds: 900000 us plus 1250 ms is 1150000 us, so the
// seconds grow by 1 + 1 and 150000 us remain.
void time_add_ms(struct timeval *t, int ms) {
    int64_t usec = static_cast<int64_t>(t->tv_usec) + static_cast<int64_t>(ms % 1000) * 1000;
    int64_t sec = static_cast<int64_t>(t->tv_sec) + ms / 1000 + usec / 1000000;
    t->tv_sec = static_cast<time_t>(sec);
    t->tv_usec = static_cast<suseconds_t>(usec % 1000000);
}

}  // extern "C"
