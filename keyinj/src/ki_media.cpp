// The two media of the transport: the serial line ("rs232") and the TCP server ("usocksrv").
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "keyinj/ki_comm.h"
#include "keyinj/serial_port.h"
#include "ki_log.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "syscore/plat_net.h"
#include "syscore/properties.h"

namespace {

// ---- serial line ----

struct Rs232Chan {
    // Owned by the channel and released in rs232_destroy.
    serial_port *port;
    uint8_t buf[KI_RECV_BUF];
    // pos is the next unread byte in buf and count the number of unread bytes from there.
    int pos, count;
};

// A read error is reported as 0 bytes, so ki_buffered_recv treats it like a time-out.
int rs232_fill(void *chan, uint8_t *dst, int room, int ms) {
    Rs232Chan *c = static_cast<Rs232Chan *>(chan);
    int n = 0;
    return serial_read_timeout(c->port, dst, room, &n, ms) == SERIAL_OK ? n : 0;
}

int rs232_recv(void *chan, uint8_t *dst, int cap, int want, int ms) {
    Rs232Chan *c = static_cast<Rs232Chan *>(chan);
    if (!c) return -1;
    return ki_buffered_recv(chan, c->buf, &c->pos, &c->count, rs232_fill, dst, cap, want, ms);
}

// A failed write returns 0, which the frame writers detect by comparing the result with the length
// they asked for.
int rs232_send(void *chan, const uint8_t *src, int n) {
    Rs232Chan *c = static_cast<Rs232Chan *>(chan);
    if (!c || !src) return -1;
    int written = 0;
    return serial_write(c->port, src, n, &written) == SERIAL_OK ? written : 0;
}

int rs232_flush(void *chan) {
    Rs232Chan *c = static_cast<Rs232Chan *>(chan);
    if (!c) return -1;
    // Bytes already read ahead live here and not in the port, so flushing the port alone would
    // leave them to be taken as the next frame.
    explicit_bzero(c->buf, sizeof c->buf);
    c->pos = c->count = 0;
    return serial_flush(c->port);
}

void rs232_destroy(void *chan) {
    Rs232Chan *c = static_cast<Rs232Chan *>(chan);
    if (!c) return;
    serial_free(c->port);
    explicit_bzero(c->buf, sizeof c->buf);
    free(c);
}

// Maps a rate to the serial driver's index. A rate not listed, or the 0 that atoi gives for text,
// falls back to 19200.
int baud_index(int baud) {
    switch (baud) {
        case 1200: return 1;
        case 2400: return 2;
        case 4800: return 3;
        case 9600: return 4;
        case 38400: return 6;
        case 57600: return 7;
        case 115200: return 8;
        default: return SERIAL_BAUD_19200;
    }
}

// Builds the serial channel and attaches it. Until ki_comm_attach takes the channel over, each
// failing step has to release what was made before it.
int ki_comm_rs232_init() {
    char dev[64] = {};
    char prop[PROP_VALUE_MAX] = {};
    property_get("persist.sys.ki.rs232", prop, "");
    if (prop[0]) {
        snprintf(dev, sizeof dev, "%s", prop);
    } else {
        char console[PROP_VALUE_MAX] = {};
        property_get("ro.kernel.CONSOLE", console, "");
        // Only the first seven characters of the console name are used: "ttyABC1,115200" becomes
        // "/dev/ttyABC1".
        snprintf(dev, sizeof dev, "/dev/%.7s", console);
    }
    char attr_text[PROP_VALUE_MAX] = "9600,8,E,1";
    // Mode 2 keeps the fixed 9600,8,E,1 and ignores the property, so the mode has to be set before
    // the line is opened.
    if (ki_get_mode() != 2) property_get("persist.sys.ki.rs232.attr", attr_text, "19200,8,E,1");
    ki_line_attr attr;
    ki_parse_line_attr(attr_text, &attr);

    Rs232Chan *c = static_cast<Rs232Chan *>(calloc(1, sizeof(Rs232Chan)));
    if (!c) return -1;
    c->port = serial_new();
    if (!c->port) {
        free(c);
        return -1;
    }
    serial_set_device(c->port, dev);
    if (serial_open(c->port) != SERIAL_OK) {
        serial_free(c->port);
        free(c);
        return -1;
    }
    serial_set_baud(c->port, attr.baud);
    serial_set_stop_bits(c->port, attr.stop_bits);
    serial_set_data_bits(c->port, attr.data_bits);
    serial_set_parity(c->port, attr.parity);
    serial_set_flow_control(c->port, 0);
    static const ki_comm_ops ops = {rs232_flush, rs232_recv, rs232_send, rs232_destroy};
    ki_comm_attach(KI_COMM_RS232, c, &ops);
    return 0;
}

// ---- TCP server ----

struct SockChan {
    // A client_fd of -1 means no client is connected; the listening socket stays open across
    // clients.
    int listen_fd, client_fd;
    uint8_t buf[KI_RECV_BUF];
    int pos, count;
};

// Ends the client's session but not the server: the next sock_recv can accept another. Clearing
// the token stage and the buffer keeps the next client from inheriting either.
void drop_client(SockChan *c) {
    ki_auth_reset();
    if (c->client_fd > 0) close(c->client_fd);
    c->client_fd = -1;
    explicit_bzero(c->buf, sizeof c->buf);
    c->pos = c->count = 0;
}

// Returns 0 for a time-out, an error or a closed connection alike. Callers see the difference only
// through client_fd, which drop_client sets to -1.
int sock_fill(void *chan, uint8_t *dst, int room, int ms) {
    SockChan *c = static_cast<SockChan *>(chan);
    struct pollfd p = {c->client_fd, POLLIN, 0};
    int w;
    do {
        // An interrupted poll starts again with the full ms, so the wait can last longer than
        // asked.
        w = poll(&p, 1, ms);
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
        KI_LOG("ERR: select_read select : %s", strerror(errno));
        drop_client(c);
        return 0;
    }
    if (w == 0) return 0;
    const ssize_t n = read(c->client_fd, dst, static_cast<size_t>(room));
    if (n < 0) {
        KI_LOG("ERR: select_read read : %s", strerror(errno));
        drop_client(c);
        return 0;
    }
    if (n == 0) {
        struct tcp_info info;
        socklen_t len = sizeof info;
        // Zeroed so that a failing getsockopt leaves a state other than TCP_ESTABLISHED, and the
        // client is then dropped. A peer that closed its side also shows another state.
        memset(&info, 0, sizeof info);
        getsockopt(c->client_fd, IPPROTO_TCP, TCP_INFO, &info, &len);
        if (info.tcpi_state != TCP_ESTABLISHED) {
            KI_LOG("ERR: select_read info.tcpi_state = %d, TCP_ESTABLISHED=%d", info.tcpi_state, TCP_ESTABLISHED);
            drop_client(c);
        }
        return 0;
    }
    return static_cast<int>(n);
}

// Serves one client at a time. With none connected, the call waits for a connection and returns 0
// even when one is accepted; its data is read by the following call.
int sock_recv(void *chan, uint8_t *dst, int cap, int want, int ms) {
    SockChan *c = static_cast<SockChan *>(chan);
    if (!c || !dst || cap < want || want <= 0) return -1;
    if (c->client_fd < 0) {
        struct pollfd p = {c->listen_fd, POLLIN, 0};
        int w;
        do {
            w = poll(&p, 1, ms);
        } while (w < 0 && errno == EINTR);
        if (w < 0) {
            KI_LOG("ERR: ki_comm_socksrv_accept select : %s", strerror(errno));
            return -1;
        }
        if (w == 0) return 0;
        const int fd = accept(c->listen_fd, nullptr, nullptr);
        if (fd > 0) {
            ki_auth_reset();  // a new tool shows its token afresh
            c->client_fd = fd;
            c->pos = c->count = 0;
        }
        return 0;
    }
    // A client dropped during the fill leaves what was copied before.
    return ki_buffered_recv(chan, c->buf, &c->pos, &c->count, sock_fill, dst, cap, want, ms);
}

// Repeats until all n bytes are handed to the socket, because send may accept only part of them.
// Returns n, or -1 without a client or on a lasting error.
int sock_send(void *chan, const uint8_t *src, int n) {
    SockChan *c = static_cast<SockChan *>(chan);
    if (!c || !src || c->client_fd < 0) return -1;
    int done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process.
        const ssize_t w = send(c->client_fd, src + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        if (w < 0) {
            KI_LOG("ERR: ki_comm_socksrv_send write : %s", strerror(errno));
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        done += static_cast<int>(w);
    }
    return done;
}

// Discards nothing, so bytes already buffered or queued stay available to the next receive, even
// after a frame reader calls flush.
int sock_flush(void *) { return 0; }

void sock_destroy(void *chan) {
    SockChan *c = static_cast<SockChan *>(chan);
    if (!c) return;
    drop_client(c);
    if (c->listen_fd > 0) close(c->listen_fd);
    free(c);
}

// The address the server listens on: the one the property names, else the USB network link's
// (the link the tool is attached to), else loopback; never every local address.
in_addr_t listen_address() {
    char text[PROP_VALUE_MAX] = {};
    struct in_addr a;
    property_get(KI_TCP_ADDR_PROP, text, "");
    if (text[0] && inet_pton(AF_INET, text, &a) == 1 && a.s_addr != htonl(INADDR_ANY)) return a.s_addr;
    char ip[16] = {}, mask[16] = {}, gw[16] = {}, dns[16] = {};
    if (OsNetGetConfig(KI_USB_LINK, ip, mask, gw, dns) == 0) {
        // inet_pton needs a terminated string, so the last byte is forced to zero before parsing.
        ip[sizeof ip - 1] = '\0';
        if (inet_pton(AF_INET, ip, &a) == 1 && a.s_addr != htonl(INADDR_ANY)) return a.s_addr;
    }
    return htonl(INADDR_LOOPBACK);
}

// Stores the descriptor in c only once the socket is listening; on earlier failures it is closed
// here and listen_fd keeps its -1.
int socksrv_create(SockChan *c) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Lets the port be bound again soon after a restart, while old connections are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = listen_address();
    a.sin_port = htons(KI_TCP_PORT);
    if (plat_net_bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        KI_LOG("ERR: ki_comm_socksrv_create bind : %s", strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    c->listen_fd = fd;
    return 0;
}

int ki_comm_socksrv_init() {
    SockChan *c = static_cast<SockChan *>(calloc(1, sizeof(SockChan)));
    if (!c) {
        KI_LOG("ERR: ki_comm_socksrv_init malloc : %s", strerror(errno));
        return -1;
    }
    // calloc leaves 0, which is a valid descriptor number; without -1 sock_recv would take
    // descriptor 0 for a connected client.
    c->listen_fd = c->client_fd = -1;
    if (socksrv_create(c) != 0) {
        KI_LOG("ERR: ki_comm_socksrv_init [ki_comm_socksrv_create] ret = %d", -1);
        free(c);
        return -1;
    }
    static const ki_comm_ops ops = {sock_flush, sock_recv, sock_send, sock_destroy};
    ki_comm_attach(KI_COMM_SOCKSRV, c, &ops);
    return 0;
}

}  // namespace

// Turns "baud,data,parity,stop" into driver codes: "9600,8,E,1" gives 4, 3, 2 and 0. Bad single
// fields get their own fallback, but out must not be null.
void ki_parse_line_attr(const char *text, ki_line_attr *out) {
    std::string t = text ? text : "";
    // Anything without exactly three commas is replaced as a whole, which guarantees the four
    // fields that the loop below cuts out.
    if (std::count(t.begin(), t.end(), ',') != 3) t = "19200,8,E,1";
    std::string f[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = t.find(',', start);
        f[i] = t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? t.size() : comma + 1;
    }
    out->baud = baud_index(atoi(f[0].c_str()));
    const int bits = atoi(f[1].c_str());
    // The code is the bit count minus 5, so 7 becomes 2; counts outside 5 to 8 are treated as 8.
    out->data_bits = bits >= 5 && bits <= 8 ? bits - 5 : 3;
    const char par = f[2].empty() ? 'E' : f[2][0];
    // N gives 0 and O gives 1 in either case; other letters and an empty field mean even parity,
    // 2.
    out->parity = (par == 'N' || par == 'n') ? 0 : (par == 'O' || par == 'o') ? 1 : 2;
    // Only the exact text "1" gives 0; an empty field or "2" gives 1.
    out->stop_bits = f[3] == "1" ? 0 : 1;
}

// Opens the medium named by the property, replacing one that is still attached. On failure nothing
// is attached, since the old medium is already closed and the new one never reached
// ki_comm_attach.
int ki_comm_init(void) {
    char type[PROP_VALUE_MAX] = {};
    // Must be read before ki_comm_close below, which stores "rs232" in this same property; read
    // afterwards, a configured "usocksrv" would be lost. Values other than "usocksrv" select the
    // serial line.
    property_get("persist.sys.ki.type", type, "rs232");
    const bool sock = strcmp(type, "usocksrv") == 0;
    if (ki_comm_get_type() >= 0) {
        KI_LOG("ERR: ki_comm_init [ki_comm_get_type] failed");
        ki_comm_close();
    }
    if (sock) {
        if (ki_comm_socksrv_init() != 0) {
            KI_LOG("ERR: ki_comm_init [ki_comm_socksrv_init] failed");
            return -1;
        }
    } else if (ki_comm_rs232_init() != 0) {
        KI_LOG("ERR: ki_comm_init [ki_comm_rs232_init] failed");
        return -1;
    }
    return 0;
}
