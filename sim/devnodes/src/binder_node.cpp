// "/dev/binder" on the simulated terminal: the device seam's handler that turns the binder
// client's open, BINDER_VERSION, mmap, BINDER_SET_MAX_THREADS, BINDER_SET_CONTEXT_MGR and
// BINDER_WRITE_READ into messages to the simulated driver (see sim/binder_wire.h).
//
// The receive area is a memory file: the handler writes received transactions through its own
// view, and the program's mapping of the node shows them. Records are converted between the
// program's native layout and the wire; the transaction bytes pass unchanged.
//
// Each message costs the driver a wake-up, so commands that need not go at once wait for the
// thread's next message: a buffer free (it concerns this process's own area only), and a
// looper's reply (its next read follows as soon as the reply is out). A thread that ends sends
// what it still holds.
//
// Closing the descriptor wakes no thread blocked in a read (stricter than the kernel's flush on
// close, so that a client relying on it shows): the main connection (whose end releases the
// process in the driver) closes once the last request on the node has returned, as the device
// file is released only after the last ioctl on it. A read interrupted by a signal whose handler does not restart calls
// returns EINTR, unless the driver answered it first.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/binder_wire.h"
#include "syscore/binder.h"
#include "syscore/devio.h"

using namespace simbinder;

namespace {

struct Node {
    std::mutex mu;
    std::string sock;  // mapped path of the driver's socket
    int memfd = -1;
    uint8_t *view = nullptr;  // the handler's writable view of the area
    uintptr_t user_base = 0;  // the program's mapping, once made
    uint32_t proc = 0, secret = 0;
    uint64_t serial = 0;
    bool closed = false;
    int inflight = 0;      // requests inside the handler
    int closing_fd = -1;   // the main connection, closed when the last request returns
};

// Nodes stay allocated for the life of the process: a thread may still be inside an ioctl when
// another closes the descriptor.
std::mutex g_nodes_mu;
std::vector<Node *> *g_nodes = new std::vector<Node *>;  // never destroyed: reachable at exit
std::atomic<uint64_t> g_serial{0};

struct ThreadConn {
    uint64_t serial;
    pid_t pid;
    int fd;
    std::deque<std::string> pending;  // converted returns not yet read
    std::string held;                 // commands (wire form) that go with the next message
    bool looper = false;              // the thread entered looper mode on this node
};

int send_parts(int fd, const void *a, size_t alen, const std::string &b, const std::string &c);

// Sends the held commands and more as one message that gets no answer; they are no longer held
// once sent.
int send_held(ThreadConn &c, const std::string &more) {
    Hdr h{BW_WRITE_READ, kWriteOnly, 0, static_cast<uint32_t>(c.held.size() + more.size())};
    if (send_parts(c.fd, &h, sizeof h, c.held, more) != 0) return -1;
    c.held.clear();
    return 0;
}

struct ThreadConns {
    std::vector<ThreadConn> list;
    ~ThreadConns() {
        for (auto &c : list) {
            if (c.pid != getpid()) continue;
            if (!c.held.empty()) send_held(c, "");
            close(c.fd);
        }
    }
};
thread_local ThreadConns t_conns;

// This process's id, without a system call per request (reset in a forked child).
thread_local pid_t t_pid = 0;

pid_t my_pid() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { t_pid = 0; });
        return true;
    }();
    (void)registered;
    if (!t_pid) t_pid = getpid();
    return t_pid;
}

// One message made of a header and up to two parts, without gathering them first.
int send_parts(int fd, const void *a, size_t alen, const std::string &b, const std::string &c) {
    iovec iov[3] = {{const_cast<void *>(a), alen},
                    {const_cast<char *>(b.data()), b.size()},
                    {const_cast<char *>(c.data()), c.size()}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 3;
    ssize_t n;
    do n = sendmsg(fd, &m, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : 0;
}

int seq_connect(const std::string &path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return fd;
}

// One request and its answer; the answer's bytes in body. The payload is first and second in turn.
// When interruptible, a signal that ends the wait (one whose handler does not restart calls)
// withdraws the request; the driver's answer is then EINTR, or what it had sent already.
int exchange(int fd, const Hdr &h, const std::string &first, const std::string &second, Ans *ans,
             std::string *body, bool interruptible = false) {
    if (send_parts(fd, &h, sizeof h, first, second) != 0) return -1;
    // One receive into a buffer that holds the largest message (pages are touched only as used).
    thread_local std::unique_ptr<char[]> storage(new char[kMaxMessage + sizeof(Ans)]);
    char *buf = storage.get();
    ssize_t n;
    bool withdrawn = false;
    for (;;) {
        n = recv(fd, buf, kMaxMessage + sizeof(Ans), 0);
        if (n >= 0 || errno != EINTR) break;
        if (interruptible && !withdrawn) {
            Hdr w{BW_INTERRUPT, 0, 0, 0};
            if (send_parts(fd, &w, sizeof w, "", "") != 0) return -1;
            withdrawn = true;
        }
    }
    if (n == 0) errno = EBADF;
    if (n < static_cast<ssize_t>(sizeof(Ans))) {
        if (n > 0) errno = EIO;
        return -1;
    }
    memcpy(ans, buf, sizeof *ans);
    if (body) body->assign(buf + sizeof *ans, static_cast<size_t>(n) - sizeof *ans);
    return 0;
}

int node_match(const char *path) { return strcmp(path, "/dev/binder") == 0; }

int node_open(const char *, const char *mapped, int, void **state) {
    int fd = seq_connect(mapped);
    if (fd < 0) return -1;
    Ans a{};
    if (exchange(fd, Hdr{BW_OPEN, 0, 0, 0}, "", "", &a, nullptr) != 0 || a.result <= 0) {
        close(fd);
        errno = ENODEV;
        return -1;
    }
    int memfd = memfd_create("binder-area", MFD_CLOEXEC);
    if (memfd < 0 || ftruncate(memfd, kAreaSize) != 0) {
        int e = errno;
        if (memfd >= 0) close(memfd);
        close(fd);
        errno = e;
        return -1;
    }
    void *view = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (view == MAP_FAILED) {
        int e = errno;
        close(memfd);
        close(fd);
        errno = e;
        return -1;
    }
    Node *n = new Node;
    n->sock = mapped;
    n->memfd = memfd;
    n->view = static_cast<uint8_t *>(view);
    n->proc = static_cast<uint32_t>(a.result);
    n->secret = a.b;
    n->serial = ++g_serial;
    {
        std::lock_guard<std::mutex> g(g_nodes_mu);
        g_nodes->push_back(n);
    }
    *state = n;
    return fd;
}

int node_close(int fd, void *state) {
    Node *n = static_cast<Node *>(state);
    std::lock_guard<std::mutex> g(n->mu);
    n->closed = true;
    munmap(n->view, kAreaSize);
    n->view = nullptr;
    close(n->memfd);
    n->memfd = -1;
    if (n->inflight == 0) return close(fd);
    n->closing_fd = fd;  // a thread still waits inside a request: it is not woken
    return 0;
}

void *node_mmap(int, void *state, void *addr, size_t length, int prot, int, off_t offset) {
    Node *n = static_cast<Node *>(state);
    std::lock_guard<std::mutex> g(n->mu);
    if (n->closed || offset != 0 || length > kAreaSize || (prot & PROT_WRITE)) {
        errno = n->closed ? EBADF : EINVAL;
        return MAP_FAILED;
    }
    void *p = mmap(addr, length, prot, MAP_SHARED, n->memfd, 0);
    if (p != MAP_FAILED) n->user_base = reinterpret_cast<uintptr_t>(p);
    return p;
}

// This thread's connection for the node (made on first use).
ThreadConn *thread_conn(Node *n) {
    auto &list = t_conns.list;
    pid_t me = my_pid();
    for (auto it = list.begin(); it != list.end();) {
        if (it->pid != me) {
            close(it->fd);  // inherited through fork: the copy is the child's to drop
            it = list.erase(it);
            continue;
        }
        if (it->serial == n->serial) return &*it;
        ++it;
    }
    int fd = seq_connect(n->sock);
    if (fd < 0) return nullptr;
    Ans a{};
    if (exchange(fd, Hdr{BW_JOIN, n->proc, n->secret, 0}, "", "", &a, nullptr) != 0 || a.result < 0) {
        close(fd);
        errno = EBADF;
        return nullptr;
    }
    list.push_back(ThreadConn{n->serial, me, fd, {}, {}, false});
    return &list.back();
}

template <typename T>
T take(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void append(std::string &s, const T &v) {
    s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// What a batch of commands held, for deciding whether it may wait.
struct WriteKinds {
    bool only_frees = true;   // nothing but buffer frees
    bool ends_in_reply = false;
    bool looper_change = false;
    bool looper = false;      // the looper state it leaves, when looper_change
};

// The program's commands in wire form; false on a malformed command.
bool convert_writes(Node *n, const uint8_t *p, size_t len, std::string &out, WriteKinds *k) {
    size_t at = 0;
    while (len - at >= 4) {
        uint32_t cmd = take<uint32_t>(p + at);
        at += 4;
        size_t left = len - at;
        if (cmd != BC_FREE_BUFFER) k->only_frees = false;
        k->ends_in_reply = cmd == BC_REPLY;
        if (cmd == BC_ENTER_LOOPER || cmd == BC_REGISTER_LOOPER || cmd == BC_EXIT_LOOPER) {
            k->looper_change = true;
            k->looper = cmd != BC_EXIT_LOOPER;
        }
        switch (cmd) {
            case BC_TRANSACTION:
            case BC_REPLY: {
                if (left < sizeof(binder_transaction_data)) return false;
                auto t = take<binder_transaction_data>(p + at);
                at += sizeof t;
                if (t.data_size > kAreaSize || t.offsets_size > kAreaSize) return false;
                WTxn w{cmd == BC_TRANSACTION ? W_TXN : W_REPLY, t.target.handle, t.code, t.flags,
                       static_cast<uint32_t>(t.data_size), static_cast<uint32_t>(t.offsets_size)};
                append(out, w);
                std::string data(reinterpret_cast<const char *>(t.data_buffer), t.data_size);
                data.resize(pad4(w.data_size), '\0');
                out += data;
                std::string offs(reinterpret_cast<const char *>(t.data_offsets), t.offsets_size);
                offs.resize(pad4(w.offs_size), '\0');
                out += offs;
                break;
            }
            case BC_FREE_BUFFER: {
                if (left < sizeof(uintptr_t)) return false;
                uintptr_t ptr = take<uintptr_t>(p + at);
                at += sizeof ptr;
                uintptr_t base = n->user_base;
                uint32_t off = ptr >= base && ptr - base < kAreaSize
                                   ? static_cast<uint32_t>(ptr - base)
                                   : 0xFFFFFFFFu;
                append(out, WWord{W_FREE, off});
                break;
            }
            case BC_ACQUIRE:
            case BC_RELEASE: {
                if (left < 4) return false;
                append(out, WWord{cmd == BC_ACQUIRE ? W_ACQUIRE : W_RELEASE,
                                  take<uint32_t>(p + at)});
                at += 4;
                break;
            }
            case BC_REQUEST_DEATH_NOTIFICATION: {
                if (left < sizeof(binder_handle_cookie)) return false;
                auto hc = take<binder_handle_cookie>(p + at);
                at += sizeof hc;
                append(out, WDeath{W_DEATH, hc.handle, static_cast<uint64_t>(hc.cookie)});
                break;
            }
            case BC_ENTER_LOOPER:
                append(out, WWord{W_ENTER, 0});
                break;
            case BC_REGISTER_LOOPER:
                append(out, WWord{W_REGISTER, 0});
                break;
            case BC_EXIT_LOOPER:
                append(out, WWord{W_EXIT, 0});
                break;
            default:
                return false;
        }
    }
    return at == len;
}

void put_cmd(std::deque<std::string> &q, uint32_t cmd) {
    std::string s;
    append(s, cmd);
    q.push_back(s);
}

// The driver's returns as the program's records; received data is copied into the area.
bool convert_returns(Node *n, const std::string &body, std::deque<std::string> &q) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(body.data());
    size_t len = body.size(), at = 0;
    while (len - at >= 4) {
        uint32_t kind = take<uint32_t>(p + at);
        switch (kind) {
            case R_NOOP: put_cmd(q, BR_NOOP); at += 4; break;
            case R_COMPLETE: put_cmd(q, BR_TRANSACTION_COMPLETE); at += 4; break;
            case R_DEAD_REPLY: put_cmd(q, BR_DEAD_REPLY); at += 4; break;
            case R_FAILED_REPLY: put_cmd(q, BR_FAILED_REPLY); at += 4; break;
            case R_SPAWN: put_cmd(q, BR_SPAWN_LOOPER); at += 4; break;
            case R_ERROR: {
                if (len - at < sizeof(WWord)) return false;
                auto w = take<WWord>(p + at);
                at += sizeof w;
                std::string s;
                append(s, static_cast<uint32_t>(BR_ERROR));
                append(s, static_cast<int32_t>(w.value));
                q.push_back(s);
                break;
            }
            case R_DEAD_BINDER: {
                if (len - at < sizeof(WDeath)) return false;
                auto d = take<WDeath>(p + at);
                at += sizeof d;
                std::string s;
                append(s, static_cast<uint32_t>(BR_DEAD_BINDER));
                append(s, static_cast<uintptr_t>(d.cookie));
                q.push_back(s);
                break;
            }
            case R_TXN:
            case R_REPLY: {
                if (len - at < sizeof(RTxn)) return false;
                auto r = take<RTxn>(p + at);
                at += sizeof r;
                uint32_t dpad = pad4(r.data_size), opad = pad4(r.offs_size);
                if (len - at < static_cast<size_t>(dpad) + opad) return false;
                uint32_t offs_at = r.area_off + pad8(r.data_size);
                if (r.area_off > kAreaSize || offs_at > kAreaSize ||
                    r.offs_size > kAreaSize - offs_at)
                    return false;
                {
                    std::lock_guard<std::mutex> g(n->mu);
                    if (n->closed) return false;
                    memcpy(n->view + r.area_off, p + at, r.data_size);
                    memcpy(n->view + offs_at, p + at + dpad, r.offs_size);
                }
                at += dpad + opad;
                binder_transaction_data t{};
                t.target.ptr = static_cast<uintptr_t>(r.target);
                t.cookie = static_cast<uintptr_t>(r.cookie);
                t.code = r.code;
                t.flags = r.flags;
                t.sender_pid = r.sender_pid;
                t.sender_euid = r.sender_euid;
                t.data_size = r.data_size;
                t.offsets_size = r.offs_size;
                t.data_buffer = n->user_base + r.area_off;
                t.data_offsets = n->user_base + offs_at;
                std::string s;
                append(s, static_cast<uint32_t>(kind == R_TXN ? BR_TRANSACTION : BR_REPLY));
                append(s, t);
                q.push_back(s);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

int write_read(Node *n, binder_write_read *bwr) {
    ThreadConn *c = thread_conn(n);
    if (!c) return -1;
    std::string writes;
    WriteKinds kinds;
    if (bwr->write_size > bwr->write_consumed) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bwr->write_buffer) + bwr->write_consumed;
        if (!convert_writes(n, p, bwr->write_size - bwr->write_consumed, writes, &kinds)) {
            errno = EINVAL;
            return -1;
        }
        if (kinds.looper_change) c->looper = kinds.looper;
    }
    bool want = bwr->read_size > bwr->read_consumed;
    bool ask = want && c->pending.empty();
    if (!writes.empty() && !ask) {
        // Commands alone are not answered: their effects are in order before this thread's next
        // request, as with the driver. Those that may wait go with that request.
        if (kinds.only_frees || (c->looper && kinds.ends_in_reply)) {
            c->held += writes;
        } else if (send_held(*c, writes) != 0) {
            return -1;
        }
    } else if (ask) {
        Ans a{};
        std::string body;
        Hdr h{BW_WRITE_READ, kRead, 0, static_cast<uint32_t>(c->held.size() + writes.size())};
        int r = exchange(c->fd, h, c->held, writes, &a, &body, true);
        c->held.clear();
        if (r != 0) return -1;
        if (a.result < 0) {
            if (a.err == EINTR) bwr->write_consumed = bwr->write_size;  // the commands were run
            errno = a.err;
            return -1;
        }
        if (!convert_returns(n, body, c->pending)) {
            errno = EIO;
            return -1;
        }
    }
    bwr->write_consumed = bwr->write_size;
    if (want) {
        uint8_t *out = reinterpret_cast<uint8_t *>(bwr->read_buffer) + bwr->read_consumed;
        size_t room = bwr->read_size - bwr->read_consumed, used = 0;
        while (!c->pending.empty() && c->pending.front().size() <= room - used) {
            memcpy(out + used, c->pending.front().data(), c->pending.front().size());
            used += c->pending.front().size();
            c->pending.pop_front();
        }
        bwr->read_consumed += used;
    }
    return 0;
}

int node_request(int fd, Node *n, unsigned long request, void *arg);

// The node stays open while a request is inside, as the device file does on the terminal.
int node_ioctl(int fd, void *state, unsigned long request, void *arg) {
    Node *n = static_cast<Node *>(state);
    {
        std::lock_guard<std::mutex> g(n->mu);
        if (n->closed) {
            errno = EBADF;
            return -1;
        }
        ++n->inflight;
    }
    int r = node_request(fd, n, request, arg);
    int e = errno;
    {
        std::lock_guard<std::mutex> g(n->mu);
        if (--n->inflight == 0 && n->closing_fd >= 0) {
            close(n->closing_fd);
            n->closing_fd = -1;
        }
    }
    errno = e;
    return r;
}

int node_request(int fd, Node *n, unsigned long request, void *arg) {
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    Ans a{};
    switch (request) {
        case BINDER_WRITE_READ:
            return write_read(n, static_cast<binder_write_read *>(arg));
        case BINDER_VERSION:
            if (exchange(fd, Hdr{BW_VERSION, 0, 0, 0}, "", "", &a, nullptr) != 0) return -1;
            *static_cast<int32_t *>(arg) = a.result;
            return 0;
        case BINDER_SET_MAX_THREADS:
            if (exchange(fd, Hdr{BW_MAX_THREADS, *static_cast<uint32_t *>(arg), 0, 0}, "", "",
                         &a, nullptr) != 0)
                return -1;
            break;
        case BINDER_SET_CONTEXT_MGR:
            if (exchange(fd, Hdr{BW_CONTEXT_MGR, 0, 0, 0}, "", "", &a, nullptr) != 0) return -1;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    if (a.result < 0) errno = a.err;
    return a.result;
}

const devio_ops kBinderOps = {"binder", node_match, node_open, node_close, nullptr, nullptr,
                              nullptr, node_ioctl, node_mmap};

}  // namespace

extern const devio_ops *const kSimBinderOps = &kBinderOps;
