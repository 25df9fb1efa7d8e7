// Log service of the simulated terminal.
//
// Each of "/dev/log/{main,ped,events,system,blackbox}" is a sequenced-packet socket: a program's
// logger connects once and each writev stays one record. Like the terminal's kernel log buffers,
// a writer does not wait for the service: records queue on the writer's own connection (a few
// hundred of them), where a single datagram node would stop every writer after ten queued
// records. The records of all connections are put back in the order they were written (kernel
// time stamps) before they are stored; a connection's first records, written before the service
// took the connection, are stamped when they are read.
//
// A record becomes a text line "<time> <pid> <priority> <tag>: <message>" in
// "<root>/sim/log/<buffer>.log"; its raw bytes, each behind a 32-bit little-endian length, go to
// "<root>/sim/log/<buffer>.bin" for golden tests. A buffer switched off loses its node and its
// connections. "log hold" stops the service from reading (a service that has fallen behind)
// until "log release"; "log flush" still stores everything queued.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

constexpr int kBuffers = 5;
constexpr int kGatherMs = 2;
const char *const kNames[kBuffers] = {"main", "ped", "events", "system", "blackbox"};

// A writer's connection to a node.
struct Conn {
    int fd;
    int64_t last_ns;  // time stamp of its latest record: its records keep their order
};

struct Node {
    int listen_fd = -1;
    std::vector<Conn> conns;
    int sink_fd[2] = {-1, -1};  // ".bin" and ".log", kept open between passes
};

struct LogService {
    std::mutex mu;
    std::array<Node, kBuffers> nodes;
    int wake[2] = {-1, -1};
    std::thread thread;
    Hub *hub = nullptr;
    long records = 0;
    bool held = false;
};
LogService g;

std::string node_path(int b) { return g.hub->path(std::string("/dev/log/") + kNames[b]); }
std::string sink_path(int b, const char *ext) {
    return g.hub->root() + "/sim/log/" + kNames[b] + ext;
}

int64_t real_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool open_node(int b) {
    std::string path = node_path(b);
    struct sockaddr_un addr {};
    if (path.size() >= sizeof addr.sun_path) return false;
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return false;
    }
    chmod(path.c_str(), 0666);
    g.nodes[b].listen_fd = fd;
    return true;
}

void close_node(int b) {
    Node &n = g.nodes[b];
    if (n.listen_fd < 0) return;
    for (const Conn &c : n.conns)
        close(c.fd);
    n.conns.clear();
    close(n.listen_fd);
    n.listen_fd = -1;
    unlink(node_path(b).c_str());
}

// Takes every waiting connection of the node.
void accept_writers(Node &n) {
    for (;;) {
        int fd = accept4(n.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        // Records written from now on carry the time they were written; those already queued
        // are stamped when they are read, which is no earlier.
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        n.conns.push_back({fd, 0});
    }
}

// Appends to a sink, opening it again when it is not open or was removed meanwhile.
void append(int *fd, const std::string &path, const std::string &data) {
    struct stat st;
    if (*fd >= 0 && (fstat(*fd, &st) != 0 || st.st_nlink == 0)) {
        close(*fd);
        *fd = -1;
    }
    if (*fd < 0) *fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (*fd >= 0) (void)!write(*fd, data.data(), data.size());
}

void close_sinks() {
    for (Node &n : g.nodes) {
        for (int &fd : n.sink_fd) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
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

// Adds one record to the sink texts of its buffer.
void format(int b, const unsigned char *data, size_t n, pid_t pid, std::string *bin,
            std::string *text) {
    uint32_t len = static_cast<uint32_t>(n);
    unsigned char hdr[4] = {static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                            static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
    bin->append(reinterpret_cast<char *>(hdr), 4);
    bin->append(reinterpret_cast<const char *>(data), n);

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
    text->append(line);
}

struct Record {
    int64_t ns;
    pid_t pid;
    std::string bytes;
};

// Reads every queued record of one connection; false when the writer has gone.
bool read_records(Conn &c, std::vector<Record> *out) {
    static unsigned char buf[65536];
    for (;;) {
        struct iovec iov = {buf, sizeof buf};
        alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(struct ucred)) +
                                         CMSG_SPACE(sizeof(struct timespec))];
        struct msghdr mh {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof ctl;
        ssize_t n = recvmsg(c.fd, &mh, MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0) return false;  // sequenced packets carry no empty records: end of stream
        pid_t pid = 0;
        int64_t ns = 0;
        for (cmsghdr *h = CMSG_FIRSTHDR(&mh); h; h = CMSG_NXTHDR(&mh, h)) {
            if (h->cmsg_level != SOL_SOCKET) continue;
            if (h->cmsg_type == SCM_CREDENTIALS) {
                struct ucred cr;
                memcpy(&cr, CMSG_DATA(h), sizeof cr);
                pid = cr.pid;
            } else if (h->cmsg_type == SCM_TIMESTAMPNS) {
                struct timespec ts;
                memcpy(&ts, CMSG_DATA(h), sizeof ts);
                ns = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
            }
        }
        if (ns == 0) ns = real_ns();
        c.last_ns = std::max(c.last_ns, ns);
        out->push_back({c.last_ns, pid, std::string(reinterpret_cast<char *>(buf),
                                                     static_cast<size_t>(n))});
    }
}

// Stores every queued record of every open node, each buffer's in the order they were written
// (caller holds g.mu); the number stored.
long drain() {
    long before = g.records;
    std::vector<Record> recs;
    for (int b = 0; b < kBuffers; ++b) {
        Node &n = g.nodes[b];
        if (n.listen_fd < 0) continue;
        accept_writers(n);
        recs.clear();
        for (size_t i = 0; i < n.conns.size();) {
            if (read_records(n.conns[i], &recs)) {
                ++i;
            } else {
                close(n.conns[i].fd);
                n.conns.erase(n.conns.begin() + static_cast<long>(i));
            }
        }
        if (recs.empty()) continue;
        std::stable_sort(recs.begin(), recs.end(),
                         [](const Record &x, const Record &y) { return x.ns < y.ns; });
        std::string bin, text;
        for (const Record &r : recs)
            format(b, reinterpret_cast<const unsigned char *>(r.bytes.data()), r.bytes.size(),
                   r.pid, &bin, &text);
        append(&n.sink_fd[0], sink_path(b, ".bin"), bin);
        append(&n.sink_fd[1], sink_path(b, ".log"), text);
        g.records += static_cast<long>(recs.size());
    }
    return g.records - before;
}

// Reads what woke the service; true when it is asked to quit (a 'q', or the pipe closed).
bool wake_says_quit() {
    char c[16];
    ssize_t got = read(g.wake[0], c, sizeof c);
    return got <= 0 || memchr(c, 'q', static_cast<size_t>(got));
}

void serve_loop() {
    std::vector<struct pollfd> p;
    for (;;) {
        p.clear();
        {
            std::lock_guard<std::mutex> l(g.mu);
            if (!g.held)
                for (const Node &n : g.nodes) {
                    if (n.listen_fd >= 0) p.push_back({n.listen_fd, POLLIN, 0});
                    for (const Conn &c : n.conns)
                        p.push_back({c.fd, POLLIN, 0});
                }
        }
        p.push_back({g.wake[0], POLLIN, 0});
        // A short time-out picks up nodes that were switched off and on again.
        int r = poll(p.data(), p.size(), 100);
        if (r < 0 && errno != EINTR) return;
        if (p.back().revents && wake_says_quit()) return;
        long stored = 0;
        {
            std::lock_guard<std::mutex> l(g.mu);
            if (!g.held) stored = drain();
        }
        // While records keep coming, gather them for a moment and store them together: a busy
        // writer then costs the service a pass per few milliseconds, not a pass per record.
        // Readers do not wait for this ("log flush" stores what is queued).
        if (stored > 0) {
            struct pollfd w = {g.wake[0], POLLIN, 0};
            if (poll(&w, 1, kGatherMs) > 0 && wake_says_quit()) return;
        }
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
    if (sub == "hold" || sub == "release") {
        g.held = sub == "hold";
        if (!g.held) (void)!write(g.wake[1], "w", 1);
        return Reply::text("");
    }
    if (sub == "on" || sub == "off") {
        int b = buffer_number(word(r, 2));
        if (b < 0) return Reply::error("log on|off main|ped|events|system|blackbox");
        if (sub == "off") {
            drain();
            close_node(b);
        } else if (g.nodes[b].listen_fd < 0 && !open_node(b)) {
            return Reply::error("cannot open the node");
        }
        h.record("log " + sub + " " + word(r, 2));
        return Reply::text("");
    }
    if (sub.empty() || sub == "status") {
        std::string out;
        for (int b = 0; b < kBuffers; ++b)
            out += std::string(kNames[b]) + (g.nodes[b].listen_fd >= 0 ? " on\n" : " off\n");
        return Reply::text(out);
    }
    return Reply::error("log: status | flush | hold | release | on BUFFER | off BUFFER");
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
    h.add_verb("log", "log [status|flush|hold|release|on BUF|off BUF] - the log service", log_verb);
    h.on_shutdown([] {
        if (g.thread.joinable()) {
            (void)!write(g.wake[1], "q", 1);
            g.thread.join();
        }
        std::lock_guard<std::mutex> l(g.mu);
        drain();
        for (int b = 0; b < kBuffers; ++b) close_node(b);
        close_sinks();
    });
}

}  // namespace

SIM_HUB_MODULE(logd, init_logd);

}  // namespace sim
