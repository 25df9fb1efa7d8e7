/*
 * Serves one terminal root from a single poll loop: clients connect to a Unix socket, their bytes
 * are cut into request lines, and dispatch hands each to a verb handler whose Reply goes back with
 * its length. Modules listed through ModuleRegistrar are initialised during setup and can add
 * verbs, status text, hooks and regions of a shared memory page, which also holds the simulated
 * clock. That page must be mapped before the clock, the log or a region is used. lock_ guards the
 * registries and clock rewrites.
 */
#include "sim/hub.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>

#include "sim/client.h"
#include "sim/protocol.h"

namespace sim {

// Writes out only on success. An empty string needs its own check, since strtol would leave end at
// the terminator and it would pass. "12x" fails because end stops at the x; "-5" passes.
bool whole_number(const std::string &s, long *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end) return false;
    *out = v;
    return true;
}

// A static inside the function is built on first use, so it is ready for a ModuleRegistrar that
// runs during another source file's static initialisation.
std::vector<std::pair<const char *, void (*)(Hub &)>> &hub_modules() {
    static std::vector<std::pair<const char *, void (*)(Hub &)>> mods;
    return mods;
}

ModuleRegistrar::ModuleRegistrar(const char *name, void (*init)(Hub &)) {
    hub_modules().emplace_back(name, init);
}

void Hub::add_verb(const std::string &verb, const std::string &help, Verb fn) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    for (auto &v : verbs_) {
        if (v.name == verb) {
            v.help = help;
            v.fn = std::move(fn);
            return;
        }
    }
    verbs_.push_back({verb, help, std::move(fn)});
}

// Returns a copy, so the caller can run it without holding lock_. The copy is empty for an unknown
// verb: test it before calling.
Hub::Verb Hub::verb(const std::string &verb) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    for (auto &v : verbs_)
        if (v.name == verb) return v.fn;
    return {};
}

void Hub::add_status(std::function<std::string(Hub &)> fn) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    status_.push_back(std::move(fn));
}

void Hub::on_shutdown(std::function<void()> fn) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    shutdown_.push_back(std::move(fn));
}

// setup runs these after every module's init, so fn can rely on verbs and regions of modules later
// in the list.
void Hub::when_started(std::function<void()> fn) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    started_.push_back(std::move(fn));
}

// The first call for a name fixes its place and size; later calls get the same address. nullptr
// means the name does not fit with its terminator, the page lacks room or no table slot is free.
void *Hub::region(const char *name, uint32_t size) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    for (auto &r : shm_->regions) {
        if (r.offset.load() && strncmp(r.name, name, sizeof r.name) == 0)
            return reinterpret_cast<char *>(shm_) + r.offset.load();
    }
    // Rounds the next free offset up to a multiple of 64: 100 becomes 128, and 128 stays.
    uint32_t off = (shm_->region_next.load() + 63u) & ~63u;
    if (strlen(name) >= sizeof(ShmRegion::name) || off + size > kHubShmSize) return nullptr;
    for (auto &r : shm_->regions) {
        if (r.offset.load() == 0) {
            snprintf(r.name, sizeof r.name, "%s", name);
            r.size.store(size);
            shm_->region_next.store(off + size);
            // Stored last, with release order: a nonzero offset marks the slot as taken, so a
            // reader that acquires it also sees the name and size.
            r.offset.store(off, std::memory_order_release);
            return reinterpret_cast<char *>(shm_) + off;
        }
    }
    return nullptr;
}

std::string Hub::path(std::string_view platform_path) const {
    return root_ + std::string(platform_path);
}

// Stamps the event with simulated time, so shm_ must be mapped first. Without an open log the
// event is dropped.
void Hub::record(const std::string &event) {
    std::string line = format_iso_time(wall_ns() / 1000000000LL) + " " + event + "\n";
    if (log_fd_ >= 0) {
        ssize_t ignored = write(log_fd_, line.data(), line.size());
        (void)ignored;
    }
}

// The anchor plus the real time elapsed since it, scaled by a rate in thousandths. At rate 1500, 2
// s of real time add 3 s; at rate 0 the clock stands still.
int64_t Hub::mono_ns() const {
    const HubShm &s = *shm_;
    int64_t real = real_mono_ns();
    return s.anchor_sim_ns.load() + scale_ns(real - s.anchor_real_ns.load(), s.rate_milli.load(), 1000);
}

int64_t Hub::wall_ns() const {
    return mono_ns() + shm_->wall_minus_mono_ns.load();
}

// Moves the anchor to the present before fn edits the simulated time, rate, wall offset and boot
// time, so a new rate counts only from now. After 10 s at rate 1000, switching to 2000 gives 20 s
// five seconds later, not 30.
void Hub::update_clock(const std::function<void(int64_t &, int64_t &, int64_t &, int64_t &)> &fn) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    HubShm &s = *shm_;
    int64_t real = real_mono_ns();
    int64_t anchor_sim = mono_ns();
    int64_t rate = s.rate_milli.load();
    int64_t wmm = s.wall_minus_mono_ns.load();
    int64_t boot = s.boot_sim_ns.load();
    fn(anchor_sim, rate, wmm, boot);
    // Lets a reader without the lock compare clock_seq before and after its loads: an odd or
    // changed value means the fields may be mixed.
    s.clock_seq.fetch_add(1, std::memory_order_acq_rel);  // odd: being rewritten
    std::atomic_thread_fence(std::memory_order_release);
    s.anchor_real_ns.store(real, std::memory_order_relaxed);
    s.anchor_sim_ns.store(anchor_sim, std::memory_order_relaxed);
    s.rate_milli.store(rate, std::memory_order_relaxed);
    s.wall_minus_mono_ns.store(wmm, std::memory_order_relaxed);
    s.boot_sim_ns.store(boot, std::memory_order_relaxed);
    s.clock_seq.fetch_add(1, std::memory_order_release);  // even again
}

// Holds lock_ while the handler runs, so dispatched verbs never overlap; the mutex is recursive,
// so a handler may still call update_clock or region. help and status are matched before the table
// is searched.
Reply Hub::dispatch(const Request &req) {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    if (req.words.empty()) return Reply::error("empty request");
    const std::string &verb = req.words[0];
    if (verb == "help") {
        std::string out;
        std::vector<const VerbEntry *> sorted;
        for (auto &v : verbs_)
            sorted.push_back(&v);
        std::sort(sorted.begin(), sorted.end(),
                  [](const VerbEntry *a, const VerbEntry *b) { return a->name < b->name; });
        for (auto *v : sorted)
            out += v->help + "\n";
        return Reply::text(out);
    }
    if (verb == "status") {
        std::string out = "root " + root_ + "\n";
        out += "hub-pid " + std::to_string(getpid()) + "\n";
        for (auto &fn : status_)
            out += fn(*this);
        std::string mods;
        for (auto &m : hub_modules())
            mods += std::string(mods.empty() ? "" : " ") + m.first;
        out += "modules " + mods + "\n";
        return Reply::text(out);
    }
    for (auto &v : verbs_) {
        if (v.name == verb) return v.fn(*this, req);
    }
    return Reply::error("unknown verb '" + verb + "' (simctl help lists them)");
}

static std::string read_comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(in, s);
    return s;
}

namespace {

struct Conn {
    int fd;
    struct ucred cred;
    std::string prog;
    std::string in;
};

// A short send continues from off. MSG_NOSIGNAL turns a departed client into an error return, and
// the rest is dropped.
void send_all(int fd, const std::string &out) {
    size_t off = 0;
    while (off < out.size()) {
        ssize_t w = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        if (w <= 0) return;
        off += static_cast<size_t>(w);
    }
}

}  // namespace

// Reads what the connection has sent and answers every complete line. false when it ended.
bool Hub::serve_connection(void *conn_ptr) {
    Conn &c = *static_cast<Conn *>(conn_ptr);
    char chunk[4096];
    for (;;) {
        ssize_t r = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (r <= 0) return false;
        c.in.append(chunk, static_cast<size_t>(r));
    }
    size_t nl;
    // Bytes after the last newline wait in c.in for the next call: "ping\nsta" answers ping and
    // keeps "sta".
    while ((nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        Reply rep;
        if (auto words = decode_request(line)) {
            Request req{std::move(*words), c.cred.pid, c.cred.uid, c.prog};
            rep = dispatch(req);
        } else {
            rep = Reply::error("malformed request");
        }
        // The byte count lets a client read a body that holds newlines itself: the pong answer is
        // announced as "OK 5", its newline included.
        send_all(c.fd,
                 (rep.ok ? "OK " : "ERR ") + std::to_string(rep.body.size()) + "\n" + rep.body);
        // Tested after the send, so the client that asked for the shutdown still gets its answer.
        if (stop_after_reply_.load()) stop();
    }
    return c.in.size() <= kMaxRequestLine;
}

// Also called from a signal handler, hence just an atomic store and a write. The flag covers a
// stop that comes before the pipe exists; the byte wakes a poll that is already waiting.
void Hub::stop() {
    stop_requested_.store(true);
    char c = 'x';
    if (wake_pipe_[1] >= 0) {
        ssize_t ignored = write(wake_pipe_[1], &c, 1);
        (void)ignored;
    }
}

bool Hub::setup(const std::string &root) {
    namespace fs = std::filesystem;
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    std::error_code ec;
    fs::create_directories(root_ + "/sim", ec);
    if (ec) {
        fprintf(stderr, "simhub: cannot create %s/sim: %s\n", root_.c_str(), ec.message().c_str());
        return false;
    }
    // The terminal's "/opt" is its data partition's "opt" (the installed whitelist is read at
    // "/opt/whitelist" and installed under "/data/opt/whitelist").
    if (!fs::exists(fs::symlink_status(root_ + "/opt", ec))) {
        fs::create_directories(root_ + "/data/opt", ec);
        fs::create_directory_symlink("data/opt", root_ + "/opt", ec);
        ec.clear();
    }
    // The ping has to come before hub.shm is replaced and the socket unlinked, or a second hub
    // would cut new clients off from the first.
    std::string sock = root_ + "/sim/hub.sock";
    // Refuse to start twice on one root.
    if (hub_request_at(sock, {"ping"}) >= 0) {
        fprintf(stderr, "simhub: a hub already serves %s\n", root_.c_str());
        return false;
    }
    log_fd_ =
        open((root_ + "/sim/hub.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    std::string shm_path = root_ + "/sim/hub.shm";
    // Filled under another name, so a client that opens hub.shm meanwhile never finds a half-built
    // page.
    std::string tmp = shm_path + ".new";
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, kHubShmSize) != 0) {
        fprintf(stderr, "simhub: cannot create %s: %s\n", tmp.c_str(), strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    void *p = mmap(nullptr, kHubShmSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    shm_ = new (p) HubShm();
    struct timespec rt;
    clock_gettime(CLOCK_REALTIME, &rt);
    int64_t real_wall = static_cast<int64_t>(rt.tv_sec) * 1000000000LL + rt.tv_nsec;
    int64_t real = real_mono_ns();
    shm_->anchor_real_ns.store(real);
    shm_->anchor_sim_ns.store(real);
    shm_->rate_milli.store(1000);
    shm_->wall_minus_mono_ns.store(real_wall - real);
    shm_->boot_sim_ns.store(real);
    shm_->battery.store(4);
    shm_->calllog_flags.store(kCallLogOn);
    shm_->region_next.store(kHubShmHeaderSize);
    shm_->hub_pid.store(getpid());
    shm_->version.store(kHubShmVersion);
    // Stored last with release order, so a reader that acquires magic also sees the fields above.
    shm_->magic.store(kHubShmMagic, std::memory_order_release);

    for (auto &m : hub_modules())
        m.second(*this);
    std::vector<std::function<void()>> started;
    {
        std::lock_guard<std::recursive_mutex> lk(lock_);
        started.swap(started_);
    }
    for (auto &fn : started)
        fn();

    // Publish the page only once the modules have laid out their regions.
    if (rename(tmp.c_str(), shm_path.c_str()) != 0) return false;

    if (pipe2(wake_pipe_, O_CLOEXEC) != 0) return false;
    struct sockaddr_un addr {};
    if (sock.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "simhub: socket path too long (%zu > %zu): use a shorter root\n",
                sock.size(), sizeof addr.sun_path - 1);
        return false;
    }
    // A socket file left by an earlier hub would make bind fail; the ping above got no answer
    // there.
    unlink(sock.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 64) != 0) {
        fprintf(stderr, "simhub: cannot listen on %s: %s\n", sock.c_str(), strerror(errno));
        return false;
    }
    std::ofstream(root_ + "/sim/hub.pid") << getpid() << "\n";
    record("hub started pid=" + std::to_string(getpid()));
    return true;
}

// Hooks run in reverse order of registration, so what was set up last is undone first, and without
// lock_ held.
void Hub::teardown() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::recursive_mutex> lk(lock_);
        hooks.swap(shutdown_);
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        (*it)();
    record("hub stopped");
    unlink((root_ + "/sim/hub.sock").c_str());
    unlink((root_ + "/sim/hub.pid").c_str());
    unlink((root_ + "/sim/hub.shm").c_str());
    if (listen_fd_ >= 0) close(listen_fd_);
}

int Hub::run(const std::string &root) {
    signal(SIGPIPE, SIG_IGN);
    add_verb("ping", "ping - answers pong",
             [](Hub &, const Request &) { return Reply::text("pong\n"); });
    add_verb("shutdown", "shutdown - stops the hub", [](Hub &h, const Request &) {
        h.stop_after_reply();
        return Reply::text("stopping\n");
    });
    if (!setup(root)) return 1;
    printf("simhub: serving %s/sim/hub.sock\n", root_.c_str());
    fflush(stdout);
    // One thread serves every connection: verbs run one at a time anyway, and a request costs
    // no thread start.
    std::vector<std::unique_ptr<Conn>> conns;
    for (;;) {
        // Also catches a signal that came during setup or interrupted the poll with EINTR.
        if (stop_requested_.load()) break;
        // The listener and the wake pipe take the first two slots, so conns[i] matches fds[i + 2].
        std::vector<struct pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        for (auto &c : conns)
            fds.push_back({c->fd, POLLIN, 0});
        int r = poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        // Goes backwards, so erasing conns[i] shifts only entries already handled and the lower
        // ones still match their slots.
        for (size_t i = conns.size(); i-- > 0;) {
            if (!fds[i + 2].revents) continue;
            if (!serve_connection(conns[i].get())) {
                close(conns[i]->fd);
                conns.erase(conns.begin() + static_cast<long>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                auto conn = std::make_unique<Conn>();
                conn->fd = c;
                socklen_t len = sizeof conn->cred;
                // The kernel recorded these credentials at connect, so handlers get a pid and uid
                // that the client did not supply in its request.
                getsockopt(c, SOL_SOCKET, SO_PEERCRED, &conn->cred, &len);
                conn->prog = read_comm(conn->cred.pid);
                conns.push_back(std::move(conn));
            }
        }
    }
    for (auto &c : conns)
        close(c->fd);
    teardown();
    return 0;
}

}  // namespace sim
