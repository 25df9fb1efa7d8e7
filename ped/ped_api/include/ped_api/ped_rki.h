/* Remote key injection: the key store "/data/security/RKI_DATA" (14 enciphered slots), the
 * tag-length-value items of every injection message and stored record, the DER private-key
 * reader, the 7-byte BCD clock, the private-key message decoder and the device key pairs with
 * their certificate requests. */
#ifndef PED_API_PED_RKI_H
#define PED_API_PED_RKI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PEDRKI_DATA_FILE "/data/security/RKI_DATA"
/* The digests of the signed key lists taken, and the newest CRL of each issuer (rki_lists.cpp). */
#define PEDRKI_SEEN_FILE "/data/security/RKI_SEEN"
#define PEDRKI_CRL_FILE "/data/security/RKI_CRL"

/* The store: DA_KEY_BLK_LEN-byte slots, each one block enciphered under the storage key. The plain
 * block is {data length, 32-bit little-endian, at most PEDRKI_SLOT_DATA_MAX; data; zeros}. */
#define DA_KEY_BLK_LEN 1280
#define PEDRKI_SLOT_NUM 14
#define PEDRKI_SLOT_DATA_MAX (DA_KEY_BLK_LEN - 4)
#define PEDRKI_FILE_SIZE (DA_KEY_BLK_LEN * PEDRKI_SLOT_NUM)

/* Item tags (one byte). */
enum {
    PEDRKI_TAG_DEVAUTH_PUK = 1,
    PEDRKI_TAG_DEVAUTH_PVK = 2,
    PEDRKI_TAG_AT_H = 7,
    PEDRKI_TAG_AT_D = 8,
    PEDRKI_TAG_TK = 9,
    PEDRKI_TAG_SHA256 = 12,
    PEDRKI_TAG_ENC_ALG = 13,
    PEDRKI_TAG_CODE_ALG = 14,
    PEDRKI_TAG_KCV = 17,
    PEDRKI_TAG_AUTH_BLK = 20,
    PEDRKI_TAG_CERT_SN = 21,
    PEDRKI_TAG_KMS_ID = 23,
    PEDRKI_TAG_PUK_FMT = 27,
    PEDRKI_TAG_DEVENC_PUK = 28,
    PEDRKI_TAG_DEVENC_PVK = 29,
    PEDRKI_TAG_LKIAK_PUK = 30,
    PEDRKI_TAG_RKIAK_PUK = 31,
    PEDRKI_TAG_DEV_ID = 32,
    PEDRKI_TAG_CRL = 33,
    PEDRKI_TAG_KTK = 34,
    PEDRKI_TAG_KEY_CNT = 35,
    PEDRKI_TAG_TR31_KEYBLK = 36,
    PEDRKI_TAG_LIST = 37,
    PEDRKI_TAG_RKISK_PUK = 38,
    PEDRKI_TAG_KEY_BLOCK_FMT08 = 39,
    PEDRKI_TAG_SIG_ALG = 41,
    PEDRKI_TAG_SIG = 42,
    PEDRKI_TAG_EXPIRED_DATE = 43,
    PEDRKI_TAG_TR31_KBH = 44,
    PEDRKI_TAG_TR31_PART = 45,
    PEDRKI_TAG_TR31_MULTIBLK = 46,
    PEDRKI_TAG_UNBIND_LIST = 48,
    PEDRKI_TAG_ISSUER_DN = 49,
    PEDRKI_TAG_DEVID_PUK = 50,
    PEDRKI_TAG_DEVID_PVK = 51,
    PEDRKI_TAG_DEVSIG_PUK = 52,
    PEDRKI_TAG_DEVSIG_PVK = 53,
    PEDRKI_TAG_DEVTLS_PUK = 54,
    PEDRKI_TAG_DEVTLS_PVK = 55,
    PEDRKI_TAG_KSN = 68,
    PEDRKI_TAG_KEY_INFO = 69,
    PEDRKI_TAG_VERSION = 71,
    PEDRKI_TAG_DEVC01_PUK = 72,
    PEDRKI_TAG_DEVC01_PVK = 73,
    PEDRKI_TAG_CID = 74,
    PEDRKI_TAG_CINFO = 75,
    PEDRKI_TAG_TMAK = 76,
    PEDRKI_TAG_DQ = 78,
    PEDRKI_TAG_HQ = 80,
    PEDRKI_TAG_DQMAC = 82,
    PEDRKI_TAG_HQMAC = 83,
    PEDRKI_TAG_KEY_BLOCK_FMT0C = 84,
    PEDRKI_TAG_CURVE_NAME = 85,
};

/* Key indexes of the device key pairs and of the host certificate. */
enum {
    PEDRKI_DEVAUTH_KEY_IDX = 4,
    PEDRKI_DEVENC_KEY_IDX = 5,
    PEDRKI_RKIAK_KEY_IDX = 6,
    PEDRKI_DEVSIG_KEY_IDX = 7,
    PEDRKI_DEVID_KEY_IDX = 8,
    PEDRKI_DEVTLS_KEY_IDX = 9,
    PEDRKI_DEVSIG_ALT_KEY_IDX = 11, /* taken as 7 */
    PEDRKI_DEVC01_KEY_IDX = 12,
};

/* Slot 5: the information item. */
#define PEDRKI_INFO_SLOT 5

/* Indexes of iDERPvkUnPack in a PKCS#1 RSA private key. */
enum { DER_PVK_MODULUS = 1, DER_PVK_PVK_EXP = 3 };

/* The plain private key: {bits, 32-bit big-endian; modulus; private exponent} padded with zeros
 * to a multiple of 16 bytes (528 for RSA-2048). */
#define PEDRKI_PVK_PLAIN_MAX 528

/* ---- Store (rki_store.cpp) ---- */

/* Data length (>= 0) copied to out; -3802 slot > 13; -3801 empty slot or no file; -3820 data
 * longer than capacity or a stored length word above 1,276 (nothing copied); storage and
 * deciphering failures unchanged (-3830 for a slot beyond the end of the file). */
int iReadRkiKey(int slot, int capacity, uint8_t *out);
/* 0; -3802 slot > 13; -3820 len > 1,276 (slot unchanged); -3830 no file; -3834 flash nearly
 * full; other storage or enciphering failures unchanged. The file is replaced as a whole (new copy
 * flushed, then renamed over the old), so a power cut leaves either the old or the new file. */
int iWriteRkiKey(int slot, int len, const uint8_t *data);
/* Start-up check: creates and empties a missing file, extends a shorter one to 14 slots. */
int iPedRkiInit(void);
/* Writes one slot empty: 0, -3802 or the storage code. */
int s_PedRkiEraseSlot(int slot);
/* Writes all 14 slots empty (PED formatting). */
int PedRkiEraseKeys(void);

/* Puts iPedRkiInit (start-up) and PedRkiEraseKeys (formatting) into the daemon's hook table. */
void PedRkiInstallHooks(void);

/* ---- Items (rki_tlv.cpp) ---- */

/* Writes {tag, length LE16, value} at out and returns len + 3. Checks nothing. */
int iTlvPack(uint8_t tag, int len, const uint8_t *value, uint8_t *out);
/* The first item of tag in a message of total bytes: its value length; the value copied to out
 * when out is given (-1 when longer than capacity, nothing copied); position (when given) gets
 * the offset of the item's tag byte. -2 no such tag, -3 an item runs past the end. */
int iTlvUnPack(int total, const uint8_t *msg, uint8_t tag, int capacity, uint8_t *out,
               int *position);
/* The item at item, remaining bytes from there: stores its tag, copies the value as iTlvUnPack
 * (-1 on overflow), sets position to 0 and returns the value length; -2 when nothing remains or
 * the item runs past the remaining bytes. */
int iTlvUnPackNext(int remaining, const uint8_t *item, uint8_t *tag, int capacity, uint8_t *out,
                   int *position);
/* The index-th INTEGER (from 0, at most 8) of a DER SEQUENCE, a leading 0x00 skipped: its length;
 * copied to out when given and not empty (-4 when longer than capacity); position gets the
 * value's offset. -1 not a SEQUENCE or index above 8; -2 SEQUENCE longer than total; -3 an element
 * that is not an INTEGER; -5 an element past the end; -6 ten elements passed. */
int iDERPvkUnPack(int total, const uint8_t *der, int index, int capacity, uint8_t *out,
                  int *position);
/* Local time as 7 packed-BCD bytes: year % 100, month, day, hour, minute, second, weekday
 * (1 = Sunday). */
void s_GetTimeBcd7(uint8_t *out);

/* Compares two byte ranges in time independent of their contents: 0 when equal. */
int iRkiMemCmpConst(const uint8_t *a, const uint8_t *b, int len);

/* The private-key message of a host-made key (ENC_ALG, CODE_ALG, the private item pvk_tag and
 * SHA256) under the transport key tk (16 or 24 bytes): the plain key {bits BE32, modulus,
 * private exponent} of 2n + 4 bytes written to out (PEDRKI_PVK_PLAIN_MAX bytes) and its length
 * returned. -387 missing or malformed item or DER key; -381 digest mismatch; -1003 unknown
 * encipherment or coding, a value that is not whole cipher blocks, or a coding-1 key whose bit
 * length is not a multiple of 8, is above 2,048 or does not fit the value. */
int s_PedRkiDecodePvk(uint8_t pvk_tag, int len, const uint8_t *msg, const uint8_t *tk, int tk_len,
                      uint8_t *out);

/* ---- Device keys (rki_devkey.cpp) ---- */

/* The identifier text "ZUN|MODEL|SN" (at most 63 characters) into out (64 bytes): its length,
 * or -388 without a serial number. */
int PedRkiGetDevIdText(char *out);
/* One PEDRKI_TAG_DEV_ID item: its length; -1003 no buffer or zero capacity; -388 no serial
 * number; -3820 too small. */
int PedRkiGetDevId(int capacity, uint8_t *out);
/* Slots and tags of a key index (11 is taken as 7): 0, or -3802 for an index without a pair. */
int s_PedRkiKeySlots(int key_idx, int *pub_slot, uint8_t *pub_tag, int *pvk_slot,
                     uint8_t *pvk_tag);

/* The private record {pvk_tag: plain key under the storage key; SHA256: its digest under the
 * storage key} of a key into rec (566 bytes for RSA-2048): its length, or a negative code. who
 * names the caller in the log. */
int s_PedRkiMakePvkRecord(uint8_t pvk_tag, int bits, const uint8_t *modulus, const uint8_t *pvk_exp, uint8_t *rec,
                          const char *who);
/* Stores one RSA pair (bits, modulus, private exponent and public exponent of the record): the
 * private record and a PKCS#10 request (format 3). Indexes 4, 5, 7, 8, 9 (11 as 7). */
int s_PedRkiGenDevKeyRaw(int key_idx, int bits, const uint8_t *modulus, const uint8_t *pvk_exp,
                         const uint8_t *pub_exp4);
/* Command 8: s_PedRkiGenDevKeyRaw for a pair the caller gives, refused with -3846 when the pair's
 * public slot already holds a request or a certificate (a pair is replaced only by the device's
 * own regeneration, command 22). */
int s_PedRkiGenDevKey(int key_idx, int bits, const uint8_t *modulus, const uint8_t *pvk_exp,
                      const uint8_t *pub_exp4);
/* Generates and stores the five pairs; 0 when requests are already waiting, -3846 when all five
 * are certified, -2402 when generation fails. */
int PedRkiGenDevKey(void);
/* -3846 when all pairs are certified; else empties slots 0 to 3 and runs PedRkiGenDevKey. */
int PedRkiReGenDevKey(void);
/* The request of a pending pair with its digest under the transport key (see the header). */
int s_PedRkiReadPuk(int key_idx, int *len, uint8_t *out);
/* The whole public record of 4, 5, 6, 7, 8, 9 or 12. */
int PedRkiReadPuk(int key_idx, int *len, uint8_t *out);
/* The private half: bits, modulus and private exponent (bits / 8 bytes each). */
int PedRkiReadPvk(int key_idx, int *bits, uint8_t *modulus, uint8_t *pvk_exp);
int s_PedRkiReadDaPvk(int key_idx, int *bits, uint8_t *modulus, uint8_t *pvk_exp);
/* 0 when the certificate's public key and the stored private key of 4, 5, 7, 8 or 9 are one
 * pair (a random block raised to the public, then the private exponent comes back); -3814 bit
 * lengths differ; -1003 the round trip fails; read failures unchanged. */
int s_PedRkiVerifyDevKey(int key_idx);
/* 1 all five pairs pass s_PedRkiVerifyDevKey, 2 all five public records can be read, else 0. */
int RkiDevKeyState(void);
/* One pair: 1 its public slot holds a certificate, 2 a request, 0 another format; -3801 empty,
 * -387 items missing, -3802 another index; a certificate that cannot be read gives -401. */
int s_PedRkiGetCertStatus(int key_idx);
/* 2 all five pairs wait for certificates, 1 all five are certified, else 0. */
int RkiDevCertState(void);

/* ---- Certificates (rki_cert.cpp, rki_devload.cpp) ---- */

/* A certificate chained to one of the three anchors with its name rules, not revoked by the kept
 * CRL of its issuer (dates checked when check_dates): 0; -405 issuer unknown or its anchor absent;
 * -404 revoked; else -401, -402, -405, -406, -407. */
int s_RkiCheckCert(int len, const uint8_t *cert, int check_dates);
/* A CRL signed by an anchor with the right issuer organisation: 0, -405 or the signature code. */
int s_RkiCheckCrl(int len, const uint8_t *crl);
/* A CRL given in a message: checked as s_RkiCheckCrl does, then kept as its issuer's when its
 * thisUpdate is later than the stored one's and not in the future. 0 or the check's code. */
int s_RkiTakeCrl(int len, const uint8_t *crl);
/* 0, or -404 when the stored CRL of the certificate's issuer lists it. */
int s_RkiCheckStoredCrl(int cert_len, const uint8_t *cert);
/* A CRL given with a certificate, before the certificate's check: taken (s_RkiTakeCrl) and, when
 * of the certificate's issuer, consulted (-404). The stored CRL of the issuer, updated by this,
 * is then consulted by s_RkiCheckCert. */
int s_RkiCrlSteps(int cert_len, const uint8_t *cert, int crl_len, const uint8_t *crl);
/* Signed lists: keeps the digest of one until its expiry ("YYYYMMDD"): 0; -390 when it was taken
 * before; -3820 no room; or a storage code. */
int PedRkiSeenAdd(const uint8_t *digest, const char *expiry);
/* The subject CN begins with "ZUN|D|<kind of pub_tag>|<model>|<serial>": 0, -392, -1003. */
int s_RkiCheckDevCert(uint8_t pub_tag, int len, const uint8_t *cert);
/* A host certificate under "ro.fac.drovak_debug_level" (default "1": any host): 0 or -397. */
int s_RkiCheckServer(int len, const uint8_t *cert);
/* Stores a certificate: the host's (index 6, slot 4) or a device key's (PedRkiWriteDevAuthKey). */
int PedRkiWritePuk(int key_idx, int cert_len, const uint8_t *cert_msg, int crl_len, const uint8_t *crl_msg);
/* Re-checks the stored certificate of 4 to 9, optionally against a CRL message; writes nothing. */
int PedRkiVerifyPuk(int key_idx, int crl_len, const uint8_t *crl_msg);
/* Loads a device certificate, with a host-made private key or certifying the pending request. */
int PedRkiWriteDevAuthKey(int key_idx, int cert_len, const uint8_t *cert_msg, int pvk_len, const uint8_t *pvk_msg);
/* One embedded CA certificate (0 to 5) or a stored certificate (100 to 104, 200). */
int PedRkiReadZunCa(int idx, int *len, uint8_t *out);
/* One raw RSA operation with a device private key (select 1) or certificate (select 0). */
int PedRkiZunCaRecover(int idx, int select, int in_len, const uint8_t *in, uint8_t *out);

/* The "C01" pair (key index 12): a request answer {PUK_FMT 3, DEVC01_PUK, SHA256 of the request
 * under the transport key, ISSUER_DN, CID, CINFO, EXPIRED_DATE months} and a private-key answer
 * {ENC_ALG 1, CODE_ALG 1, DEVC01_PVK: the 520-byte plain key under the transport key, SHA256};
 * nothing is stored. -1003 bad texts (letters, digits, '_') or months outside 12..480; -3802;
 * -386 no transport key; -3820 a capacity too small. */
int PedRkiGenDevCsr(int key_idx, const char *cid, const char *cinfo, int months, int *req_cap, uint8_t *req_out,
                    int *pvk_cap, uint8_t *pvk_out);

/* ---- Commands of component 69 (rki_cmd.cpp) ---- */

/* Runs a command of component 69 on its payload of len bytes: writes the answer payload (result
 * first, at most 8,200 bytes) to ans, its length to ans_len and returns 0; -1 for a command it
 * does not serve. */
int PedRkiCommand(uint32_t command, const uint8_t *payload, uint32_t len, uint8_t *ans, uint32_t *ans_len);

/* ---- Authentication state (rki_auth.cpp) ---- */

/* The transport key in force into key (24 bytes): its length (0 none, 16 or 24). */
int PedRkiAuthTransportKey(uint8_t *key);
/* 1 while the authentication window (15 minutes on PED timer 2 after a good token) is open. */
int PedRkiAuthWindowOpen(void);
/* The elliptic-curve shared secret (66 bytes) into out: 66, or 0 when none was agreed. */
int PedRkiAuthSharedSecret(uint8_t *out);
/* Forgets the host authentication record (every injection does). */
void PedRkiAuthClearHostRecord(void);
/* Back to the state at start: nothing drawn, window closed (tests and formatting). */
void PedRkiAuthReset(void);

/* New device authentication data (24 to 64 bytes) and transport key (16 or 24): 0, or -1003 with
 * both cleared. An open window stays open. */
int PedRkiGenDevAuthData(int at_len, int tk_len);
/* {CERT_SN of the stored host certificate, AUTH_BLK: AT_H (when the host sent its block), AT_D,
 * TK and SHA256 under the host's key}; key index 6 only. len: capacity in, length out. */
int PedRkiGetDevAuthData(int puk_idx, int host_len, const uint8_t *host_blk, int *len, uint8_t *out);
/* The host's token (an AT_D item of 24 to 64 bytes, a multiple of 8, that deciphers under the
 * transport key to the data): 0 opens the window for 15 minutes; -1003, -382, -386. */
int PedRkiVerifyDevAuthToken(int len, const uint8_t *msg);
/* Run by the check thread: ends an expired window (transport key, data and host record cleared). */
void vPedRkiAuthTimeoutCheck(void);
/* The host authentication data as one AT_H item: its length; -1003, -383 (no host record). */
int PedRkiGenHostAuthData(int fmt, int len, uint8_t *out);
/* The transport key for a host whose certificate (LKIAK_PUK) comes with the request: one AUTH_BLK
 * item (64 bytes of data, a 16-byte key, or tk_len bytes for PedLkiGetDevAuthData). */
int PedRkiGetCertTk(int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len, uint8_t *out);
int PedLkiGetDevAuthData(int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len,
                         uint8_t *out, int tk_len);
/* P-521 agreement, step 1: takes the host's MAC key (TMAK under the device encryption key, KCV) and
 * answers {CURVE_NAME 1, DQ: the device's point under the transport key, DQMAC}. */
int PedRkiGenEcdhDevKey(int len, const uint8_t *msg, int *out_len, uint8_t *out);
/* Step 2: checks the host's point (HQ, HQMAC) and keeps the 66-byte shared secret. */
int PedRkiMakeEcdhKey(int len, const uint8_t *msg);
/* The information items: item 2 is the key-management identifier (slot 5). */
int PedRkiWriteInfo(int item, int len, const uint8_t *msg);
int PedRkiReadInfo(int item, uint8_t *out);

/* New authentication data and transport key into the records atd {length, 64 bytes} and tk
 * {length, 24 bytes} (remote and local injection): 0; -1003 (lengths outside 24..64 and 16 or 24)
 * or the random source's code, with both records cleared. */
int s_PedDrawAuthData(int at_len, int tk_len, uint8_t *atd, uint8_t *tk);
/* A token message (an AT_D item of 24 to 64 bytes, a multiple of 8) checked against the records:
 * 0 when it deciphers under tk to the data; -1003 its length; -386 no transport key; -382. */
int s_PedCheckDevToken(const char *who, int len, const uint8_t *msg, const uint8_t *atd, const uint8_t *tk);

/* The device's side of a P-521 agreement under a transport key and a MAC key (remote and local
 * injection): a new pair into priv (66 bytes) and pub (132, X then Y), and the answer {CURVE_NAME
 * 1, DQ: the point and four zeros under tk (TDES-CBC, zero IV), DQMAC: the first 4 bytes of its
 * ISO 9797-1 MAC} at out (out_len: capacity in, length out). 0, -393, -3820 or the cipher's code;
 * who names the caller in the log. */
int s_PedEcdhDevPoint(const char *who, const uint8_t *tk, int tk_len, const uint8_t *mac_key, int mac_len,
                      uint8_t *priv, uint8_t *pub, int *out_len, uint8_t *out);
/* The peer's point message {CURVE_NAME 1, HQ: its point under tk, HQMAC: 4 to 8 leading bytes of
 * its MAC}: the 66-byte shared secret of priv and that point into secret. 0; -387 an item
 * missing; -1003 another curve; -3814 HQ not whole blocks of at least 136 bytes; -3838 MAC; -393. */
int s_PedEcdhPeerPoint(const char *who, int len, const uint8_t *msg, const uint8_t *tk, int tk_len,
                       const uint8_t *mac_key, int mac_len, const uint8_t *priv, uint8_t *secret);

/* ---- Key injection and unbinding (rki_inject.cpp) ---- */

/* A key message of format 08 (window open) or 09: 0 or a negative code; keys stored before a
 * failing item stay stored and listed. */
int s_PedRkiInjectFmt08Key(int len, const uint8_t *msg);
int s_PedRkiInjectFmt09Key(int len, const uint8_t *msg);
int s_PedRkiInjectFmt0CKey(int len, const uint8_t *msg);
/* The signed content of a format-09 message (after its signature passed): device, expiry and the
 * nested format-08 message. */
int s_PedRkiInjectFmt09List(int list_len, const uint8_t *list);
/* The list of a format-08 (fmt0c 0) or format-0C message: at most count items under the
 * protection key; -1003 when no item was taken. */
int s_PedRkiWalkKeyList(int list_len, const uint8_t *list, uint32_t count, int kbpk_len, const uint8_t *kbpk, int fmt0c);
/* One key block item {8, FF, 00, slot, 4 bytes, TR-31 text} decoded with the protection key and
 * stored; listed as {type, slot}. */
int s_PedRkiInjectTR31Blk(int len, const uint8_t *item, int kbpk_len, const uint8_t *kbpk);
int s_PedRkiInjectTr31MultiBlk(int len, const uint8_t *value, int kbpk_len, const uint8_t *kbpk);
/* The salt-key store this system does not have: -1015. */
int s_PedWriteSaltKey(void);
int s_PedEraseSaltKey(void);
/* Format 0A: version-B blocks under the transport key; the answer {KEY_CNT, LIST of KEY_INFO}. */
int PedRkiInjectKeyFmt0A(int len, const uint8_t *msg, int *out_len, uint8_t *out);
/* Its worker under a given transport key (no window check). */
int s_PedLkiInjectTr31Key(int len, const uint8_t *msg, int tk_len, const uint8_t *tk, int *out_len, uint8_t *out);
void s_PedRkiAddLastKeyInfo(int type, int slot);
/* The list of keys injected last, 2 bytes per key: the byte count; -1003 capacity too small. */
int PedRkiGetLastKeyInfo(int capacity, uint8_t *out);
int PedRkiUnBind(void);
int PedRkiUnBindWithKeyList(int len, const uint8_t *msg);
int PedRkiEraseSymKeys(void);
/* The result mapping of component 64's command 61. */
int iPedRkiErrMap(int code);

/* ---- Local key injection's handlers of commands 25 to 30, 41, 42 and 44 to 46 ---- */

int PedLkiGetCertTk(int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len, uint8_t *out);
int PedLkiGetLkiAuthDevData(int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len,
                            uint8_t *out);
int PedLkiVerifyDevAuthToken(int len, const uint8_t *msg);
int PedLkiGenCertKeyPairs(int key_type, int key_idx);
int PedLkiReadPuk(int key_type, int key_idx, int *len, uint8_t *out);
int PedLkiWriteKey(int key_type, int key_idx, int puk_len, const uint8_t *puk, int pvk_len, const uint8_t *pvk);
int PedLkiVerifyL3Key(int key_idx);
int PedLkiInjectKey(int len, const uint8_t *msg, int *out_len, uint8_t *out);
int PedLkiGenMacKey(int len, const uint8_t *msg, int *out_len, uint8_t *out);
int PedLkiGenEcdhDevKey(int *out_len, uint8_t *out);
int PedLkiMakeEcdhKey(int len, const uint8_t *msg);

#ifdef __cplusplus
}
#endif

#endif
