// Data-file access wrappers: thin calls over the C library, plus the crash-safe replace.
#include "device/vqfile.h"
#include "device/vqfile_testhook.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <stdlib.h>

#include "syscore/termroot.h"

int32_t _Fstat = -1;

namespace {

constexpr mode_t kFileMode = 0600;

std::atomic<unsigned> g_kill_after{0};
std::atomic<unsigned> g_mutations{0};
std::atomic<bool> g_skip_sync{false};
// The write-failure hook: a file's last path component (set before g_fail_name_on), or a count.
char g_fail_name[64];
std::atomic<bool> g_fail_name_on{false};
std::atomic<unsigned> g_fail_from{0};
std::atomic<unsigned> g_fail_seen{0};

const char *last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// True when path (or its replace's ".tmp") is the file the write-failure hook names.
bool named(const char *path) {
    if (!path) return false;
    const char *base = last_component(path);
    const size_t n = strlen(g_fail_name);
    return strncmp(base, g_fail_name, n) == 0 && (base[n] == '\0' || strcmp(base + n, ".tmp") == 0);
}

// True when the write-failure hook refuses a mutating call on path (the mapped path, or null
// when not known): errno is then ENOSPC and the caller does not make the call.
bool refused(const char *path) {
    const unsigned from = g_fail_from.load(std::memory_order_relaxed);
    const bool by_name = g_fail_name_on.load(std::memory_order_acquire);
    if (from == 0 && !by_name) return false;
    bool refuse = from != 0 && g_fail_seen.fetch_add(1, std::memory_order_relaxed) + 1 >= from;
    if (!refuse && by_name) refuse = named(path);
    if (refuse) errno = ENOSPC;
    return refuse;
}

// A rename is one call on two names.
bool refused(const char *from, const char *to) {
    if (refused(from)) return true;
    if (!g_fail_name_on.load(std::memory_order_acquire) || !named(to)) return false;
    errno = ENOSPC;
    return true;
}

// The same for a call on an open descriptor: its path comes from the process's descriptor table.
bool refused_fd(int fd) {
    if (g_fail_from.load(std::memory_order_relaxed) == 0 && !g_fail_name_on.load(std::memory_order_acquire))
        return false;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return refused(n > 0 ? path : nullptr);
}

int sync_fd(int fd, bool data_only) {
    if (g_skip_sync.load(std::memory_order_relaxed)) return 0;
    return data_only ? fdatasync(fd) : fsync(fd);
}

// Called right after every mutating file call (open for writing, write, fsync, rename, unlink).
void mutated() {
    unsigned limit = g_kill_after.load(std::memory_order_relaxed);
    if (limit == 0) return;
    if (g_mutations.fetch_add(1, std::memory_order_relaxed) + 1 >= limit) kill(getpid(), SIGKILL);
}

// Maps a name through the terminal root (relative names stay as they are).
bool map_name(const char *name, char (&out)[PATH_MAX]) {
    if (!name) {
        errno = EFAULT;
        return false;
    }
    if (term_map_path(name, out, sizeof out) < 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Opens path read-write, creating it with exactly kFileMode when missing.
int open_create(const char *path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            fchmod(fd, kFileMode);  // the umask may have taken bits away
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;  // ENOENT: deleted meanwhile, try again
    }
    return -1;
}

bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = refused_fd(fd) ? -1 : write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        mutated();
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies src from offset `from` to its end onto fd.
bool copy_tail(int src, off_t from, int fd) {
    if (lseek(src, from, SEEK_SET) < 0) return false;
    uint8_t buf[16384];
    for (;;) {
        ssize_t r = read(src, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!write_all(fd, buf, static_cast<size_t>(r))) return false;
    }
}

int replace(const char *name, const void *data, uint32_t len, bool keep_tail) {
    char target[PATH_MAX];
    if (!map_name(name, target)) return -1;
    if (!data && len > 0) {
        errno = EFAULT;
        return -1;
    }
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", target) >= static_cast<int>(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char dir[PATH_MAX];
    const char *slash = strrchr(target, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == target) {
        strcpy(dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - target);
        memcpy(dir, target, n);
        dir[n] = '\0';
    }

    int src = -1;
    if (keep_tail) {
        src = open(target, O_RDONLY | O_CLOEXEC);
        if (src < 0 && errno != ENOENT) return -1;  // never drop a tail that cannot be read
    }
    int fd = refused(tmp) ? -1 : open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    mutated();
    if (fd < 0) {
        if (src >= 0) close(src);
        return -1;
    }
    fchmod(fd, kFileMode);
    bool ok = write_all(fd, static_cast<const uint8_t *>(data), len);
    if (ok && src >= 0) ok = copy_tail(src, static_cast<off_t>(len), fd);
    if (src >= 0) close(src);
    if (ok) {
        ok = !refused(tmp) && sync_fd(fd, false) == 0;
        mutated();
    }
    if (close(fd) != 0) ok = false;
    if (ok) {
        ok = !refused(target) && rename(tmp, target) == 0;
        mutated();
    }
    if (!ok) {
        int e = errno;
        if (!refused(tmp)) unlink(tmp);
        mutated();
        errno = e;
        return -1;
    }
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        if (!refused(target)) sync_fd(dfd, false);  // the rename is done; a failed directory sync cannot be undone
        mutated();
        close(dfd);
    }
    return 0;
}

}  // namespace

extern "C" void VqTestHook_KillAfter(unsigned k) {
    g_mutations.store(0, std::memory_order_relaxed);
    g_kill_after.store(k, std::memory_order_relaxed);
}

extern "C" void VqTestHook_FailFile(const char *name) {
    g_fail_name_on.store(false, std::memory_order_release);
    if (!name || !*name) return;
    snprintf(g_fail_name, sizeof g_fail_name, "%s", last_component(name));
    g_fail_name_on.store(true, std::memory_order_release);
}

extern "C" void VqTestHook_FailFrom(unsigned k) {
    g_fail_seen.store(0, std::memory_order_relaxed);
    g_fail_from.store(k, std::memory_order_relaxed);
}

extern "C" void VqTestHook_ArmFromEnv(const char *prefix) {
    const std::string p = prefix ? prefix : "";
    if (const char *k = getenv((p + "_KILL_AFTER").c_str()); k && *k)
        VqTestHook_KillAfter(static_cast<unsigned>(strtoul(k, nullptr, 10)));
    if (const char *f = getenv((p + "_FAIL_FILE").c_str()); f && *f) VqTestHook_FailFile(f);
    if (const char *k = getenv((p + "_FAIL_FROM").c_str()); k && *k)
        VqTestHook_FailFrom(static_cast<unsigned>(strtoul(k, nullptr, 10)));
}

extern "C" void VqTestHook_SkipSync(int on) {
    g_skip_sync.store(on != 0, std::memory_order_relaxed);
}

extern "C" unsigned VqTestHook_Count(void) {
    return g_mutations.load(std::memory_order_relaxed);
}

extern "C" int Vqgetpath(const char *name, char *out) {
    if (!name || !out) return 1;
    char buf[VQ_PATH_SIZE];
    int n = strchr(name, '/') ? snprintf(buf, sizeof buf, "%s", name)
                              : snprintf(buf, sizeof buf, "/data/%s", name);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) return 1;
    memcpy(out, buf, static_cast<size_t>(n) + 1);
    return 0;
}

extern "C" int Vqopen(const char *name, int mode) {
    char path[PATH_MAX];
    if (!map_name(name, path)) return -1;
    int fd;
    switch (mode & 0xFF) {
        case VQ_MODE_RW:
            fd = refused(path) ? -1 : open(path, O_RDWR | O_CLOEXEC);
            break;
        case VQ_MODE_RW_CREATE:
        case VQ_MODE_B:
            fd = refused(path) ? -1 : open_create(path);
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    mutated();
    return fd;
}

extern "C" int Vqseek(int fd, int32_t offset, int origin) {
    int whence;
    switch (origin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    off_t r = lseek(fd, offset, whence);
    if (r > INT_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int>(r);
}

extern "C" int Vqread(int fd, void *buf, uint32_t count) {
    if (count > INT_MAX) count = INT_MAX;
    ssize_t r;
    do
        r = read(fd, buf, count);
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

extern "C" int Vqpread(int fd, void *buf, uint32_t count, uint32_t offset) {
    if (count > INT_MAX) count = INT_MAX;
    ssize_t r;
    do
        r = pread(fd, buf, count, static_cast<off_t>(offset));
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

extern "C" int Vqwrite(int fd, const void *data, uint32_t count) {
    if (count > INT_MAX) count = INT_MAX;
    ssize_t r;
    if (refused_fd(fd))
        r = -1;
    else
        do
            r = write(fd, data, count);
        while (r < 0 && errno == EINTR);
    mutated();
    return static_cast<int>(r);
}

extern "C" int Vqfdatasync(int fd) {
    int r = refused_fd(fd) ? -1 : sync_fd(fd, true);
    mutated();
    return r == 0 ? 0 : -1;
}

extern "C" int Vqftruncate(int fd, uint32_t len) {
    int r = -1;
    if (!refused_fd(fd)) do
            r = ftruncate(fd, static_cast<off_t>(len));
        while (r < 0 && errno == EINTR);
    mutated();
    return r == 0 ? 0 : -1;
}

extern "C" int VqSyncDirOf(const char *name) {
    char path[PATH_MAX];
    if (!map_name(name, path)) return -1;
    char *slash = strrchr(path, '/');
    if (!slash)
        strcpy(path, ".");
    else if (slash == path)
        path[1] = '\0';
    else
        *slash = '\0';
    if (refused(name)) {
        mutated();
        return -1;
    }
    int dfd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    int r = sync_fd(dfd, false);
    mutated();
    close(dfd);
    return r == 0 ? 0 : -1;
}

extern "C" int Vqclose(int fd) {
    return close(fd);
}

extern "C" int Vqremove(const char *name) {
    char path[PATH_MAX];
    if (!map_name(name, path)) return -1;
    if (refused(path)) {
        mutated();
        return -1;
    }
    int r = unlink(path);
    mutated();
    // A replace cut short leaves "<name>.tmp" behind, which may hold the old contents (keys,
    // passwords): it goes with the file.
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) < static_cast<int>(sizeof tmp) &&
        unlink(tmp) == 0)
        mutated();
    return r == 0 ? 0 : -1;
}

extern "C" int Vqrename(const char *oldname, const char *newname) {
    char from[PATH_MAX], to[PATH_MAX];
    if (!map_name(oldname, from) || !map_name(newname, to)) return -1;
    int r = refused(from, to) ? -1 : rename(from, to);
    mutated();
    return r == 0 ? 0 : -1;
}

extern "C" int Vqfexist(const char *name) {
    char path[PATH_MAX];
    if (!map_name(name, path)) return -1;
    return access(path, R_OK) == 0 ? 0 : -1;
}

extern "C" uint32_t VqGetfilesize(const char *path) {
    char mapped[PATH_MAX];
    if (!map_name(path, mapped)) return 0;
    struct stat st;
    if (stat(mapped, &st) != 0) return 0;
    return static_cast<uint32_t>(st.st_size);
}

extern "C" uint32_t Vqfilesize(const char *name) {
    char path[VQ_PATH_SIZE];
    if (Vqgetpath(name, path) != 0) return 0;
    return VqGetfilesize(path);
}

extern "C" uint32_t Vqfsize(const char *name) {
    return Vqfilesize(name);
}

extern "C" int VqReplaceFile(const char *name, const void *data, uint32_t len) {
    return replace(name, data, len, false);
}

extern "C" int VqReplaceFileHead(const char *name, const void *data, uint32_t len) {
    return replace(name, data, len, true);
}

extern "C" int SysFile_Persist(const void *data) {
    if (_Fstat < 0) return -1000;
    if (!data) return -2000;
    if (lseek(_Fstat, 0, SEEK_SET) < 0) return -1;
    return Vqwrite(_Fstat, data, 772);
}

extern "C" int SysFile_Close(void) {
    if (_Fstat <= 0) return 0;
    int r = close(_Fstat);
    _Fstat = -1;
    return r;
}
