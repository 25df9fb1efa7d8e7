/*
 * Sends requests to a peer over a Unix stream socket and reads its answers. In both directions a
 * frame is three little-endian 32-bit numbers (component, command, payload length) followed by the
 * payload. A Client owns one descriptor: connect() has to succeed before bytes can be sent or
 * received, and exchange() is one send followed by one receive. KeptClient guards such a client
 * with a mutex, leaves its connection open between calls and tries once more on a new connection
 * when a kept one fails. The hex helpers use no connection.
 */
#include "pedclient/pedclient.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "syscore/termroot.h"

namespace pedclient {

namespace {

// The monotonic clock keeps the deadline in receive() right when the wall clock is set meanwhile.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void put_u32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Each byte is widened to unsigned before its shift, since a byte from 0x80 up shifted by 24 would
// not fit an int. The bytes 10 01 00 00 give 0x110, 272.
uint32_t get_u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// The first four payload bytes read as a signed number, so FF FF FF FF is -1. A shorter payload
// also reads as 0; a caller that must tell the two apart checks the size first, as
// KeptClient::request() does.
int32_t Answer::result() const {
    return payload.size() >= 4 ? static_cast<int32_t>(get_u32(payload.data())) : 0;
}

Client::~Client() {
    close();
}

void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Client::connect(const std::string &platform_path) {
    close();
    struct sockaddr_un addr {};
    char path[512];
    int n = term_map_path(platform_path.c_str(), path, sizeof path);
    // The length n leaves out the final NUL, so n must stay below the size of sun_path for the
    // copy of n + 1 bytes to fit.
    if (n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, static_cast<size_t>(n) + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return -1;
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // close() may change errno, so the reason of the failed connect is kept across it.
        int e = errno;
        close();
        errno = e;
        return -1;
    }
    return 0;
}

// Sends the bytes in pieces of chunk bytes with gap_ms between them; chunk 0 makes it one piece.
// With 30 bytes and chunk 12 the pieces are 12, 12 and 6, with two pauses and none after the last.
int Client::send_raw(const std::vector<uint8_t> &bytes, size_t chunk, int gap_ms) {
    if (fd_ < 0) return -1;
    size_t off = 0;
    while (off < bytes.size()) {
        size_t n = chunk ? std::min(chunk, bytes.size() - off) : bytes.size() - off;
        size_t sent = 0;
        while (sent < n) {
            // A stream socket may take fewer bytes than offered, hence the inner loop.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
            ssize_t w = send(fd_, bytes.data() + off + sent, n - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return -1;
            sent += static_cast<size_t>(w);
        }
        off += n;
        if (chunk && gap_ms > 0 && off < bytes.size())
            usleep(static_cast<useconds_t>(gap_ms) * 1000);
    }
    return 0;
}

int Client::send_fd(int fd) {
    if (fd_ < 0) return -1;
    // On a stream socket a descriptor has to travel with at least one byte of ordinary data. With
    // a negative fd this byte goes alone.
    uint8_t byte = 0;
    struct iovec iov = {&byte, 1};
    alignas(struct cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int))];
    memset(control, 0, sizeof control);
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    for (;;) {
        ssize_t w = sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        return w == 1 ? 0 : -1;
    }
}

std::vector<uint8_t> request_bytes(uint32_t component, uint32_t command,
                                   const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> v;
    v.reserve(12 + payload.size());
    put_u32(v, component);
    put_u32(v, command);
    put_u32(v, static_cast<uint32_t>(payload.size()));
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
}

int Client::send_request(uint32_t component, uint32_t command, const std::vector<uint8_t> &payload,
                         size_t chunk, int gap_ms) {
    return send_raw(request_bytes(component, command, payload), chunk, gap_ms);
}

// The time-out covers the whole answer, not each read. On a failure *answer is untouched and the
// bytes read so far are dropped, so after a time-out in mid-answer the connection no longer stands
// at a frame's start.
Status Client::receive(Answer *answer, int timeout_ms) {
    if (fd_ < 0) return kError;
    std::vector<uint8_t> buf;
    int64_t deadline = now_ms() + timeout_ms;
    size_t want = 12;
    while (buf.size() < want) {
        int64_t left = deadline - now_ms();
        if (left <= 0) return kTimeout;
        struct pollfd p = {fd_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return kTimeout;
        uint8_t tmp[65536];
        // Asking for no more than the missing bytes leaves the start of a following answer in the
        // socket.
        ssize_t n = recv(fd_, tmp, std::min(sizeof tmp, want - buf.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kClosed;
        buf.insert(buf.end(), tmp, tmp + n);
        // The target grows once, when the header is complete: a length of 4 makes it 16, and a
        // length of 0 leaves it at 12 and ends the loop.
        if (buf.size() >= 12 && want == 12) want = 12 + get_u32(buf.data() + 8);
    }
    if (answer) {
        answer->component = get_u32(buf.data());
        answer->command = get_u32(buf.data() + 4);
        answer->length = get_u32(buf.data() + 8);
        answer->payload.assign(buf.begin() + 12, buf.end());
    }
    return kAnswer;
}

Status Client::exchange(uint32_t component, uint32_t command, const std::vector<uint8_t> &payload,
                        Answer *answer, int timeout_ms) {
    if (send_request(component, command, payload) != 0) return kClosed;
    return receive(answer, timeout_ms);
}

// Blanks may stand anywhere, even between the two digits of a byte. On false, out holds the bytes
// completed so far: "4F 2" leaves 4F and fails for its odd digit.
bool from_hex(std::string_view hex, std::vector<uint8_t> *out) {
    out->clear();
    int hi = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\t' || c == '\n') continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        if (hi < 0) {
            hi = v;
        } else {
            out->push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0;
}

std::string to_hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

int KeptClient::request(uint32_t component, uint32_t command, const std::vector<uint8_t> &payload,
                        std::vector<uint8_t> *answer, int timeout_ms, bool close_after) {
    std::lock_guard<std::mutex> g(mu_);
    Answer a;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Only a connection kept from an earlier call earns a second attempt, as the peer may have
        // closed it since; a failure on a new one is final.
        const bool fresh = client_.fd() < 0;
        if (fresh && client_.connect() != 0) return -1;
        if (client_.exchange(component, command, payload, &a, timeout_ms) == kAnswer) {
            // The peer did answer, so a payload too short for a result is not retried and the
            // connection stays open.
            if (a.payload.size() < 4) return -1;
            const int r = a.result();
            if (answer) *answer = std::move(a.payload);
            if (close_after) client_.close();
            return r;
        }
        // Closing also discards an answer that comes after the time-out, which would otherwise be
        // read as the answer to the next request.
        client_.close();
        if (fresh) return -1;
    }
    return -1;
}

}  // namespace pedclient
