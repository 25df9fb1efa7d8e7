/* Device access: the one way a program reaches a platform device node.
 *
 * On the terminal each call is the C library's. In the simulator build (SYSCORE_SIM), a path is
 * mapped through the terminal root and a simulated node is served in one of two ways:
 *  - an in-process handler registered for the path (nodes whose descriptors never leave the
 *    process: MTD partitions, the UART switch); the descriptor handed out is a real one (the
 *    handler's backing file), so close-on-exec, poll and dup behave;
 *  - a socket-served node: a Unix socket at the mapped path, served by a simulator process (log
 *    nodes, later binder, the signature device, card readers, input nodes). Opening connects to
 *    it with the socket's own type; ioctl travels as {request, argument bytes} and comes back as
 *    {result, errno, output bytes}. A descriptor received from elsewhere is recognised by its
 *    peer address. A sequenced-packet node is a request-and-answer device: read, write and its
 *    card-notice settings travel as messages too (below).
 * Every open of and ioctl on a simulated node is written to the call log. */
#ifndef SYSCORE_DEVIO_H
#define SYSCORE_DEVIO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int dev_open(const char *path, int flags, ...);
int dev_close(int fd);
ssize_t dev_read(int fd, void *buf, size_t n);
ssize_t dev_write(int fd, const void *buf, size_t n);
off_t dev_lseek(int fd, off_t offset, int whence);
int dev_ioctl(int fd, unsigned long request, ...);
int dev_fcntl(int fd, int cmd, ...);
void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);

/* 1 when fd is the device node at platform_path, else 0: on the terminal a character device
 * whose device number is that of the path; in the simulator a socket-served node whose peer
 * address is the mapped path. For descriptors received from another process. */
int dev_fd_is_node(int fd, const char *platform_path);

/* An in-process handler. match gets the platform path and answers non-zero for the nodes it
 * serves; open gets the mapped path and returns a real descriptor (or -1 with errno) and its
 * state. Missing operations fall through to the C library on the descriptor. */
struct devio_ops {
    const char *name;
    int (*match)(const char *platform_path);
    int (*open)(const char *platform_path, const char *mapped_path, int flags, void **state);
    int (*close)(int fd, void *state);
    ssize_t (*read)(int fd, void *state, void *buf, size_t n);
    ssize_t (*write)(int fd, void *state, const void *buf, size_t n);
    off_t (*lseek)(int fd, void *state, off_t offset, int whence);
    int (*ioctl)(int fd, void *state, unsigned long request, void *arg);
    /* Maps the node (dev_mmap); MAP_FAILED with errno on failure. */
    void *(*mmap)(int fd, void *state, void *addr, size_t length, int prot, int flags,
                  off_t offset);
};

/* Adds a handler (kept for the life of the process). */
void devio_register(const struct devio_ops *ops);

/* Wire form of an ioctl on a socket-served node (one message each way). */
#define DEVIO_IOCTL_MAGIC 0x4C54434Fu /* "OCTL" */
#define DEVIO_IOCTL_MAX 4096u
struct devio_ioctl_req {
    uint32_t magic;
    uint32_t request;
    uint32_t length; /* argument bytes that follow */
};
struct devio_ioctl_ans {
    uint32_t magic;
    int32_t result;
    int32_t err;
    uint32_t length; /* output bytes that follow */
};

/* The argument bytes of a request whose number does not tell them (drivers that encode a
 * pointer's size for a larger record, or nothing for a request without argument): in_bytes go
 * to a socket-served node, out_bytes come back. Kept for the life of the process; requests not
 * registered travel by the size and direction their number encodes. */
void devio_register_ioctl(unsigned long request, uint32_t in_bytes, uint32_t out_bytes);
/* Sequenced-packet nodes under this platform path prefix (e.g. "/dev/usercard") carry reads,
 * writes and notice settings as messages too; other socket-served nodes carry plain records. */
void devio_register_request_node(const char *platform_path_prefix);

/* On a sequenced-packet node every call is one message each way, each starting with the
 * devio_ioctl_req header and answered by devio_ioctl_ans (result -1 with err on failure):
 *   ioctl {DEVIO_IOCTL_MAGIC, request, length} + argument bytes; answer: output bytes
 *   read  {DEVIO_READ_MAGIC, count, 0};                           answer: the bytes read
 *   write {DEVIO_WRITE_MAGIC, 0, length} + the bytes;             result: the bytes taken
 *   fcntl {DEVIO_FCNTL_MAGIC, F_SETOWN | F_SETSIG | F_SETFL, 4} + the 32-bit argument
 * Asynchronous notices belong to the device, not to the socket: F_SETOWN and F_SETSIG go to the
 * node only, F_SETFL applies to the socket without O_ASYNC and goes to the node whole, and the
 * node signals the owner on its own events. Reads and writes move at most DEVIO_IOCTL_MAX bytes
 * per call. */
#define DEVIO_READ_MAGIC 0x44414552u  /* "READ" */
#define DEVIO_WRITE_MAGIC 0x54495257u /* "WRIT" */
#define DEVIO_FCNTL_MAGIC 0x4C544346u /* "FCTL" */

#ifdef __cplusplus
static_assert(sizeof(struct devio_ioctl_req) == 12, "ioctl request header");
static_assert(sizeof(struct devio_ioctl_ans) == 16, "ioctl answer header");
}
#endif

#endif
