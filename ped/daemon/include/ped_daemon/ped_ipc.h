/* The daemon's request protocol on "/tmp/PED_DAEMON_SERVER": a 12-byte header of three
 * little-endian 32-bit words (component, command, payload length) and up to 65,536 payload bytes.
 * Answers repeat the header; but for command 1 and the administration component their payload
 * starts with a signed 32-bit result code. */
#ifndef PED_IPC_H
#define PED_IPC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PED_SERVER_PATH "/tmp/PED_DAEMON_SERVER"
#define PED_IPC_HDR_LEN 12u
#define PED_IPC_MAX_PAYLOAD 65536u
#define PED_IPC_BUF_LEN (PED_IPC_HDR_LEN + PED_IPC_MAX_PAYLOAD)
#define PED_IPC_WORKERS 6
/* Within this time of the terminal's clock a connection must begin a request (counted from its
 * accept or from the previous answer), and a begun request must be complete; otherwise the
 * connection is closed and its worker freed. */
#define PED_IPC_REQUEST_TIMEOUT_MS 10000u

/* PedIpcComponent */
enum {
    PED_COMP_PCI = 64,
    PED_COMP_ADMIN = 66,
    PED_COMP_GPED = 68,
    PED_COMP_RKI = 69,
    PED_COMP_CURVE = 73,
};

/* PedIpcHeader as it is held in memory; on the wire each word is little-endian. */
typedef struct {
    uint32_t uiComponent;
    uint32_t uiCommand;
    uint32_t uiLength;
} PedIpcHeader;

static inline uint32_t PedGetU32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void PedPutU32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
static inline void PedGetHeader(const uint8_t *buf, PedIpcHeader *h) {
    h->uiComponent = PedGetU32(buf);
    h->uiCommand = PedGetU32(buf + 4);
    h->uiLength = PedGetU32(buf + 8);
}
/* Writes the answer header. */
static inline void PedPutHeader(uint8_t *ans, uint32_t component, uint32_t command,
                                uint32_t length) {
    PedPutU32(ans, component);
    PedPutU32(ans + 4, command);
    PedPutU32(ans + 8, length);
}
/* An answer holding only a result code. */
static inline void PedAnswerResult(uint8_t *ans, uint32_t component, uint32_t command,
                                   int32_t result) {
    PedPutHeader(ans, component, command, 4);
    PedPutU32(ans + PED_IPC_HDR_LEN, (uint32_t)result);
}

/* A component's command switch: gets the client socket, the whole request (header included) and
 * the answer buffer (PED_IPC_BUF_LEN bytes), fills the answer's header and payload. */
typedef void (*PedComponentSwitch)(int sock, const uint8_t *req, uint8_t *ans);

/* Puts a switch in the dispatch table (replacing an earlier one). 0, or -1 when the table is
 * full. */
int PedRegisterComponent(uint32_t component, PedComponentSwitch fn);
void ped_ipc_handler(int sock, const uint8_t *req, uint8_t *ans);

/* Request assembly of a worker. */
typedef struct {
    uint32_t uiReceived; /* bytes in the buffer */
    uint32_t uiExpected; /* 12 + length, once the header is in; 0 before */
} PedFrame;

enum {
    PED_FRAME_MORE = 0,      /* receive more */
    PED_FRAME_DONE = 1,      /* one whole request is in the buffer */
    PED_FRAME_OVERSIZE = -1, /* the header announces more than PED_IPC_MAX_PAYLOAD bytes */
    PED_FRAME_SURPLUS = -2,  /* more bytes than the request holds: uiReceived - uiExpected */
};

void PedFrameReset(PedFrame *f);
/* Accounts for n bytes that were just received at buf + f->uiReceived. */
int PedFrameAdd(PedFrame *f, const uint8_t *buf, uint32_t n);

/* The socket server: set-up and accept loop. Returns when the server ends. */
int init_socket_server(void);

#ifdef __cplusplus
}
#endif

#endif
