// The scripted serial peer (see serialpeer/serialpeer.h).
#include "serialpeer/serialpeer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "syscore/termroot.h"

namespace serialpeer {
namespace {

// Microseconds from the monotonic clock, so deadlines and transcript times do not jump when the
// wall clock is set.
int64_t now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// hi holds the first digit of a pair until the second one comes and is -1 between bytes: "3C"
// gives 3 << 4 | 12 = 0x3C. Empty text passes with no bytes; on failure out keeps the bytes parsed
// so far.
bool parse_hex(const std::string &text, Bytes *out) {
    out->clear();
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':') {
            // A separator may stand between bytes but not inside one, so "0 2" fails.
            if (hi >= 0) return false;
            continue;
        }
        int n = nibble(c);
        if (n < 0) return false;
        if (hi < 0) {
            hi = n;
        } else {
            out->push_back(static_cast<uint8_t>(hi << 4 | n));
            hi = -1;
        }
    }
    return hi < 0;
}

std::string hex(const Bytes &bytes) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

Peer::~Peer() { close(); }

bool Peer::connect(const std::string &platform_path, int timeout_ms) {
    close();
    char mapped[4096];
    if (term_map_path(platform_path.c_str(), mapped, sizeof mapped) < 0) return false;
    struct sockaddr_un a {};
    // The path must leave room for its terminating zero in sun_path.
    if (strlen(mapped) >= sizeof a.sun_path) return false;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, mapped, strlen(mapped) + 1);
    int64_t deadline = now_us() + static_cast<int64_t>(timeout_ms) * 1000;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
        // Checked only after a failed attempt, so even a zero timeout tries once.
        if (now_us() >= deadline) return false;
        usleep(5000);
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        close();
        return false;
    }
    // Set, like fd_ and the pipe, before the thread starts, because the reader uses them without
    // taking mu_.
    start_us_ = now_us();
    thread_ = std::thread(&Peer::reader, this);
    return true;
}

// The byte in the pipe ends the reader's unlimited poll, and the join comes before the descriptors
// are closed, so the reader cannot poll a number that has been reused. The -1 values let connect()
// and the destructor call this again with nothing left to close.
void Peer::close() {
    if (thread_.joinable()) {
        ssize_t w = write(wake_[1], "q", 1);
        (void)w;
        thread_.join();
    }
    for (int *fd : {&fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void Peer::reader() {
    uint8_t buf[4096];
    for (;;) {
        struct pollfd q[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(q, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (q[1].revents) return;
        // A hangup or an error also goes on to read(), whose zero or negative result ends the
        // thread.
        if (!(q[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t r = read(fd_, buf, sizeof buf);
        if (r <= 0) return;
        std::lock_guard<std::mutex> l(mu_);
        inbox_.insert(inbox_.end(), buf, buf + r);
        log_.push_back({now_us() - start_us_, '<', Bytes(buf, buf + r)});
        cv_.notify_all();
    }
}

bool Peer::send(const Bytes &bytes) {
    if (fd_ < 0) return false;
    {
        // Logged before the write, so a reply cannot appear ahead of the bytes that caused it. The
        // lock ends with this block, which leaves the reader free to collect while write() blocks.
        std::lock_guard<std::mutex> l(mu_);
        log_.push_back({now_us() - start_us_, '>', bytes});
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool Peer::send_slowly(const Bytes &bytes, int gap_ms) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Gaps fall between bytes only: three bytes 20 ms apart take two waits, and each byte gets
        // its own transcript entry.
        if (i) wait_ms(gap_ms);
        if (!send(Bytes{bytes[i]})) return false;
    }
    return true;
}

void Peer::wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Bytes Peer::take(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> l(mu_);
    // The wait releases mu_ so that the reader can add bytes, and ends early once n are there.
    cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return inbox_.size() >= n; });
    size_t k = std::min(n, inbox_.size());
    Bytes out(inbox_.begin(), inbox_.begin() + static_cast<long>(k));
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<long>(k));
    return out;
}

// A short take differs in size from want and so fails; bytes beyond want.size() stay in the inbox
// for the next call.
bool Peer::expect(const Bytes &want, int timeout_ms) { return take(want.size(), timeout_ms) == want; }

Bytes Peer::pending() {
    std::lock_guard<std::mutex> l(mu_);
    Bytes out;
    out.swap(inbox_);
    return out;
}

std::vector<Entry> Peer::transcript() {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
}

std::string Peer::transcript_text() {
    std::string out;
    char head[32];
    for (const Entry &e : transcript()) {
        // 1012345 us prints as "+1.012": 1 whole second, then 1012 % 1000 = 12 padded to three
        // digits.
        snprintf(head, sizeof head, "+%lld.%03lld %c ", static_cast<long long>(e.us / 1000000),
                 static_cast<long long>(e.us / 1000 % 1000), e.dir);
        out += head + hex(e.bytes) + "\n";
    }
    return out;
}

}  // namespace serialpeer
