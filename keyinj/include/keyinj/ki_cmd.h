// The command processor of modes 0 and 1: hex-ASCII commands from the key-injection tool.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The key-write block handed to the PIN-entry device (format 3).
typedef struct PedKeyWriteBlock {
    uint8_t fmt;          // 0: always 3
    uint8_t src_type;     // 1
    uint8_t src_index;    // 2: 0 for a key in clear
    uint8_t dst_index;    // 3
    uint8_t unused[7];    // 4-10
    uint8_t dst_type;     // 11
    uint8_t dst_len;      // 12
    uint8_t key[24];      // 13-36
    uint8_t kcv_mode;     // 37
    uint8_t kcv_data[128];  // 38-165
    uint8_t extra[8];     // 166-173
    uint8_t ksn[10];      // 174-183
} PedKeyWriteBlock;

// The RSA key assembled by command 0xA5 (integers little-endian).
typedef struct RsaKeyRecord {
    uint8_t modulus_bits[4];
    uint8_t modulus[512];
    uint8_t exponent_bits[4];
    uint8_t exponent[512];
    uint8_t key_info[128];
} RsaKeyRecord;

// 0, or -1 for a refused or invalid command (no answer is sent).
int ki_cmd_process(const uint8_t *payload, int len);
// The mode-2 processor.
int lki_v2_cmd_process(const uint8_t *frame, int len);
// The commands' state that links requests: last TMK slot, DUKPT slot, the RSA record. Not reset
// by a session; ki_cmd_reset_state is for tests.
void ki_cmd_reset_state(void);

#ifdef __cplusplus
}

static_assert(sizeof(PedKeyWriteBlock) == 184, "key-write block");
static_assert(sizeof(RsaKeyRecord) == 1160, "RSA key record");
#endif
