// The serial-port module. Waits use poll(2) on the port's descriptor.
#include "keyinj/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "syscore/plat.h"
#include "syscore/termroot.h"

namespace {

// The descriptor is -1 while the port is closed. The saved settings are taken at open and put back
// by serial_free.
struct State {
    int fd;
    struct termios saved;
};
static_assert(sizeof(State) <= 128, "the state block: descriptor and saved settings");

// Runs parallel to kBaudNames: one index selects both the speed and its text, so the two must
// change together. Index 8 is 115200.
const speed_t kSpeeds[] = {B300, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200, B460800};
const char *const kBaudNames[] = {"300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "460800"};
const char *const kDataNames[] = {"5", "6", "7", "8"};
const tcflag_t kDataFlags[] = {CS5, CS6, CS7, CS8};
const char *const kParityNames[] = {"none", "odd", "even"};
const char *const kStopNames[] = {"1", "2"};
const char *const kFlowNames[] = {"off", "hardware", "xon/xoff"};
const char *const kLineNames[] = {"off", "on"};
// serial_error_text uses the error code as the position here, so the order has to follow the code
// values.
const char *const kErrors[] = {"no error",         "unknown error",   "open error",
                               "close error",      "flush error",     "get/set settings error",
                               "read error",       "write error",     "select error",
                               "timeout error",    "ioctl error",     "port closed error"};

// The array length is deduced from the table, so the bound follows the table when entries are
// added. An index outside it gives nullptr.
template <size_t N>
const char *name_of(const char *const (&t)[N], int i) {
    return i >= 0 && static_cast<size_t>(i) < N ? t[i] : nullptr;
}

// Waits up to ms for the descriptor: 1 ready, 0 time-out, -1 failure.
int wait_fd(int fd, short events, int ms) {
    struct pollfd p = {fd, events, 0};
    for (;;) {
        // A negative ms becomes 0, because poll would take it as an endless wait. After a signal
        // the wait starts again with the full ms. Ready can also mean a hangup or error, which the
        // following read or write then reports.
        const int r = poll(&p, 1, ms < 0 ? 0 : ms);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
}

}  // namespace

// The line settings are held as indexes into the tables above, not as real values: baud 4 means
// 9600 and data_bits 3 means 8 bits. They change only after the terminal accepted the new setting.
struct serial_port {
    char device[32];
    State *state;
    int baud, data_bits, stop_bits, flow, parity;
    int open;
    int dtr, rts;
};

namespace {

// Reads the settings, lets change edit them, applies them at once.
template <class F>
int change(serial_port *p, F edit) {
    // Starting from the current settings lets each setter alter its own bits and leave the others
    // alone.
    struct termios t;
    if (tcgetattr(p->state->fd, &t) != 0) return SERIAL_ERR_SETTINGS;
    edit(t);
    return tcsetattr(p->state->fd, TCSANOW, &t) == 0 ? SERIAL_OK : SERIAL_ERR_SETTINGS;
}

// The modem lines are read and written back as one set, so changing one bit keeps the state of the
// rest.
int modem_line(serial_port *p, int bit, int on) {
    int lines = 0;
    if (ioctl(p->state->fd, TIOCMGET, &lines) != 0) return SERIAL_ERR_IOCTL;
    lines = on ? (lines | bit) : (lines & ~bit);
    return ioctl(p->state->fd, TIOCMSET, &lines) == 0 ? SERIAL_OK : SERIAL_ERR_IOCTL;
}

}  // namespace

// Returns from the calling function when the port is null or closed; the do/while makes the macro
// act as a single statement.
#define SERIAL_NEED_OPEN(p)                        \
    do {                                           \
        if (!(p) || !(p)->open) return SERIAL_ERR_CLOSED; \
    } while (0)

serial_port *serial_new(void) {
    // The zeroed block already means closed, no parity, 1 stop bit and no flow control, as index 0
    // stands for these in the tables.
    serial_port *p = static_cast<serial_port *>(calloc(1, sizeof(serial_port)));
    if (!p) return nullptr;
    p->state = static_cast<State *>(calloc(1, sizeof(State)));
    if (!p->state) {
        free(p);
        return nullptr;
    }
    // Zero is a valid descriptor, so the closed state needs an explicit -1.
    p->state->fd = -1;
    strcpy(p->device, "/dev/ttyS0");
    // Index 8 is 115200 baud and index 3 is 8 data bits, which with the zeroed fields gives 115200
    // 8N1.
    p->baud = 8;
    p->data_bits = 3;
    return p;
}

void serial_set_device(serial_port *p, const char *path) {
    if (!p || !path) return;
    memset(p->device, 0, sizeof p->device);
    // At most 30 of the 32 bytes are filled, so the cleared tail ends the string; longer paths are
    // cut. An open port keeps its descriptor, and the new path counts at the next serial_open.
    strncpy(p->device, path, 30);
}

int serial_open(serial_port *p) {
    if (!p) return SERIAL_ERR_UNKNOWN;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal. The non-blocking flag is removed below, so later reads
    // and writes may block.
    const int fd = term_open(p->device, O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) return SERIAL_ERR_OPEN;
    // Asks for exclusive use, so that further opens of the terminal by ordinary processes fail
    // while this one holds it.
    if (ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return SERIAL_ERR_SETTINGS;
    }
    struct termios t;
    const int fl = fcntl(fd, F_GETFL);
    // The settings are fetched twice: t is edited for raw use, while saved keeps the untouched
    // values for serial_free.
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || tcflush(fd, TCIOFLUSH) != 0 ||
        tcgetattr(fd, &t) != 0 || tcgetattr(fd, &p->state->saved) != 0) {
        close(fd);
        return SERIAL_ERR_SETTINGS;
    }
    // Enables the receiver and ignores the modem control lines. The next lines drop bytes with
    // parity or framing errors and turn off output processing, echo, line editing and signal
    // characters, so binary data passes unchanged.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_iflag = IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    for (int cc : {VINTR, VQUIT, VERASE, VKILL, VEOF, VSTART, VSTOP, VSUSP, VEOL}) t.c_cc[cc] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        close(fd);
        return SERIAL_ERR_SETTINGS;
    }
    p->state->fd = fd;
    // Must come before the setters, which refuse a closed port. They reapply the stored indexes,
    // so choices made during an earlier open survive a close and reopen.
    p->open = 1;
    serial_set_baud(p, p->baud);
    serial_set_data_bits(p, p->data_bits);
    serial_set_parity(p, p->parity);
    serial_set_stop_bits(p, p->stop_bits);
    serial_set_flow_control(p, p->flow);
    return SERIAL_OK;
}

int serial_set_baud(serial_port *p, int index) {
    SERIAL_NEED_OPEN(p);
    if (index < 0 || index > 9) return SERIAL_ERR_UNKNOWN;
    const int r = change(p, [&](struct termios &t) {
        cfsetispeed(&t, kSpeeds[index]);
        cfsetospeed(&t, kSpeeds[index]);
    });
    // Stored only on success, so serial_get_baud reports the last speed that was applied. The
    // other setters keep the same rule.
    if (r == SERIAL_OK) p->baud = index;
    return r;
}

int serial_set_data_bits(serial_port *p, int index) {
    SERIAL_NEED_OPEN(p);
    if (index < 0 || index > 3) return SERIAL_ERR_UNKNOWN;
    // The size is a multi-bit field, so it is cleared first; otherwise bits of the old size would
    // mix with the new one.
    const int r = change(p, [&](struct termios &t) { t.c_cflag = (t.c_cflag & ~CSIZE) | kDataFlags[index]; });
    if (r == SERIAL_OK) p->data_bits = index;
    return r;
}

int serial_set_parity(serial_port *p, int index) {
    SERIAL_NEED_OPEN(p);
    if (index < 0 || index > 2) return SERIAL_ERR_UNKNOWN;
    const int r = change(p, [&](struct termios &t) {
        // PARENB turns parity on and PARODD selects odd, so even parity has to set the first and
        // clear the second.
        if (index == 0) t.c_cflag &= ~(PARENB | PARODD);
        if (index == 1) t.c_cflag |= PARENB | PARODD;
        if (index == 2) t.c_cflag = (t.c_cflag | PARENB) & ~PARODD;
    });
    if (r == SERIAL_OK) p->parity = index;
    return r;
}

int serial_set_stop_bits(serial_port *p, int index) {
    SERIAL_NEED_OPEN(p);
    if (index < 0 || index > 1) return SERIAL_ERR_UNKNOWN;
    const int r = change(p, [&](struct termios &t) {
        if (index == 0) t.c_cflag &= ~CSTOPB;
        else t.c_cflag |= CSTOPB;
    });
    if (r == SERIAL_OK) p->stop_bits = index;
    return r;
}

int serial_set_flow_control(serial_port *p, int index) {
    SERIAL_NEED_OPEN(p);
    if (index < 0 || index > 2) return SERIAL_ERR_UNKNOWN;
    const int r = change(p, [&](struct termios &t) {
        // Both mechanisms are written on every call, so choosing one switches the other off and
        // index 0 disables both.
        if (index == 1) t.c_cflag |= CRTSCTS;
        else t.c_cflag &= ~CRTSCTS;
        if (index == 2) t.c_iflag |= IXON | IXOFF | IXANY;
        else t.c_iflag &= ~(IXON | IXOFF | IXANY);
    });
    if (r == SERIAL_OK) p->flow = index;
    return r;
}

int serial_set_dtr(serial_port *p, int on) {
    SERIAL_NEED_OPEN(p);
    if (on != 0 && on != 1) return SERIAL_ERR_UNKNOWN;
    const int r = modem_line(p, TIOCM_DTR, on);
    if (r == SERIAL_OK) p->dtr = on;
    return r;
}

int serial_set_rts(serial_port *p, int on) {
    SERIAL_NEED_OPEN(p);
    if (on != 0 && on != 1) return SERIAL_ERR_UNKNOWN;
    const int r = modem_line(p, TIOCM_RTS, on);
    if (r == SERIAL_OK) p->rts = on;
    return r;
}

int serial_bytes_available(serial_port *p, int *count) {
    SERIAL_NEED_OPEN(p);
    int n = 0;
    wait_fd(p->state->fd, POLLIN, 0);
    // The count comes from the driver's input queue, and nothing is consumed. On failure the
    // caller's count is set to 0.
    if (ioctl(p->state->fd, FIONREAD, &n) != 0) {
        if (count) *count = 0;
        return SERIAL_ERR_IOCTL;
    }
    if (count) *count = n;
    return SERIAL_OK;
}

void serial_drain(serial_port *p) {
    if (!p || !p->open) return;
    uint8_t buf[256];
    // Discards input in blocks of up to 256 bytes until none is waiting. The break on a read of 0
    // or less matters after a hangup, when poll keeps reporting ready and the loop would not end.
    while (wait_fd(p->state->fd, POLLIN, 0) == 1) {
        if (read(p->state->fd, buf, sizeof buf) <= 0) break;
    }
}

int serial_read(serial_port *p, void *buf, int size, int *count) {
    SERIAL_NEED_OPEN(p);
    if (!buf || size < 0) return SERIAL_ERR_UNKNOWN;
    const ssize_t n = read(p->state->fd, buf, static_cast<size_t>(size));
    // The count is 0 on both end of input and failure; only the return code tells them apart.
    // Fewer bytes than asked for still count as success.
    if (count) *count = n > 0 ? static_cast<int>(n) : 0;
    return n < 0 ? SERIAL_ERR_READ : SERIAL_OK;
}

// Waits until size bytes are queued and then reads them in one go. On a time-out nothing is
// consumed: bytes that did arrive stay queued and count is 0.
int serial_read_wait(serial_port *p, void *buf, int size, int *count, int ms) {
    SERIAL_NEED_OPEN(p);
    if (count) *count = 0;
    const int64_t end = plat_mono_ns() + static_cast<int64_t>(ms) * 1000000LL;
    for (;;) {
        int n = 0;
        if (ioctl(p->state->fd, FIONREAD, &n) == 0 && n >= size) break;
        // The rest is rounded down to whole milliseconds, so less than 1 ms left counts as a
        // time-out. Each wait is capped at 10 ms: with 25 ms left and no input, the waits are
        // about 10, 10 and 5 ms.
        const int64_t left = (end - plat_mono_ns()) / 1000000LL;
        if (left <= 0) return SERIAL_ERR_TIMEOUT;
        const int w = wait_fd(p->state->fd, POLLIN, static_cast<int>(left < 10 ? left : 10));
        if (w < 0) return SERIAL_ERR_SELECT;
    }
    return serial_read(p, buf, size, count);
}

int serial_read_timeout(serial_port *p, void *buf, int size, int *count, int ms) {
    SERIAL_NEED_OPEN(p);
    if (count) *count = 0;
    // Waits only for the first input and then returns what is there, up to size, unlike
    // serial_read_wait, which holds out for the full amount.
    const int w = wait_fd(p->state->fd, POLLIN, ms);
    if (w < 0) return SERIAL_ERR_SELECT;
    if (w == 0) return SERIAL_ERR_TIMEOUT;
    return serial_read(p, buf, size, count);
}

int serial_write(serial_port *p, const void *bytes, int count, int *written) {
    SERIAL_NEED_OPEN(p);
    if (!bytes || count < 0) return SERIAL_ERR_UNKNOWN;
    const ssize_t n = write(p->state->fd, bytes, static_cast<size_t>(count));
    // A write can be partial and still return SERIAL_OK, so callers compare written with count to
    // see whether bytes remain.
    if (written) *written = n > 0 ? static_cast<int>(n) : 0;
    return n < 0 ? SERIAL_ERR_WRITE : SERIAL_OK;
}

int serial_write_timeout(serial_port *p, const void *bytes, int count, int *written, int ms) {
    SERIAL_NEED_OPEN(p);
    if (written) *written = 0;
    // ms limits the wait for room to start writing, not the write itself, which may block on a
    // port in blocking mode.
    const int w = wait_fd(p->state->fd, POLLOUT, ms);
    if (w < 0) return SERIAL_ERR_SELECT;
    if (w == 0) return SERIAL_ERR_TIMEOUT;
    return serial_write(p, bytes, count, written);
}

int serial_flush(serial_port *p) {
    SERIAL_NEED_OPEN(p);
    // Throws away both unread input and output not yet sent; it does not wait for transmission.
    return tcflush(p->state->fd, TCIOFLUSH) == 0 ? SERIAL_OK : SERIAL_ERR_FLUSH;
}

int serial_close(serial_port *p) {
    SERIAL_NEED_OPEN(p);
    const int r = close(p->state->fd);
    // The port is marked closed even when close reports an error, so the old descriptor number is
    // not used again. The terminal settings are not restored here.
    p->state->fd = -1;
    p->open = 0;
    return r == 0 ? SERIAL_OK : SERIAL_ERR_CLOSE;
}

void serial_free(serial_port *p) {
    if (!p) return;
    if (p->open) {
        // The order matters: flushing and restoring the saved settings both need the descriptor
        // that serial_close gives up. A null port is accepted, and p is invalid afterwards.
        serial_flush(p);
        tcsetattr(p->state->fd, TCSANOW, &p->state->saved);
        serial_close(p);
    }
    free(p->state);
    free(p);
}

// The port still owns the returned descriptor, which stays valid until serial_close or
// serial_free.
int serial_fd(const serial_port *p) { return p && p->open ? p->state->fd : -1; }
int serial_get_baud(const serial_port *p) { return p ? p->baud : -1; }
int serial_get_data_bits(const serial_port *p) { return p ? p->data_bits : -1; }
int serial_get_stop_bits(const serial_port *p) { return p ? p->stop_bits : -1; }
int serial_get_flow_control(const serial_port *p) { return p ? p->flow : -1; }
int serial_get_parity(const serial_port *p) { return p ? p->parity : -1; }
int serial_is_open(const serial_port *p) { return p ? p->open : 0; }
int serial_get_dtr(const serial_port *p) { return p ? p->dtr : 0; }
int serial_get_rts(const serial_port *p) { return p ? p->rts : 0; }

const char *serial_error_text(int code) { return name_of(kErrors, code); }
const char *serial_baud_name(int index) { return name_of(kBaudNames, index); }
const char *serial_data_bits_name(int index) { return name_of(kDataNames, index); }
const char *serial_parity_name(int index) { return name_of(kParityNames, index); }
const char *serial_stop_bits_name(int index) { return name_of(kStopNames, index); }
const char *serial_flow_control_name(int index) { return name_of(kFlowNames, index); }
const char *serial_line_name(int state) { return name_of(kLineNames, state); }

const char *serial_describe(const serial_port *p) {
    // The text lives in one static buffer, so each call overwrites the previous result and
    // concurrent calls would mix. Callers must not free it.
    static char text[512];
    if (!p) return nullptr;
    // An index without a name shows as "?", since a null pointer must not reach %s.
    auto s = [](const char *v) { return v ? v : "?"; };
    snprintf(text, sizeof text, "device: %s, baud: %s, data bits: %s, parity: %s, stop bits: %s, flow control: %s",
             p->device, s(serial_baud_name(p->baud)), s(serial_data_bits_name(p->data_bits)),
             s(serial_parity_name(p->parity)), s(serial_stop_bits_name(p->stop_bits)),
             s(serial_flow_control_name(p->flow)));
    return text;
}
