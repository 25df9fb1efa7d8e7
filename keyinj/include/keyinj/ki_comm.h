// The key-injection transport (serial line or TCP server), its frames and the software timers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KI_COMM_RS232 = 1,
    KI_COMM_SOCKSRV = 3,
};

enum {
    KI_STX = 0x02,
    KI_ETX = 0x03,
    KI_EOT = 0x04,
    KI_V2_NAK = 0x05,
    KI_ACK = 0x06,
    KI_SO = 0x0E,
    KI_SI = 0x0F,
    KI_NAK = 0x15,
};

#define KI_FRAME_MAX 10240
#define KI_RECV_BUF 4096
#define KI_TCP_PORT 9753

// A medium's operations on its own channel record.
typedef struct ki_comm_ops {
    int (*flush)(void *chan);
    // Bytes delivered (0 after a time-out), -1 for a bad argument.
    int (*recv)(void *chan, uint8_t *dst, int cap, int want, int timeout_ms);
    // Bytes sent, or -1.
    int (*send)(void *chan, const uint8_t *src, int count);
    // Frees the channel (and wipes what it buffered).
    void (*destroy)(void *chan);
} ki_comm_ops;

typedef struct ki_comm_ctx {
    int32_t type;
    void *chan;
    ki_comm_ops ops;
} ki_comm_ctx;

// Creates the transport chosen by "persist.sys.ki.type". 0 or -1.
int ki_comm_init(void);
// Destroys the transport and writes "rs232" to "persist.sys.ki.type". Always 0.
int ki_comm_close(void);
// Installs a transport made elsewhere (another medium; an in-memory line for tests). A transport
// already installed is destroyed first. ki_comm_detach destroys it without touching properties.
void ki_comm_attach(int32_t type, void *chan, const ki_comm_ops *ops);
void ki_comm_detach(void);
int ki_comm_get_type(void);  // -1 without a transport
int ki_comm_flush(void);
int ki_comm_recv(uint8_t *dst, int cap, int want, int timeout_ms);
int ki_comm_send(const uint8_t *src, int count);

// The buffered receive both media share: buf holds KI_RECV_BUF bytes, *pos and *count describe
// the bytes not yet delivered. fill waits once up to timeout_ms and reads up to room bytes into
// dst: the count read, 0 on a time-out, -1 on failure. Delivered bytes are wiped from the buffer.
typedef int (*ki_fill_fn)(void *chan, uint8_t *dst, int room, int timeout_ms);
int ki_buffered_recv(void *chan, uint8_t *buf, int *pos, int *count, ki_fill_fn fill, uint8_t *dst,
                     int cap, int want, int timeout_ms);

// The tool's token on a TCP connection. Over TCP the commands that write or erase keys wait
// until the tool has passed, on this connection, the token exchange it speaks (0xD1 then 0xD2
// with status 0; mode 2: 0x0A, 0x15 or 0x1C with 0). A new connection, a new transport or a
// dropped client start over; the serial line needs no token.
#define KI_TCP_ADDR_PROP "persist.sys.ki.addr"
#define KI_USB_LINK 10
void ki_auth_reset(void);
// Records the status of a token-exchange command (others are ignored).
void ki_auth_note(int mode, int cmd, int status);
// 1 when key writes and erasures may run on the current transport.
int ki_key_writes_allowed(void);

// The session's mode (0, 1 or 2), shared by the binder and server threads.
void ki_set_mode(int mode);
int ki_get_mode(void);

uint8_t ki_calc_lrc(const uint8_t *bytes, int count);
// 0, -1 (null argument), -2 (bad frame), -3 (time-out). Modes 0 and 1: the payload only; mode 2:
// the whole frame.
int ki_frame_read(uint8_t *buf, int cap, int *out_len);
// 0, -1 (bad argument), -2 (send failed or three NAKs), -3 (no acknowledgement).
int ki_frame_write(uint8_t start, const uint8_t *payload, int len);
int ki_frame_rdack(uint8_t *out);
int lki_v2_frame_read(uint8_t *buf, int cap, int *out_len);
int lki_v2_frame_write(uint8_t *frame, int len);

// Software timers on the monotonic clock: 15 slots; slot 10 is the mode-2 reader's.
#define KI_TIMER_SLOTS 15
#define KI_TIMER_V2_CHUNK 10
uint32_t ki_get_tick_ms(void);
void ki_timer_init(void);
void ki_timer_set(int slot, uint32_t ms);
uint32_t ki_timer_left(int slot);
// The time left of a slot set at start for dur, at now (the 32-bit millisecond count may wrap).
uint32_t ki_timer_left_at(uint32_t start, uint32_t dur, uint32_t now);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The serial line's settings as serial_port indexes, from an attribute text "baud,bits,parity,stop"
// (anything but four fields gives "19200,8,E,1").
typedef struct ki_line_attr {
    int baud, data_bits, parity, stop_bits;
} ki_line_attr;
void ki_parse_line_attr(const char *text, ki_line_attr *out);

#ifdef __cplusplus
}
#endif
