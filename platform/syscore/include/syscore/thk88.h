// The THK88 cipher chip behind "/dev/thk88": its driver's request numbers and request blocks.
//
// Every block is byte-exact, numbers little-endian 32 bits. The ioctl numbers encode a 4-byte
// argument (read-and-write, type 't', numbers 1 to 6): on the 32-bit terminal the block's address.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    THK88_SM2_KEYPAIR = 1,
    THK88_SM2_SIGN = 2,
    THK88_SM2_VERIFY = 3,
    THK88_SM2_CRYPT = 4,
    THK88_SM3 = 5,
    THK88_SM4 = 6,
};
#define THK88_REQUEST(op) (0xC0047400u | (unsigned)(op))

// Request 1: private key (32), public X, Y (64), filled by the chip.
enum { THK88_KEYPAIR_SIZE = 96 };

// Requests 2 and 3.
enum {
    THK88_SIG_PRIV = 0,
    THK88_SIG_PUB = 32,
    THK88_SIG_ID = 96,
    THK88_SIG_ID_LEN = 608,
    THK88_SIG_MSG = 612,
    THK88_SIG_MSG_LEN = 1636,
    THK88_SIG_SIG = 1640,
    THK88_SIG_SIG_LEN = 1704,
    THK88_SIG_SIZE = 1708,
    THK88_SIG_MAX_ID = 512,
    THK88_SIG_MAX_MSG = 1024,
    THK88_SIG_MAX_SIG = 64,
};

// Request 4.
enum {
    THK88_CRYPT_PRIV = 0,
    THK88_CRYPT_PUB = 32,
    THK88_CRYPT_IN = 96,
    THK88_CRYPT_IN_LEN = 1120,
    THK88_CRYPT_OUT = 1124,
    THK88_CRYPT_OUT_LEN = 2148,
    THK88_CRYPT_MODE = 2152,
    THK88_CRYPT_SIZE = 2156,
    THK88_CRYPT_MAX = 1024,
};

// Request 5: the message travels by address. The 32-bit target keeps the driver's 48-byte block;
// a 64-bit build widens the address to 8 bytes (52-byte block, same request number).
#if UINTPTR_MAX == 0xFFFFFFFFu
enum { THK88_SM3_KEY_LEN = 4, THK88_SM3_ADDR = 8, THK88_SM3_ADDR_SIZE = 4, THK88_SM3_MSG_LEN = 12,
       THK88_SM3_DIGEST = 16, THK88_SM3_SIZE = 48 };
#else
enum { THK88_SM3_KEY_LEN = 4, THK88_SM3_ADDR = 8, THK88_SM3_ADDR_SIZE = 8, THK88_SM3_MSG_LEN = 16,
       THK88_SM3_DIGEST = 20, THK88_SM3_SIZE = 52 };
#endif

// Request 6.
enum {
    THK88_SM4_IN = 0,
    THK88_SM4_IN_LEN = 1024,
    THK88_SM4_IV = 1028,
    THK88_SM4_KEY = 1044,
    THK88_SM4_OUT = 1060,
    THK88_SM4_MODE = 2084,
    THK88_SM4_SIZE = 2088,
    THK88_SM4_MAX = 1024,
};

#ifdef __cplusplus
static_assert(THK88_REQUEST(THK88_SM4) == 0xC0047406u, "ioctl encoding");
static_assert(THK88_SIG_SIG_LEN + 4 == THK88_SIG_SIZE && THK88_SIG_SIZE == 1708, "signature block");
static_assert(THK88_CRYPT_MODE + 4 == THK88_CRYPT_SIZE && THK88_CRYPT_SIZE == 2156, "crypt block");
static_assert(THK88_SM4_MODE + 4 == THK88_SM4_SIZE && THK88_SM4_SIZE == 2088, "SM4 block");
static_assert(THK88_SM3_DIGEST + 32 == THK88_SM3_SIZE, "SM3 block");
static_assert(THK88_SM3_SIZE == (sizeof(void *) == 4 ? 48 : 52), "SM3 block on this target");
#endif

#ifdef __cplusplus
}
#endif
