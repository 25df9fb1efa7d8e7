// The key-usage tables: which stored key may bring a key into which store, and which DUKPT
// working-key variant a command takes.
#include "ped_alg/ped_key_usage.h"

#include "platform.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mac.h"

namespace {

// Kinds of a row: the record loads (64/10 both formats, 12, 19, 31, 56), key blocks (64/68 and
// the local key-injection blocks), variants (64/13).
constexpr unsigned kRecord = 1u << 0;
constexpr unsigned kBlock = 1u << 1;
constexpr unsigned kVariant = 1u << 2;

// The local key-injection key-block protection keys (TDES and AES).
constexpr int kLkiKbpkTdes = 164;
constexpr int kLkiKbpkAes = 166;

struct Row {
    int src;
    unsigned kinds;
    int dst[12];  // 0 ends the list
};

// Every source is a key-encryption key; a working key (TPK, TAK, TDK, TCHDK and their AES forms)
// appears only as the source of its own variant.
const Row kRows[] = {
    {TYPE_TLK, kRecord | kBlock, {TYPE_TLK, TYPE_TMK, TYPE_TIK}},
    {TYPE_TLK, kRecord,
     {TYPE_TPK, TYPE_TAK, TYPE_TDK, TYPE_TCHDK, TYPE_RFU, TYPE_DF_TDFK, TYPE_AES_TDK, TYPE_AES_TPK, TYPE_AES_TAK}},
    {kLkiKbpkTdes, kBlock, {TYPE_TLK, TYPE_TMK, TYPE_TIK}},
    {PED_SRC_RKI_TRANSPORT, kBlock,
     {TYPE_TMK, TYPE_TDK, TYPE_TAK, TYPE_TIK, TYPE_AES_TMK, TYPE_AES_TDK, TYPE_AES_TAK, TYPE_AES_TIK}},
    {TYPE_TMK, kRecord | kBlock, {TYPE_TMK, TYPE_TPK, TYPE_TAK, TYPE_TDK, TYPE_TCHDK}},
    {TYPE_TMK, kRecord, {TYPE_RFU, TYPE_TIK, TYPE_DF_TDFK, TYPE_AES_TDK, TYPE_AES_TPK, TYPE_AES_TAK}},
    {TYPE_AES_TLK, kBlock, {TYPE_TLK, TYPE_TMK, TYPE_TIK, TYPE_AES_TLK, TYPE_AES_TMK, TYPE_AES_TIK}},
    {kLkiKbpkAes, kBlock, {TYPE_TLK, TYPE_TMK, TYPE_TIK, TYPE_AES_TLK, TYPE_AES_TMK, TYPE_AES_TIK}},
    {TYPE_AES_TMK, kRecord | kBlock, {TYPE_AES_TDK, TYPE_AES_TPK, TYPE_AES_TAK, TYPE_AES_TMK}},
    {TYPE_AES_TMK, kBlock, {TYPE_TMK, TYPE_TPK, TYPE_TAK, TYPE_TDK, TYPE_TCHDK, TYPE_AES_TCHDK}},
    {0, kBlock, {TYPE_SM4_TMK}},
    {TYPE_SM4_TMK, kBlock, {TYPE_SM4_TMK, 51, 52, 53, 54}},
    {TYPE_TMK, kVariant, {TYPE_TMK}},
    {TYPE_TPK, kVariant, {TYPE_TPK}},
    {TYPE_TAK, kVariant, {TYPE_TAK}},
    {TYPE_TDK, kVariant, {TYPE_TDK}},
};

bool allowed(unsigned kinds, int src, int dst) {
    for (const Row &r : kRows) {
        if (r.src != src || (r.kinds & kinds) == 0) continue;
        for (int d : r.dst) {
            if (d == 0) break;
            if (d == dst) return true;
        }
    }
    return false;
}

// DUKPT data commands: KeyType to working-key variant; -1 refuses the KeyType.
struct DukptDataRow {
    int variant;
    bool encipher_only;
};
const DukptDataRow kDukptData[5] = {
    {PED_DUKPT_VAR_MAC_AS_DATA, false},
    {PED_DUKPT_VAR_DATA_REQ, false},
    {-1, true},  // the PIN key: PIN blocks only, never caller data
    {PED_DUKPT_VAR_MAC_RESP, true},
    {PED_DUKPT_VAR_DATA_RESP, true},
};

}  // namespace

extern "C" int iPedKeyLoadAllowed(int kind, int src_type, int dst_type) {
    const unsigned k = kind == PED_LOAD_VARIANT ? kVariant : kRecord;
    return allowed(k, src_type, dst_type) ? 0 : PED_ERR_KEY_HIERARCHY;
}

extern "C" int iPedKeyDeriveTypeCheckup(int src_type, int src_len, int dst_type, int dst_len) {
    if (src_len < dst_len) {
        PED_LOG("ERR: iPedKeyDeriveTypeCheckup uiSrcKeyLen=%d, uiDstKeyLen=%d", src_len, dst_len);
        return PED_ERR_KEY_SHORTER;
    }
    return allowed(kBlock, src_type, dst_type) ? 0 : PED_ERR_KEY_HIERARCHY;
}

extern "C" int iPedDukptKeyFor(int use, unsigned sel, int encipher, int *variant) {
    constexpr int kBadArg = -1003;
    switch (use) {
        case PED_DUKPT_USE_PIN:
            *variant = PED_DUKPT_VAR_PIN;
            return 0;
        case PED_DUKPT_USE_MAC:
            if (sel > 1) return kBadArg;
            *variant = sel == 0 ? PED_DUKPT_VAR_MAC_REQ : PED_DUKPT_VAR_MAC_RESP;
            return 0;
        case PED_DUKPT_USE_DATA: {
            if (sel >= sizeof kDukptData / sizeof kDukptData[0]) return kBadArg;
            const DukptDataRow &r = kDukptData[sel];
            if (r.variant < 0 || (r.encipher_only && !encipher)) return kBadArg;
            *variant = r.variant;
            return 0;
        }
        default:
            return kBadArg;
    }
}
