/* The platform's key-injection client library (the Rki* calls), as the simulated terminal
 * provides it. All calls have C linkage. */
#ifndef KINJA_H
#define KINJA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a key-injection session: 0, or a negative code. */
int RkiOpen(void);
/* Injects one key block of length bytes; mode 0. 0 or positive on success, negative on failure. */
int RkiInjectKey(unsigned int length, const unsigned char *data, int mode);
/* Ends the session. */
int RkiClose(void);

/* Session calls of the remote key download. Unless a comment says otherwise 0 means done and a
 * negative value is the PED's failure code. Lengths marked in/out hold the room on entry and the
 * bytes written on return. */

/* Reads information item `item` into out: the item length (above 0), or a failure. */
int RkiReadInfo(unsigned char item, unsigned char *out);
int RkiGetDevAuthData(unsigned char key_index, unsigned short length, const unsigned char *data,
                      int *out_length, unsigned char *out);
int RkiGenDevAuthData(unsigned char a, unsigned char b);
int RkiWritePuk(unsigned char index, unsigned short length1, const unsigned char *data1,
                unsigned short length2, const unsigned char *data2);
/* 0 when the token is accepted. */
int RkiVerifyDevAuthToken(unsigned char length, const unsigned char *token);
int RkiWriteInfo(unsigned char item, unsigned short length, const unsigned char *data);
int RkiReadPuk(unsigned char index, int *length, unsigned char *out);
/* 0 when the key verifies. */
int RkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data);
/* Identifier into out (at most limit bytes): its length (above 0), or a failure. */
int RkiGetDevId(unsigned short limit, unsigned char *out);
int RkiUnBindWithKeyList(int count, const unsigned char *list);
int RkiGenEcdhDevKey(unsigned short length, const unsigned char *host_data,
                     unsigned short *out_length, unsigned char *out);
int RkiMakeEcdhKey(unsigned short length, const unsigned char *data);
int RkiGenDevCsr(unsigned char key_index, const char *cid, const char *cinfo, int months,
                 int *csr_length, unsigned char *csr, int *blob_length, unsigned char *blob);
int RkiWriteDevAuthKey(unsigned char key_index, unsigned short length, const unsigned char *data,
                       unsigned short blob_length, const unsigned char *blob);
/* The temporary device public key `index` (as RkiReadPuk). */
int RkiReadPukTmp(unsigned char index, int *length, unsigned char *out);
/* Generates the device key pair (takes long). */
int RkiGenDevKey(void);
/* The device key's state 0, 1 or 2, or a failure. RkiGetStatus asks the same (0: no device key). */
int RkiDevKeyState(void);
int RkiGetStatus(void);
int RkiEraseSymmetricKeys(void);
/* The last injected keys' information into out (at most capacity bytes, 2 per key): the byte
 * count, or a failure. */
int RkiGetLastKeyInfo(unsigned short capacity, unsigned char *out);
/* Device-authentication data for local key injection from the host's signed key and its CRL. */
int LkiGetDevAuthData(unsigned short length1, const unsigned char *data1, unsigned short length2,
                      const unsigned char *data2, int *out_length, unsigned char *out);
/* The transport-key token for local (LkiGetCertTk) or remote (RkiGetAuthTk) key injection, from
 * the same two inputs. */
int LkiGetCertTk(unsigned short length1, const unsigned char *data1, unsigned short length2,
                 const unsigned char *data2, int *out_length, unsigned char *out);
int RkiGetAuthTk(unsigned short length1, const unsigned char *data1, unsigned short length2,
                 const unsigned char *data2, int *out_length, unsigned char *out);
/* 0 when the host's token is accepted. */
int LkiVerifyDevAuthToken(unsigned char length, const unsigned char *token);
/* Injects a key enciphered for the device (mode 0); its result bytes into out. */
int RkiInjectEncryKey(unsigned short length, const unsigned char *data, int mode, unsigned char *out,
                      int *out_length);
/* Generates the local key-injection key pair of a certificate type and index. */
int LkiGenCertKey(unsigned char type, unsigned char index);
/* The certificate of a local key pair into out (length in/out). */
int RKIGetLkiCertKey(unsigned char type, unsigned char index, unsigned char *out, int *length);
/* Writes a certified local key: its signed public key and, optionally, its private key. */
int RkiWriteLkiCertKey(unsigned char type, unsigned char index, const unsigned char *key, unsigned short key_length,
                       const unsigned char *pvk, unsigned short pvk_length);
/* Device-authentication data of local key injection from the tool's signed key and its CRL, for
 * the remote (Rki) and the local (Lki) flow; output length in/out. */
int RkiGetLkiAuthDevData(unsigned short length1, const unsigned char *data1, unsigned short length2,
                         const unsigned char *data2, int *out_length, unsigned char *out);
int LkiGetLkiAuthDevData(unsigned short length1, const unsigned char *data1, unsigned short length2,
                         const unsigned char *data2, int *out_length, unsigned char *out);
/* Injects a local key-injection message (mode 0); its answer data into out (length in/out). */
int LkiInjectKey(unsigned short length, const unsigned char *data, int mode, int *out_length, unsigned char *out);
/* A new MAC key enciphered for the tool's certificate, and its check value, into out. */
int LkiGenMacKey(unsigned short length, const unsigned char *data, int *out_length, unsigned char *out);
/* A new device point of the local agreement with its MAC into out. */
int LkiGenEcdhDevKey(int *out_length, unsigned char *out);
/* The agreement with the tool's enciphered point. */
int LkiMakeEcdhKey(unsigned short length, const unsigned char *data);

#ifdef __cplusplus
}
#endif

#endif
