// simbinder: the binder driver of the simulated terminal, started by the hub. It serves
// "<root>/dev/binder" (sequenced packets, see sim/binder_wire.h) in one thread: processes with
// their threads' connections, nodes and handles, the receive areas, transactions and replies,
// reference counts, death notices and looper spawning. Every transaction goes to
// "<root>/sim/binder.log" (processes, code, sizes, payload hex).
//
// A round trip passes through here twice, so the loop keeps its own cost per message small: one
// epoll wait, one receive and at most one send per message, and log lines gathered in memory and
// written when the driver goes idle, when they pile up, on BW_SYNC ("simctl binder log" asks
// for it) and at exit.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sim/binder_shm.h"
#include "sim/binder_wire.h"
#include "sim/client.h"
#include "sim/spawn.h"

using namespace simbinder;

namespace {

// Type words of the objects inside a transaction's data. translate treats an object as 16 bytes:
// the type word at offset 0 and, at offset 8, the 32-bit pointer or handle value it rewrites.
constexpr uint32_t kTypeBinder = 0x73622A85u;
constexpr uint32_t kTypeHandle = 0x73682A85u;
constexpr uint32_t kTypeFd = 0x66642A85u;
constexpr uint32_t kOneWay = 0x01u;

struct Proc;

// One object that a process serves, known to its owner by ptr and to other processes by handle.
// Nodes are not erased from g_nodes, even after their owner has gone, because a Ref keeps just the
// node id and looks it up with operator[], expecting to find an entry.
struct Node {
    uint64_t id;
    Proc *owner;
    uint64_t ptr;
    bool dead = false;
};

// One process's hold on a node under a handle. The strong count is kept and logged, but reaching 0
// removes nothing, so a handle number keeps its meaning for as long as its process exists.
struct Ref {
    uint64_t node;
    int strong = 0;
    std::vector<uint64_t> deaths;  // cookies waiting for the node's death
};

// A synchronous call whose reply is still owed. The caller is stored as a connection id, not a
// pointer, since it may disconnect while the call is being served; ids are not reused, so
// conn_by_id then returns null and the reply is dropped.
struct Txn {
    uint64_t from_conn;  // 0: one-way
    Proc *from_proc;
};

struct Item {
    std::string bytes;
    std::shared_ptr<Txn> txn;  // set for an incoming transaction that wants a reply
};

// One thread's connection. handle_message and the do_ functions only queue returns and set flags
// here; pump later turns them into a single answer, and only while waiting is set.
struct Conn {
    uint64_t id;
    int fd;
    Proc *proc = nullptr;
    bool is_main = false;
    bool waiting = false;
    bool looper = false;
    bool registered = false;
    bool awaiting_reply = false;  // a synchronous transaction is out: hold TRANSACTION_COMPLETE
    // TRANSACTION_COMPLETEs of sent replies: they wake nobody and go out first with the thread's
    // next return.
    uint32_t reply_completes = 0;
    std::deque<std::string> todo;
    // Transactions for this thread alone: calls back from the process that serves its call.
    std::deque<Item> thread_todo;
    // Calls this thread is serving, innermost last. do_reply always answers the last one, so
    // nested calls must be replied to in reverse order of arrival.
    std::vector<std::shared_ptr<Txn>> stack;
};

// A process, created by BW_OPEN and shared by the connections that BW_JOIN it. Once released is
// set it takes no more commands or transactions, but the object stays until its last connection is
// dropped, as those connections still point to it.
struct Proc {
    uint32_t id;
    uint32_t secret;
    pid_t pid;
    uid_t uid;
    bool released = false;
    uint32_t max_threads = 0;
    // registered counts the looper threads that came in answer to R_SPAWN, requested the spawns
    // asked for and not yet answered. pump keeps their sum from passing max_threads.
    uint32_t registered = 0, requested = 0;
    std::map<uint32_t, Ref> refs;
    std::map<uint64_t, uint32_t> handle_of;  // node id -> handle
    uint32_t next_handle = 1;
    std::map<uint64_t, uint64_t> nodes;      // ptr -> node id
    // Work that any free looper of the process may take: incoming transactions, and death notices,
    // which carry no Txn because nobody waits for a reply.
    std::deque<Item> todo;
    // Blocks handed out in the process's receive area. The driver tracks only offsets and sizes;
    // the bytes travel in the answer packet. A block stays taken until the process sends W_FREE
    // with its offset.
    std::map<uint32_t, uint32_t> area;       // offset -> size
    std::vector<Conn *> conns;
};

std::string g_root;
std::map<uint64_t, std::unique_ptr<Node>> g_nodes;
std::map<uint32_t, std::unique_ptr<Proc>> g_procs;
std::map<uint64_t, std::unique_ptr<Conn>> g_conns;
// Ids start at 1 because 0 has a meaning of its own: no context manager for nodes, and for
// connections a one-way call or the listening socket in the epoll data.
uint64_t g_next_node = 1, g_next_conn = 1;
uint32_t g_next_proc = 1;
uint64_t g_ctx_node = 0;  // 0: no context manager
int32_t g_version = 0;    // BINDER_VERSION's answer; 0: the build's own
std::mt19937 g_rng{std::random_device{}()};

int g_log_fd = -1;
std::string g_log;          // lines not written yet
int64_t g_log_since = 0;    // monotonic ms of the oldest of them
constexpr size_t kLogFlushBytes = 64 * 1024;
constexpr int64_t kLogFlushMs = 100;  // the longest a line waits while the driver stays busy
constexpr int kIdleFlushMs = 10;      // idle this long: write what is gathered

int64_t now_ms() { return sim::real_mono_ns() / 1000000; }

// Opens the log on first use and appends to it. The gathered lines are cleared even if the open or
// a write fails, so the buffer cannot grow without limit; a failed open is tried again at the next
// flush.
void flush_log() {
    if (g_log.empty()) return;
    if (g_log_fd < 0) {
        std::string path = g_root + "/sim/binder.log";
        g_log_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (g_log_fd >= 0) {
        size_t at = 0;
        while (at < g_log.size()) {
            ssize_t n = write(g_log_fd, g_log.data() + at, g_log.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    }
    g_log.clear();
}



// A log line written in place at the end of the gathered lines (no pieces built and joined per
// transaction): LogLine() << "txn pid=" << pid ...; the line ends when the builder goes.
class LogLine {
public:
    // The first line into an empty buffer sets the age that main compares with kLogFlushMs; later
    // lines leave it alone.
    LogLine() {
        if (g_log.empty()) g_log_since = now_ms();
    }
    // Since lines are built directly in g_log, only one LogLine may be alive at a time: a logline
    // call before this destructor runs would land in the middle of the unfinished line. That is
    // why do_txn and do_reply give theirs a block of its own.
    ~LogLine() {
        g_log += '\n';
        if (g_log.size() >= kLogFlushBytes) flush_log();
    }
    LogLine(const LogLine &) = delete;
    LogLine &operator=(const LogLine &) = delete;
    LogLine &operator<<(std::string_view text) {
        g_log.append(text);
        return *this;
    }
    template <typename N>
        requires std::is_integral_v<N>
    LogLine &operator<<(N n) {
        // 24 bytes hold any 64-bit value, which needs at most 20 characters with its sign, so
        // to_chars cannot run out of room.
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, n);
        g_log.append(b, r.ptr);
        return *this;
    }
    // The bytes as lower-case hex digits.
    LogLine &hex(const std::string &bytes) {
        static const char d[] = "0123456789abcdef";
        size_t at = g_log.size();
        g_log.resize(at + 2 * bytes.size());
        // unsigned char keeps the index positive for bytes above 127. The byte 0x2A gives d[2] and
        // d[10], written as "2a".
        for (unsigned char c : bytes) {
            g_log[at++] = d[c >> 4];
            g_log[at++] = d[c & 15];
        }
        return *this;
    }
};

void logline(const std::string &line) { LogLine() << line; }

template <typename T>
void put(std::string &s, const T &v) {
    s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

template <typename T>
T get(const char *p) {
    T v;
    // Copying rather than casting the pointer allows p to be unaligned, as command records can
    // start anywhere in the receive buffer. The caller must have checked that sizeof(T) bytes are
    // there.
    memcpy(&v, p, sizeof v);
    return v;
}

std::string word(uint32_t kind) {
    std::string s;
    put(s, kind);
    return s;
}

// The euid a transaction carries: the process's own, or the pretend uid a test gave its pid.
uid_t euid_of(const Proc *p) {
    // Looked up again for each transaction and reply, so a changed override applies from the next
    // one on. The first entry with the pid wins, and the loop stops at kBinderOverrideMax even if
    // the shared count is larger.
    auto *o = static_cast<const BinderOverrides *>(sim::shm_region(kBinderShmRegion));
    if (o) {
        uint32_t n = o->count.load();
        for (uint32_t i = 0; i < n && i < kBinderOverrideMax; ++i) {
            if (o->entry[i].pid.load() == p->pid) {
                uid_t u = o->entry[i].uid.load();
                sim::calllog("binder_euid", static_cast<long>(u), "%d [override]", p->pid);
                return u;
            }
        }
    }
    return p->uid;
}

// Node owners become null when their process is gone; such nodes count as dead.
bool owner_gone(const Node *n) { return !n->owner; }

// Finds the node for a pointer of process p, or creates it the first time p passes that pointer
// out. The same pointer therefore yields the same node id, which lets receivers recognise one
// object across transactions.
Node *node_for(Proc *p, uint64_t ptr) {
    auto it = p->nodes.find(ptr);
    if (it != p->nodes.end()) return g_nodes[it->second].get();
    auto n = std::make_unique<Node>();
    n->id = g_next_node++;
    n->owner = p;
    n->ptr = ptr;
    Node *raw = n.get();
    g_nodes[raw->id] = std::move(n);
    p->nodes[ptr] = raw->id;
    return raw;
}

// Gives p one handle per node: a node it already knows keeps its number. Numbers start at 1, since
// node_of_handle reserves 0 for the context manager.
uint32_t handle_for(Proc *p, const Node *n) {
    auto it = p->handle_of.find(n->id);
    if (it != p->handle_of.end()) return it->second;
    uint32_t h = p->next_handle++;
    p->handle_of[n->id] = h;
    p->refs[h] = Ref{n->id, 0, {}};
    return h;
}

Node *node_of_handle(Proc *p, uint32_t h) {
    if (h == 0) return g_ctx_node ? g_nodes[g_ctx_node].get() : nullptr;
    auto it = p->refs.find(h);
    return it == p->refs.end() ? nullptr : g_nodes[it->second.node].get();
}

// First fit over the blocks in offset order: at is the end of the previous block, and the gap
// before the next one is taken if it is large enough. With blocks 0..16 and 24..32, a request for
// 8 bytes skips offset 0, finds 24 - 16 = 8 and returns 16.
bool area_alloc(Proc *p, uint32_t size, uint32_t *off) {
    // An empty transaction still takes 8 bytes. With size 0 two of them would get the same offset,
    // and the map could not tell their blocks apart when one is freed.
    size = pad8(size ? size : 8);
    uint32_t at = 0;
    for (auto &[o, s] : p->area) {
        if (o - at >= size) break;
        at = pad8(o + s);
    }
    // The first test must come before the subtraction, which is unsigned and would wrap if at lay
    // beyond the area.
    if (at > kAreaSize || kAreaSize - at < size) return false;
    p->area[at] = size;
    *off = at;
    return true;
}

// Rewrites the objects of a transaction for the receiving process; false (with a reason) when
// the transaction must fail.
bool translate(Proc *from, Proc *to, std::string &data, const std::string &offs,
               std::string *why) {
    for (size_t i = 0; i + 4 <= offs.size(); i += 4) {
        uint32_t off = get<uint32_t>(offs.data() + i);
        // Comparing data.size() - off, after off is known to be within the data, avoids the
        // overflow that off + 16 could have. For 20 bytes of data, offset 4 is the last one
        // accepted.
        if (off % 4 || off > data.size() || data.size() - off < 16) {
            *why = "object offset out of range";
            return false;
        }
        char *o = data.data() + off;
        uint32_t type = get<uint32_t>(o), value = get<uint32_t>(o + 8);
        if (type == kTypeBinder) {
            // The sender passes its own object. The node is created even when the transaction goes
            // to the same process, but then the pointer stays as it is and no handle is made.
            Node *n = node_for(from, value);
            if (to != from) {
                uint32_t h = handle_for(to, n);
                memcpy(o, &kTypeHandle, 4);
                memcpy(o + 8, &h, 4);
            }
        } else if (type == kTypeHandle) {
            Node *n = node_of_handle(from, value);
            if (!n || value == 0) {
                *why = "unknown handle " + std::to_string(value);
                return false;
            }
            // An object that comes home is turned back into its owner's own pointer. Otherwise the
            // receiver would hold a handle to itself.
            if (n->owner == to) {
                uint32_t ptr = static_cast<uint32_t>(n->ptr);
                memcpy(o, &kTypeBinder, 4);
                memcpy(o + 8, &ptr, 4);
            } else {
                uint32_t h = handle_for(to, n);
                memcpy(o + 8, &h, 4);
            }
        } else if (type == kTypeFd) {
            *why = "descriptor objects are not supported";
            return false;
        } else {
            *why = "unknown object type";
            return false;
        }
    }
    return true;
}

// Builds the received form in the target's area; false when there is no room.
bool build_item(Proc *to, uint32_t kind, uint32_t code, uint32_t flags, const Proc *from,
                uint64_t target, const std::string &data, const std::string &offs,
                std::string *out) {
    uint32_t off;
    // The block covers the data rounded up to 8 bytes with the offsets right after it: 13 bytes of
    // data and 4 of offsets need 16 + 4 = 20, which area_alloc rounds up to 24.
    uint32_t need = pad8(static_cast<uint32_t>(data.size())) + static_cast<uint32_t>(offs.size());
    if (!area_alloc(to, need, &off)) return false;
    RTxn r{kind,
           code,
           flags,
           from->pid,
           static_cast<uint32_t>(euid_of(from)),
           static_cast<uint32_t>(data.size()),
           static_cast<uint32_t>(offs.size()),
           off,
           target,
           0};
    // The packet pads data and offsets to 4 bytes each, unlike the area, while the header carries
    // the unpadded sizes. run_writes expects the same padding in the other direction.
    out->reserve(sizeof r + pad4(r.data_size) + pad4(r.offs_size));
    put(*out, r);
    *out += data;
    out->append(pad4(r.data_size) - r.data_size, '\0');
    *out += offs;
    out->append(pad4(r.offs_size) - r.offs_size, '\0');
    return true;
}

Conn *conn_by_id(uint64_t id) {
    auto it = g_conns.find(id);
    return it == g_conns.end() ? nullptr : it->second.get();
}

// Header and body go out in one sendmsg, so that the client gets them as one packet. MSG_DONTWAIT
// keeps a client that does not read from stalling the driver's only thread.
void answer(Conn *c, int32_t result, int32_t err, const std::string &body) {
    Ans a{result, err, 0, static_cast<uint32_t>(body.size())};
    iovec iov[2] = {{&a, sizeof a}, {const_cast<char *>(body.data()), body.size()}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = body.empty() ? 1 : 2;
    sendmsg(c->fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The return goes behind the R_COMPLETE that do_txn queued, and clearing awaiting_reply lets pump
// send both in one answer. Used for a real reply as well as for a failed or dead one.
void queue_for_caller(Conn *c, const std::string &ret) {
    c->todo.push_back(ret);
    c->awaiting_reply = false;
}

void queue_dead_reply(const std::shared_ptr<Txn> &t) {
    if (!t || !t->from_conn) return;
    if (Conn *c = conn_by_id(t->from_conn)) queue_for_caller(c, word(R_DEAD_REPLY));
}

void do_txn(Conn *c, const WTxn &w, std::string data, const std::string &offs) {
    Proc *p = c->proc;
    Node *n = node_of_handle(p, w.handle);
    if (!n || n->dead || owner_gone(n) || n->owner->released) {
        logline("txn pid=" + std::to_string(p->pid) + " handle=" + std::to_string(w.handle) +
                " code=" + std::to_string(w.code) + " dead target");
        c->todo.push_back(word(R_DEAD_REPLY));
        return;
    }
    Proc *to = n->owner;
    std::string why;
    std::string item;
    bool ok = translate(p, to, data, offs, &why);
    if (ok && !build_item(to, R_TXN, w.code, w.flags & kOneWay, p, n->ptr, data, offs, &item))
        why = "no room in the receive area", ok = false;
    {
        LogLine line;
        line << "txn pid=" << p->pid << " -> pid=" << to->pid << " handle=" << w.handle
             << " code=" << w.code << " flags=" << w.flags << " data=" << data.size()
             << " offs=" << offs.size() << " hex=";
        line.hex(data);
        if (!ok) line << " failed: " << why;
    }
    if (!ok) {
        c->todo.push_back(word(R_FAILED_REPLY));
        return;
    }
    auto t = std::make_shared<Txn>(Txn{(w.flags & kOneWay) ? 0 : c->id, p});
    // As the kernel does: a synchronous call made while this thread serves a call from the target
    // process goes to the thread there that waits for this thread's reply, not to a looper.
    Conn *waiter = nullptr;
    if (!(w.flags & kOneWay)) {
        // Newest call first. Example: thread A1 calls process B, and B1, while serving it, calls
        // back into A. B1's stack holds the call from A1, whose process is the target, so the call
        // back is queued for A1, which is blocked waiting for B1.
        for (auto it = c->stack.rbegin(); it != c->stack.rend() && !waiter; ++it) {
            Conn *from = (*it)->from_conn ? conn_by_id((*it)->from_conn) : nullptr;
            if (from && from->proc == to) waiter = from;
        }
    }
    if (waiter)
        waiter->thread_todo.push_back(Item{item, t});
    else
        to->todo.push_back(Item{item, (w.flags & kOneWay) ? nullptr : t});
    c->todo.push_back(word(R_COMPLETE));
    if (!(w.flags & kOneWay)) c->awaiting_reply = true;
}

void do_reply(Conn *c, const WTxn &w, std::string data, const std::string &offs) {
    Proc *p = c->proc;
    if (c->stack.empty()) {
        // The kernel fails the thread that replied: it gets BR_FAILED_REPLY on its next read.
        logline("reply pid=" + std::to_string(p->pid) + " without a transaction");
        c->todo.push_back(word(R_FAILED_REPLY));
        return;
    }
    ++c->reply_completes;
    auto t = c->stack.back();
    c->stack.pop_back();
    Conn *dest = conn_by_id(t->from_conn);
    // The caller has gone, so nobody is left to receive the reply and no block is allocated for
    // it. The call is already off the stack, and the replier still gets its completion.
    if (!dest || dest->proc->released) return;
    Proc *to = dest->proc;
    std::string why, item;
    bool ok = translate(p, to, data, offs, &why);
    if (ok && !build_item(to, R_REPLY, 0, w.flags, p, 0, data, offs, &item))
        why = "no room in the receive area", ok = false;
    {
        LogLine line;
        line << "reply pid=" << p->pid << " -> pid=" << to->pid << " flags=" << w.flags
             << " data=" << data.size() << " offs=" << offs.size() << " hex=";
        line.hex(data);
        if (!ok) line << " failed: " << why;
    }
    queue_for_caller(dest, ok ? item : word(R_FAILED_REPLY));
}

// Goes to the process queue, so one of its free loopers picks it up.
void deliver_death(Proc *to, uint64_t cookie) {
    std::string s;
    put(s, WDeath{R_DEAD_BINDER, 0, cookie});
    to->todo.push_back(Item{s, nullptr});
}

void do_death(Conn *c, uint32_t handle, uint64_t cookie) {
    auto it = c->proc->refs.find(handle);
    if (it == c->proc->refs.end()) {
        c->todo.push_back(word(R_FAILED_REPLY));
        return;
    }
    Node *n = g_nodes[it->second.node].get();
    // A node that has already died gets its notice right away; release has been through its
    // cookies and will not come back to them.
    if (n->dead)
        deliver_death(c->proc, cookie);
    else
        it->second.deaths.push_back(cookie);
}

// Runs a process's commands; false on a malformed message.
bool run_writes(Conn *c, const char *p, size_t len) {
    size_t at = 0;
    // at never passes len, as each case checks the remaining length before it advances, so the
    // unsigned difference cannot wrap. One to three bytes left at the end make the message
    // malformed.
    while (len - at >= 4) {
        uint32_t kind = get<uint32_t>(p + at);
        switch (kind) {
            case W_TXN:
            case W_REPLY: {
                if (len - at < sizeof(WTxn)) return false;
                auto w = get<WTxn>(p + at);
                at += sizeof w;
                // The sizes are bounded before they are padded and added, since values near the
                // 32-bit limit could wrap to small ones and pass the length test.
                if (w.data_size > kAreaSize || w.offs_size > kAreaSize ||
                    len - at < static_cast<size_t>(pad4(w.data_size)) + pad4(w.offs_size))
                    return false;
                std::string data(p + at, w.data_size);
                std::string offs(p + at + pad4(w.data_size), w.offs_size);
                at += pad4(w.data_size) + pad4(w.offs_size);
                if (kind == W_TXN)
                    do_txn(c, w, std::move(data), offs);
                else
                    do_reply(c, w, std::move(data), offs);
                break;
            }
            case W_FREE:
            case W_ACQUIRE:
            case W_RELEASE:
            case W_ENTER:
            case W_REGISTER:
            case W_EXIT: {
                if (len - at < sizeof(WWord)) return false;
                auto w = get<WWord>(p + at);
                at += sizeof w;
                Proc *pr = c->proc;
                if (kind == W_FREE) {
                    pr->area.erase(w.value);
                } else if (kind == W_ACQUIRE || kind == W_RELEASE) {
                    auto it = pr->refs.find(w.value);
                    if (it != pr->refs.end()) it->second.strong += kind == W_ACQUIRE ? 1 : -1;
                    logline(std::string(kind == W_ACQUIRE ? "acquire" : "drop") +
                            " pid=" + std::to_string(pr->pid) + " handle=" +
                            std::to_string(w.value) + " count=" +
                            std::to_string(it == pr->refs.end() ? 0 : it->second.strong));
                } else if (kind == W_ENTER) {
                    c->looper = true;
                } else if (kind == W_REGISTER) {
                    // A thread started in answer to R_SPAWN moves from requested to registered,
                    // leaving the sum that pump checks unchanged. W_ENTER threads are loopers too,
                    // but do not count towards max_threads.
                    c->looper = c->registered = true;
                    if (pr->requested) --pr->requested;
                    ++pr->registered;
                } else {
                    c->looper = false;
                    if (c->registered && pr->registered) --pr->registered;
                    c->registered = false;
                }
                break;
            }
            case W_DEATH: {
                if (len - at < sizeof(WDeath)) return false;
                auto d = get<WDeath>(p + at);
                at += sizeof d;
                do_death(c, d.handle, d.cookie);
                break;
            }
            default:
                return false;
        }
    }
    return at == len;
}

// Answers every waiting thread that has something to read.
void pump() {
    for (auto &[id, cp] : g_conns) {
        Conn *c = cp.get();
        if (!c->waiting || !c->proc) continue;
        // The caller of a synchronous transaction gets TRANSACTION_COMPLETE with the reply, or
        // with a call back meant for it.
        if (c->awaiting_reply && c->thread_todo.empty()) continue;
        std::string body;
        while (!c->todo.empty()) {
            body += c->todo.front();
            c->todo.pop_front();
        }
        if (!c->thread_todo.empty()) {
            Item it = std::move(c->thread_todo.front());
            c->thread_todo.pop_front();
            body += it.bytes;
            if (it.txn) c->stack.push_back(it.txn);
        }
        Proc *p = c->proc;
        // Shared work goes only to a looper that serves no call and has nothing of its own to
        // read.
        if (body.empty() && c->looper && c->stack.empty() && !p->todo.empty()) {
            Item it = std::move(p->todo.front());
            p->todo.pop_front();
            body = it.bytes;
            if (it.txn) c->stack.push_back(it.txn);
            // Every other looper busy: ask for one more while the limit allows.
            bool idle = false;
            // c is left out because its waiting flag is still set although it has just been given
            // work.
            for (Conn *o : p->conns)
                if (o != c && o->looper && o->waiting && o->stack.empty()) idle = true;
            // With max_threads 2, one registered and none requested, 1 < 2 asks for a thread and
            // makes requested 1; the next time 2 < 2 fails and nothing is asked for.
            if (!idle && p->registered + p->requested < p->max_threads) {
                ++p->requested;
                body += word(R_SPAWN);
            }
        }
        if (body.empty()) continue;
        if (c->reply_completes) {
            std::string done;
            for (; c->reply_completes; --c->reply_completes) done += word(R_COMPLETE);
            body.insert(0, done);
        }
        c->waiting = false;
        answer(c, 0, 0, body);
    }
}

// Ends a process while its connections may still be open: blocked reads fail with EBADF, callers
// of queued or running calls get a dead reply, its nodes die and the holders of death cookies are
// told. The released flag makes a second call do nothing.
void release(Proc *p) {
    if (p->released) return;
    p->released = true;
    logline("release pid=" + std::to_string(p->pid));
    for (Conn *c : p->conns) {
        if (c->waiting) {
            c->waiting = false;
            answer(c, -1, EBADF, "");
        }
        for (auto &t : c->stack) queue_dead_reply(t);
        c->stack.clear();
        for (auto &it : c->thread_todo) queue_dead_reply(it.txn);
        c->thread_todo.clear();
    }
    for (auto &it : p->todo) queue_dead_reply(it.txn);
    p->todo.clear();
    for (auto &[ptr, id] : p->nodes) {
        Node *n = g_nodes[id].get();
        n->dead = true;
        // Frees the role, so that another process can become context manager.
        if (g_ctx_node == id) g_ctx_node = 0;
        for (auto &[pid, other] : g_procs) {
            if (other.get() == p || other->released) continue;
            auto h = other->handle_of.find(id);
            if (h == other->handle_of.end()) continue;
            Ref &r = other->refs[h->second];
            for (uint64_t cookie : r.deaths) {
                deliver_death(other.get(), cookie);
                logline("dead_binder pid=" + std::to_string(other->pid) + " owner=" +
                        std::to_string(p->pid));
            }
            // Clearing the list ensures that each cookie is reported once.
            r.deaths.clear();
        }
    }
}

// Closing the main connection ends the whole process; closing another one fails just the calls
// that thread was serving or had queued for it. c is destroyed at the end and must not be used
// after the call.
void drop_conn(Conn *c) {
    Proc *p = c->proc;
    close(c->fd);
    uint64_t id = c->id;
    if (p) {
        if (c->is_main) release(p);
        std::erase(p->conns, c);
        // If release ran just before, it emptied both lists, so no caller gets two dead replies.
        for (auto &t : c->stack) queue_dead_reply(t);
        for (auto &it : c->thread_todo) queue_dead_reply(it.txn);
        if (p->conns.empty()) {
            release(p);
            g_procs.erase(p->id);  // nodes stay (dead) for the handles others hold
            // Must happen when the Proc is destroyed: nodes outlive it, and do_txn checks owner
            // for null before using it.
            for (auto &[nid, n] : g_nodes)
                if (n->owner == p) n->owner = nullptr;
        }
    }
    g_conns.erase(id);
}

// Handles one packet. The operations up to BW_SYNC come before the process check, so a connection
// that never opened or joined can use them.
void handle_message(Conn *c, const char *msg, size_t n) {
    if (n < sizeof(Hdr)) {
        answer(c, -1, EINVAL, "");
        return;
    }
    Hdr h = get<Hdr>(msg);
    const char *body = msg + sizeof h;
    size_t blen = n - sizeof h;
    if (h.op == BW_SET_VERSION) {
        g_version = static_cast<int32_t>(h.a);
        logline("version " + std::to_string(g_version));
        answer(c, 0, 0, "");
        return;
    }
    if (h.op == BW_INTERRUPT) {
        // Arrives on the same connection as the blocked read. If pump has already answered that
        // read, nothing is sent, because a second answer would be taken for the reply to a later
        // request.
        if (c->waiting) {
            c->waiting = false;
            answer(c, -1, EINTR, "");
        }
        return;
    }
    if (h.op == BW_READERS) {
        int32_t n = 0;
        for (auto &[id, p] : g_procs)
            if (p->pid == static_cast<pid_t>(h.a) && !p->released)
                for (Conn *o : p->conns)
                    if (o->waiting && o->looper) ++n;
        answer(c, n, 0, "");
        return;
    }
    if (h.op == BW_SYNC) {
        flush_log();
        answer(c, 0, 0, "");
        return;
    }
    if (h.op == BW_OPEN || h.op == BW_JOIN) {
        if (c->proc) {
            answer(c, -1, EINVAL, "");
            return;
        }
        ucred cred{};
        socklen_t cl = sizeof cred;
        // The pid and uid come from the kernel's record of who connected, not from the message.
        getsockopt(c->fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl);
        if (h.op == BW_OPEN) {
            auto p = std::make_unique<Proc>();
            p->id = g_next_proc++;
            p->secret = static_cast<uint32_t>(g_rng());
            p->pid = cred.pid;
            p->uid = cred.uid;
            Proc *raw = p.get();
            g_procs[raw->id] = std::move(p);
            c->proc = raw;
            c->is_main = true;
            raw->conns.push_back(c);
            logline("open pid=" + std::to_string(cred.pid) + " uid=" + std::to_string(cred.uid));
            // The result is the process id and the third field its secret. Other threads must send
            // both with BW_JOIN, from a connection with the same pid.
            Ans a{static_cast<int32_t>(raw->id), 0, raw->secret, 0};
            send(c->fd, &a, sizeof a, MSG_NOSIGNAL);
            return;
        }
        auto it = g_procs.find(h.a);
        if (it == g_procs.end() || it->second->secret != h.b || it->second->released ||
            it->second->pid != cred.pid) {
            answer(c, -1, EBADF, "");
            return;
        }
        c->proc = it->second.get();
        c->proc->conns.push_back(c);
        answer(c, 0, 0, "");
        return;
    }
    Proc *p = c->proc;
    if (!p || p->released) {
        // A write-only message gets no answer, not even an error, as its sender does not read one.
        if (!(h.op == BW_WRITE_READ && (h.a & kWriteOnly))) answer(c, -1, EBADF, "");
        return;
    }
    switch (h.op) {
        case BW_VERSION:
            // The protocol of the terminal's kernel for this build's word size (7: 32-bit, 8:
            // 64-bit), or the one a test asked for ("simctl binder version N").
            answer(c, g_version ? g_version : (sizeof(void *) == 4 ? 7 : 8), 0, "");
            return;
        case BW_MAX_THREADS:
            p->max_threads = h.a;
            logline("max_threads pid=" + std::to_string(p->pid) + " n=" + std::to_string(h.a));
            answer(c, 0, 0, "");
            return;
        case BW_CONTEXT_MGR: {
            if (g_ctx_node) {
                Node *cur = g_nodes[g_ctx_node].get();
                // Only another live process blocks the claim; the current manager may claim the
                // role again.
                if (!cur->dead && !owner_gone(cur) && cur->owner != p) {
                    answer(c, -1, EBUSY, "");
                    return;
                }
            }
            // The context manager is the node with pointer 0 of its process, so calls to handle 0
            // reach it with target 0.
            g_ctx_node = node_for(p, 0)->id;
            logline("context_mgr pid=" + std::to_string(p->pid));
            answer(c, 0, 0, "");
            return;
        }
        case BW_WRITE_READ:
            // Commands before the malformed one have already taken effect when the error is
            // answered.
            if (blen != h.len || !run_writes(c, body, blen)) {
                logline("malformed commands pid=" + std::to_string(p->pid));
                if (!(h.a & kWriteOnly)) answer(c, -1, EINVAL, "");
                return;
            }
            if (h.a & kWriteOnly) return;
            if (h.a & kRead) {
                c->waiting = true;  // answered by pump
            } else {
                answer(c, 0, 0, "");
            }
            return;
        default:
            answer(c, -1, EINVAL, "");
    }
}

volatile sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--root")) g_root = argv[i + 1];
    if (g_root.empty()) {
        fprintf(stderr, "usage: simbinder --root DIR\n");
        return 2;
    }
    std::string path = g_root + "/dev/binder";
    mkdir((g_root + "/dev").c_str(), 0755);
    int lfd = sim::serve_node(path, &g_stop);
    if (lfd < 0) return 1;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return 1;
    epoll_event lev{};
    lev.events = EPOLLIN;
    lev.data.u64 = 0;  // connection ids start at 1
    epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &lev);
    std::vector<char> buf(kMaxMessage + 64);
    epoll_event evs[64];
    while (!g_stop) {
        // A signal interrupts the wait and the loop then sees g_stop. One that lands between the
        // test and the wait is noticed after at most 500 ms, or 10 ms while log lines are pending.
        int r = epoll_wait(ep, evs, 64, g_log.empty() ? 500 : kIdleFlushMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) flush_log();
        for (int i = 0; i < r; ++i) {
            uint64_t id = evs[i].data.u64;
            if (id == 0) {
                int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                // 4 MiB. A sequenced packet is sent whole and must fit the sender's buffer; the
                // kernel may grant less than is asked for.
                int big = 4 << 20;
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
                auto c = std::make_unique<Conn>();
                c->id = g_next_conn++;
                c->fd = fd;
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = c->id;
                if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
                    close(fd);
                    continue;
                }
                g_conns[c->id] = std::move(c);
                continue;
            }
            Conn *c = conn_by_id(id);
            if (!c) continue;
            ssize_t n = recv(c->fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                // Removed from epoll before drop_conn closes the descriptor.
                epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
                drop_conn(c);
                continue;
            }
            handle_message(c, buf.data(), static_cast<size_t>(n));
        }
        // Runs once the whole batch is handled, so a reader that began to wait in this batch can
        // get work queued by any message in it.
        pump();
        // Under steady traffic the epoll wait may never time out, so the age of the oldest line is
        // checked here as well.
        if (!g_log.empty() && now_ms() - g_log_since >= kLogFlushMs) flush_log();
    }
    flush_log();
    unlink(path.c_str());
    return 0;
}
