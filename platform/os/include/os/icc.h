/* Contact smart-card slots: reset and answer to reset, PPS, presence, and the APDU exchange over
 * T=0 and T=1, on top of the reader driver's raw byte channel.
 *
 * Slots (API number -> device): 0 "/dev/usercard", 2..5 "/dev/samcard1".."/dev/samcard4".
 * Results are 0 or a negative code (korva_err.h; the smart-card codes are ICC_ERR_*). */
#ifndef OS_ICC_H
#define OS_ICC_H

#include <stddef.h>
#include <stdint.h>

#include "korva_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- reader driver requests (on a slot's descriptor) ---- */
#define ICC_REQ_COLD_RESET 0x8004DC01u
#define ICC_REQ_WARM_RESET 0x8004DC02u
#define ICC_REQ_DEACTIVATE 0x8004DC03u
#define ICC_REQ_GET_PARAMS 0x8004DC04u
#define ICC_REQ_SET_PARAMS 0x4004DC05u
#define ICC_REQ_PRESENCE 0x8004DC06u
#define ICC_REQ_SAM_TAKE 0x8004DC07u
#define ICC_REQ_SAM_RELEASE 0x8004DC08u

/* The signal the reader driver sends to the user card's owner on insertion and removal. */
#define ICC_SIGNAL 51

#define ICC_SLOTS 5
#define ICC_MAX_DATA 512

/* Card parameters, exchanged with the reader driver as this 92-byte little-endian record. */
typedef struct {
    uint32_t voltage;    /* 0: supply in mV: 5000, 3000 or 1800 */
    uint32_t F;          /* 4: clock-rate conversion factor */
    uint32_t D;          /* 8: baud-rate adjustment factor */
    uint32_t convention; /* 12: 0 direct, 1 inverse */
    uint32_t protocol;   /* 16: 0 T=0, 1 T=1 */
    uint8_t clock_stop;  /* 20: from the T=15 TA, bits 8-7 */
    uint8_t voltage_class; /* 21: from the T=15 TA */
    uint8_t t15_tb;      /* 22: the T=15 TB as received */
    uint8_t spare23;
    uint32_t rules;      /* 24: 1 ISO/IEC 7816-3, 0 EMV */
    uint32_t pps;        /* 28: 1 run a PPS exchange after the reset */
    uint32_t guard_time; /* 32: etu */
    uint32_t turnaround; /* 36: etu */
    uint32_t timing40;   /* 40..48: reader timing, passed to the driver */
    uint32_t timing44;
    uint32_t timing48;
    uint32_t wwt;        /* 52: T=0 waiting time, etu */
    uint32_t timing56;   /* 56, 60: reader timing */
    uint32_t timing60;
    uint32_t bwt;        /* 64: T=1 block waiting time, etu */
    uint32_t cwt;        /* 68: T=1 character waiting time, etu */
    uint32_t retry;      /* 72: T=1 transmissions without progress */
    uint32_t ifsc;       /* 76 */
    uint32_t ifsd;       /* 80 */
    uint8_t send_state;  /* 84: bit 6 next N(S), bit 5 M of the last I-block sent */
    uint8_t recv_state;  /* 85: bit 6 N(S) expected, bit 5 M of the last I-block received */
    uint8_t last_pcb_sent;   /* 86 */
    uint8_t last_pcb_recv;   /* 87 */
    uint32_t card_state; /* 88: 0 off, 1 cold reset, 2 warm reset, 3 active */
} IccParams;

/* A parsed answer to reset. Bit i of a presence mask stands for level i+1. */
typedef struct {
    uint8_t TS;
    uint8_t T0;
    uint8_t TAmask, TBmask, TCmask, TDmask;
    uint8_t TA[8], TB[8], TC[8], TD[8];
    uint8_t hist[15];
    uint8_t TCK;
} IccAtr;

/* Command and response APDUs as callers (and the PIN-entry daemon's requests) carry them. */
typedef struct {
    uint8_t CLA, INS, P1, P2;
    uint32_t Lc;                   /* command data bytes, at most 512 */
    uint8_t data[ICC_MAX_DATA];
    uint32_t Le;                   /* expected response bytes; 256 = as many as the card gives */
} IccApdu;

typedef struct {
    uint32_t len;                  /* response data bytes, without SW1 SW2 */
    uint8_t data[ICC_MAX_DATA];
    uint8_t SW1, SW2;
} IccResponse;

/* A T=1 block (LRC computed on sending). */
typedef struct {
    uint8_t nad, pcb, len;
    uint8_t inf[255];
    uint8_t lrc;
} T1Block;

/* A slot of the table. */
typedef struct {
    int index;
    const char *path;
    int fd; /* -1 while closed */
} IccSlot;

/* The longest ATR handed to a caller: count, TS, T0, 32 interface bytes, 15 historical bytes. */
#define ICC_ATR_OUT_MAX 50

/* The calls the platform library exports when the layer is built into it; everything else of the
 * layer stays inside that library. */
#define OS_ICC_EXPORT __attribute__((visibility("default")))

/* ---- public calls ---- */
OS_ICC_EXPORT int icc_slot_open(int slot);
/* flags: bits 0-1 voltage (1 1.8 V, 2 3 V, else 5 V), bit 2 PPS, bits 3-4 initial D (1 2, 2 4),
 * bit 5 ISO rules on the user card. atr gets the count and the ATR without TCK
 * (ICC_ATR_OUT_MAX bytes at most). */
int icc_slot_reset(int slot, int flags, uint8_t *atr);
OS_ICC_EXPORT int OsIccDetect(int slot);
OS_ICC_EXPORT int OsIccClose(int slot);
/* flags bit 0: under T=0 follow 61xx, 6Cxx and the case-4 warning rule. */
int OsIccExchange(int slot, int flags, const IccApdu *cmd, IccResponse *rsp);

/* The descriptor of a slot (NULL for a bad slot number) and the slot table. */
int *icc_slot_fd(int slot);
IccSlot *icc_slot_table(void);
/* Installs fd as the slot's descriptor (-1: none) under the slot's lock; returns the previous
 * one. The daemon uses it for the reader descriptor a client hands over for one command. */
int icc_slot_use_fd(int slot, int fd);
int icc_nop(void);
/* Does nothing; installed for ICC_SIGNAL so that card notices do not end the process. */
void icc_signal_ignore(int sig);

/* ---- internal steps (also used by tests) ---- */
int icc_slot_index(int slot); /* -1004 for a bad slot */
void icc_params_default(int index, int flags, IccParams *p);
int icc_get_params(int index, IccParams *p);
int icc_set_params(int index, const IccParams *p);
int icc_read(int index, uint8_t *buf, int n);
int icc_write(int index, const uint8_t *buf, int n);
int sam_select(int index);
int sam_release(int index);
int icc_power_off(int index);
int icc_cold_reset(int index, IccAtr *atr);
int icc_warm_reset(int index, IccAtr *atr);
int atr_check_iso(const IccAtr *atr, IccParams *p);
int atr_check_emv(const IccAtr *atr, IccParams *p);
int icc_pps(int index, const IccAtr *atr, IccParams *p);
int icc_detect_user(int index);
int icc_fi_table(int nibble);
int icc_di_table(int nibble);
int icc_slot_check(int index);
int icc_device_open(int index);
int icc_device_close(int index);
/* The caller's ATR from a parsed one: count then bytes; returns the count. */
int icc_atr_to_bytes(const IccAtr *atr, uint8_t *out);

int apdu_case(const IccApdu *cmd);
int apdu_to_bytes(const IccApdu *cmd, uint8_t *out);
int t0_exchange(int index, const IccApdu *cmd, IccResponse *rsp);
int t1_exchange(int index, const IccApdu *cmd, IccResponse *rsp);
int t1_ifs_request(int index);
int t1_recv_block(int index, T1Block *blk, IccParams *p);
int t1_send_block(int index, T1Block *blk, IccParams *p);
int t1_build_iblock(const uint8_t *bytes, int count, T1Block *blk, IccParams *p);
uint8_t t1_lrc(const T1Block *blk);

/* Follow-up commands (T=0 61xx/6Cxx/warning) and S-requests (T=1) allowed per command. */
#define ICC_MAX_FOLLOWUPS 64

/* ---- the reader driver as this layer reaches it ----
 * The built-in access (icc_seam.cpp) goes through the device-access seam (syscore/devio.h): the
 * character devices on the terminal, the reader process's socket-served nodes in the simulated
 * terminal. Tests install an in-process reader. */
typedef struct {
    int (*exists)(const char *path);               /* 1 when the device node exists */
    int (*open)(const char *path);                 /* descriptor, or -1 */
    int (*close)(int fd);                          /* 0 or -1 */
    int (*ioctl)(int fd, uint32_t req, void *arg); /* >= 0, or -(driver error number) */
    int (*read)(int fd, uint8_t *buf, int n);      /* bytes moved, or -(driver error number) */
    int (*write)(int fd, const uint8_t *buf, int n);
    int (*notify)(int fd, int sig);                /* ask for card notices to this process */
} IccDriverOps;

/* NULL restores the built-in access. */
void icc_set_driver(const IccDriverOps *ops);
const IccDriverOps *icc_driver(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <bit>
static_assert(sizeof(IccParams) == 92, "IccParams is the driver's 92-byte record");
static_assert(offsetof(IccParams, clock_stop) == 20 && offsetof(IccParams, rules) == 24 &&
                  offsetof(IccParams, wwt) == 52 && offsetof(IccParams, bwt) == 64 &&
                  offsetof(IccParams, send_state) == 84 && offsetof(IccParams, card_state) == 88,
              "IccParams layout");
static_assert(std::endian::native == std::endian::little, "IccParams travels little-endian");
static_assert(sizeof(IccAtr) == 54, "IccAtr is 54 bytes");
static_assert(sizeof(IccApdu) == 4 + 4 + 512 + 4, "IccApdu travels in the daemon's requests");
static_assert(sizeof(IccResponse) == 4 + 512 + 2 + 2, "IccResponse travels in the daemon's requests");
static_assert(offsetof(IccResponse, SW1) == 516, "IccResponse layout");
#endif

#endif
