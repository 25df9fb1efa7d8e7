/* libKestrumAPI: the terminal-management client library (docs/tms.md).
 *
 * Every export runs in the caller's thread; all state is process-global, so one call at a time.
 * Results are int codes (0 success); failures of the lower layers are recorded as a last-error
 * pair {code, detail} read with KestrumGetLastErr. */
#ifndef TMS_KESTRUM_H
#define TMS_KESTRUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The modem parameter block, one byte each in this order. */
typedef struct ModemPara {
    uint8_t DP, CHDT, DT1, DT2, HT, WT, SSETUP, DTIMES, Timeout, ASMode;
} ModemPara;

/* Link types (byte 0 of TmsConnectParams). */
enum {
    TMS_LINK_SERIAL = 0, TMS_LINK_MODEM = 1, TMS_LINK_LAN = 2, TMS_LINK_GPRS = 3,
    TMS_LINK_CDMA = 4, TMS_LINK_PPP = 5, TMS_LINK_WIFI = 6, TMS_LINK_USBSERIAL = 7,
    TMS_LINK_USBTCP = 8
};

/* The connection block, 56 bytes on the terminal (32-bit pointers at fixed offsets); the caller
 * owns it and its texts for the duration of the call. Host texts must be writable and hold at
 * least 16 bytes: a resolved name is written back (PPP). */
typedef struct TmsConnectParams {
    uint8_t ucCommType;        /* 0 */
    uint8_t aucRfu1[3];
    const char *pszAppName;    /* 4: task filter, empty for all */
    uint8_t ucLoadFlag;        /* 8: 0x04 parameter files, 0x20 filesystem and delete; 0 means 7 */
    uint8_t ucProtocol;        /* 9 */
    uint8_t aucRfu2[7];        /* 10..16 */
    uint8_t ucCallMode;        /* 17 */
    uint8_t aucRfu3[2];
    const char *pszTermID;     /* 20: 8 to 10 characters */
    const char *pszSimIP;      /* 24 */
    union {                    /* 28, 28 bytes on the terminal */
        struct {
            const char *psPara; /* "115200,8,n,1" */
        } tSerial;
        struct {
            const char *psTelNo;
            ModemPara *ptModPara; /* or NULL */
            uint8_t ucTimeout;    /* seconds to wait once the line is up */
        } tModem;
        struct {
            const char *psLocalIP;
            const char *psRfu;
            char *psHost;
            uint16_t usPort;
            const char *psMask;
            const char *psGateway;
        } tTcp;
        struct {
            const char *psApn; /* dial number on CDMA */
            const char *psUser;
            const char *psPwd;
            char *psHost;
            uint16_t usPort;
            const char *psSimPin;
            const char *psRfu;
        } tWireless;
        struct {
            const char *psTelNo;
            ModemPara *ptModPara;
            const char *psUser;
            const char *psPwd;
            char *psHost;
            uint16_t usPort;
        } tPpp;
        struct {
            const char *psSsid;
            const char *psBssid;
            const char *psPwd;
            char *psHost;
            uint16_t usPort;
            uint8_t ucMode, ucSecMode, ucAuthMode, ucWepKeyLen;
        } tWifi;
        uint8_t aucRaw[28];
    } tUnion;
} TmsConnectParams;

/* The link callbacks a caller may put in place of the library's own links, in this order. */
typedef struct KestrumCommOps {
    int (*pConnect)(TmsConnectParams *params, int *handle);
    int (*pSend)(int handle, const void *data, int len);
    int (*pRecv)(int handle, void *buf, int size, int flags);
    int (*pRecvByte)(int handle, uint8_t *byte, int timeout_tenths);
    void (*pClose)(int handle);
    void (*pReset)(int handle);
} KestrumCommOps;

/* One progress point handed to a display callback: step, line and the text (at most 99). */
typedef struct TmsDisplayInfo {
    uint8_t ucStep;
    uint8_t ucLine;
    char szText[100];
} TmsDisplayInfo;
typedef void (*KestrumDisplayFunc)(TmsDisplayInfo *info);

/* ---- exports ---- */
int s_SetErrorCode(int code, int detail);
int *KestrumGetLastErr(int *pair);
int KestrumReadVar(const char *key, char *buf, int len);
int KestrumWriteVar(const char *key, const char *value);
int KestrumSetSSLCAFile(const char *path);
int KestrumSetSSLCertKeyFile(const char *ca, const char *cert, const char *key);
int CallExternalDisplayFunc(KestrumDisplayFunc fn);
int KestrumSetStyle(void *window);
char *KestrumGetVersion(char *buf);
/* The remote-load session (0 or a session code); a null block takes the configuration file. */
int KestrumRemoteLoadApp(TmsConnectParams *params);
int KestrumExRemoteLoadApp(KestrumCommOps *ops, TmsConnectParams *params);
int KestrumRemoteLoadApp_UiCustomized(TmsConnectParams *params, KestrumDisplayFunc fn);
int KestrumExRemoteLoadApp_UiCustomized(KestrumCommOps *ops, TmsConnectParams *params,
                                        KestrumDisplayFunc fn);
/* 0, -1020 when the exchange failed, -982, or a parameter code. */
int KestrumHeartBeat(TmsConnectParams *params);
/* kind 1 stores the heartbeat's canvas: 0; -1 for a null window, -2 for another kind. */
int KestrumSetStyleEx(int kind, void *window);
/* bit 0 application restart, bit 1 terminal restart, bit 2 base restart (last session). */
int KestrumGetRestartFlag(void);
int KestrumSetReboot(int permission);
/* Tasks downloaded by the last session ("kestrum.curTask.num", at most two digits). */
int GetLoadedTaskNum(void);
/* Removes the temporary download files named by the task log and the task log: 0. */
int KestrumDelTmp(void);

#ifdef __cplusplus
}
static_assert(sizeof(ModemPara) == 10, "ModemPara is 10 bytes");
static_assert(sizeof(TmsDisplayInfo) == 102, "TmsDisplayInfo is 102 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TmsConnectParams) == 56, "TmsConnectParams is 56 bytes on the terminal");
static_assert(__builtin_offsetof(TmsConnectParams, tUnion) == 28, "tUnion at 28");
static_assert(__builtin_offsetof(TmsConnectParams, tUnion.tTcp.usPort) == 40, "LAN port at 40");
static_assert(__builtin_offsetof(TmsConnectParams, tUnion.tWifi.usPort) == 44, "Wi-Fi port at 44");
static_assert(__builtin_offsetof(TmsConnectParams, tUnion.tWifi.ucMode) == 46, "Wi-Fi mode at 46");
static_assert(__builtin_offsetof(TmsConnectParams, tUnion.tWireless.psSimPin) == 48, "SIM PIN at 48");
static_assert(__builtin_offsetof(TmsConnectParams, tUnion.tPpp.usPort) == 48, "PPP port at 48");
static_assert(__builtin_offsetof(TmsConnectParams, tUnion.tModem.ucTimeout) == 36, "wait at 36");
#endif
#endif

#endif
