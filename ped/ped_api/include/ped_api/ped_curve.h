/* X25519 secure sessions between two PEDs (component 73): the session table (three slots), the
 * handshake key files under "/data/security/curve/", the enciphered key-information block, the
 * import of a peer's handshake key, the four work keys and the commands that use them. The
 * key-information key and the derivation labels are deployment values ("curve.keyinfo_key",
 * "curve.label.0" to "curve.label.3", 32 bytes each in hex). */
#ifndef PED_API_PED_CURVE_H
#define PED_API_PED_CURVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CURVE_DIR "/data/security/curve/"
#define CURVE_SESSIONS 3
#define CURVE_KEY_FILE_LEN 2064
#define CURVE_WORK_REC_LEN 32
#define CURVE_KEYINFO_LEN 32
#define CURVE_KEYINFO_MAX 128
#define CURVE_SN_MAX 15

/* Work-key kinds. */
enum { CURVE_WK_MAC = 0, CURVE_WK_TDES = 1, CURVE_WK_PIN = 2, CURVE_WK_AES = 3 };

/* Start-up and format steps: the directory (0700), the table zeroed with slot ids 1 to 3. 0. */
int CurveAuthInit(void);
int CurveAuthFormat(void);
/* Puts CurveAuthInit and CurveAuthFormat into the daemon's hook table. */
void PedCurveInstallHooks(void);

/* The admission of a new session and its release, filled by the daemon (none: always admitted).
 * The admission also sets how many sessions the caller's uid may hold at once. */
typedef int32_t (*PedCurveAdmit)(int sock, int *per_uid);
typedef void (*PedCurveRelease)(void);
void PedCurveSetAdmission(PedCurveAdmit admit, PedCurveRelease release);

/* Closes the first open slot of the client socket: 0, or -1 when none (the admission count must
 * then not be lowered again). */
int CurveCloseSessionBySocket(int sock);

/* One request of component 73 (payload after the header): the answer payload at out (capacity
 * cap) and its length; returns the command word of the answer. The daemon's switch
 * `vPedCurveApis` frames it. */
uint32_t PedCurveCommand(int sock, uint32_t cmd, const uint8_t *payload, uint32_t len, uint8_t *out, uint32_t cap,
                         uint32_t *out_len);

/* The key-information block: plain block (r bytes, r a multiple of 16 from 16 to 128) deciphered
 * under key (32 bytes); the peer serial (1 to 15 of [A-Za-z0-9]) into sn (16 bytes). 0 or -258. */
int CurveUnPackKeyInfo(const uint8_t *key, int r, const uint8_t *block, char *sn);

#ifdef __cplusplus
}
#endif

#endif
