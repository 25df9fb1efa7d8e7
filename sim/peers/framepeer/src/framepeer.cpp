// The frame peer (see framepeer/framepeer.h).
#include "framepeer/framepeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace framepeer {

Step echo() { return Step{Step::kEcho, {}, 0}; }
Step echo_all() { return Step{Step::kEchoAll, {}, 0}; }
Step answer(Bytes body) { return Step{Step::kAnswer, std::move(body), 0}; }
Step raw(Bytes bytes) { return Step{Step::kRaw, std::move(bytes), 0}; }
Step pause(int ms) { return Step{Step::kPause, {}, ms}; }
Step silence() { return Step{Step::kSilence, {}, 0}; }
Step close() { return Step{Step::kClose, {}, 0}; }
Step reset() { return Step{Step::kReset, {}, 0}; }

namespace {

// Turns each digit pair into one byte, so "0102" gives 01 02. An odd count is refused before *out
// is touched, while a bad pair leaves the bytes converted so far in it, so the result counts only
// on true.
bool hex(const std::string &s, Bytes *out) {
    if (s.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char *end = nullptr;
        std::string b = s.substr(i, 2);
        long v = strtol(b.c_str(), &end, 16);
        // strtol stops at the first character it cannot use, so a pair such as "0G" leaves end
        // short of the terminating NUL.
        if (*end) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Waits until fd is readable or the peer stops: false when it stopped.
bool readable(int fd, int wake, const std::atomic<bool> &stop) {
    while (!stop.load()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // The 100 ms limit makes the loop look at stop again even without a wake pipe: its
        // descriptor is then -1, which poll ignores.
        int r = poll(p, 2, 100);
        if (r < 0 && errno != EINTR) return false;
        // A hang-up or error counts as readable, so that the recv or accept that follows meets it
        // and reports the failure. When data and the wake byte arrive together, the data is taken
        // first.
        if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
        // The wake byte is not read out, so the pipe stays readable and later waits end as well.
        if (r > 0 && p[1].revents) return false;
    }
    return false;
}

bool send_all(int fd, const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        ssize_t r = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return false;
        off += static_cast<size_t>(r);
    }
    return true;
}

bool recv_all(int fd, uint8_t *p, size_t n, const std::function<bool()> &wait) {
    size_t got = 0;
    while (got < n) {
        // Asked before every recv, because a frame may come in pieces: 5 bytes arriving as 2 and 3
        // take two rounds. With n 0 there is no wait at all.
        if (wait && !wait()) return false;
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool parse_step(const std::vector<std::string> &w, Step *out) {
    if (w.empty()) return false;
    if (w[0] == "echo" && w.size() == 1) *out = echo();
    else if (w[0] == "echo" && w.size() == 2 && w[1] == "all") *out = echo_all();
    else if (w[0] == "silence" && w.size() == 1) *out = silence();
    else if (w[0] == "close" && w.size() == 1) *out = close();
    else if (w[0] == "reset" && w.size() == 1) *out = reset();
    else if (w[0] == "pause" && w.size() == 2) {
        char *end = nullptr;
        long ms = strtol(w[1].c_str(), &end, 10);
        // The range check comes before the cast to int, so the value is sure to fit.
        if (*end || ms < 0 || ms > 600000) return false;
        *out = pause(static_cast<int>(ms));
    } else if ((w[0] == "answer" || w[0] == "raw") && w.size() == 2) {
        Bytes b;
        // An answer gets a two-byte length in front, so its body must fit 16 bits; raw bytes get
        // no header and have no such limit.
        if (!hex(w[1], &b) || (w[0] == "answer" && b.size() > 0xFFFF)) return false;
        *out = w[0] == "answer" ? answer(b) : raw(b);
    } else {
        return false;
    }
    return true;
}

Bytes frame(const Bytes &body) {
    Bytes out(body.size() + 2);
    // A body of 258 bytes gets the header 01 02. Only the low 16 bits of the size are kept, so the
    // body must not exceed 65535 bytes.
    out[0] = static_cast<uint8_t>(body.size() >> 8);
    out[1] = static_cast<uint8_t>(body.size());
    if (!body.empty()) memcpy(out.data() + 2, body.data(), body.size());
    return out;
}

bool read_frame(int fd, Bytes *body, const std::function<bool()> &wait) {
    uint8_t head[2];
    if (!recv_all(fd, head, 2, wait)) return false;
    // The body is sized from the header before it is filled: 01 02 makes room for 258 bytes, and
    // 00 00 gives an empty body and success. After a failure its unread part is zeros.
    body->assign(static_cast<size_t>(head[0] << 8 | head[1]), 0);
    return recv_all(fd, body->data(), body->size(), wait);
}

bool write_frame(int fd, const Bytes &body) { return send_all(fd, frame(body)); }

Peer::Peer(std::vector<Step> script) : script_(std::move(script)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    // The port in the address is 0, so the kernel picks a free one and getsockname reads it back
    // into the same struct. If one of the three calls fails, port_ stays 0, which is how callers
    // learn of it.
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listen_fd_, 8) == 0 &&
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &l) == 0)
        port_ = ntohs(a.sin_port);
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because run() uses the socket, the port and the wake pipe at once.
    thread_ = std::thread([this] { run(); });
}

Peer::~Peer() {
    // The flag is set before the wake byte so that the woken thread finds it, and the descriptors
    // are closed only after the join, while no thread can still be polling them.
    stop_.store(true);
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    // The :: is needed, as a plain close here would name the step helper of this namespace.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

std::vector<Bytes> Peer::received() {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
}

bool Peer::wait_received(size_t n, int ms) {
    std::unique_lock<std::mutex> l(mu_);
    // Counts frames over all connections since the start, not just those of the current one.
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
}

void Peer::run() {
    while (!stop_.load() && port_ != 0) {
        if (!readable(listen_fd_, wake_[0], stop_)) break;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        serve(fd);
    }
}

bool Peer::take_frame(int fd, Bytes *body) {
    if (!read_frame(fd, body, [&] { return readable(fd, wake_[0], stop_); })) return false;
    {
        std::lock_guard<std::mutex> l(mu_);
        received_.push_back(*body);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex straight away.
    cv_.notify_all();
    return true;
}

void Peer::serve(int fd) {
    Bytes body;
    bool open = true;
    for (const Step &s : script_) {
        if (!open || stop_.load()) break;
        switch (s.kind) {
            case Step::kEcho: open = take_frame(fd, &body) && write_frame(fd, body); break;
            case Step::kEchoAll:
                while (take_frame(fd, &body) && write_frame(fd, body)) {
                }
                open = false;
                break;
            case Step::kAnswer: open = take_frame(fd, &body) && write_frame(fd, s.bytes); break;
            case Step::kRaw: open = send_all(fd, s.bytes); break;
            // A stop does not cut the sleep short; the destructor's join waits for the rest of it.
            case Step::kPause: std::this_thread::sleep_for(std::chrono::milliseconds(s.ms)); break;
            case Step::kSilence:
                while (take_frame(fd, &body)) {
                }
                open = false;
                break;
            case Step::kClose: open = false; break;
            case Step::kReset: {
                // Linger on with a time of 0 makes the close below send a reset instead of an
                // orderly end.
                linger lg{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                open = false;
                break;
            }
        }
    }
    while (open && take_frame(fd, &body)) {
    }
    ::close(fd);
}

}  // namespace framepeer
