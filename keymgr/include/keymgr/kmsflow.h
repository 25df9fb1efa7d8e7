/* Key-management library: the entry points and the flows that string the server messages
 * together (bind and download with rebinds, key download v2, unbind) over the caller's link
 * callbacks, and the display, version and last-error helpers.
 *
 * Every call has C linkage and runs synchronously on the caller's thread. */
#ifndef KEYMGR_KMSFLOW_H
#define KEYMGR_KMSFLOW_H

#include "keymgr/kmsmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* External pad block: download mode (1 TypeA, 2 TypeC), serial channel, port attribute text. */
typedef struct KmsPinpadPara {
    unsigned char mode;
    unsigned char channel;
    char attr[100];
} KmsPinpadPara;

#ifndef KMS_ZQ_CUSTOMIZE
/* Application certificate request. */
typedef struct KmsAppCertReq {
    int32_t key_index;
    const char *cid;   /* 1-32 characters */
    const char *cinfo; /* up to 32 characters, or null */
    int32_t months;    /* 1 or more */
} KmsAppCertReq;

/* The certificate request in use (key index 105 stored as 12). */
typedef struct KmsCustCertCN {
    int32_t key_index;
    char cid[32];
    char cinfo[32];
    int32_t months;
} KmsCustCertCN;
extern KmsCustCertCN gKmsCustCertCN;

/* -1 for missing or invalid arguments; else fills gKmsCustCertCN and returns 0. */
int CheckInputParams(KmsCommPara *para, const KmsAppCertReq *req);
int KmsDownloadCertProcess(KmsCommPara *para);
/* Application certificate flow (messages 145 and 146) over the callbacks. */
int KmsRemoteLoadAppCert(KmsCommPara *para, const KmsLinkOps *ops, const KmsAppCertReq *req);
int KmsDownloadCertPhaseOne(int handle);
int KmsDownloadCertPhaseTwo(int handle);
#endif

/* Bind and download into an external pad (pad mode 1 or 2). */
int PinPadKmsRemoteLoadKey(KmsCommPara *para, const KmsLinkOps *ops, const KmsPinpadPara *pad);
/* Sets the clock from "YYYYMMDDhhmmss": 0; -1 for a null text or a negative length. */
int KmsSetTime(const char *text, int length);

/* Clears the state and installs the callbacks: 0. Without callbacks 1407 (nothing set). */
int KmsInit(KmsCommPara *para, const KmsLinkOps *ops);
/* The flows, usable after KmsInit: 0 or a flow code (1401-1418, 1430, 1431). */
int KmsDownload(KmsCommPara *para);
int KmsUnbindProcess(KmsCommPara *para);
#ifndef KMS_ZQ_CUSTOMIZE
int KmsDownloadKeyV2Process(KmsCommPara *para);
#endif
/* libkeymgr: key download v2 over the callbacks; the variant: bind and download. */
int KmsRemoteLoadKeyEx(KmsCommPara *para, const KmsLinkOps *ops);
/* Unbind, into the own PED (pad null) or an external pad. */
int KmsUnbind(KmsCommPara *para, const KmsLinkOps *ops, const KmsPinpadPara *pad);

/* 32 bytes: the version text and zeros; -1 for null. */
int KmsGetVersion(char *out);
/* Keeps at most 64 characters of text and shows them; -1 for null. */
int KmsDisplayString(const char *text);
/* The kept display text (without NUL) and its length; -1 for null. */
int KmsGetDisplayString(char *out);

#ifdef __cplusplus
}
#endif

#endif
