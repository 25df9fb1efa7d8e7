/* Component 68, the GPED API: the payload decoders of its command table, the command switch, and
 * the loading-key and card-reader key injections. */
#ifndef PED_API_GPED_SWITCH_H
#define PED_API_GPED_SWITCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Switch limits: key data of commands 3, 4, 21 and 24, the PIN-length list of command 14 and the
 * PAN of command 17. */
#define GPED_KEY_DATA_MAX 64u
#define GPED_LIST_MAX 63u
#define GPED_PAN_MAX 31u
/* The check-value field of commands 3, 4 and 24. */
#define GPED_CHECK_FIELD_LEN 8u
/* The card public-key block of command 9. */
#define GPED_PK_BLOCK_LEN 276u
/* The command word of the answer to an unknown command. */
#define GPED_CMD_UNKNOWN 25u

/* A decoded request of component 68. The decoder is pure: it reads the payload only, checks every
 * field against the received length and points into the payload for byte fields.
 *   auiNum:   the command's numbers (bytes and 32-bit words) in payload order;
 *   apucField / auiFieldLen: its byte fields (keys, check fields, tokens, blocks, data) in order;
 *   acText:   the PIN-length list of command 14 or the PAN of command 17 (NUL-terminated). */
#define GPED_REQ_NUMS 6
#define GPED_REQ_FIELDS 4
typedef struct {
    uint32_t uiCommand;
    uint32_t auiNum[GPED_REQ_NUMS];
    const uint8_t *apucField[GPED_REQ_FIELDS];
    uint32_t auiFieldLen[GPED_REQ_FIELDS];
    char acText[64];
} PedGpedReq;

/* Decodes the payload of a command of component 68 (2 to 24 but 22): 0; -1003 when a field runs
 * past the payload or breaks the switch's limits; -1015 for a command that is not in the table. */
int PedParseGpedReq(uint32_t command, const uint8_t *payload, uint32_t len, PedGpedReq *req);

/* The command switch of component 68, session commands 0 and 1 included (sock: the client's
 * connection, for its credentials and the descriptor hand-over). The credentials are read first for
 * every command: a failure answers -1014 with the request's command word. */
void vPedGPedApis(int sock, const uint8_t *req, uint8_t *ans);

/* Commands 0 and 1: the daemon admits and releases the component's sessions. open answers the
 * result of command 0; close releases the session of the connection. Until they are set, command 0
 * is refused (-3822) and command 1 releases nothing. A null pointer restores the default. */
typedef int32_t (*PedGpedSessionOpenFn)(int sock);
typedef void (*PedGpedSessionCloseFn)(int sock);
void GPedSetSessionHooks(PedGpedSessionOpenFn open, PedGpedSessionCloseFn close);

/* Command 3: a clear loading key (16 or 24 bytes) into the loading-key slot, check field of 8
 * bytes (the first 5 compared with the key's CMAC check value). System callers only (-2207). */
int PedInjectTLK(int uid, const uint8_t *key, uint32_t len, const uint8_t *check8);
/* Command 4: the encrypting card reader's head key (16 bytes), checked as command 3. */
int PedInjectMsrKey(int uid, const uint8_t *key, uint32_t len, const uint8_t *check8);
/* Command 24: not supported (-1015). */
int PedInjectAesTLK(int uid, const uint8_t *key, uint32_t len, const uint8_t *check8);
/* An SM4 loading key (16 bytes) with its 3-byte check value; no command calls it. */
int PedInjectSM4TLK(const uint8_t *key16, const uint8_t *kcv3);

#ifdef __cplusplus
}
#endif

#endif
