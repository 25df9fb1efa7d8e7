/*
 * Connects a process to the simulator's hub in two ways: a read-only shared page for state, and a
 * Unix socket for requests. shm() hands out the page, mapping it on first use through try_map(),
 * and shm_region() looks up named areas inside it. Failed mapping attempts are spaced out by a
 * shared retry time, which client_reset() and client_retry_now() clear. hub_request() opens one
 * connection per request, sends one encoded line and reads a counted reply.
 */
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "sim/client.h"
#include "sim/protocol.h"
#include "syscore/termroot.h"

namespace sim {

namespace {

std::atomic<const HubShm *> g_shm{nullptr};
std::atomic<int64_t> g_next_try_ns{0};
// Guards g_mapped and the retired pages, and lets one thread at a time map or reset; the fast path
// in shm() reads only the atomic pointer.
std::mutex g_map_lock;
const HubShm *g_mapped = nullptr;  // kept for client_reset

const HubShm *try_map() {
    std::lock_guard<std::mutex> lk(g_map_lock);
    // A second look under the lock: another thread may have finished mapping while this one
    // waited, and a second mapping would overwrite g_mapped and leak the first.
    if (const HubShm *s = g_shm.load(std::memory_order_acquire)) return s;
    const char *root = term_root();
    if (!root[0]) return nullptr;
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/sim/hub.shm", root) >= static_cast<int>(sizeof path))
        return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Touching a mapped page that lies past the end of the file raises SIGBUS, so a file that is
    // still too short counts as no hub.
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kHubShmSize) {
        close(fd);
        return nullptr;
    }
    void *p = mmap(nullptr, kHubShmSize, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor, so it can be closed on success and on failure alike.
    close(fd);
    if (p == MAP_FAILED) return nullptr;
    auto *s = static_cast<const HubShm *>(p);
    if (s->magic.load() != kHubShmMagic || s->version.load() != kHubShmVersion) {
        munmap(p, kHubShmSize);
        return nullptr;
    }
    g_mapped = s;
    // The release store pairs with the acquire loads in shm(); the pointer is published only after
    // the magic and version have matched.
    g_shm.store(s, std::memory_order_release);
    return s;
}

}  // namespace

const HubShm *shm() {
    const HubShm *s = g_shm.load(std::memory_order_acquire);
    if (s) return s;
    // Not mapped yet: try again at most every 200 ms of real time.
    int64_t now = real_mono_ns();
    int64_t next = g_next_try_ns.load(std::memory_order_relaxed);
    if (now < next) {
        // Another thread may be mapping the page at this moment (it set the back-off): wait for
        // it, rather than answer "no hub" for a page that is about to be there.
        std::lock_guard<std::mutex> lk(g_map_lock);
        return g_shm.load(std::memory_order_acquire);
    }
    // Set before the attempt, so a failed one also starts the 200 ms wait.
    g_next_try_ns.store(now + 200000000LL, std::memory_order_relaxed);
    return try_map();
}

void client_reset() {
    std::lock_guard<std::mutex> lk(g_map_lock);
    // Another thread of the process (a detached notification, a sleeper) may still be reading
    // the old page: it is retired rather than unmapped at once, and only unmapped once eight
    // newer pages have been retired after it.
    static const HubShm *retired[8] = {};
    static unsigned next_retired = 0;
    if (g_mapped) {
        const HubShm *&slot = retired[next_retired++ % 8];
        if (slot) munmap(const_cast<HubShm *>(slot), kHubShmSize);
        slot = g_mapped;
    }
    g_mapped = nullptr;
    g_shm.store(nullptr);
    g_next_try_ns.store(0);
    calllog_reset();
}

// Lets the next shm() call try at once; a page that is already mapped stays in use.
void client_retry_now() { g_next_try_ns.store(0); }

std::string hub_socket_path() {
    const char *root = term_root();
    if (!root[0]) return {};
    return std::string(root) + "/sim/hub.sock";
}

// send() may take only part of the data, so the loop advances by what was accepted. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would end the process.
static bool write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int hub_request(const std::vector<std::string> &words, std::string *body) {
    return hub_request_at(hub_socket_path(), words, body);
}

// Returns 0 for an OK reply, 1 for an ERR reply and -1 when the exchange itself failed. The body
// is filled for both 0 and 1, and left untouched on -1.
int hub_request_at(const std::string &path, const std::vector<std::string> &words,
                   std::string *body) {
    struct sockaddr_un addr {};
    // The path must leave room for its NUL in sun_path. An empty path, as hub_socket_path() gives
    // without a terminal root, ends here too.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    std::string line = encode_request(words);
    if (!write_all(fd, line.data(), line.size())) {
        close(fd);
        return -1;
    }
    // Header line "OK <n>" or "ERR <n>", then n bytes of body.
    std::string in;
    char chunk[4096];
    size_t nl = std::string::npos;
    // A header needs far fewer than 64 bytes, so a peer that sends no newline cannot make this
    // loop collect without end.
    while ((nl = in.find('\n')) == std::string::npos && in.size() < 64) {
        ssize_t r = recv(fd, chunk, sizeof chunk, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            close(fd);
            return -1;
        }
        in.append(chunk, static_cast<size_t>(r));
    }
    if (nl == std::string::npos) {
        close(fd);
        return -1;
    }
    std::string head = in.substr(0, nl);
    bool ok = head.rfind("OK ", 0) == 0;
    bool err = head.rfind("ERR ", 0) == 0;
    auto n = (ok || err) ? parse_int(std::string_view(head).substr(ok ? 3 : 4), 0,
                                     static_cast<int64_t>(kMaxReplyBody))
                         : std::nullopt;
    if (!n) {
        close(fd);
        return -1;
    }
    // The chunk that held the header may also hold body bytes. For "OK 5\nhe", got is 2, data
    // grows to 5 and the loop below fetches the remaining 3. Bytes beyond the announced length are
    // cut off by the resize.
    std::string data = in.substr(nl + 1);
    size_t got = data.size();
    data.resize(static_cast<size_t>(*n));
    if (got > data.size()) got = data.size();
    while (got < data.size()) {
        ssize_t r = recv(fd, data.data() + got, data.size() - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    if (got != data.size()) return -1;
    if (body) *body = std::move(data);
    return ok ? 0 : 1;
}

// Returns a pointer into the read-only page, so it serves for reading only and lasts no longer
// than the mapping. When nothing matches, the result is null and *size is unchanged.
void *shm_region(const char *name, uint32_t *size) {
    const HubShm *s = shm();
    if (!s || !name) return nullptr;
    for (const auto &r : s->regions) {
        // Offset 0 marks an unused entry. It is loaded first, with acquire, so that a name and
        // size written before a releasing store of the offset are seen.
        uint32_t off = r.offset.load(std::memory_order_acquire);
        if (off && strncmp(r.name, name, sizeof r.name) == 0) {
            if (size) *size = r.size.load(std::memory_order_relaxed);
            return const_cast<char *>(reinterpret_cast<const char *>(s)) + off;
        }
    }
    return nullptr;
}

}  // namespace sim
