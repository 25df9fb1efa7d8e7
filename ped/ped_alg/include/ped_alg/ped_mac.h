// Key check values and the MAC algorithms (the key-hierarchy rule: ped_key_usage.h).
#pragma once

#include "ped_alg/ped_key_usage.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PED_ERR_KCV = -3824,
    PED_ERR_KCV_PARITY = -3829,
    PED_ERR_KEY_HIERARCHY = -3803,
    PED_ERR_KEY_SHORTER = -3814,
    PED_ERR_MAC_MISMATCH = -3838,
};

int iVerifyKcv(int key_len, const unsigned char *key, int kcv_mode, const unsigned char *kcv_data,
               const unsigned char *expected_kcv, int aes);
// kcv_out: 3 bytes (modes 1, 2) or 8 (mode 3); DES keys only.
int iCalcKcv(int key_len, const unsigned char *key, int kcv_mode, const unsigned char *kcv_data,
             unsigned char *kcv_out);
int iGetMac(const unsigned char *key, int key_len, const unsigned char *msg, int msg_len,
            int mac_mode, int aes, unsigned char *mac);
// Recomputes iGetMac and compares 8 bytes; -3838 on mismatch.
int iVerifyMac(const unsigned char *key, int key_len, const unsigned char *msg, int msg_len,
               int mac_mode, int aes, const unsigned char *mac);
int s_Gen9797a1p3Mac(int key_len, const unsigned char *key, int msg_len, const unsigned char *msg,
                     unsigned char *mac);

#ifdef __cplusplus
}
#endif
