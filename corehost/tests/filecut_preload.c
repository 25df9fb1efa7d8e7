/* A stop in the middle of a file's crash-safe save, for the power-cut sweeps of the daemon tests:
 * preloaded into a program, it counts the mutating calls on one file (and on the folder that holds
 * it) and ends the program before the chosen one, as a power cut would end it there.
 *
 *   FILECUT_FILE   a text the file's path holds (its temporary name included)
 *   FILECUT_DIR    the holding folder's path ends with this (its fsync is a step too)
 *   FILECUT_AT     the step (from 1) before which the program ends; 0 or unset: only count
 *   FILECUT_COUNT  a file that gets the number of steps made so far after each step
 *   FILECUT_STATUS the exit status of the stop
 *
 * Steps: an open that may write, each write, fsync, fdatasync and close of such a descriptor, an
 * fsync of a descriptor of the folder, and a rename or unlink naming the file. */
/* open and open64 are defined apart here: the headers must not rename one to the other. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define FILECUT_FDS 1024

static unsigned char g_tracked[FILECUT_FDS]; /* 1 the file written, 2 the folder */
static long g_steps;

static int file_matches(const char *path) {
    const char *want = getenv("FILECUT_FILE");
    return path && want && *want && strstr(path, want) != NULL;
}

static int dir_matches(const char *path) {
    const char *want = getenv("FILECUT_DIR");
    if (!path || !want || !*want) return 0;
    size_t n = strlen(path), w = strlen(want);
    while (n > 1 && path[n - 1] == '/') --n;
    return n >= w && memcmp(path + n - w, want, w) == 0;
}

/* One step: ends the program when it is the chosen one, else counts it. */
static void step(void) {
    ++g_steps;
    const char *at = getenv("FILECUT_AT");
    if (at && atol(at) > 0 && g_steps >= atol(at)) {
        const char *status = getenv("FILECUT_STATUS");
        syscall(SYS_exit_group, status ? atoi(status) : 117);
    }
    const char *count = getenv("FILECUT_COUNT");
    if (count && *count) {
        char text[32];
        int n = snprintf(text, sizeof text, "%ld\n", g_steps);
        int fd = (int)syscall(SYS_openat, AT_FDCWD, count, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (syscall(SYS_write, fd, text, (size_t)n) < 0) { /* the count is advisory */ }
            syscall(SYS_close, fd);
        }
    }
}

static int writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

static int opened(const char *path, int flags, int fd) {
    if (fd >= 0 && fd < FILECUT_FDS) {
        g_tracked[fd] = 0;
        if (file_matches(path) && writes(flags)) g_tracked[fd] = 1;
        else if (dir_matches(path)) g_tracked[fd] = 2;
    }
    return fd;
}

static int before_open(const char *path, int flags) {
    if (file_matches(path) && writes(flags)) step();
    return 0;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);

static mode_t mode_of(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    before_open(path, flags);
    return opened(path, flags, REAL("open", open_fn)(path, flags, mode));
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    before_open(path, flags);
    return opened(path, flags, REAL("open64", open_fn)(path, flags, mode));
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    before_open(path, flags);
    return opened(path, flags, REAL("openat", openat_fn)(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    before_open(path, flags);
    return opened(path, flags, REAL("openat64", openat_fn)(dirfd, path, flags, mode));
}

ssize_t write(int fd, const void *buf, size_t n) {
    if (fd >= 0 && fd < FILECUT_FDS && g_tracked[fd] == 1) step();
    return REAL("write", ssize_t(*)(int, const void *, size_t))(fd, buf, n);
}

int fsync(int fd) {
    if (fd >= 0 && fd < FILECUT_FDS && g_tracked[fd]) step();
    return REAL("fsync", int (*)(int))(fd);
}

int fdatasync(int fd) {
    if (fd >= 0 && fd < FILECUT_FDS && g_tracked[fd]) step();
    return REAL("fdatasync", int (*)(int))(fd);
}

int close(int fd) {
    if (fd >= 0 && fd < FILECUT_FDS) {
        if (g_tracked[fd] == 1) step();
        g_tracked[fd] = 0;
    }
    return REAL("close", int (*)(int))(fd);
}

int rename(const char *from, const char *to) {
    if (file_matches(from) || file_matches(to)) step();
    return REAL("rename", int (*)(const char *, const char *))(from, to);
}

int unlink(const char *path) {
    if (file_matches(path)) step();
    return REAL("unlink", int (*)(const char *))(path);
}
