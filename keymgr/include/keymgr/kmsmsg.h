/* Key-management library: the server messages (TLV items, requests and replies), the frame that
 * carries them over the link callbacks, its exchange with three attempts and its two receivers,
 * the library state they share and its last-error pair.
 *
 * Every call has C linkage. One flow runs at a time, on the caller's thread; the state, the
 * callbacks in use and the message sequence number are process-wide and unguarded. */
#ifndef KEYMGR_KMSMSG_H
#define KEYMGR_KMSMSG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KMS_AREA_SIZE 30720

/* The connection block (56 bytes on the terminal; fields read by position). */
typedef struct KmsCommPara {
    unsigned char ucCommType;
    unsigned char reserved[23];
    /* bytes 24-51: the settings of the link type (texts are NUL-terminated) */
    void *para[7];
    void (*DisplayString)(const char *text);
} KmsCommPara;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KmsCommPara) == 56, "KmsCommPara is 56 bytes");
#else
_Static_assert(sizeof(KmsCommPara) == 56, "KmsCommPara is 56 bytes");
#endif
#endif

typedef int (*KmsStartFn)(KmsCommPara *para, int *handle);
typedef int (*KmsResetFn)(int handle);
typedef int (*KmsSendFn)(int handle, const unsigned char *data, int length);
typedef int (*KmsRecvByteFn)(int handle, unsigned char *byte, int tenths);
typedef int (*KmsCloseFn)(int handle);
typedef int (*KmsNetRecvFn)(int handle, unsigned char *buf, int capacity, int flags);

/* The link callbacks, in this order. */
typedef struct KmsLinkOps {
    KmsStartFn start;
    KmsResetFn reset;
    KmsSendFn send;
    KmsRecvByteFn recv_byte;
    KmsCloseFn close;
    KmsNetRecvFn net_recv;
} KmsLinkOps;

/* The callbacks in use. */
extern KmsStartFn pcKMSStart;
extern KmsResetFn pcKMSReset;
extern KmsSendFn pcKMSSendPack;
extern KmsRecvByteFn pcKMSRecvByte;
extern KmsCloseFn pcKMSExitClose;
extern KmsNetRecvFn pcKMSNetRecv;
extern void (*pcKMSDisplayString)(const char *text);

/* The library state, cleared whole when a flow starts. */
typedef struct KmsVars {
    unsigned char recv_area[KMS_AREA_SIZE]; /* body of the last reply */
    unsigned char send_area[KMS_AREA_SIZE]; /* request body, then the frame over it */
    unsigned char comm_type;
    int32_t err_code;
    int32_t err_detail;
    unsigned char modem_para[10];
    char display[65];
} KmsVars;
extern KmsVars p_gbKmsVars;

/* Message sequence number (0 to 999,999, then 0 again); 0 at load. */
extern uint32_t gKmsTransCode;

/* One item of a reply: its place in the receive area and its length. */
typedef struct KmsItem {
    const unsigned char *value;
    uint16_t length;
} KmsItem;

/* The reply items of one step. */
typedef struct KmsReplyItems {
    KmsItem return_code;        /* FF9010 */
    KmsItem return_description; /* FF9064 */
    KmsItem server_time;        /* FFA40E */
    KmsItem crl;                /* FFA402 */
    KmsItem token;              /* FFA403 */
    KmsItem kms_id;             /* FFA21C */
    KmsItem key_file;           /* FFA40D */
    KmsItem dc_puk_sig;         /* FFA421 */
    KmsItem hq_hqmac;           /* FFA424 */
} KmsReplyItems;

/* Items kept across steps. */
typedef struct KmsParseData {
    const unsigned char *at_h_c;
    uint16_t at_h_c_length;
    const unsigned char *rkiak_puk_sig;
    uint16_t rkiak_puk_sig_length;
    const unsigned char *ecc_mac_key;
    uint16_t usTMacKeyCipherLen;
} KmsParseData;
extern KmsParseData p_gbParseData;

/* Records the last-error pair. */
void Kms_SetErrorCode(int code, int detail);
/* Copies the last-error pair (code, detail). */
void KmsGetLastErr(int *code, int *detail);

/* Writes tag, length and value into out and returns the item's size; -1 for a null value or a
 * length of 0. Lengths: one byte up to 128 (0x80 is 128), 0x81 and one byte up to 255, 0x82 and
 * two bytes big-endian above. */
int KMSConstructTLVData(unsigned char *out, const unsigned char tag[3], uint16_t length,
                        const unsigned char *value);
/* Decodes a length from bytes[0..available): the number of length bytes (1-3), or 0 when
 * nothing is available, a long form needs more bytes than are available, or the first byte is
 * 0x83 or above. */
int KMSTLVGetLen(const unsigned char *bytes, int available, uint16_t *length);

/* Writes FF9000 (the 8-digit type text, BCD), FF9003 (the sequence number, BCD) and FFA400 (the
 * device identifier) at the start of the send area: 0 with their size in *size; 1411 when the
 * identifier is empty, 1410 when an item cannot be built. */
int KmsFillPubTag(const char *type_text, uint16_t *size);
/* Builds the request body of a message code in the send area: 0 with its size; -1 for a code
 * this build does not know; else a failure code (last-error pair set). */
int KmsFillSendPackage(const char *type_text, int code, uint16_t *size);
/* Parses the reply body (receive area, body_length bytes) into items: 0; 1415 malformed; 1416
 * refused (the pair holds the two characters of the return code); 1417 rebind wanted. */
int KmsParseRecvPackage(KmsReplyItems *items, int body_length, int code);

/* Builds the frame of the body in the send area and hands it to the send callback. */
int KmsSendPack(int handle, int code, const unsigned char *body, int length);
/* One exchange, at most three attempts; 0 with the reply body in the receive area and its length
 * in *reply_length, or a failure code. */
int KmsSendRecv(int handle, int code, const unsigned char *body, int length, unsigned char *reply,
                int *reply_length);

/* The steps of the flows: 0 or a failure code. */
int KmsBindPhaseOne(int handle);
int KmsBindPhaseTwo(int handle);
int KmsRebindPhaseOne(int handle);
int KmsRebindPhaseTwo(int handle);
int KmsRemoteDownloadPhaseOne(int handle);
int KmsRemoteDownloadPhaseTwo(int handle);
int KmsUnbindPhaseOne(int handle);
int KmsUnbindPhaseTwo(int handle);
#ifndef KMS_ZQ_CUSTOMIZE
int KmsDownloadKeyV2PhaseOne(int handle);
int KmsDownloadKeyV2PhaseTwo(int handle);
#endif
/* Sends the end message (code 240, body "EOT"); reads nothing. The send callback's result. */
int KmsEnd(int handle);

#ifdef __cplusplus
}
#endif

#endif
