/* The sockets layer: BSD sockets with one error convention (a negative argument, descriptor or a
 * null pointer -8; a failing system call -6; a receive that would wait -31), 20-second default
 * time-outs, IPv4 texts with zero-padded parts, the Ethernet cable check of the wired connection
 * types, the platform's routes, addresses, names and pings with their codes translated, and one
 * control entry Netioctl. Stateless and reentrant: the cash-register listener thread and the main
 * thread use it at the same time on different sockets. Connects and binds go through the
 * platform's network ports (syscore/plat_net.h). */
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Netioctl sub-commands. */
enum {
    NetIoctl_CmdIoSet = 1,        /* 1 non-blocking, 0 blocking */
    NetIoctl_CmdIoGet = 2,        /* 1 non-blocking, 0 blocking */
    NetIoctl_CmdToSet = 3,        /* send and receive time-out in ms; 1 (nothing set) when non-blocking */
    NetIoctl_CmdToGet = 4,        /* the send time-out in ms */
    NetIoctl_CmdIfSet = 5,        /* default route: 0 target 1, 10 target 5, else that target */
    NetIoctl_CmdIfGet = 6,        /* RouteGetDefault */
    NetIoctl_CmdEventGet = 7,     /* waits for an event, at most the socket's receive time-out */
    NetIoctl_CmdBufGet = 8,       /* 1 receive, 2 send buffer size, 3: 0 */
    NetIoctl_CmdFdGet = 9,        /* 0 */
    NetIoctl_CmdKeepAliveSet = 10, /* ms: 0 or less off, else on */
    NetIoctl_CmdKeepAliveGet = 11, /* 500 on, 0 off */
    NetIoctl_CmdNoDelaySet = 12,  /* TCP_NODELAY := value */
};

/* Event values of sub-command 7 and its results. */
#define NET_EV_READ 1
#define NET_EV_WRITE 2
#define NET_EV_HUP 16
#define NET_EV_NONE (-13)

/* Platform network code -> the layer's result (18 pairs; others unchanged). */
int NetErrTranslate(int platform_code);

int NetSocket(int family, int type, int protocol);
/* -1 for a text that is not an IPv4 address (parts may be zero-padded, "010.001.002.030"). */
int SockAddrSet(struct sockaddr_in *addr, const char *ip, int port);
/* text holds at least 16 bytes. */
int SockAddrGet(const struct sockaddr_in *addr, char *text, uint16_t *port);
/* Rewrites a dotted address without leading zeros ("%d.%d.%d.%d", out holds 16 bytes): 0, or -1
 * for a null pointer, an input over 63 characters, a part that is not a number in 0..255 or a
 * fifth part. Missing parts count as 0. */
int filter_epactal_zero(char *out, const char *in);
int NetConnect(int sock, const struct sockaddr *addr, socklen_t len);
int NetBind(int sock, const struct sockaddr *addr, socklen_t len);
int NetListen(int sock, int backlog);
int NetAccept(int sock, struct sockaddr *addr, socklen_t *len);
int NetSend(int sock, const void *data, int len, int flags);
int NetRecv(int sock, void *buf, int size, int flags);
int NetSendto(int sock, const void *data, int len, int flags, const struct sockaddr *to, socklen_t tolen);
int NetRecvfrom(int sock, void *buf, int size, int flags, struct sockaddr *from, socklen_t *fromlen);
int NetCloseSocket(int sock);
/* 0 when "eth0" is up and running (or the type is 6 or 7), -99 when not. */
int fnCheckCableConnected(void);
int RouteSetDefault(int target);
int RouteGetDefault(void);
int NetDevGet(int target, char *ip, char *mask, char *gateway, char *dns);
int MIDDnsResolve(const char *name, char *out, int out_size);
int NetPing(const char *addr, int timeout_ms);
int Netioctl(int sock, int cmd, int value);

/* Sub-command 7's value -> poll events; the wait and its classification (ms < 0: no limit). */
short NetEnentConvert(int value);
int SocketEventGet(int sock, int value, int ms);

#ifdef __cplusplus
}
#endif
