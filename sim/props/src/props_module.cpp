// Property service of the simulated terminal.
//
// The area "<root>/dev/__properties__" (32,768 bytes) is written here and read by every program
// without a lock. A change of a value: set bit 0 of the entry serial, write the value, store the
// new even serial (value length << 24), wake the waiters; then bump the area serial and wake. A new
// entry is written in full before its table word, and the count is raised last.
//
// Rules: "ro." names are set once; "persist." names survive a restart (a file under the root);
// "ctl.start"/"ctl.stop" are not stored: they are recorded, run an optional stub command and set
// "init.svc.<name>".
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "sim/hub.h"
#include "sim/protocol.h"
#include "syscore/properties.h"

namespace sim {
namespace {

// Keeps name and value pairs in a mapped file that other programs read without a lock, and changes
// them from two sides: socket requests, served one by one on a thread of their own, and the hub's
// "prop" verb. Both end in store(), whose order of writes is what keeps the readers right, and
// both hold g.mu while they touch the table. Only socket requests pass through apply_request; the
// verb's "set" and "load" go straight to store(), so refused, "ro." and "ctl." names get no
// special treatment there. init_props must map the area before anything else runs.
constexpr uint32_t kTableCap = 247;  // (32768 - 32) / (4 + 128), entries from offset 1024
// With a 32-byte head, 247 table words end at 32 + 988 = 1020, just below the first entry; the
// last entry ends at 1024 + 247 * 128 = 32640.
constexpr uint32_t kEntryBase = 1024;

struct PropService {
    std::mutex mu;
    uint8_t *area = nullptr;
    std::string persist_path;
    std::set<std::string> refused;
    int withhold = 0;  // requests left to leave unanswered
    // Open sockets of withheld requests, owned here until "withhold 0" or the shutdown closes
    // them.
    std::vector<int> held;
    std::map<std::string, std::string> stubs;  // service -> shell command
    int listen_fd = -1;
    // A byte written to wake[1] ends serve_loop, which otherwise sleeps in poll without a time
    // limit.
    int wake[2] = {-1, -1};
    std::thread thread;
    long requests = 0;
    Hub *hub = nullptr;
};
PropService g;

PropArea *pa() { return reinterpret_cast<PropArea *>(g.area); }
PropInfo *entry(uint32_t off) { return reinterpret_cast<PropInfo *>(g.area + off); }

// The futex is not marked private, because the waiters are other processes that map the same file.
void wake_word(uint32_t *w) { syscall(SYS_futex, w, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// A table word holds the name length in its top 8 bits and the entry's byte offset in the low 24:
// a four-letter name in the first entry is 0x04000400. Comparing the length first keeps a mere
// prefix from matching. The caller holds g.mu, or is init_props before the thread starts.
PropInfo *find(const std::string &name) {
    uint32_t count = __atomic_load_n(&pa()->count, __ATOMIC_ACQUIRE);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = pa()->table[i];
        PropInfo *pi = entry(w & 0xFFFFFF);
        if ((w >> 24) == name.size() && memcmp(pi->name, name.data(), name.size()) == 0) return pi;
    }
    return nullptr;
}

// Called after the entry is complete, so that a reader woken by the area serial finds the change
// already there.
void bump_area() {
    __atomic_add_fetch(&pa()->serial, 1, __ATOMIC_RELEASE);
    wake_word(&pa()->serial);
}

// Writes a value under the reader protocol. Returns "" or the refusal text.
std::string store(const std::string &name, const std::string &value) {
    // Both limits refuse a length equal to the field size, which leaves room for the closing zero
    // copied below.
    if (name.empty() || name.size() >= PROP_NAME_MAX) return "bad name";
    if (value.size() >= PROP_VALUE_MAX) return "value too long";
    uint32_t len = static_cast<uint32_t>(value.size());
    if (PropInfo *pi = find(name)) {
        uint32_t s = __atomic_load_n(&pi->serial, __ATOMIC_RELAXED);
        __atomic_store_n(&pi->serial, s | 1, __ATOMIC_RELAXED);
        // Keeps the odd serial ahead of the value bytes, so a reader that sees new bytes can also
        // see that a write is under way.
        __atomic_thread_fence(__ATOMIC_RELEASE);
        memcpy(pi->value, value.c_str(), len + 1);
        // From serial 0x05000002, storing "ab" gives 0x02000004: length 2 on top, counter 2 + 2
        // below. The mask keeps the counter even and lets it wrap to 0 without spilling into the
        // length. Storing an equal value still moves the counter.
        uint32_t next = (len << 24) | (((s & 0xFFFFFF) + 2) & 0xFFFFFE);
        __atomic_store_n(&pi->serial, next, __ATOMIC_RELEASE);
        wake_word(&pi->serial);
    } else {
        uint32_t count = pa()->count;
        if (count >= kTableCap) return "property area full";
        uint32_t off = kEntryBase + count * sizeof(PropInfo);
        PropInfo *ne = entry(off);
        memset(ne, 0, sizeof *ne);
        memcpy(ne->name, name.c_str(), name.size() + 1);
        memcpy(ne->value, value.c_str(), len + 1);
        ne->serial = len << 24;
        pa()->table[count] = (static_cast<uint32_t>(name.size()) << 24) | off;
        // Until this store no reader looks at the new slot, so the writes above need no odd
        // serial; release order makes them visible along with the count.
        __atomic_store_n(&pa()->count, count + 1, __ATOMIC_RELEASE);
    }
    bump_area();
    return "";
}

// Writes all "persist." entries afresh to a side file, closes it at the end of the inner block,
// then renames it over the old one, so that the old file stays whole until then.
void save_persist() {
    std::string tmp = g.persist_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (uint32_t i = 0; i < pa()->count; ++i) {
            PropInfo *pi = entry(pa()->table[i] & 0xFFFFFF);
            if (strncmp(pi->name, "persist.", 8) == 0) out << pi->name << "=" << pi->value << "\n";
        }
    }
    rename(tmp.c_str(), g.persist_path.c_str());
}

void load_lines(std::istream &in) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        // Splits at the first equals sign only: "a=b=c" sets a to "b=c". A line without one is
        // passed over.
        if (eq == std::string::npos) continue;
        store(line.substr(0, eq), line.substr(eq + 1));
    }
}

// Does nothing for a service without a stub. The hub does not wait for the command, so the service
// state is set while it may still be running.
void run_stub(const std::string &service) {
    auto it = g.stubs.find(service);
    if (it == g.stubs.end()) return;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TERMINAL_ROOT", g.hub->root().c_str(), 1);
        execl("/bin/sh", "sh", "-c", it->second.c_str(), static_cast<char *>(nullptr));
        // Reached only if the shell could not be started; _exit keeps the child from running the
        // hub's exit handlers and flushing its copied buffers.
        _exit(127);
    }
}

// Applies one set request from a program; "" or the refusal text.
std::string apply_request(const std::string &name, const std::string &value) {
    if (g.refused.count(name)) return "refused";
    if (name == "ctl.start" || name == "ctl.stop") {
        bool start = name == "ctl.start";
        // "init.svc." takes 9 characters and the closing zero one more, so the longest service
        // name let through just fits what store() accepts.
        if (value.empty() || value.size() > PROP_NAME_MAX - 10) return "bad service name";
        g.hub->record(name + " " + value);
        run_stub(value);
        return store("init.svc." + value, start ? "running" : "stopped");
    }
    // The first set passes because find() has nothing yet; from then on the name is fixed for
    // programs.
    if (name.compare(0, 3, "ro.") == 0 && find(name)) return "read-only property already set";
    std::string err = store(name, value);
    if (err.empty() && name.compare(0, 8, "persist.") == 0) save_persist();
    return err;
}

// Owns fd and closes it on every path but the withheld one, where it moves to g.held.
void serve_one(int fd) {
    // One thread serves all clients, so one that connects and then stays silent would hold up the
    // rest; a recv that times out ends the loop and the short message is dropped unanswered.
    struct timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    PropSetMsg msg;
    size_t got = 0;
    while (got < sizeof msg) {
        ssize_t n = recv(fd, reinterpret_cast<char *>(&msg) + got, sizeof msg - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    struct ucred cred {};
    socklen_t cl = sizeof cred;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl);
    if (got != sizeof msg) {
        close(fd);
        return;
    }
    // The bytes come from another process and may lack a closing zero, which the string
    // conversions below rely on.
    msg.name[PROP_NAME_MAX - 1] = '\0';
    msg.value[PROP_VALUE_MAX - 1] = '\0';
    std::string name = msg.name, value = msg.value;
    // Taken only once the message is in, so a slow sender does not block the "prop" verb.
    std::lock_guard<std::mutex> l(g.mu);
    ++g.requests;
    // A withheld request is counted and recorded but not applied; its sender goes on waiting on
    // the open socket.
    if (g.withhold > 0) {
        --g.withhold;
        g.hub->record("prop withheld " + name + " pid=" + std::to_string(cred.pid));
        g.held.push_back(fd);
        return;
    }
    std::string err = msg.command == PROP_CMD_SET ? apply_request(name, value) : "unknown command";
    g.hub->record("prop set " + name + "=" + value + (err.empty() ? " ok" : " refused: " + err) +
                  " pid=" + std::to_string(cred.pid));
    PropSetMsg ans;
    memset(&ans, 0, sizeof ans);
    ans.command = PROP_CMD_SET;
    memcpy(ans.name, msg.name, sizeof ans.name);
    snprintf(ans.value, sizeof ans.value, "%s", err.empty() ? "OK" : err.c_str());
    // Without MSG_NOSIGNAL, a client that has already gone away could end the hub with SIGPIPE.
    send(fd, &ans, sizeof ans, MSG_NOSIGNAL);
    close(fd);
}

void serve_loop() {
    for (;;) {
        struct pollfd p[2] = {{g.listen_fd, POLLIN, 0}, {g.wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so a shutdown wins over clients still in the
        // queue.
        if (p[1].revents) return;
        if (p[0].revents & POLLIN) {
            int fd = accept4(g.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) serve_one(fd);
        }
    }
}

// A missing word reads as empty, which is how "prop set NAME" stores an empty value.
std::string word(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

Reply prop_verb(Hub &, const Request &r) {
    std::string sub = word(r, 1);
    // g.mu is not recursive, so the helpers called from here must not lock it. A long "churn"
    // keeps socket requests waiting until it is done.
    std::lock_guard<std::mutex> l(g.mu);
    if (sub == "get") {
        PropInfo *pi = find(word(r, 2));
        if (!pi) return Reply::error("no such property");
        return Reply::text(std::string(pi->value) + "\n");
    }
    if (sub == "set") {
        std::string err = store(word(r, 2), word(r, 3));
        if (!err.empty()) return Reply::error(err);
        if (word(r, 2).compare(0, 8, "persist.") == 0) save_persist();
        return Reply::text("");
    }
    if (sub == "load") {
        std::ifstream in(word(r, 2));
        if (!in) return Reply::error("cannot read " + word(r, 2));
        load_lines(in);
        return Reply::text("");
    }
    if (sub == "refuse" || sub == "allow") {
        if (word(r, 2).empty()) return Reply::error("prop refuse|allow NAME");
        if (sub == "refuse") g.refused.insert(word(r, 2));
        else g.refused.erase(word(r, 2));
        return Reply::text("");
    }
    if (sub == "withhold") {
        auto n = parse_int(word(r, 2), 0, 1000000);
        if (!n) return Reply::error("prop withhold N");
        g.withhold = static_cast<int>(*n);
        // Zero also lets go of the clients held so far: they see the connection close without an
        // answer. Another N only replaces the count.
        if (*n == 0) {
            for (int fd : g.held) close(fd);
            g.held.clear();
        }
        return Reply::text("");
    }
    if (sub == "fill") {
        int added = 0;
        // Runs until the table is full, not to a fixed i: with 240 properties it adds 7, and a
        // second "fill" adds 0.
        for (int i = 0; pa()->count < kTableCap; ++i) {
            std::string name = "sim.fill." + std::to_string(i);
            if (!find(name) && store(name, "x").empty()) ++added;
        }
        return Reply::text(std::to_string(added) + "\n");
    }
    if (sub == "churn") {
        // prop churn NAME COUNT VALUE... : rewrites NAME COUNT times, cycling through the values.
        auto n = parse_int(word(r, 3), 1, 100000000);
        if (!n || r.words.size() < 5) return Reply::error("prop churn NAME COUNT VALUE...");
        std::vector<std::string> values(r.words.begin() + 4, r.words.end());
        // With values a and b and COUNT 3 it writes a, b, a, and each round moves the entry serial
        // and the area serial.
        for (int64_t i = 0; i < *n; ++i) {
            std::string err = store(word(r, 2), values[static_cast<size_t>(i) % values.size()]);
            if (!err.empty()) return Reply::error(err);
        }
        return Reply::text("");
    }
    if (sub == "stub") {
        if (r.words.size() < 4) return Reply::error("prop stub SERVICE COMMAND...");
        std::string cmd;
        // The words are joined again with single spaces, and /bin/sh later reads the result as one
        // command line.
        for (size_t i = 3; i < r.words.size(); ++i) cmd += (i > 3 ? " " : "") + r.words[i];
        g.stubs[word(r, 2)] = cmd;
        return Reply::text("");
    }
    if (sub == "requests") return Reply::text(std::to_string(g.requests) + "\n");
    if (sub.empty() || sub == "list") {
        std::string out;
        for (uint32_t i = 0; i < pa()->count; ++i) {
            PropInfo *pi = entry(pa()->table[i] & 0xFFFFFF);
            out += std::string(pi->name) + "=" + pi->value + "\n";
        }
        return Reply::text(out);
    }
    return Reply::error("prop: list | get NAME | set NAME [VALUE] | load FILE | refuse NAME | allow NAME"
                        " | withhold N | fill | churn NAME COUNT VALUE... | stub SERVICE CMD | requests");
}

// Each early return leaves the "prop" verb unregistered, and the hub then runs on without this
// service.
void init_props(Hub &h) {
    namespace fs = std::filesystem;
    g.hub = &h;
    std::error_code ec;
    fs::create_directories(h.path("/dev/socket"), ec);
    fs::create_directories(h.path("/data/property"), ec);
    std::string area_path = h.path("/dev/__properties__");
    // O_TRUNC followed by ftruncate gives an area of zeros, so count and serials start at 0 and
    // old properties come back only from the persist file.
    int fd = open(area_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, PROP_AREA_SIZE) != 0) {
        fprintf(stderr, "simhub: cannot create %s\n", area_path.c_str());
        if (fd >= 0) close(fd);
        return;
    }
    void *p = mmap(nullptr, PROP_AREA_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return;
    g.area = static_cast<uint8_t *>(p);
    pa()->version = PROP_AREA_VERSION;
    // Stored last with release order, so a reader that sees the magic also sees the version.
    __atomic_store_n(&pa()->magic, PROP_AREA_MAGIC, __ATOMIC_RELEASE);

    g.persist_path = h.path("/data/property/persist.props");
    {
        // Loaded before the socket exists, so the first client already finds the saved values, and
        // no lock is needed yet.
        std::ifstream in(g.persist_path);
        if (in) load_lines(in);
    }

    std::string sock = h.path("/dev/socket/property_service");
    struct sockaddr_un addr {};
    if (sock.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "simhub: property socket path too long: use a shorter root\n");
        return;
    }
    // A socket file left from an earlier run would make bind fail.
    unlink(sock.c_str());
    g.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    if (g.listen_fd < 0 || bind(g.listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(g.listen_fd, 64) != 0 || pipe2(g.wake, O_CLOEXEC) != 0) {
        fprintf(stderr, "simhub: property service: %s\n", strerror(errno));
        return;
    }
    // Started only when the listening socket and the wake pipe are both in place, since the loop
    // polls them at once.
    g.thread = std::thread(serve_loop);
    h.add_verb("prop",
               "prop [list|get N|set N V|load FILE|refuse N|allow N|withhold K|fill|churn N K V...|"
               "stub SVC CMD|requests] - the property service",
               prop_verb);
    h.add_status([](Hub &) {
        std::lock_guard<std::mutex> l(g.mu);
        return "properties " + std::to_string(pa()->count) + "\n";
    });
    h.on_shutdown([] {
        if (g.thread.joinable()) {
            (void)!write(g.wake[1], "x", 1);
            // After the join nobody else adds to g.held or accepts on listen_fd, so both can be
            // closed without the lock.
            g.thread.join();
        }
        for (int fd : g.held) close(fd);
        g.held.clear();
        close(g.listen_fd);
    });
}

}  // namespace

SIM_HUB_MODULE(props, init_props);

}  // namespace sim
