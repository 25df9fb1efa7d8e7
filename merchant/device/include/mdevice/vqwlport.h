/* The wireless-module port: a byte channel to the cellular module that does not go through the
 * OS-service library. "/dev/ttyAMA1" on model code 1, "/dev/mux1" on every other model, opened
 * from a line-attribute text such as "115200,8,n,1" (speed, data bits, parity, stop bits).
 *
 * One descriptor for the whole process (fp_uart, -1 when closed). The AT exchanges of the
 * status-bar thread and of the main thread hold wlport_lock() for the whole exchange, so one
 * never closes the port under the other. Receives wait on the port (poll) until data or the
 * deadline of the monotonic clock: a clock set back does not lengthen them. */
#pragma once

#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
#include <atomic>
#include <mutex>
extern std::atomic<int> fp_uart;
/* Held by a caller for a whole send/receive exchange on the port (recursive: the port calls
 * take it as well). */
std::recursive_mutex &wlport_lock();
extern "C" {
#endif

/* "speed data parity stop", tokens cut at any run of ' ', ',', '.', CR, LF; a text of 50
 * characters or more is refused. Speed one of 600 .. 230400 (12 speeds), data bits 5..8,
 * parity e/n/o in either case (stored upper case), stop bits '1' or '2'. 0 filled, -1 refused. */
int parse_attr(const char *attr, int *speed, int *databits, char *parity, int *stopbits);
/* Applies raw settings (receiver on, no modem control, no flow control, no echo, reads return at
 * once) to a terminal descriptor. 0 applied; -1 not a terminal, a speed the line cannot run
 * (14400, 28800) or refused settings. */
int SetOpt(int fd, int speed, int databits, char parity, int stopbits);
/* The settings SetOpt applies, built from nothing; -1 for a speed the line cannot run. */
struct termios;
int wlport_termios(int speed, int databits, char parity, int stopbits, struct termios *out);

int OsWlPortOpen(const char *attr); /* 0 open and set up, else -1 */
int OsWlPortClose(void);
int OsWlPortReset(void); /* discards unread input and unsent output */
int OsWlPortSend(const void *data, int len); /* 0 all written (also len <= 0), -1 write error */
/* Bytes received within timeout_ms (1..99 count as 100; 0 makes one pass), 0 when nothing came;
 * -1 bad arguments, -1013/-1014 read error, -3209 clock unreadable. A null buffer with size 0
 * flushes the port and gives 0. */
int OsWlPortRecv(void *buf, int size, int timeout_ms);
int OsWlPortCheckTx(void); /* bytes waiting in the output queue, -1 when the query fails */
int port_err(int err);     /* -1013 for EFAULT, -1014 for any other */

/* 1 when a is later than b, -1 earlier, 0 equal. */
int time_compare(const struct timeval *a, const struct timeval *b);
/* t += ms, whole seconds carried out of the microseconds. */
void time_add_ms(struct timeval *t, int ms);

#ifdef __cplusplus
}
#endif
