// System-property client: lock-free reads of the shared area, sets through the property service.
#include "syscore/properties.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "syscore/logger.h"
#include "syscore/termroot.h"

namespace {

// Serves property lookups from a read-only shared mapping and sends changes to the property
// service over a local socket. Initialisation maps and checks the area, then publishes its
// pointer; until then lookups run against an empty dummy, so the pointer needs no null test.
// Readers take no lock: they copy a value and compare the entry's serial before and after. Entry
// pointers lead into the mapping and are invalid once property_client_dtor has unmapped it.
constexpr size_t kHeader = sizeof(PropArea);
constexpr int kSliceMs = 100;       // one futex wait
constexpr int kUnreadableMs = 1000;  // a writer that never finishes

// The empty area every lookup sees until the real one is mapped.
alignas(8) PropArea g_dummy = {0, 0, PROP_AREA_MAGIC, PROP_AREA_VERSION, {0, 0, 0, 0}};
std::atomic<size_t> g_size{sizeof g_dummy};
// Holds only a descriptor opened here. One inherited through the environment is not stored, and so
// not closed.
int g_fd = -1;
// Orders mapping and unmapping against each other; lookups do not take it.
std::mutex g_init_mu;
std::atomic<bool> g_logged_unreadable{false};

uint32_t load32(const void *p) {
    return __atomic_load_n(static_cast<const uint32_t *>(p), __ATOMIC_ACQUIRE);
}

PropArea *area() { return __atomic_load_n(&__system_property_area__, __ATOMIC_ACQUIRE); }

// The entry behind table word n, when every bound checks out.
const PropInfo *entry_at(const void *base, size_t size, unsigned n, uint32_t *name_len) {
    // Everything read from the area is checked against the mapped size, and the header comes first
    // because size - kHeader would wrap otherwise.
    if (size < kHeader) return nullptr;
    const PropArea *pa = static_cast<const PropArea *>(base);
    uint32_t count = load32(&pa->count);
    if (count > (size - kHeader) / 4 || n >= count) return nullptr;
    uint32_t word = load32(&pa->table[n]);
    // The low 24 bits are the entry's offset and the high 8 bits its name length: 0x0B000100 is an
    // 11-character name at offset 256.
    uint32_t off = word & 0xFFFFFFu, len = word >> 24;
    if (len >= PROP_NAME_MAX || off % 4 != 0 || off < kHeader || off > size ||
        size - off < sizeof(PropInfo))
        return nullptr;
    if (name_len) *name_len = len;
    return reinterpret_cast<const PropInfo *>(static_cast<const char *>(base) + off);
}

const PropInfo *find_in(const void *base, size_t size, const char *name) {
    if (!name || size < kHeader) return nullptr;
    size_t len = strlen(name);
    if (len >= PROP_NAME_MAX) return nullptr;
    uint32_t count = load32(&static_cast<const PropArea *>(base)->count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nl;
        const PropInfo *pi = entry_at(base, size, i, &nl);
        if (!pi) {
            // One bad entry is skipped, but a count too large for the area ends the search, as the
            // loop would otherwise run through up to four billion failing indexes.
            if (count > (size - kHeader) / 4) return nullptr;
            continue;
        }
        if (nl == len && memcmp(pi->name, name, len) == 0) return pi;
    }
    return nullptr;
}

// The monotonic clock keeps timeouts right when the wall clock is changed.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// May return early, on a signal or when the word no longer equals value, so the caller reads the
// word again.
void futex_wait_ms(const volatile uint32_t *word, uint32_t value, int ms) {
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // Shared futex: the area is shared between processes.
    syscall(SYS_futex, word, FUTEX_WAIT, value, &ts, nullptr, 0);
}

}  // namespace

extern "C" {
PropArea *__system_property_area__ = &g_dummy;
}

// Has no time limit, and a return does not prove a change; property_wait_change loops for that
// reason.
extern "C" void futex_wait_value(volatile uint32_t *word, uint32_t value) {
    syscall(SYS_futex, word, FUTEX_WAIT, value, nullptr, nullptr, 0);
}

extern "C" int property_area_init(void) {
    std::lock_guard<std::mutex> g(g_init_mu);
    // Repeated calls succeed without mapping a second time.
    if (area() != &g_dummy) return 0;
    int fd;
    size_t size;
    bool own = false;
    // The variable holds a descriptor and a size, so "9,49152" maps 49152 bytes of descriptor 9.
    // When it is set but malformed the call fails and does not fall back to the device file.
    if (const char *env = getenv("ANDROID_PROPERTY_WORKSPACE")) {
        const char *comma = strchr(env, ',');
        if (!comma) return -1;
        char *end;
        long v = strtol(env, &end, 10);
        if (end != comma || v < 0 || v > 0x7FFFFFFF) return -1;
        fd = static_cast<int>(v);
        unsigned long long s = strtoull(comma + 1, &end, 10);
        if (*end || s < kHeader || s > (1u << 30)) return -1;
        size = static_cast<size_t>(s);
    } else {
        fd = term_open("/dev/__properties__", O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) return -1;
        own = true;
        g_fd = fd;
        size = PROP_AREA_SIZE;
    }
    void *p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
        const PropArea *pa = static_cast<const PropArea *>(p);
        // A file shorter than size would fault on access past its end.
        struct stat st;
        bool whole = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                     static_cast<size_t>(st.st_size) >= size;
        if (whole && pa->magic == PROP_AREA_MAGIC && pa->version == PROP_AREA_VERSION) {
            // Stored before the release store of the pointer, so a reader that sees the new area
            // also sees its size.
            g_size.store(size, std::memory_order_relaxed);
            __atomic_store_n(&__system_property_area__, static_cast<PropArea *>(p), __ATOMIC_RELEASE);
            return 0;
        }
        munmap(p, size);
    }
    if (own && g_fd >= 0) {
        close(g_fd);
        g_fd = -1;
    }
    return -1;
}

extern "C" int property_init(void) { return property_area_init(); }

extern "C" const PropInfo *prop_area_find_in(const void *base, size_t size, const char *name) {
    return find_in(base, size, name);
}

extern "C" const PropInfo *prop_area_entry_at_in(const void *base, size_t size, unsigned n) {
    return entry_at(base, size, n, nullptr);
}

extern "C" const PropInfo *prop_area_find(const char *name) {
    PropArea *pa = area();
    return find_in(pa, pa == &g_dummy ? sizeof g_dummy : g_size.load(), name);
}

extern "C" const PropInfo *prop_area_entry_at(unsigned n) {
    PropArea *pa = area();
    return entry_at(pa, pa == &g_dummy ? sizeof g_dummy : g_size.load(), n, nullptr);
}

// Copies a consistent value and returns its length, or -1 with empty strings. value needs
// PROP_VALUE_MAX bytes and name, unless null, PROP_NAME_MAX.
extern "C" int prop_info_read(const PropInfo *pi, char *name, char *value) {
    int64_t start = -1;
    for (;;) {
        uint32_t s = load32(&pi->serial);
        // An odd serial means a write is in progress. The top byte is the value length, so
        // 0x05000002 is a settled 5-character value and 0x05000003 one being changed.
        if (s & 1) {
            // The service is writing; a writer that died half-way must not hang the reader.
            if (start < 0) start = now_ms();
            if (now_ms() - start >= kUnreadableMs) {
                if (!g_logged_unreadable.exchange(true))
                    __android_log_print(6, "properties", "property %.31s stays unreadable", pi->name);
                value[0] = '\0';
                if (name) name[0] = '\0';
                return -1;
            }
            futex_wait_ms(&pi->serial, s, kSliceMs);
            continue;
        }
        uint32_t len = s >> 24;
        // Bounds the copy below: len + 1 bytes then fit into value.
        if (len >= PROP_VALUE_MAX) {
            value[0] = '\0';
            if (name) name[0] = '\0';
            return -1;
        }
        memcpy(value, const_cast<const char *>(pi->value), len + 1);
        if (name) memcpy(name, const_cast<const char *>(pi->name), PROP_NAME_MAX);
        // Keeps the copies ahead of the second serial load; otherwise that load could miss a write
        // that happened during them.
        std::atomic_thread_fence(std::memory_order_acquire);
        // A different serial means the copy may mix old and new bytes, so the loop starts over.
        if (load32(&pi->serial) == s) {
            value[len] = '\0';
            if (name) name[PROP_NAME_MAX - 1] = '\0';
            // A damaged entry may hold a NUL inside its stated length: report the text's length.
            return static_cast<int>(strlen(value));
        }
    }
}

extern "C" const PropInfo *property_find(const char *name) { return prop_area_find(name); }

// Missing, unreadable and empty properties all give 0 and an empty string.
extern "C" int prop_area_get(const char *name, char *value) {
    const PropInfo *pi = prop_area_find(name);
    if (!pi) {
        value[0] = '\0';
        return 0;
    }
    int len = prop_info_read(pi, nullptr, value);
    return len < 0 ? 0 : len;
}

// The default also replaces a property that is set but empty. It is cut to PROP_VALUE_MAX - 1
// characters.
extern "C" int property_get(const char *name, char *value, const char *default_value) {
    if (!value) return 0;
    int len = name ? prop_area_get(name, value) : (value[0] = '\0', 0);
    if (len == 0 && default_value) {
        size_t dl = strnlen(default_value, PROP_VALUE_MAX - 1);
        memcpy(value, default_value, dl);
        value[dl] = '\0';
        return static_cast<int>(dl);
    }
    return len;
}

// Returns 0 when the service confirms, -1 when the request is refused here or not fully sent, and
// -2 when it was sent but not confirmed; after -2 the value may still have been set.
extern "C" int property_set(const char *name, const char *value) {
    if (!name) return -1;
    if (!value) value = "";
    size_t nl = strlen(name), vl = strlen(value);
    if (nl >= PROP_NAME_MAX || vl >= PROP_VALUE_MAX) return -1;
    PropSetMsg msg;
    // Clears the unused ends of the arrays, so no stack contents go out with the message.
    memset(&msg, 0, sizeof msg);
    msg.command = PROP_CMD_SET;
    memcpy(msg.name, name, nl + 1);
    memcpy(msg.value, value, vl + 1);

    int fd = local_socket_client(PROP_SERVICE_SOCKET, LOCAL_NS_RESERVED, SOCK_STREAM);
    if (fd < 0) return -1;
    ssize_t sent;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    do sent = send(fd, &msg, sizeof msg, MSG_NOSIGNAL);
    while (sent < 0 && (errno == EINTR || errno == EAGAIN));
    if (sent != static_cast<ssize_t>(sizeof msg)) {
        close(fd);
        return -1;
    }
    // The answer must come within 200 ms; no answer is a failure, not a success.
    PropSetMsg ans;
    memset(&ans, 0, sizeof ans);
    size_t got = 0;
    int64_t deadline = now_ms() + 200;
    int result = -2;
    while (got < sizeof ans) {
        // Worked out anew each round, so the limit covers the whole answer and not each piece of
        // it.
        int left = static_cast<int>(deadline - now_ms());
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = recv(fd, reinterpret_cast<char *>(&ans) + got, sizeof ans - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // The answer may be shorter than a full message, but it must reach the first two value bytes
    // before they are compared.
    if (got >= offsetof(PropSetMsg, value) + 2 && ans.command == PROP_CMD_SET &&
        ans.value[0] == 'O' && ans.value[1] == 'K')
        result = 0;
    close(fd);
    return result;
}

extern "C" int property_for_each(void (*callback)(const char *, const char *, void *), void *cookie) {
    if (!callback) return -1;
    PropArea *pa = area();
    // Read once, so properties added during the walk are not visited.
    uint32_t count = load32(&pa->count);
    for (uint32_t i = 0; i < count; ++i) {
        const PropInfo *pi = prop_area_entry_at(i);
        if (!pi) continue;
        char name[PROP_NAME_MAX], value[PROP_VALUE_MAX];
        // The callback gets copies on this stack frame, valid only during the call. Unreadable
        // entries are left out.
        if (prop_info_read(pi, name, value) >= 0) callback(name, value, cookie);
    }
    return 0;
}

// Blocks until the serial differs from its value at entry; null watches the whole area. A change
// made before the call goes unnoticed, and on return the entry may still be mid-write, which
// prop_info_read waits out.
extern "C" int property_wait_change(const PropInfo *pi) {
    const uint32_t *word = pi ? &pi->serial : &area()->serial;
    uint32_t n = load32(word);
    while (load32(word) == n) futex_wait_value(const_cast<uint32_t *>(word), n);
    return 0;
}

extern "C" void property_client_ctor(void) { property_area_init(); }

extern "C" void property_client_dtor(void) {
    std::lock_guard<std::mutex> g(g_init_mu);
    PropArea *pa = area();
    if (pa != &g_dummy) {
        // The dummy goes back before the unmapping, so later lookups no longer start from the old
        // area.
        __atomic_store_n(&__system_property_area__, &g_dummy, __ATOMIC_RELEASE);
        munmap(pa, g_size.load());
        g_size = sizeof g_dummy;
    }
    if (g_fd >= 0) {
        close(g_fd);
        g_fd = -1;
    }
}

namespace {
// Program hooks: map before main; leave the mapping to the process's end (other threads may still
// read during exit).
__attribute__((constructor)) void property_hook_ctor() { property_client_ctor(); }
}  // namespace
