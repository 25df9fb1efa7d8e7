// Names of the key types as the key logs print them.
#include "ped_alg/ped_keytypes.h"

namespace {

// Maps key-type codes to the names used in logs and tells AES types from the rest.
// s_GetKeyTypeName scans the kNames table, while the RSA names and the AES test are separate
// switches, so a new type may need an entry in more than one place.
struct Name {
    int code;
    const char *name;
};

constexpr Name kNames[] = {
    {TYPE_TLK, "TYPE_TLK"},         {TYPE_TMK, "TYPE_TMK"},
    {TYPE_TPK, "TYPE_TPK"},         {TYPE_TAK, "TYPE_TAK"},
    {TYPE_TDK, "TYPE_TDK"},         {TYPE_TCHDK, "TYPE_TCHDK"},
    {TYPE_RFU, "TYPE_RFU"},         {TYPE_IDK, "TYPE_IDK"},
    {TYPE_TIK, "TYPE_TIK"},         {TYPE_DF_TDFK, "TYPE_DF_TDFK"},
    {TYPE_AES_TDK, "TYPE_AES_TDK"}, {TYPE_AES_TPK, "TYPE_AES_TPK"},
    {TYPE_AES_TAK, "TYPE_AES_TAK"}, {TYPE_AES_TCHDK, "TYPE_AES_TCHDK"},
    {TYPE_AES_TLK, "TYPE_AES_TLK"}, {TYPE_AES_TMK, "TYPE_AES_TMK"},
    {TYPE_SM4_TMK, "TYPE_SM4_TMK"}, {TYPE_AES_TIK, "TYPE_AES_TIK"},
};

}  // namespace

extern "C" const char *s_GetKeyTypeName(int type) {
    // Codes outside 1 to 81 skip the scan. These and unnamed codes inside the range both give an
    // empty string, never null, so the result can be printed directly.
    if (type < 1 || type > 81) return "";
    for (const Name &n : kNames)
        if (n.code == type) return n.name;
    return "";
}

extern "C" const char *s_GetRsaKeyTypeName(int type) {
    switch (type) {
        case TYPE_RSA:
            return "TYPE_RSA";
        case TYPE_RSA_CIPHER:
            return "TYPE_RSA_CIPHER";
        case TYPE_RSA_CERT:
            return "TYPE_RSA_CERT";
        default:
            return "";
    }
}

extern "C" int iIsAesKeyType(int type) {
    switch (type) {
        case TYPE_AES_TDK:
        case TYPE_AES_TPK:
        case TYPE_AES_TAK:
        case TYPE_AES_TCHDK:
        case TYPE_AES_TLK:
        case TYPE_AES_TMK:
        case TYPE_AES_TWK:
            return 1;
        default:
            return 0;
    }
}
