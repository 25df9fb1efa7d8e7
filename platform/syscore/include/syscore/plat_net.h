/* The network ports: the few socket calls that must not reach the PC's network when the terminal
 * is simulated. On the terminal (platform_device) they are the system calls themselves; on the
 * simulated terminal (simplatform) a connect or a datagram reaches only loopback (a host address mapped by the
 * simulated network, or loopback itself; anything else fails with ENETUNREACH), a bind is always
 * on 127.0.0.1 on a port of its own, and the interface flags and neighbour table come from the
 * simulated network. */
#ifndef SYSCORE_PLAT_NET_H
#define SYSCORE_PLAT_NET_H

#include <sys/socket.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* connect(2) and bind(2): 0, or -1 with errno set. */
int plat_net_connect(int fd, const struct sockaddr *addr, socklen_t len);
int plat_net_bind(int fd, const struct sockaddr *addr, socklen_t len);
/* sendto(2), going where a connect to the same address would: the count sent, or -1 with errno
 * set (a null address sends to the socket's peer). */
ssize_t plat_net_sendto(int fd, const void *data, size_t len, int flags, const struct sockaddr *addr,
                        socklen_t addrlen);
/* The interface flags of ifname (IFF_UP 1, IFF_RUNNING 64, ...), or -1 when the query fails. */
int plat_net_ifflags(const char *ifname);
/* The hardware address of the neighbour ip (dotted text) on ifname from the ARP cache: 0 with
 * mac filled, -1 when there is no entry. */
int plat_net_arp(const char *ip, unsigned char mac[6], const char *ifname);

#ifdef __cplusplus
}
#endif

#endif
