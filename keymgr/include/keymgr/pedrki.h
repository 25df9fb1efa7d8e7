/* Key-management library: the PED operations of a key download and where they go (the terminal's
 * own PED through libkinja, or an external TypeA or TypeC PIN pad on a serial port), the pad
 * port, and the two pad links.
 *
 * Every call has C linkage. One download runs at a time, on the caller's thread; the download
 * mode, the port settings, the transport key and the TypeC buffers are process-wide and
 * unguarded. */
#ifndef KEYMGR_PEDRKI_H
#define KEYMGR_PEDRKI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- download mode and dispatch ---- */

/* 0 own PED (libkinja), 1 TypeA pad, 2 TypeC pad. */
void SetRkiDownloadMode(int mode);
int GetRkiDownloadMode(void);

#define KMS_ERR_BAD_MODE 1427
#define KMS_ERR_COMM_ATTR 1407

int Common_PedRkiOpen(void);
int Common_PedRkiClose(void);
int Common_PedRkiReadInfo(unsigned char item, unsigned char *out);
int Common_PedRkiGetDevAuthData(unsigned char key_index, unsigned short length,
                                const unsigned char *data, int *out_length, unsigned char *out);
int Common_PedRkiGenDevAuthData(unsigned char a, unsigned char b);
int Common_PedRkiWritePuk(unsigned char index, unsigned short length1, const unsigned char *data1,
                          unsigned short length2, const unsigned char *data2);
int Common_PedRkiVerifyDevAuthToken(unsigned char length, const unsigned char *token);
int Common_PedRkiWriteInfo(unsigned char item, unsigned short length, const unsigned char *data);
int Common_PedRkiReadPuk(unsigned char index, int *length, unsigned char *out);
int Common_PedRkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data);
int Common_PedRkiInjectKey(unsigned short length, const unsigned char *key_file, unsigned char mode);
int Common_PedRkiGetDevId(unsigned short limit, unsigned char *out);
int Common_PedRkiUnBind(int count, const unsigned char *list);
#ifndef KMS_ZQ_CUSTOMIZE
int Common_PedRkiGenEcdhDevKey(unsigned short length, const unsigned char *host_data,
                               unsigned short *out_length, unsigned char *out);
int Common_PedRkiMakeEcdhKey(unsigned short length, const unsigned char *data);
int Common_PedRkiGenDevCsr(unsigned char key_index, const char *cid, const char *cinfo, int months,
                           int *csr_length, unsigned char *csr, int *blob_length,
                           unsigned char *blob);
int Common_PedRkiWriteDevAuthKey(unsigned char key_index, unsigned short length,
                                 const unsigned char *data, unsigned short blob_length,
                                 const unsigned char *blob);
#endif

/* The pad side of the dispatch: TypeA in mode 1, TypeC in mode 2, 1427 in any other mode. */
int KmsExPedRkiOpen(void);
int KmsExPedRkiClose(void);
int KmsExPedRkiReadInfo(unsigned char item, unsigned char *out);
int KmsExPedRkiGetDevAuthData(unsigned char key_index, unsigned short length,
                              const unsigned char *data, int *out_length, unsigned char *out);
int KmsExPedRkiGenDevAuthData(unsigned char a, unsigned char b);
int KmsExPedRkiWritePuk(unsigned char index, unsigned short length1, const unsigned char *data1,
                        unsigned short length2, const unsigned char *data2);
int KmsExPedRkiVerifyDevAuthToken(unsigned char length, const unsigned char *token);
int KmsExPedRkiWriteInfo(unsigned char item, unsigned short length, const unsigned char *data);
int KmsExPedRkiReadPuk(unsigned char index, int *length, unsigned char *out);
int KmsExPedRkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data);
int KmsExPedRkiInjectKey(unsigned short length, const unsigned char *key_file, unsigned char mode);
int KmsExPedRkiGetDevId(unsigned short limit, unsigned char *out);
int KmsExPedRkiUnBind(int count, const unsigned char *list);
#ifndef KMS_ZQ_CUSTOMIZE
int KmsExPedRkiGenEcdhDevKey(unsigned short length, const unsigned char *host_data,
                             unsigned short *out_length, unsigned char *out);
int KmsExPedRkiMakeEcdhKey(unsigned short length, const unsigned char *data);
#endif

/* ---- pad port ---- */

/* Opens the pad channel with the attributes of the download mode unless it is open: the open
 * result, 0 when it already is. */
int PinpadInitComm(void);
/* Channel and attribute text for the pad of the download mode; reopens the port (TypeC: and
 * switches the pad's baud rate). 0, an open or baud-command result, or 1407. */
int PinpadSetCommParam(unsigned char channel, const char *attr);
/* Sends in pieces of at most 8,192 bytes: 0, or the first failing port result. */
int PinpadPortSend(const unsigned char *data, int length);
/* One TypeA frame (mode 1) or exactly capacity bytes (mode 2): the bytes read, 0 on time-out, or a
 * negative port result. */
int PinpadPortRecv(unsigned char *buf, int capacity, int wait_ms);
int PinpadCommClose(void);
int Test_TypeCSetBaudrate(int baud, int unused, const char *attr);

/* ---- TypeA link ---- */

#define TYPEA_BUF_SIZE 10340

/* One exchange: the request (kind, class, command, send data) and the reply (receive data,
 * status). Cleared before use. */
typedef struct {
    unsigned char kind;
    unsigned char cls;
    unsigned char cmd;
    unsigned char send[TYPEA_BUF_SIZE];
    unsigned char recv[TYPEA_BUF_SIZE];
    int32_t send_len;
    int32_t recv_len;
    int32_t status;
    int32_t enc;
} TypeAPack;

#define TYPEA_ERR_SHORT (-10001)
#define TYPEA_ERR_TIMEOUT (-10002)
#define TYPEA_ERR_KIND (-10003)
#define TYPEA_ERR_CLASS (-10004)
#define TYPEA_ERR_CMD (-10005)
#define TYPEA_ERR_LRC (-10006)
#define TYPEA_ERR_FLAG (-10008)
#define TYPEA_ERR_PARAM (-10010)
#define TYPEA_ERR_NO_KEY (-10011)
#define TYPEA_ERR_RSA (-10012)

unsigned char TypeA_CalcLRC(const unsigned char *data, int length, unsigned char start);
int TypeA_GetRecvPackLen(const unsigned char *frame);
int TypeA_SetParam(unsigned char *out, const unsigned char *data, int length);
int TypeA_SetIntParam(unsigned char *out, int32_t value);
int TypeA_GetParam(const unsigned char *items, int items_length, int index, unsigned char *out,
                   int capacity);
int32_t TypeA_GetIntParam(const unsigned char *items, int items_length, int index);
/* Builds the request frame into out (TYPEA_BUF_SIZE bytes): its length, or a negative code
 * (-10010 when it does not fit, or the transport-key result of a flagged request). */
int TypeA_PackData(unsigned char *out, TypeAPack *pack);
int TypeA_UnpackData(const unsigned char *frame, int length, TypeAPack *pack);
int TypeA_DataExchange(TypeAPack *pack, int wait_ms);
int TypeA_CryptTxk(unsigned char *out, const unsigned char *in, int length, int mode);

int TypeA_PedRkiOpen(void);
int TypeA_PedRkiClose(void);
int TypeA_PedRkiGetDevId(unsigned short limit, unsigned char *out);
int TypeA_PedRkiReadPuk(unsigned char index, int *length, unsigned char *out);
int TypeA_PedRkiWritePuk(unsigned char index, unsigned short length1, const unsigned char *data1,
                         unsigned short length2, const unsigned char *data2);
int TypeA_PedRkiWriteDevAuthKey(unsigned char index, unsigned short length1,
                                const unsigned char *data1, unsigned short length2,
                                const unsigned char *data2);
int TypeA_PedRkiGenDevKey(void);
int TypeA_PedRkiGenDevAuthData(unsigned char a, unsigned char b);
int TypeA_PedRkiGetDevAuthData(unsigned char index, unsigned short length,
                               const unsigned char *data, int *out_length, unsigned char *out);
int TypeA_PedRkiVerifyDevAuthToken(unsigned char length, const unsigned char *token);
int TypeA_PedRkiWriteInfo(unsigned char index, unsigned short length, const unsigned char *data);
int TypeA_PedRkiReadInfo(unsigned char index, unsigned char *out);
int TypeA_PedRkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data);
int TypeA_PedRkiInjectKey(unsigned short length, const unsigned char *key_file, unsigned char mode);
int TypeA_PedRkiUnBind(int count, const unsigned char *list);

/* ---- TypeC link ---- */

extern int gTypeC_Baudrate;
#ifdef KMS_ZQ_CUSTOMIZE
extern unsigned char g_TypecWritePukFlag;
#endif

int TypeC_SendRecvPacket(const char *cmd, int length, unsigned char *answer, int *answer_length,
                         int si_so, int want_eot);
int TypeC_SendPacket(const unsigned char *payload, int length, int si_so);
int TypeC_SendData(const unsigned char *frame, int length);
int TypeC_RecvPacket(unsigned char *answer, int *answer_length);
int TypeC_RecvEOT(void);
int TypeC_SetBaudRate(int baud);

int TypeC_PedRkiGenDevAuthData(unsigned char a, unsigned char b);
int TypeC_PedRkiGenDevKey(void);
int TypeC_PedRkiGetDevAuthData(unsigned char index, unsigned short length,
                               const unsigned char *data, unsigned short *out_length,
                               unsigned char *out);
int TypeC_PedRkiGetDevId(int size, unsigned char *out);
int TypeC_PedRkiInjectKey(unsigned short length, const unsigned char *data, unsigned char mode);
int TypeC_PedRkiReadInfo(unsigned char index, unsigned char *out);
int TypeC_PedRkiReadPuk(unsigned char index, unsigned short *out_length, unsigned char *out);
int TypeC_PedRkiVerifyDevAuthToken(unsigned char length, const unsigned char *data);
int TypeC_PedRkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data);
int TypeC_PedRkiWriteDevAuthKey(unsigned char index, unsigned short length1,
                                const unsigned char *data1, unsigned short length2,
                                const unsigned char *data2);
int TypeC_PedRkiWriteInfo(unsigned char index, unsigned short length, const unsigned char *data);
int TypeC_PedRkiWritePuk(unsigned char index, unsigned short length1, const unsigned char *data1,
                         unsigned short length2, const unsigned char *data2);
int TypeC_PedRkiUnBind(int length, const unsigned char *data);

#ifdef __cplusplus
}
#endif

#endif
