// Key-type codes of the PED key stores.
#pragma once

enum PedKeyType {
    TYPE_TLK = 1,
    TYPE_TMK = 2,
    TYPE_TPK = 3,
    TYPE_TAK = 4,
    TYPE_TDK = 5,
    TYPE_TCHDK = 6,
    TYPE_RFU = 7,
    TYPE_IDK = 8,
    TYPE_TIK = 16,
    TYPE_DF_TDFK = 17,
    TYPE_AES_TDK = 32,
    TYPE_AES_TPK = 35,
    TYPE_AES_TAK = 36,
    TYPE_AES_TCHDK = 38,
    TYPE_AES_TLK = 39,
    TYPE_AES_TMK = 40,
    TYPE_SM4_TMK = 50,
    TYPE_AES_TIK = 81,
    TYPE_TWK = 160,
    TYPE_AES_TWK = 165,
    TYPE_SM4_TWK = 176,
};

// RSA key types (a name table of their own; the numbers mean other things above).
enum PedRsaKeyType {
    TYPE_RSA = 33,
    TYPE_RSA_CIPHER = 34,
    TYPE_RSA_CERT = 35,
};

#define PED_KEY_TYPE_EMPTY 255

#ifdef __cplusplus
extern "C" {
#endif

// The name the key logs print for a type ("TYPE_TMK"), or "" for a code without a name.
const char *s_GetKeyTypeName(int type);
// "TYPE_RSA", "TYPE_RSA_CIPHER", "TYPE_RSA_CERT" for 33..35, else "".
const char *s_GetRsaKeyTypeName(int type);
// 1 for the AES key types 32, 35, 36, 38, 39, 40 and 165, else 0.
int iIsAesKeyType(int type);

#ifdef __cplusplus
}
#endif
