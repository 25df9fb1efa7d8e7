// Serial ports of the platform library: numbered ports, attribute texts and receive time-outs.
//
// Port table: 0 "/dev/ttyAMA2"; 1 and 3 "/dev/ttyAMA3" behind the switch "/dev/ttyuart3"
// (connector 1 or 3); 11 "/dev/ttydev" and 12 "/dev/ttyhost" (USB, attribute text optional);
// 13 the USB port of a barcode reader, "/dev/ttyACM0" unless the property
// "persist.sys.port13.dev" names another node. Port 2 exists without a device.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>

#include "korva.h"
#include "os/serial.h"
#include "syscore/plat.h"
#include "syscore/devio.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

#define UART3_SWITCH_IOCTL 0x40047601u
static_assert(UART3_SWITCH_IOCTL == _IOW('v', 1, int), "UART switch request number");

namespace {

enum Kind { kUart, kSwitched, kUsb };

struct PortDef {
    int port;
    const char *node;
    Kind kind;
    int connector;  // value of switch setting 101
};

const PortDef kPorts[] = {
    {0, "/dev/ttyAMA2", kUart, 0},  {1, "/dev/ttyAMA3", kSwitched, 1},
    {3, "/dev/ttyAMA3", kSwitched, 0}, {11, "/dev/ttydev", kUsb, 0},
    {12, "/dev/ttyhost", kUsb, 0},  {13, "/dev/ttyACM0", kUsb, 0},
};
constexpr int kPortCount = sizeof kPorts / sizeof kPorts[0];
constexpr int kMaxSend = 8192;
constexpr int kMaxTimeoutMs = 25500;

// -1 marks a closed descriptor (0 is a valid one). Guarded by g_mu.
int g_fd[kPortCount] = {-1, -1, -1, -1, -1, -1};
bool g_packet[kPortCount] = {};  // the port's node is a packet socket (simulator builds)
int g_switch = -1;
std::recursive_mutex g_mu;

int port_index(int port) {
    if (port == 2) return ERR_OS_NOT_SUPPORTED;
    for (int i = 0; i < kPortCount; ++i)
        if (kPorts[i].port == port) return i;
    return ERR_OS_BAD_ARG;
}

void set_close_on_exec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int uart3_switch(int setting, int value) {
    if (g_switch < 0) return ERR_OS_NOT_OPEN;
    unsigned long arg = (static_cast<unsigned long>(setting) << 16) | static_cast<unsigned>(value);
    dev_ioctl(g_switch, UART3_SWITCH_IOCTL, reinterpret_cast<void *>(arg));
    return 0;
}

const char *node_of(int idx, char *buf, size_t len) {
    if (kPorts[idx].port == 13) {
        char v[PROP_VALUE_MAX];
        if (property_get("persist.sys.port13.dev", v, nullptr) > 0 && v[0] == '/') {
            snprintf(buf, len, "%s", v);
            return buf;
        }
    }
    return kPorts[idx].node;
}

void close_port(int idx) {
    if (kPorts[idx].kind == kSwitched && g_switch >= 0) {
        dev_close(g_switch);
        g_switch = -1;
    }
    if (g_fd[idx] >= 0) {
        dev_close(g_fd[idx]);
        g_fd[idx] = -1;
    }
    g_packet[idx] = false;
}

#ifdef KORVA_SIM_PACKET_PORTS
int transfer_error(int port, const char *what);

// The simulator serves the USB barcode reader of port 13 as a sequenced-packet socket: one packet
// per byte for a reader that streams, one per scan for a reader that hands over whole messages.
bool packet_node(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET;
}

// Gathers packets until len bytes came or timeout_ms of silence. A waiting message longer than
// the room left is kept: -3418 when nothing came before it. A hang-up (the reader unplugged)
// closes the port: -3403.
int packet_recv(int port, int idx, int fd, char *p, int len, int timeout_ms) {
    if (len == 0) {
        char sink[512];
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        return 0;
    }
    int got = 0;
    while (got < len) {
        struct pollfd q = {fd, POLLIN, 0};
        int pr = poll(&q, 1, timeout_ms);
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) break;
        ssize_t n = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            if (got) break;  // the hang-up shows on the next read
            std::lock_guard<std::recursive_mutex> l(g_mu);
            if (g_fd[idx] == fd) close_port(idx);
            return n == 0 ? ERR_PORT_UNPLUGGED : transfer_error(port, "receive");
        }
        if (n > len - got) {
            if (got == 0) return ERR_PORT_SHORT_READ;
            break;
        }
        if (recv(fd, p + got, static_cast<size_t>(n), 0) != n) return transfer_error(port, "receive");
        got += static_cast<int>(n);
    }
    return got;
}
#endif

speed_t speed_of(int baud) {
    switch (baud) {
        case 115200: return B115200;
        case 57600: return B57600;
        case 38400: return B38400;
        case 19200: return B19200;
        case 9600: return B9600;
        case 4800: return B4800;
        case 2400: return B2400;
        default: return B1200;
    }
}

// Clears the port for a new exchange (a reset, an open of the port again): what came in is
// dropped, what was sent is let out first, as a flush of the output would cut the end of the
// last exchange (a register's closing EOT) still on its way. Waits while the queue moves; a
// line held still for half a second (flow control that never releases) has its rest dropped.
void clear_port(int fd) {
    int left = -1, still_ms = 0;
    for (int n; dev_ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0;) {
        if (n != left) still_ms = 0;
        else if (still_ms >= 500) {
            tcflush(fd, TCOFLUSH);
            break;
        }
        left = n;
        usleep(10000);
        still_ms += 10;
    }
    tcdrain(fd);  // the last bytes in the transmitter
    tcflush(fd, TCIFLUSH);
}

int apply_attr(int fd, const char *text) {
    SerialAttr a;
    if (serial_parse_attr(text, &a) != 0) return ERR_OS_BAD_ARG;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return ERR_OS_BAD_ARG;
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP | INPCK |
                                        PARMRK | BRKINT);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    speed_t sp = speed_of(a.baud);
    if (cfsetispeed(&t, sp) != 0 || cfsetospeed(&t, sp) != 0) return ERR_OS_BAD_ARG;
    // Decided on every open: the setting outlives close and reopen, and a 3-wire line opened
    // below 19200 after a fast one would otherwise stay blocked on a CTS that never comes.
    if (a.baud >= 19200) t.c_cflag |= CRTSCTS;
    else t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= a.data_bits == 7 ? CS7 : CS8;
    if (a.parity != 'n') {
        t.c_cflag |= PARENB;
        if (a.parity == 'o') t.c_cflag |= PARODD;
        t.c_iflag |= INPCK;
    }
    if (a.stop_bits == 2) t.c_cflag |= CSTOPB;
    clear_port(fd);  // before the new settings: what was sent goes at the speed it was sent
    if (tcsetattr(fd, TCSANOW, &t) != 0) return ERR_OS_BAD_ARG;
    tcflush(fd, TCIFLUSH);
    return 0;
}

// A transfer error: USB ports and the UART alike give -1013; the error number goes to the log.
int transfer_error(int port, const char *what) {
    int err = errno;
    __android_log_print(6, "serial", "port %d %s error %d (%s)", port, what, err, strerror(err));
    return ERR_OS_TRANSFER;
}

}  // namespace

static int port_OsPortOpen(int port, const char *attr) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    int idx = port_index(port);
    if (!attr) {
        if (idx >= 0 && kPorts[idx].kind == kUsb) attr = "115200,8,n,1";
        else return ERR_OS_BAD_ARG;
    }
    if (idx < 0) return idx;
    const PortDef &d = kPorts[idx];
    if (g_fd[idx] < 0) {
        char nodebuf[PROP_VALUE_MAX];
        int fd = dev_open(node_of(idx, nodebuf, sizeof nodebuf), O_RDWR | O_NOCTTY);
        if (fd < 0) return ERR_OS_BUSY;
#ifdef KORVA_SIM_PACKET_PORTS
        if (d.kind == kUsb && packet_node(fd)) {
            set_close_on_exec(fd);
            g_fd[idx] = fd;
            g_packet[idx] = true;
            return 0;  // a packet node has no line settings
        }
#endif
        if (d.kind == kSwitched) {
            if (g_switch < 0) g_switch = dev_open("/dev/ttyuart3", O_RDWR);
            if (g_switch < 0) {
                dev_close(fd);
                return ERR_OS_BUSY;
            }
            set_close_on_exec(g_switch);
            uart3_switch(101, d.connector);
            uart3_switch(102, 0);
        }
        if (dev_ioctl(fd, TIOCEXCL, nullptr) != 0) {
            fprintf(stderr, "ioctl TIOCEXCL error %s\n", strerror(errno));
            g_fd[idx] = fd;
            close_port(idx);
            return ERR_OS_BUSY;
        }
        set_close_on_exec(fd);
        g_fd[idx] = fd;
    }
    if (g_packet[idx]) return 0;
    int r = apply_attr(g_fd[idx], attr);
    if (r != 0) close_port(idx);
    return r;
}

static int port_OsPortClose(int port) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    int idx = port_index(port);
    if (idx < 0) return ERR_OS_BAD_ARG;
    close_port(idx);
    return 0;
}

static int port_OsPortReset(int port) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    int idx = port_index(port);
    if (idx < 0) return ERR_OS_BAD_ARG;
    if (g_fd[idx] < 0) return ERR_OS_NOT_OPEN;
#ifdef KORVA_SIM_PACKET_PORTS
    if (g_packet[idx]) return packet_recv(port, idx, g_fd[idx], nullptr, 0, 0);
#endif
    clear_port(g_fd[idx]);
    return 0;
}

static int port_OsPortSend(int port, const void *data, int len) {
    int fd;
    {
        std::lock_guard<std::recursive_mutex> l(g_mu);
        int idx = port_index(port);
        if (idx < 0) return ERR_OS_BAD_ARG;
        if (g_fd[idx] < 0) return ERR_OS_NOT_OPEN;
        fd = g_fd[idx];
    }
    if (len < 0 || len > kMaxSend) return ERR_OS_BAD_ARG;
    if (len == 0) return 0;
    if (!data) return ERR_OS_BAD_ARG;
    const char *p = static_cast<const char *>(data);
    int done = 0;
    while (done < len) {
        ssize_t w = dev_write(fd, p + done, static_cast<size_t>(len - done));
        if (w > 0) {
            done += static_cast<int>(w);
        } else if (w < 0 && errno == EAGAIN) {
            struct pollfd q = {fd, POLLOUT, 0};
            poll(&q, 1, 100);
        } else if (!(w < 0 && errno == EINTR)) {
            return transfer_error(port, "send");
        }
    }
    return 0;
}

static int port_OsPortRecv(int port, void *buf, int len, int timeout_ms) {
    int fd, idx;
    bool packet;
    {
        std::lock_guard<std::recursive_mutex> l(g_mu);
        idx = port_index(port);
        if (idx < 0) return ERR_OS_BAD_ARG;
        if (g_fd[idx] < 0) return ERR_OS_NOT_OPEN;
        fd = g_fd[idx];
        packet = g_packet[idx];
    }
    if (timeout_ms < 0 || timeout_ms > kMaxTimeoutMs) return ERR_OS_BAD_ARG;
    if (timeout_ms > 0 && timeout_ms < 100) timeout_ms = 100;
#ifdef KORVA_SIM_PACKET_PORTS
    if (packet) {
        if (len != 0 && (!buf || len < 0)) return ERR_OS_BAD_ARG;
        return packet_recv(port, idx, fd, static_cast<char *>(buf), len, timeout_ms);
    }
#else
    (void)packet;
#endif
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return ERR_OS_BAD_ARG;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = static_cast<cc_t>(timeout_ms / 100);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return ERR_OS_BAD_ARG;
    if (len == 0) {
        tcflush(fd, TCIFLUSH);
        return 0;
    }
    if (!buf || len < 0) return ERR_OS_BAD_ARG;
    char *p = static_cast<char *>(buf);
    int got = 0;
    while (got < len) {
        ssize_t r = dev_read(fd, p + got, static_cast<size_t>(len - got));
        if (r > 0) {
            got += static_cast<int>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR && errno != EAGAIN) {
            return transfer_error(port, "receive");
        }
    }
    return got;
}

// Each port call leaves one call-log line: port, count, time-out and result (a receive that
// brings nothing only among the hot calls).
extern "C" int OsPortOpen(int port, const char *attr) {
    int r = port_OsPortOpen(port, attr);
    plat_calllog("OsPortOpen", r, "%d, %s", port, attr ? attr : "(null)");
    return r;
}

extern "C" int OsPortClose(int port) {
    int r = port_OsPortClose(port);
    plat_calllog("OsPortClose", r, "%d", port);
    return r;
}

extern "C" int OsPortReset(int port) {
    int r = port_OsPortReset(port);
    plat_calllog("OsPortReset", r, "%d", port);
    return r;
}

extern "C" int OsPortSend(int port, const void *data, int len) {
    int r = port_OsPortSend(port, data, len);
    plat_calllog("OsPortSend", r, "%d, %d", port, len);
    return r;
}

extern "C" int OsPortRecv(int port, void *buf, int len, int timeout_ms) {
    int r = port_OsPortRecv(port, buf, len, timeout_ms);
    // A receive that brings nothing is what idle polls do: recorded only when hot calls are.
    if (r == 0 && len > 0) plat_calllog_hot("OsPortRecv", r, "%d, %d, %d", port, len, timeout_ms);
    else plat_calllog("OsPortRecv", r, "%d, %d, %d", port, len, timeout_ms);
    return r;
}

extern "C" int serial_port_fd(int port) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    int idx = port_index(port);
    return idx < 0 ? -1 : g_fd[idx];
}
