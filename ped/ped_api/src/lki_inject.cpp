// Key-block injection of local key injection (command 41): a format byte choosing the protection
// key, a key count and a list of TR-31 key blocks (or multi-block keys) stored one by one, and an
// answer that lists each stored block's type, slot, initial KSN and check value.
#include <string.h>

#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mem.h"
#include "ped_api/ped_api.h"
#include "ped_api/ped_lki.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"

namespace {

struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedWipe(p, n); }
};

bool answer_type(int type) {
    switch (type) {
        case TYPE_TLK: case TYPE_TMK: case TYPE_TAK: case TYPE_TDK: case TYPE_TIK:
        case TYPE_AES_TDK: case TYPE_AES_TAK: case TYPE_AES_TLK: case TYPE_AES_TMK: case TYPE_AES_TIK:
            return true;
        default:
            return false;
    }
}

// One key block item {08 FF 00 slot, 4 bytes, TR-31 text}: its type checked from the header, then
// stored; its KEY_INFO item appended at info (room: capacity bytes). 0 or a negative code.
int inject_block(int len, const uint8_t *v, int kind, int kbpk_len, const uint8_t *kbpk, uint8_t *info, int capacity,
                 int *info_len) {
    if (len < 8 + 8 || v[0] != 0x08 || v[1] != 0xFF || v[2] != 0x00) {
        PedLog("ERR: s_PedInjectTr31Key KBH err %x%x%x", len > 0 ? v[0] : 0, len > 1 ? v[1] : 0, len > 2 ? v[2] : 0);
        return ERR_PED_BAD_ARG;
    }
    const uint8_t *block = v + 8;
    // The type comes from the header, before anything is stored.
    const int type = GetTr31KeyTypeByAlg(block[7], block[5] << 8 | block[6], 24);
    if (!answer_type(type)) {
        PedLog("ERR: s_PedInjectTr31Key ERR_PED_KEY_TYPE_ERR\n");
        return ERR_PED_KEY_TYPE_ERR;
    }
    uint8_t ksn[12] = {0}, kcv[8] = {0};
    const int r = s_PedWriteTr31Key(len - 8, block, kind, kbpk_len, kbpk, v[3], ksn, kcv);
    if (r < 0) return r;
    const int ksn_len = type == TYPE_TIK ? 10 : type == TYPE_AES_TIK ? 12 : 0;
    const int kcv_len = block[7] == 'A' ? 5 : 3;
    const int value_len = 2 + 3 + ksn_len + 3 + kcv_len;
    if (3 + value_len > capacity) return ERR_PED_NO_MORE_BUF;
    uint8_t value[2 + 3 + 12 + 3 + 5];
    value[0] = static_cast<uint8_t>(type);
    value[1] = v[3];
    int at = 2 + iTlvPack(PEDRKI_TAG_KSN, ksn_len, ksn, value + 2);
    at += iTlvPack(PEDRKI_TAG_KCV, kcv_len, kcv, value + at);
    *info_len = iTlvPack(PEDRKI_TAG_KEY_INFO, at, value, info);
    return r;
}

}  // namespace

extern "C" int s_PedInjectTr31Key(int len, const uint8_t *msg, int kind, int kbpk_len, const uint8_t *kbpk,
                                  int *out_len, uint8_t *out) {
    PedLog("Welcome to %s\n", "s_PedInjectTr31Key");
    if (!msg || len <= 0 || !kbpk || !out_len || !out) return ERR_PED_BAD_ARG;
    uint8_t cnt[4];
    int r = iTlvUnPack(len, msg, PEDRKI_TAG_KEY_CNT, 4, cnt, nullptr);
    if (r != 4) {
        PedLog("ERR: s_PedInjectTr31Key [iTlvUnPack PEDRKI_TAG_KEY_CNT] iRet = %d", r);
        return ERR_RKI_TLV_MISSING;
    }
    if (*out_len < 7 + 3) return ERR_PED_NO_MORE_BUF;
    int at = iTlvPack(PEDRKI_TAG_KEY_CNT, 4, cnt, out);
    const int list_head = at;
    at += 3;
    const uint32_t count = static_cast<uint32_t>(cnt[0]) << 24 | cnt[1] << 16 | cnt[2] << 8 | cnt[3];
    int pos = 0;
    const int list_len = iTlvUnPack(len, msg, PEDRKI_TAG_LIST, 0, nullptr, &pos);
    if (list_len < 0) {
        PedLog("ERR: s_PedInjectTr31Key [iTlvUnPack PEDRKI_TAG_LIST] iRet = %d", list_len);
        return ERR_RKI_TLV_MISSING;
    }
    const uint8_t *list = msg + pos + 3;
    int result = ERR_PED_BAD_ARG;  // a list with nothing taken fails
    int off = 0;
    for (uint32_t done = 0; done < count && off < list_len; ++done) {
        uint8_t tag = 0;
        int ip = 0;
        const int vl = iTlvUnPackNext(list_len - off, list + off, &tag, 0, nullptr, &ip);
        if (vl < 0) {
            PedLog("ERR: s_PedInjectTr31Key [iTlvUnPackNext] iRet = %d", vl);
            result = ERR_RKI_TLV_MISSING;
            break;
        }
        const uint8_t *v = list + off + 3;
        off += 3 + vl;
        if (tag == PEDRKI_TAG_TR31_KEYBLK) {
            int il = 0;
            result = inject_block(vl, v, kind, kbpk_len, kbpk, out + at, *out_len - at, &il);
            if (result < 0) break;
            at += il;
        } else if (tag == PEDRKI_TAG_TR31_MULTIBLK) {
            result = s_PedRkiInjectTr31MultiBlk(vl, v, kbpk_len, kbpk);
            if (result < 0) break;
        }
        // Other items are skipped and leave the result as it was.
    }
    const int lv = at - list_head - 3;
    out[list_head] = PEDRKI_TAG_LIST;
    out[list_head + 1] = static_cast<uint8_t>(lv);
    out[list_head + 2] = static_cast<uint8_t>(lv >> 8);
    *out_len = at;
    return result;
}

extern "C" int PedLkiInjectKey(int len, const uint8_t *msg, int *out_len, uint8_t *out) {
    PedLog("Welcome to %s\n", "PedLkiInjectKey");
    if (!msg || len <= 1 || !out_len || !out) return ERR_PED_BAD_ARG;
    int r = s_PedLkiCheckAuth("PedLkiInjectKey");
    if (r != 0) return r;
    uint8_t kbpk[32];
    Wipe w{kbpk, sizeof kbpk};
    int kind = 0;
    const int kl = s_PedLkiProtectionKey(msg[0], kbpk, &kind);
    if (kl < 0) return kl;
    return s_PedInjectTr31Key(len - 1, msg + 1, kind, kl, kbpk, out_len, out);
}
