/* Local key injection: the tool's authentication state (its data, transport key and the 15-minute
 * window on PED timer 3), the store of the local key pairs (RKI_DATA slots 6 and 7, or the older
 * file "/data/security/LKI_L3_DATA") and its start-up and formatting steps. The command handlers
 * themselves are declared in ped_rki.h beside the other rows of component 69. */
#ifndef PED_API_PED_LKI_H
#define PED_API_PED_LKI_H

#include <stdint.h>

#include "ped_alg/ped_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PEDLKI_L3_FILE "/data/security/LKI_L3_DATA"
#define PEDLKI_CA_FILE "/data/security/LKI_CA_DATA"

/* Tag names of local injection's messages and records (values shared with remote injection's). */
enum {
    PEDLKI_TAG_SIG = 41,       /* a handshake signature */
    PED_TAG_D2D_CERT_PUK = 42, /* the D2D certificate or request (stored under 52) */
    PED_TAG_D2D_PVK = 43,      /* an enciphered private key (stored under 53) */
};
#define PEDLKI_CERT_MAX 1270

/* Key ids: index i (1 to 3) owns 2(i-1) (public half) and 2(i-1)+1 (private half). */
#define PEDLKI_KEY_ID_NUM 6

/* The built-in LKI CA key (deployment value "lki.ca", its 256-byte modulus in hex, exponent
 * 65,537): 0, or -405 when the value is absent or malformed. */
int s_LkiCaKey(RsaPublicKeyRecord *key);

/* ---- Store (lki_store.cpp) ---- */

/* With LKI_L3_DATA present, its record of key_id; otherwise key id 0 is RKI_DATA slot 6 and 1 is
 * slot 7. 0 or a negative code: -3802 a key id without a slot, -3820 len above 1,276. */
int iWriteLkiKey(int key_id, int len, const uint8_t *data);
/* The record of key_id into out (1,280 bytes): its length; RKI_DATA first, LKI_L3_DATA when that
 * read fails and the file exists. -3802 a key id without a slot, else the read's code. */
int iReadLkiKey(int key_id, uint8_t *out);
/* One 1,280-byte record of LKI_L3_DATA at key_id x 1,280 (private halves enciphered under the
 * storage key): 0; -3820 len above 1,276; -3830 the file cannot be written; -3802 key id above 5. */
int iWriteLkiL3Key(int key_id, int len, const uint8_t *data);
/* Its length; -3801 empty or beyond the end of the file; -3820 a length word above 1,276. */
int iReadLkiL3Key(int key_id, uint8_t *out);
/* 1 when LKI_L3_DATA exists. */
int PedLkiL3Exists(void);
/* Certificate status of a local key: 1 certificate, 2 request, 0 nothing readable or another
 * format; -387 no format item; -3810 key type other than 0 or 1; -3802 index out of range. */
int s_PedLkiGetCertStatus(int key_type, int key_idx);
/* Start-up: removes LKI_CA_DATA, and LKI_L3_DATA when no public record of index 1 is readable. 0. */
int iPedLkiL3Init(void);
/* Formatting: removes LKI_L3_DATA. 0. */
int iPedDelLkiKey(void);
/* Puts iPedLkiL3Init, iPedDelLkiKey and vPedLkiAuthTimeoutCheck into the daemon's hook table. */
void PedLkiInstallHooks(void);

/* ---- Authentication state (lki_auth.cpp) ---- */

/* New data (24 to 64 bytes) and transport key (16 or 24): 0, or -1003 with both cleared. The
 * window is left as it is. */
int PedLkiGenCertTkData(int at_len, int tk_len);
/* Run by the check thread: ends an expired window (data and transport key cleared). */
void vPedLkiAuthTimeoutCheck(void);
/* 1 while the window is open (a good token less than 15 minutes ago). */
int PedLkiAuthWindowOpen(void);
/* The transport key in force into key (24 bytes, may be null): its length (0 none, 16 or 24). */
int PedLkiAuthTransportKey(uint8_t *key);
/* The checks of every command that needs the window, in order: data and transport key present,
 * a key of 16 or 24 bytes, the window open. 0 or -386; who names the caller in the log. */
int s_PedLkiCheckAuth(const char *who);
/* The key-block protection key of injection format fmt (10: the transport key, 11: the format-11
 * key, 12: the first 32 bytes of the agreed secret) into key (32 bytes) and its protection kind:
 * its length; -386 format 10 without a transport key or 12 before an agreement; -1003 another
 * format. */
#define PEDLKI_KBPK_TDES 164
#define PEDLKI_KBPK_AES 166
int s_PedLkiProtectionKey(int fmt, uint8_t *key, int *kind);
/* The agreed secret (66 bytes) into out: 66, or 0 before an agreement. */
int PedLkiAuthSharedSecret(uint8_t *out);
/* The MAC key of the tool's points into out (24 bytes): its length, 0 when none. */
int PedLkiAuthMacKey(uint8_t *out);
/* Back to the state at start (tests): nothing drawn, window closed, agreement forgotten. */
void PedLkiAuthReset(void);

/* ---- The device's LKI key pair and handshake signatures (lki_keys.cpp) ---- */

/* The private key of local pair key_idx (key type 1): bits, modulus and private exponent (bits / 8
 * bytes each, at most 256). -1003 missing output; -387 key type 0 or items missing; -3802; -3810;
 * -381 the stored digest does not match. */
int PedLkiReadPvk(int key_type, int key_idx, int *bits, uint8_t *modulus, uint8_t *pvk_exp);
/* The handshake signature message {42: data, 41: the private-key operation on a PKCS#1 type-2
 * block of the data's SHA-256} made with local pair key_idx. len: capacity in, length out. */
int PedAuthPubSign(int key_idx, int data_len, const uint8_t *data, int *len, uint8_t *out);
/* A peer's certificate message: its certificate (42 or 52, at most 1,270 bytes) signed by the LKI
 * CA key. 0, -387, -3820 or the signature code. */
int PedLkiCheckL3Cert(int len, const uint8_t *msg);
/* 0 when the signature message was made by the private key of the certificate message's
 * certificate (type-1 or type-2 blocks); -387, -389, -381 or the certificate code. */
int PedLkiVerifyHandShakePuk(int sig_len, const uint8_t *sig_msg, int cert_len, const uint8_t *cert_msg);
/* The D2D certificate checks: LKI CA signature, issuer O "ZUN", subject CN
 * "ZUN|D|V|<model>|<serial>[|...]", validity today. 0, -405, -388 or the X.509 code. */
int s_LkiCheckL3Cert(int len, const uint8_t *cert);
/* The private-key message of a tool-made key under the transport key in force (tag 43): the
 * plain key {bits BE32, modulus, private exponent} into out (PEDRKI_PVK_PLAIN_MAX bytes) and its
 * length; -386 without a transport key, else as s_PedRkiDecodePvk. */
int s_PedLkiDecodePvk(int len, const uint8_t *msg, uint8_t *out);

/* ---- Key-block injection (lki_inject.cpp) ---- */

/* The items of an injection message after its format byte: KEY_CNT (4 bytes, big-endian) and
 * LIST, whose first count items are taken (TR-31 key blocks under kbpk of protection kind 164 or
 * 166, multi-block keys; other items skipped). The answer {KEY_CNT, LIST of KEY_INFO {type, slot,
 * KSN item, KCV item}} at out (out_len: capacity in, length out). The last handled item's result:
 * 0, or -1003 when no item was taken; -387; -3810 a key type without an answer form (nothing
 * stored); -3820; TR-31 and store codes. */
int s_PedInjectTr31Key(int len, const uint8_t *msg, int kind, int kbpk_len, const uint8_t *kbpk, int *out_len,
                       uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
