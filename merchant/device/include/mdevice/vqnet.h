/* Network bring-up and the host link: the IP interface brought up for the connection type
 * (TerminalConfig byte 584: 1 LAN, 2 dial-up, 3 LAN with dial-up, 5 GPRS, 6 Wi-Fi, 7 dual
 * wireless), the DHCP waits, the record of the interface's addresses, and one TCP socket to the
 * payment host carrying messages with a two-byte big-endian length prefix. Main thread only; the
 * status-bar thread reads IsWifiConnectedInDual (atomic). The Wi-Fi and cellular module calls
 * belong to the wireless links. */
#pragma once

#include <stdint.h>

#include <atomic>

/* The working address set of the host link: NUL-terminated texts, 86 bytes. */
typedef struct TCPIP_PARA {
    char mask[16];
    char gateway[16];
    char ip[16];
    char hostIp[16];
    char hostPort[6];
    char dns[16];
} TCPIP_PARA;
static_assert(sizeof(TCPIP_PARA) == 86, "stTCPIP_para is 86 bytes");

/* The active interface's addresses for printouts and the agent: 48 bytes of texts. */
typedef struct NetworkAddress {
    char ip[16];
    char mask[16];
    char gateway[16];
} NetworkAddress;
static_assert(sizeof(NetworkAddress) == 48, "NetworkAddressInfo is 48 bytes");

/* Dual wireless: 1 Wi-Fi in use, 0 GPRS in use, -1 not decided (read by the status bar). */
extern std::atomic<int32_t> IsWifiConnectedInDual;

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t NetInitialized; /* 1 when the IP interface is up for the current mode */
extern int32_t isNetConnected; /* last host connect: 0 connected, -68 failed (1 at start) */
extern int32_t iSocket;        /* the host socket, -1 when none */
extern int32_t isDHCP;         /* mode: 0 LAN static, 1 LAN DHCP, 5 GPRS, 6 Wi-Fi, 7 dual */
extern TCPIP_PARA stTCPIP_para;
extern NetworkAddress NetworkAddressInfo;
/* Type 3: the medium chosen for this call (1 LAN, 2 dial-up), kept by the connection manager. */
extern int CurrentConnectionType;

/* Platform network code -> the host link's result (18 pairs; others unchanged). */
int VqgetEthRet(int platform_code);

void VQNetInit(int mode, const char *ip, const char *mask, const char *gateway);
void VqNetReconnect(void);
/* Fills record (48 bytes, a NetworkAddress) and refreshes the stored addresses: the address read
 * (0 or more) or -1. */
int Get_Current_Net_Info(void *record);
int VqNetSocket(int domain, int type, int protocol);
/* 0 connected, -68 failed, 255 the interface could not be brought up. */
int VqNetConnect(int sock, const void *addr, int timeout);
/* 0 all sent, -1 a piece went out in part, a negative socket error. Pieces of 10,240 bytes. */
int VqNetSend(int sock, const unsigned char *data, int len, int timeout_s);
/* One length-prefixed message into buf of size bytes (prefix included): its length; -3 nothing
 * within 200 ms; -2 the peer closed before anything came; -99 a pulled cable, a broken or late
 * message, or one longer than size (nothing is written past buf). */
int VqNetRecv(int sock, unsigned char *buf, int size, int flags);
int VqNetCloseSocket(void);
int VqNetioctl(int sock, int cmd, int value);
int VqNetConnectCheck(void);
int VqNetStatus(void);
int CheckLink(void);
int TcpDial(void);
int VqCheckLanConnection(void);
void setNetInitialized(int value);
int getNetInitialized(void);
int EthSet(const char *ip, const char *mask, const char *gateway, const char *dns, int iface);
int EthGet(char *ip, char *mask, char *gateway, char *dns, void *unused, int iface);
int DhcpStart(int iface);
int DhcpStop(int iface);
int DhcpCheck(int iface);
/* The DHCP wait: timer slot 12 at 5 s, a query every 100 ms while the state is 1 or -14 (at most
 * 1,000), until ESC; the final state. */
int DhcpWait(int iface);
int PppoeLogin(const char *user, const char *pwd, int timeout_ms);
int PppoeLogout(void);
int PppoeCheck(void);
void EthSetRateDuplexMode(int mode);
int NetAddStaticArp(const char *ip, const char *mac, int iface);
int EthGetFirstRouteMac(const char *ip, unsigned char *mac, int size, int iface);
int CheckEthStatus(int mode);

#ifdef __cplusplus
}
#endif

/* The DNS server written for static and GPRS set-ups: property "persist.sys.net.dns", by default
 * the built-in public resolver (zero-padded, 15 characters). */
const char *VqNetDnsAddress(void);
