/* Logger and local-socket client.
 *
 * Text records go to the kernel log buffers under "/dev/log/" as one vectored write of three
 * pieces: the priority byte, the tag with its NUL, the message with its NUL. */
#ifndef SYSCORE_LOGGER_H
#define SYSCORE_LOGGER_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer numbers. */
#define LOG_ID_MAIN 0
#define LOG_ID_PED 1
#define LOG_ID_EVENTS 2
#define LOG_ID_SYSTEM 3
#define LOG_ID_BLACKBOX 4
#define LOG_ID_MAX 5

#define LOG_LINE_MAX 1024 /* formatted line buffer, NUL included */

/* Local-socket namespaces: "/tmp/" + name, "/dev/socket/" + name, name as a path. */
#define LOCAL_NS_TMP 0
#define LOCAL_NS_RESERVED 1
#define LOCAL_NS_FILESYSTEM 2
#define LOCAL_SOCKET_PATH_MAX 107

int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap);
int log_text_write(int prio, const char *tag, const char *msg);
int log_buf_text_write(int bufID, int prio, const char *tag, const char *msg);
int log_buf_print(int bufID, int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void log_assert_fail(const char *cond, const char *tag, const char *fmt, ...)
    __attribute__((noreturn, format(printf, 3, 4)));
int log_event_write(int32_t tag, const void *payload, size_t len);
int log_event_typed_write(int32_t tag, char type, const void *payload, size_t len);
int log_dev_available(void);
void log_close_all(void);

/* A connected AF_LOCAL socket of type (1 stream), or -1. */
int local_socket_client(const char *name, int ns, int type);
/* Connects fd; returns fd or -1. */
int local_socket_connect(int fd, const char *name, int ns);
/* Builds the address: 0, or -1 for an unknown namespace or a path of more than 107 characters.
 * The path is a platform path; connecting maps it through the terminal root. */
int local_socket_address(const char *name, int ns, struct sockaddr_un *addr, socklen_t *alen);

#ifdef __cplusplus
}
#endif

#endif
