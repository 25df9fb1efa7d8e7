// Log service of the simulated terminal.
//
// Each of "/dev/log/{main,ped,events,system,blackbox}" is a datagram socket, so one writev stays
// one record. A record becomes a text line "<time> <pid> <priority> <tag>: <message>" in
// "<root>/sim/log/<buffer>.log"; its raw bytes, each behind a 32-bit little-endian length, go to
// "<root>/sim/log/<buffer>.bin" for golden tests. A buffer switched off loses its node.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

constexpr int kBuffers = 5;
const char *const kNames[kBuffers] = {"main", "ped", "events", "system", "blackbox"};

struct LogService {
    std::mutex mu;
    std::array<int, kBuffers> fd{-1, -1, -1, -1, -1};
    int wake[2] = {-1, -1};
    std::thread thread;
    Hub *hub = nullptr;
    long records = 0;
};
LogService g;

std::string node_path(int b) { return g.hub->path(std::string("/dev/log/") + kNames[b]); }
std::string sink_path(int b, const char *ext) {
    return g.hub->root() + "/sim/log/" + kNames[b] + ext;
}

bool open_node(int b) {
    std::string path = node_path(b);
    struct sockaddr_un addr {};
    if (path.size() >= sizeof addr.sun_path) return false;
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    int big = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return false;
    }
    chmod(path.c_str(), 0666);
    g.fd[b] = fd;
    return true;
}

void close_node(int b) {
    if (g.fd[b] < 0) return;
    close(g.fd[b]);
    g.fd[b] = -1;
    unlink(node_path(b).c_str());
}

void append(const std::string &path, const void *data, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, data, n);
    close(fd);
}

char prio_letter(unsigned p) {
    static const char letters[] = "??VDIWEFS";
    return p < sizeof letters - 1 ? letters[p] : '?';
}

std::string time_text() {
    int64_t ns = g.hub->wall_ns();
    char ms[8];
    snprintf(ms, sizeof ms, ".%03d", static_cast<int>((ns / 1000000) % 1000));
    return format_iso_time(ns / 1000000000LL) + ms;
}

void record(int b, const unsigned char *data, size_t n, pid_t pid) {
    uint32_t len = static_cast<uint32_t>(n);
    unsigned char hdr[4] = {static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                            static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
    std::string bin(reinterpret_cast<char *>(hdr), 4);
    bin.append(reinterpret_cast<const char *>(data), n);
    append(sink_path(b, ".bin"), bin.data(), bin.size());

    std::string line = time_text() + " " + std::to_string(pid) + " ";
    if (b == 2) {
        static const char hex[] = "0123456789abcdef";
        line += "event";
        for (size_t i = 0; i < n; ++i) {
            line += i % 4 == 0 ? " " : "";
            line += hex[data[i] >> 4];
            line += hex[data[i] & 15];
        }
    } else {
        std::string tag, msg;
        if (n > 0) {
            const char *p = reinterpret_cast<const char *>(data) + 1;
            size_t rest = n - 1;
            size_t tl = strnlen(p, rest);
            tag.assign(p, tl);
            if (tl < rest) msg.assign(p + tl + 1, strnlen(p + tl + 1, rest - tl - 1));
        }
        for (auto &c : msg)
            if (c == '\n') c = ' ';
        line += std::string(1, prio_letter(n ? data[0] : 0)) + " " + tag + ": " + msg;
    }
    line += "\n";
    append(sink_path(b, ".log"), line.data(), line.size());
    ++g.records;
}

// Reads every queued record of every open node (caller holds g.mu).
void drain() {
    static unsigned char buf[65536];
    for (int b = 0; b < kBuffers; ++b) {
        while (g.fd[b] >= 0) {
            struct iovec iov = {buf, sizeof buf};
            alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(struct ucred))];
            struct msghdr mh {};
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            mh.msg_control = ctl;
            mh.msg_controllen = sizeof ctl;
            ssize_t n = recvmsg(g.fd[b], &mh, MSG_DONTWAIT);
            if (n < 0) break;
            pid_t pid = 0;
            for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                    struct ucred cr;
                    memcpy(&cr, CMSG_DATA(c), sizeof cr);
                    pid = cr.pid;
                }
            }
            record(b, buf, static_cast<size_t>(n), pid);
        }
    }
}

void serve_loop() {
    for (;;) {
        struct pollfd p[kBuffers + 1];
        {
            std::lock_guard<std::mutex> l(g.mu);
            for (int b = 0; b < kBuffers; ++b) p[b] = {g.fd[b], POLLIN, 0};
        }
        p[kBuffers] = {g.wake[0], POLLIN, 0};
        // A short time-out picks up nodes that were switched off and on again.
        int r = poll(p, kBuffers + 1, 100);
        if (r < 0 && errno != EINTR) return;
        if (p[kBuffers].revents) {
            char c[16];
            if (read(g.wake[0], c, sizeof c) <= 0 || c[0] == 'q') return;
        }
        std::lock_guard<std::mutex> l(g.mu);
        drain();
    }
}

int buffer_number(const std::string &name) {
    for (int b = 0; b < kBuffers; ++b)
        if (name == kNames[b]) return b;
    return -1;
}

std::string word(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

Reply log_verb(Hub &h, const Request &r) {
    std::string sub = word(r, 1);
    std::lock_guard<std::mutex> l(g.mu);
    if (sub == "flush") {
        drain();
        return Reply::text(std::to_string(g.records) + "\n");
    }
    if (sub == "on" || sub == "off") {
        int b = buffer_number(word(r, 2));
        if (b < 0) return Reply::error("log on|off main|ped|events|system|blackbox");
        if (sub == "off") {
            drain();
            close_node(b);
        } else if (g.fd[b] < 0 && !open_node(b)) {
            return Reply::error("cannot open the node");
        }
        h.record("log " + sub + " " + word(r, 2));
        return Reply::text("");
    }
    if (sub.empty() || sub == "status") {
        std::string out;
        for (int b = 0; b < kBuffers; ++b)
            out += std::string(kNames[b]) + (g.fd[b] >= 0 ? " on\n" : " off\n");
        return Reply::text(out);
    }
    return Reply::error("log: status | flush | on BUFFER | off BUFFER");
}

void init_logd(Hub &h) {
    namespace fs = std::filesystem;
    g.hub = &h;
    std::error_code ec;
    fs::create_directories(h.path("/dev/log"), ec);
    fs::create_directories(h.root() + "/sim/log", ec);
    fs::create_directories(h.path("/usr/bin"), ec);
    for (int b = 0; b < kBuffers; ++b) {
        if (!open_node(b)) fprintf(stderr, "simhub: cannot open log node %s\n", kNames[b]);
    }
    // The reader sits at "/usr/bin/logcat" under the root.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) fs::create_symlink(self.parent_path() / "logcat", h.path("/usr/bin/logcat"), ec);
    if (pipe2(g.wake, O_CLOEXEC) != 0) return;
    g.thread = std::thread(serve_loop);
    h.add_verb("log", "log [status|flush|on BUF|off BUF] - the log service", log_verb);
    h.on_shutdown([] {
        if (g.thread.joinable()) {
            (void)!write(g.wake[1], "q", 1);
            g.thread.join();
        }
        std::lock_guard<std::mutex> l(g.mu);
        drain();
        for (int b = 0; b < kBuffers; ++b) close_node(b);
    });
}

}  // namespace

SIM_HUB_MODULE(logd, init_logd);

}  // namespace sim
