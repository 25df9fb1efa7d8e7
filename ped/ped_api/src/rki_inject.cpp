// Key injection of remote key injection: key messages of format 08 (TR-31 blocks under a
// key-transport key the host enciphered under the device encryption key), 09 (a format-08 message
// signed by the host's RKI signing certificate, bound to this device and an expiry date), 0C
// (blocks under the elliptic-curve secret, nested in 08) and 0A (version-B blocks under the
// transport key, answered with check values); the list of keys injected last; unbinding.
//
// Every item is read within its message and list, counts never lead past the list, and key
// material is wiped on every path. One mutex serialises injections; the list of keys injected
// last has its own.
#include <string.h>

#include <mutex>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_key_usage.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_tr31.h"
#include "ped_alg/ped_util.h"
#include "ped_alg/ped_x509.h"
#include "ped_api/ped_api.h"
#include "ped_api/ped_pci.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_init.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_log.h"

namespace {

constexpr int kLastKeyMax = 100;
const uint8_t kZeroIv[8] = {0};
const uint8_t kDigestInfoSha256[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Lock order: PedRkiInjectKey holds g_inject_mu while s_PedRkiAddLastKeyInfo briefly takes
// g_last_mu. Code holding g_last_mu must not wait for g_inject_mu, or two threads can block each
// other.
std::mutex g_inject_mu;
std::mutex g_last_mu;
// A row is a key type and its slot counted from 1. Only the first giPedRkiLastKeyCnt rows are
// valid, and both variables are used under g_last_mu.
uint8_t g_last[kLastKeyMax][2];
int giPedRkiLastKeyCnt = 0;

// Wipes the buffer when the scope ends, whichever return is taken. It keeps a bare pointer, so it
// must be declared after the buffer it guards and in the same or an inner scope.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedWipe(p, n); }
};

void clear_last() {
    std::lock_guard<std::mutex> l(g_last_mu);
    giPedRkiLastKeyCnt = 0;
    memset(g_last, 0, sizeof g_last);
}

// The value of the item at msg + pos (as found by iTlvUnPack).
const uint8_t *value_at(const uint8_t *msg, int pos) { return msg + pos + 3; }

// The store of a key decoded from a block, by usage and algorithm; 0 or -394 / -395.
int key_type_of(const PedTr31Header &h, int *type) {
    // The usage is two ASCII characters in one 16-bit number, the first one high: B1 arrives as
    // 0x4231 and splits into 0x42 and 0x31.
    const uint8_t u0 = static_cast<uint8_t>(h.usKeyUsage >> 8), u1 = static_cast<uint8_t>(h.usKeyUsage);
    const bool aes = h.ucKeyAlg == 'A';
    if (h.ucKeyAlg != 'T' && !aes) {
        PedLog("ERR: s_PedRkiInjectTR31Blk not support key algorithm = %d", h.ucKeyAlg);
        return ERR_RKI_TR31_ALGO;
    }
    // The algorithm picks between twin stores: D0 with 'A' gives TYPE_AES_TDK, with 'T' TYPE_TDK.
    // Of the M usages, 0 to 8 are taken except 7.
    if (u0 == 'B' && u1 == '1') *type = aes ? TYPE_AES_TIK : TYPE_TIK;
    else if (u0 == 'K' && u1 == '0') *type = aes ? TYPE_AES_TMK : TYPE_TMK;
    else if (u0 == 'D' && u1 == '0') *type = aes ? TYPE_AES_TDK : TYPE_TDK;
    else if (u0 == 'M' && u1 >= '0' && u1 <= '8' && u1 != '7') *type = aes ? TYPE_AES_TAK : TYPE_TAK;
    else {
        PedLog("ERR: s_PedRkiInjectTR31Blk stTr31KeyInfo.usKeyUsage = %d", h.usKeyUsage);
        return ERR_RKI_TR31_USAGE;
    }
    return 0;
}

// Stores one decoded key of a block under a transport key of kbpk_len bytes into slot (0-based),
// when the key-usage table lets the transport key bring it.
int store_key(int type, int slot, const uint8_t *key, int key_len, const PedTr31Header &h, int kbpk_len) {
    // Runs before any store is touched, so a refused combination of transport key length, type and
    // key length changes nothing.
    int r = iPedKeyDeriveTypeCheckup(PED_SRC_RKI_TRANSPORT, kbpk_len, type, key_len);
    if (r != 0) {
        PedLog("ERR: s_PedRkiInjectTR31Blk [iPedKeyDeriveTypeCheckup] iRet = %d", r);
        return r;
    }
    if (type == TYPE_TIK) {
        uint8_t ksn[10] = {0};
        if (h.ucKsnLen >= 10) memcpy(ksn, h.aucKsn, 10);
        r = iDukptKeyInit(slot, key_len, key, ksn);
        if (r != 0) {
            PedLog("ERR: s_PedRkiInjectTR31Blk [iDukptKeyInit] ret = %d", r);
            return r;
        }
        // The extra record names the group and holds the check value, a zero block enciphered
        // under the key. It is written after the key, so a failure here returns an error with the
        // key already in place.
        PedDukptExInfo ex;
        memset(&ex, 0, sizeof ex);
        ex.ucGroup = static_cast<uint8_t>(slot);
        const uint8_t zero[8] = {0};
        r = iECB(zero, ex.aucKcv, 8, key, key_len, PED_MODE_DES_ENC);
        if (r == 0) r = iWriteDukptKeyExInfo(slot, reinterpret_cast<uint8_t *>(&ex));
        if (r != 0) PedLog("ERR: s_PedRkiInjectTR31Blk [iWriteDukptKeyExInfo] ret = %d", r);
        return r;
    }
    if (type == TYPE_AES_TIK) {
        // The length must match exactly, because 12 bytes of KSN are copied from the header below.
        if (h.ucKsnLen != 12) {
            PedLog("ERR: s_PedRkiInjectTR31Blk AES_TIK ucKsnLen = %d", h.ucKsnLen);
            return ERR_PED_BAD_ARG;
        }
        PedAesTikWriteInfo info;
        Wipe w{&info, sizeof info};
        memset(&info, 0, sizeof info);
        info.ucFmt = 3;
        // This interface counts slots from 1, unlike the record writers below: the 0-based slot 4
        // goes out as 5.
        info.ucDstKeyIdx = static_cast<uint8_t>(slot + 1);
        info.ucDstKeyType = TYPE_AES_TIK;
        info.ucDstKeyLen = static_cast<uint8_t>(key_len);
        memcpy(info.aucDstKeyValue, key, static_cast<size_t>(key_len));
        memcpy(info.aucKsn, h.aucKsn, 12);
        r = PedWriteAesTIK(&info);
        if (r != 0) PedLog("ERR: s_PedRkiInjectTR31Blk [PedWriteAesTIK] iRet = %d", r);
        return r;
    }
    PedKeyRecord rec;
    Wipe w{&rec, sizeof rec};
    memset(&rec, 0, sizeof rec);
    rec.ucKeyID = static_cast<uint8_t>(slot);
    rec.ucKeyType = static_cast<uint8_t>(type);
    rec.ucKeyLen = static_cast<uint8_t>(key_len);
    memcpy(rec.aucKey, key, static_cast<size_t>(key_len));
    // AES keys have a store of their own; the same record layout serves both writers.
    if (type == TYPE_AES_TMK || type == TYPE_AES_TDK || type == TYPE_AES_TAK) {
        r = iWriteAesKey(&rec, slot);
        PedLog("INFO: s_PedRkiInjectTR31Blk [iWriteAesKey] keyusage=%d, iRet = %d", h.usKeyUsage, r);
        return r;
    }
    r = iWriteMkskKey(&rec, slot);
    if (r != 0)
        PedLog("ERR: s_PedRkiInjectTR31Blk [iWriteMkskKey %s] ret = %d",
               type == TYPE_TMK ? "TMK" : type == TYPE_TDK ? "TDK" : "TAK", r);
    return r;
}

// Declared ahead because walk_list_at and inject_fmt08 call each other: a format-08 message may be
// an item in the list of another one.
int inject_fmt08(int len, const uint8_t *msg, int depth);

// The key block items of a list of count items (fmt0c: a format-0C list, other tags skipped
// with a log line). -1003 when no item was taken.
int walk_list_at(int list_len, const uint8_t *list, uint32_t count, int kbpk_len, const uint8_t *kbpk, bool fmt0c,
              int depth) {
    // at is the offset of the next item. A step covers the three bytes of tag and length plus the
    // value, so a 60-byte value moves it by 63. The walk ends at count items or at the end of the
    // list, whichever comes first; a list shorter than its count is not an error.
    int at = 0;
    uint32_t taken = 0;
    while (taken < count && at < list_len) {
        uint8_t tag = 0;
        int pos = 0;
        const int vlen = iTlvUnPackNext(list_len - at, list + at, &tag, 0, nullptr, &pos);
        if (vlen < 0) {
            PedLog("ERR: s_PedRkiInjectFmt08Key [iTlvUnPackNext] ret = %d", vlen);
            return ERR_RKI_TLV_MISSING;
        }
        const uint8_t *v = list + at + 3;
        at += 3 + vlen;
        // Items with a tag that is not handled count too, so a skipped item uses up one of count.
        ++taken;
        int r = 0;
        if (tag == PEDRKI_TAG_TR31_KEYBLK) {
            r = s_PedRkiInjectTR31Blk(vlen, v, kbpk_len, kbpk);
            if (r != 0) PedLog("ERR: s_PedRkiInjectFmt08Key [s_PedRkiInjectTR31Blk] ret = %d", r);
        } else if (fmt0c) {
            PedLog("ERR: s_PedRkiInjectFmt0CKey unknown tag ucNextTag = %d", tag);
        } else if (tag == PEDRKI_TAG_TR31_MULTIBLK) {
            r = s_PedRkiInjectTr31MultiBlk(vlen, v, kbpk_len, kbpk);
            if (r != 0) PedLog("ERR: s_PedRkiInjectFmt08Key [s_PedRkiInjectTr31MultiBlk] ret = %d", r);
        } else if (tag == PEDRKI_TAG_KEY_BLOCK_FMT08) {
            // A nested message brings its own key-transport key, so kbpk of this list plays no
            // part in it. The raised depth is what ends a chain of messages within messages.
            r = inject_fmt08(vlen, v, depth + 1);
            if (r != 0) PedLog("ERR: s_PedRkiInjectFmt08Key [s_PedRkiInjectFmt08Key] ret = %d", r);
        } else if (tag == PEDRKI_TAG_KEY_BLOCK_FMT0C) {
            // The depth need not be handed on: a format-0C list takes key blocks only, so no
            // further nesting can start there.
            r = s_PedRkiInjectFmt0CKey(vlen, v);
            if (r != 0) PedLog("ERR: s_PedRkiInjectFmt08Key [s_PedRkiInjectFmt0CKey] ret = %d", r);
        }
        // The first failure ends the walk. Keys stored from earlier items of the list stay stored.
        if (r != 0) return r;
    }
    return taken == 0 ? ERR_PED_BAD_ARG : 0;
}

// Count and list of a message body: 0 and both set; the count item's code otherwise.
int count_and_list(int len, const uint8_t *body, uint32_t *count, int *list_len, const uint8_t **list) {
    uint8_t c[4];
    // The count has to be exactly four bytes, most significant first: 00 00 01 02 means 258.
    if (iTlvUnPack(len, body, PEDRKI_TAG_KEY_CNT, 4, c, nullptr) != 4) return -1;
    *count = static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 | static_cast<uint32_t>(c[2]) << 8 | c[3];
    int pos = 0;
    const int l = iTlvUnPack(len, body, PEDRKI_TAG_LIST, 0, nullptr, &pos);
    // A missing list is passed on as an empty one. walk_list_at then takes no item and returns
    // ERR_PED_BAD_ARG, so the message still fails.
    if (l < 0) {
        *list_len = 0;
        *list = body;
        return 0;
    }
    *list_len = l;
    *list = value_at(body, pos);
    return 0;
}

// Nested messages deeper than this are refused (a message nests inside itself only so far).
constexpr int kMaxDepth = 8;

// Recovers the message's key-transport key with the device encryption key, compares its digest
// when one is sent, then walks the list under that key. depth is 0 for a message on its own and 1
// for one inside format 09; depth 8 still passes, 9 is refused.
int inject_fmt08(int len, const uint8_t *msg, int depth) {
    PedLog("INFO: Welcome to s_PedRkiInjectFmt08Key[%d]", len);
    if (!msg || len < 1 || msg[0] != 8 || depth > kMaxDepth) return ERR_PED_BAD_ARG;
    const uint8_t *body = msg + 1;
    const int blen = len - 1;
    int bits = 0;
    uint8_t n[256], d[256], plain[256], ktk[256];
    // The modulus in n is public; the private exponent, the padded block and the transport key are
    // what must not stay on the stack.
    Wipe w1{d, sizeof d}, w2{plain, sizeof plain}, w3{ktk, sizeof ktk};
    int r = s_PedRkiReadDaPvk(PEDRKI_DEVENC_KEY_IDX, &bits, n, d);
    if (r != 0) {
        PedLog("ERR: s_PedRkiInjectFmt08Key [s_PedRkiReadDaPvk] iRet = %d", r);
        return r;
    }
    const int mod_len = bits / 8;
    int pos = 0;
    const int k_len = iTlvUnPack(blen, body, PEDRKI_TAG_KTK, 0, nullptr, &pos);
    // An RSA ciphertext is as long as the modulus, 256 bytes for a 2048-bit key. A negative code
    // from iTlvUnPack fails the same comparison.
    if (k_len != mod_len) {
        PedLog("ERR: s_PedRkiInjectFmt08Key [iTlvUnPack PEDRKI_TAG_KTK] iRet = %d", k_len);
        return ERR_PED_BAD_ARG;
    }
    // Points into the message. The digest further down is taken over these same enciphered bytes,
    // not over the recovered key.
    const uint8_t *ktk_enc = value_at(body, pos);
    if ((r = OsRSA(n, mod_len, d, mod_len, ktk_enc, plain)) != 0) {
        PedLog("ERR: s_PedRkiInjectFmt08Key [RsaRecover] iRet = %d", r);
        return r;
    }
    // Block type 2 is the PKCS#1 v1.5 encryption padding. What is left after removing it must be a
    // double-length or triple-length DES key, 16 or 24 bytes.
    const int ktk_len = iPkcs1BlockUnPack(2, mod_len, plain, ktk);
    if (ktk_len != 16 && ktk_len != 24) {
        PedLog("ERR: s_PedRkiInjectFmt08Key KTKLEN = %d", ktk_len);
        return ERR_PED_KEY_LENGTH;
    }
    uint8_t dig_enc[32], dig[32], mine[32];
    const int dl = iTlvUnPack(blen, body, PEDRKI_TAG_SHA256, 32, dig_enc, nullptr);
    // The digest item is optional at this point: -2 means it is absent and skips the comparison,
    // while any other result than 32 refuses the message.
    if (dl != -2) {
        if (dl != 32) {
            PedLog("ERR: s_PedRkiInjectFmt08Key [iTlvUnPack PEDRKI_TAG_SHA256] iRet = %d", dl);
            return ERR_PED_BAD_ARG;
        }
        // The digest comes enciphered under the key of the authenticated session, which is a
        // different key from ktk. A message that carries a digest is therefore refused when no
        // session key is held.
        uint8_t tk[24];
        Wipe wt{tk, sizeof tk};
        const int tk_len = PedRkiAuthTransportKey(tk);
        if (tk_len != 16 && tk_len != 24) return ERR_RKI_NOT_AUTH;
        if ((r = iCBC(kZeroIv, dig_enc, dig, 32, tk, tk_len, PED_MODE_DES_DEC)) != 0) return r;
        OsSHA(256, ktk_enc, k_len, mine);
        if (iRkiMemCmpConst(dig, mine, 32) != 0) {
            PedLog("ERR: s_PedRkiInjectFmt08Key kcv error");
            return ERR_PED_KCV_MAC;
        }
    }
    uint32_t count = 0;
    int list_len = 0;
    const uint8_t *list = nullptr;
    if (count_and_list(blen, body, &count, &list_len, &list) != 0) {
        PedLog("ERR: s_PedRkiInjectFmt08Key [iTlvUnPack PEDRKI_TAG_KEY_CNT] ret = %d", -1);
        return ERR_PED_BAD_ARG;
    }
    return walk_list_at(list_len, list, count, ktk_len, ktk, false, depth);
}

// The PKCS#1 v1.5 type-1 signature block of a digest: 00 01, at least eight FF, 00, then
// DigestInfo(SHA-256) || H or H alone. 0 when it holds, compared in constant time.
int check_sig_block(const uint8_t *block, int len, const uint8_t *h) {
    // The shortest valid block is two leading bytes, eight FF, the zero and a bare 32-byte hash,
    // 43 bytes together.
    if (len < 11 + 32 || block[0] != 0 || block[1] != 1) return 1;
    int i = 2;
    while (i < len && block[i] == 0xFF) ++i;
    if (i - 2 < 8 || i >= len || block[i] != 0) return 1;
    ++i;
    // The remainder must be exactly 32 or 51 bytes, so extra bytes behind the hash are refused. In
    // a 256-byte block with DigestInfo there are 202 FF bytes, the zero sits at offset 204, i
    // becomes 205 and rest is 51.
    const int rest = len - i;
    if (rest == 32) return iRkiMemCmpConst(block + i, h, 32);
    // The single bar runs both comparisons whatever the first one gives; a double bar would stop
    // early and let the time depend on the content.
    if (rest == 19 + 32)
        return iRkiMemCmpConst(block + i, kDigestInfoSha256, 19) | iRkiMemCmpConst(block + i + 19, h, 32);
    return 1;
}

// Finds an item and returns a pointer into msg, so msg must outlive the use of value. A length of
// zero is accepted, which is why callers that read fixed bytes check the length themselves. On
// failure both outputs keep what they held.
int find_item(int len, const uint8_t *msg, uint8_t tag, const char *name, const char *who, int *vlen,
              const uint8_t **value) {
    int pos = 0;
    const int l = iTlvUnPack(len, msg, tag, 0, nullptr, &pos);
    if (l < 0) {
        PedLog("ERR: %s [iTlvUnPack %s] iRet=%d", who, name, l);
        return ERR_RKI_TLV_MISSING;
    }
    *vlen = l;
    *value = value_at(msg, pos);
    return 0;
}

}  // namespace

extern "C" {

// The item is three fixed bytes, the slot in item[3] counted from 1, and the TR-31 block from byte
// 8 on. An item of 120 bytes thus hands 112 to DecodeTR31Key.
int s_PedRkiInjectTR31Blk(int len, const uint8_t *item, int kbpk_len, const uint8_t *kbpk) {
    if (!item || len < 8 || item[0] != 8 || item[1] != 0xFF || item[2] != 0x00) {
        PedLog("ERR: s_PedRkiInjectTR31Blk pucKey_block : 0x%x 0x%x 0x%x", len > 0 ? item[0] : 0, len > 1 ? item[1] : 0,
               len > 2 ? item[2] : 0);
        return ERR_PED_BAD_ARG;
    }
    const int slot = item[3] - 1;
    uint8_t key[PED_TR31_MAX_KEY];
    uint8_t key_len = 0;
    PedTr31Header h;
    Wipe w{key, sizeof key};
    memset(&h, 0, sizeof h);
    // Usage, algorithm and KSN come out of this call in h, so the store can only be chosen once
    // the block has been decoded under kbpk.
    int r = DecodeTR31Key(len - 8, item + 8, static_cast<uint8_t>(kbpk_len), kbpk, &key_len, key, &h);
    if (r != 0) {
        PedLog("ERR: s_PedRkiInjectTR31Blk [s_DecodeTR31Key] ret = %d", r);
        return r;
    }
    int type = 0;
    if ((r = key_type_of(h, &type)) != 0) return r;
    if ((r = store_key(type, slot, key, key_len, h, kbpk_len)) != 0) return r;
    // Reached only after store_key succeeded, so a refused key is not listed. The slot goes back
    // to counting from 1.
    s_PedRkiAddLastKeyInfo(type, slot + 1);
    return 0;
}

int s_PedWriteSaltKey(void) { return ERR_PED_UNSUPPORTED; }
int s_PedEraseSaltKey(void) { return ERR_PED_UNSUPPORTED; }

// Decodes the parts in list order and joins them in one buffer. The header item must stand ahead
// of the parts, as the walk starts right behind it. The outcome is the code of s_PedWriteSaltKey,
// ERR_PED_UNSUPPORTED, so this form stores no key.
int s_PedRkiInjectTr31MultiBlk(int len, const uint8_t *value, int kbpk_len, const uint8_t *kbpk) {
    uint8_t kbh[128];
    int pos = 0;
    const int hl = iTlvUnPack(len, value, PEDRKI_TAG_TR31_KBH, 128, kbh, &pos);
    if (hl < 0) {
        PedLog("ERR: s_PedRkiInjectTr31MultiBlk [iTlvUnPack PEDRKI_TAG_TR31_KBH] ret = %d", hl);
        return ERR_RKI_TLV_MISSING;
    }
    // Five bytes are required because kbh[4] is read after the walk.
    if (hl < 5 || kbh[0] != 8 || kbh[1] != 0xFF || kbh[2] != 0) {
        PedLog("ERR: s_PedRkiInjectTr31MultiBlk aucKBH : 0x%x 0x%x 0x%x", hl > 0 ? kbh[0] : 0, hl > 1 ? kbh[1] : 0,
               hl > 2 ? kbh[2] : 0);
        return ERR_PED_BAD_ARG;
    }
    uint8_t all[128], key[PED_TR31_MAX_KEY];
    Wipe w1{all, sizeof all}, w2{key, sizeof key};
    int total = 0;
    // pos is the offset of the header item: with the header first and a 5-byte value, the parts
    // start at 0 + 3 + 5 = 8. Items with other tags are stepped over.
    for (int at = pos + 3 + hl; at < len;) {
        uint8_t tag = 0;
        int p = 0;
        const int vl = iTlvUnPackNext(len - at, value + at, &tag, 0, nullptr, &p);
        if (vl < 0) return ERR_RKI_TLV_MISSING;
        if (tag == PEDRKI_TAG_TR31_PART) {
            uint8_t kl = 0;
            PedTr31Header h;
            int r = DecodeTR31Key(vl, value + at + 3, static_cast<uint8_t>(kbpk_len), kbpk, &kl, key, &h);
            if (r != 0) {
                PedLog("ERR: s_PedRkiInjectTr31MultiBlk [s_DecodeTR31Key] ret = %d", r);
                return r;
            }
            // Tested before the copy: five parts of 24 bytes make 120, and a sixth would reach 144
            // and is refused.
            if (total + kl > 128) {
                PedLog("ERR: s_PedRkiInjectTr31MultiBlk ucMultiBlkKeyLen = %d, stDstMksk.ucKeyLen=%d", total, kl);
                return ERR_PED_KEY_LENGTH;
            }
            memcpy(all + total, key, kl);
            total += kl;
        }
        at += 3 + vl;
    }
    if (kbh[4] != 1) return ERR_PED_KEY_TYPE_ERR;
    const int r = s_PedWriteSaltKey();
    PedLog("ERR: s_PedRkiInjectTr31MultiBlk [s_PedWriteSaltKey] ret = %d", r);
    return r;
}

// The blocks are under the first 32 of the 66 secret bytes; all 66 are wiped on return. The secret
// is fetched only after the count has been read, so a message without a valid count fails before
// it is touched.
int s_PedRkiInjectFmt0CKey(int len, const uint8_t *msg) {
    if (!msg || len < 1 || msg[0] != 0x0C) return ERR_PED_BAD_ARG;
    uint32_t count = 0;
    int list_len = 0;
    const uint8_t *list = nullptr;
    if (count_and_list(len - 1, msg + 1, &count, &list_len, &list) != 0) {
        PedLog("ERR: s_PedRkiInjectFmt0CKey [iTlvUnPack PEDRKI_TAG_KEY_CNT] iRet = %d", -1);
        return ERR_RKI_TLV_MISSING;
    }
    uint8_t secret[66];
    Wipe w{secret, sizeof secret};
    if (PedRkiAuthSharedSecret(secret) != 66) return ERR_RKI_ECC;
    return walk_list_at(list_len, list, count, 32, secret, true, 0);
}

int s_PedRkiInjectFmt08Key(int len, const uint8_t *msg) { return inject_fmt08(len, msg, 0); }

int s_PedRkiWalkKeyList(int list_len, const uint8_t *list, uint32_t count, int kbpk_len, const uint8_t *kbpk, int fmt0c) {
    return walk_list_at(list_len, list, count, kbpk_len, kbpk, fmt0c != 0, 0);
}

// Expects a list whose signature was already verified, as s_PedRkiInjectFmt09Key does; no
// signature is checked here. Device, expiry date and earlier use are settled in that order before
// the embedded format-08 message is opened.
int s_PedRkiInjectFmt09List(int list_len, const uint8_t *list) {
    static const char *kWho = "s_PedRkiInjectFmt09Key";
    int r;
    int id_len = 0, ver_len = 0, expiry_len = 0, f08_len = 0;
    const uint8_t *id = nullptr, *ver = nullptr, *expiry = nullptr, *f08 = nullptr;
    if ((r = find_item(list_len, list, PEDRKI_TAG_DEV_ID, "PEDRKI_TAG_DEV_ID", kWho, &id_len, &id)) != 0) return r;
    // The version only has to be present; its value is not compared here.
    if ((r = find_item(list_len, list, PEDRKI_TAG_VERSION, "PEDRKI_TAG_VERSION", kWho, &ver_len, &ver)) != 0) return r;
    if ((r = find_item(list_len, list, PEDRKI_TAG_EXPIRED_DATE, "PEDRKI_TAG_EXPIRED_DATE", kWho, &expiry_len, &expiry)) != 0)
        return r;
    if ((r = find_item(list_len, list, PEDRKI_TAG_KEY_BLOCK_FMT08, "PEDRKI_TAG_KEY_BLOCK_FMT08", kWho, &f08_len, &f08)) != 0)
        return r;
    char mine[64] = {0}, theirs[64] = {0};
    if (PedRkiGetDevIdText(mine) < 0) return ERR_RKI_NO_SN;
    // At most 63 bytes are copied, so the last zero of the buffer remains for the string functions
    // that follow.
    memcpy(theirs, id, static_cast<size_t>(id_len < 63 ? id_len : 63));
    vStrToUpper(mine);
    vStrToUpper(theirs);
    // The strlen test catches a zero byte within the item: A, B, C, 0, D is five bytes but has
    // strlen 3, and would otherwise match a device called ABC. Identifiers over 63 bytes are
    // refused instead of being compared cut short. Both sides are upper case by now, so case does
    // not matter.
    if (id_len > 63 || strlen(theirs) != static_cast<size_t>(id_len) || strcmp(mine, theirs) != 0) {
        PedLog("ERR: s_PedRkiInjectFmt09Key %s %s [DevId not match]", mine, theirs);
        return ERR_RKI_OTHER_DEVICE;
    }
    // Today as YYYYMMDD from the terminal's clock, century included.
    uint8_t t[8];
    vGetSysTimeBcd(t);
    char today[9];
    for (int i = 0; i < 4; ++i) {
        // Each BCD byte gives two digits, high half first: 0x25 becomes '2' and '5'.
        today[2 * i] = static_cast<char>('0' + (t[i] >> 4));
        today[2 * i + 1] = static_cast<char>('0' + (t[i] & 0x0F));
    }
    // Digit strings of equal width sort like numbers, so memcmp orders the dates, and the expiry
    // day itself still passes. today has no terminating zero, hence the fixed eight bytes.
    if (expiry_len < 8 || memcmp(today, expiry, 8) > 0) return ERR_RKI_EXPIRED;
    // A list is taken once: its digest is kept (until its expiry) before any key is stored, and a
    // list seen before stores nothing (-390).
    uint8_t seen[32];
    char until[9];
    OsSHA(256, list, list_len, seen);
    memcpy(until, expiry, 8);
    until[8] = 0;
    // Because the digest is kept first, a list whose injection fails afterwards is used up as
    // well; sending the same list again is refused.
    if ((r = PedRkiSeenAdd(seen, until)) != 0) {
        PedLog("ERR: s_PedRkiInjectFmt09Key [PedRkiSeenAdd] iRet = %d", r);
        return r;
    }
    // Starting at depth 1 counts the enclosing format-09 message as one level of nesting.
    r = inject_fmt08(f08_len, f08, 1);
    if (r != 0) PedLog("ERR: s_PedRkiInjectFmt09Key [s_PedRkiInjectFmt08Key] iRet = %d", r);
    return r;
}

// Works from the outside in: the certificate is checked before its key is used, and the signature
// made with that key before anything inside the list is read. Changing that order would act on
// content nobody has vouched for yet.
int s_PedRkiInjectFmt09Key(int len, const uint8_t *msg) {
    static const char *kWho = "s_PedRkiInjectFmt09Key";
    if (!msg || len < 1 || msg[0] != 9) return ERR_PED_BAD_ARG;
    const uint8_t *body = msg + 1;
    const int blen = len - 1;
    int list_len = 0, sig_len = 0, cert_len = 0, alg_len = 0;
    const uint8_t *list = nullptr, *sig = nullptr, *cert = nullptr, *alg = nullptr;
    int r;
    if ((r = find_item(blen, body, PEDRKI_TAG_LIST, "PEDRKI_TAG_LIST", kWho, &list_len, &list)) != 0) return r;
    if ((r = find_item(blen, body, PEDRKI_TAG_SIG_ALG, "PEDRKI_TAG_SIG_ALG", kWho, &alg_len, &alg)) != 0) return r;
    if (alg_len != 1) {
        PedLog("ERR: s_PedRkiInjectFmt09Key [iTlvUnPack PEDRKI_TAG_SIG_ALG=0x%x] iRet=%d", PEDRKI_TAG_SIG_ALG, alg_len);
        return ERR_RKI_TLV_MISSING;
    }
    if ((r = find_item(blen, body, PEDRKI_TAG_SIG, "PEDRKI_TAG_SIG", kWho, &sig_len, &sig)) != 0) return r;
    if ((r = find_item(blen, body, PEDRKI_TAG_RKISK_PUK, "PEDRKI_TAG_RKISK_PUK", kWho, &cert_len, &cert)) != 0)
        return r;
    int crl_pos = 0;
    const int crl_len = iTlvUnPack(blen, body, PEDRKI_TAG_CRL, 0, nullptr, &crl_pos);
    // An absent item (-2) is logged and the message goes on; other negative codes refuse it. An
    // item of length 0 skips the revocation steps just as an absent one does.
    if (crl_len < 0) {
        PedLog("ERR: s_PedRkiInjectFmt09Key [iTlvUnPack PEDRKI_TAG_CRL] iRet=%d", crl_len);
        if (crl_len != -2) return ERR_RKI_TLV_MISSING;
    }
    if (crl_len > 0 && (r = s_RkiCrlSteps(cert_len, cert, crl_len, value_at(body, crl_pos))) != 0) return r;
    if ((r = s_RkiCheckCert(cert_len, cert, 1)) != 0) {
        PedLog("ERR: s_PedRkiInjectFmt09Key [s_RkiCheckCert RKISK_PUK] iRet=%d", r);
        return r;
    }
    if (alg[0] != 1) {
        PedLog("ERR: s_PedRkiInjectFmt09Key *pucSigAlg = %d", alg[0]);
        return ERR_PED_BAD_ARG;
    }
    RsaPublicKeyRecord puk;
    if ((r = X509CertGetPuk(cert_len, cert, &puk)) != 0) return r;
    const int mod_len = static_cast<int>(puk.uiBitLen / 8);
    uint8_t digest[32], block[256];
    // The signature covers the list item together with its tag and length, hence list - 3: for a
    // list of 500 bytes, 503 are hashed. Those three bytes lie within the message, since value_at
    // stepped over them.
    OsSHA(256, list - 3, list_len + 3, digest);
    // The order of the tests matters: both lengths are settled before OsRSA runs, so it reads no
    // further than the signature item and its result fits the 256 bytes of block.
    if (sig_len != mod_len || mod_len > 256 ||
        OsRSA(puk.modulus + 256 - mod_len, mod_len, puk.exponent, 4, sig, block) != 0) {
        PedLog("ERR: s_PedRkiInjectFmt09Key [RsaRecover] iRet=%d", ERR_PED_BAD_ARG);
        return ERR_PED_BAD_ARG;
    }
    if (check_sig_block(block, mod_len, digest) != 0) return ERR_RKI_SIGNATURE;
    return s_PedRkiInjectFmt09List(list_len, list);
}

// Format 08 needs the host's transport key and an open window here, while format 09 goes on to its
// certificate and signature checks. Other formats are refused at this level; 0C is taken only as
// an item nested in a format-08 list.
int PedRkiInjectKey(const uint8_t *msg, uint32_t len) {
    PedLog("INFO: Welcome to PedRkiInjectKey");
    // The length becomes an int further down, where a value above 0x7FFFFFFF would turn negative.
    if (!msg || len == 0 || len > 0x7FFFFFFF) return ERR_PED_BAD_ARG;
    PedRkiAuthClearHostRecord();
    // Emptied ahead of the format checks, so after a refused message the list does not still show
    // the keys of an earlier one.
    clear_last();
    std::lock_guard<std::mutex> l(g_inject_mu);
    if (msg[0] == 8) {
        uint8_t tk[24];
        Wipe w{tk, sizeof tk};
        const int tk_len = PedRkiAuthTransportKey(tk);
        if (tk_len != 16 && tk_len != 24) return ERR_RKI_NOT_AUTH;
        if (!PedRkiAuthWindowOpen()) {
            PedLog("ERR: PedRkiInjectKey [timout]");
            return ERR_RKI_NOT_AUTH;
        }
        return inject_fmt08(static_cast<int>(len), msg, 0);
    }
    if (msg[0] == 9) return s_PedRkiInjectFmt09Key(static_cast<int>(len), msg);
    return ERR_PED_BAD_ARG;
}

// When the table is full the entry is dropped without an error; the key itself has been stored by
// then. Takes g_last_mu, so it must not be called with that mutex held.
void s_PedRkiAddLastKeyInfo(int type, int slot) {
    std::lock_guard<std::mutex> l(g_last_mu);
    if (giPedRkiLastKeyCnt >= kLastKeyMax) return;
    g_last[giPedRkiLastKeyCnt][0] = static_cast<uint8_t>(type);
    g_last[giPedRkiLastKeyCnt][1] = static_cast<uint8_t>(slot);
    ++giPedRkiLastKeyCnt;
}

// Copies two bytes a key, type then slot, in the order of storing, and returns the number of
// bytes. With three keys listed it needs a capacity of 6 and returns 6. With none listed, out may
// be null and the result is 0.
int PedRkiGetLastKeyInfo(int capacity, uint8_t *out) {
    std::lock_guard<std::mutex> l(g_last_mu);
    if (capacity < 2 * giPedRkiLastKeyCnt || (!out && giPedRkiLastKeyCnt > 0)) {
        PedLog("ERR: PedRkiGetLastKeyInfo usKeyInfoLen=%d, giPedRkiLastKeyCnt=%d", capacity, giPedRkiLastKeyCnt);
        return ERR_PED_BAD_ARG;
    }
    if (giPedRkiLastKeyCnt > 0) memcpy(out, g_last, static_cast<size_t>(2 * giPedRkiLastKeyCnt));
    return 2 * giPedRkiLastKeyCnt;
}

// Settles the session, then leaves the work to s_PedLkiInjectTr31Key. Keys brought this way do not
// enter the list of keys injected last; the caller learns type, slot, KSN and check value from the
// answer.
int PedRkiInjectKeyFmt0A(int len, const uint8_t *msg, int *out_len, uint8_t *out) {
    PedLog("INFO: Welcome to PedRkiInjectKeyFmt0A");
    if (!msg || len < 1 || msg[0] != 10 || !out_len || !out) return ERR_PED_BAD_ARG;
    uint8_t tk[24];
    Wipe wt{tk, sizeof tk};
    const int tk_len = PedRkiAuthTransportKey(tk);
    if (tk_len != 16 && tk_len != 24) return ERR_RKI_NOT_AUTH;
    if (!PedRkiAuthWindowOpen()) {
        PedLog("ERR: s_PedLkiInjectTr31Key [timout]");
        return ERR_RKI_NOT_AUTH;
    }
    return s_PedLkiInjectTr31Key(len, msg, tk_len, tk, out_len, out);
}

// On entry *out_len is the room in out, on success the length of the answer. Keys are stored one
// by one during the walk, so an error at a later item, or too little room for the answer, leaves
// the earlier keys in place. Only the length of tk is checked here; whether the session still
// holds is up to the caller.
int s_PedLkiInjectTr31Key(int len, const uint8_t *msg, int tk_len, const uint8_t *tk, int *out_len, uint8_t *out) {
    if (!msg || len < 1 || !out_len || !out || (tk_len != 16 && tk_len != 24)) return ERR_PED_BAD_ARG;
    const uint8_t *body = msg + 1;
    const int blen = len - 1;
    uint8_t cnt[4];
    if (iTlvUnPack(blen, body, PEDRKI_TAG_KEY_CNT, 4, cnt, nullptr) != 4) {
        PedLog("ERR: s_PedLkiInjectTr31Key [iTlvUnPack PEDRKI_TAG_KEY_CNT] iRet=%d", -1);
        return ERR_RKI_TLV_MISSING;
    }
    const uint32_t count = static_cast<uint32_t>(cnt[0]) << 24 | static_cast<uint32_t>(cnt[1]) << 16 |
                           static_cast<uint32_t>(cnt[2]) << 8 | cnt[3];
    int lpos = 0;
    const int list_len = iTlvUnPack(blen, body, PEDRKI_TAG_LIST, 0, nullptr, &lpos);
    if (list_len < 0) return ERR_RKI_TLV_MISSING;
    const uint8_t *list = value_at(body, lpos);
    // The answer: KEY_CNT, then LIST of KEY_INFO items (built after the walk).
    uint8_t infos[2048];
    int info_len = 0, at = 0;
    uint8_t key[PED_TR31_MAX_KEY];
    Wipe wk{key, sizeof key};
    // Stricter than walk_list_at: all count key blocks must be found, or the call fails. Items
    // with other tags are stepped over and do not count.
    for (uint32_t i = 0; i < count; ++i) {
        int pos = 0;
        // The range test comes first, so the search is not started at or behind the end of the
        // list; -2 then stands for not found.
        const int vl = at < list_len ? iTlvUnPack(list_len - at, list + at, PEDRKI_TAG_TR31_KEYBLK, 0, nullptr, &pos) : -2;
        if (vl < 0) {
            PedLog("ERR: s_PedLkiInjectTr31Key [iTlvUnPack PEDRKI_TAG_TR31_KEYBLK] iRet=%d", vl);
            return ERR_RKI_TLV_MISSING;
        }
        const uint8_t *item = list + at + pos + 3;
        // pos is the distance from at to the item found: from 0, with pos 10 and a value of 100
        // bytes, the next search starts at 113.
        at += pos + 3 + vl;
        // The first character of a TR-31 block, here item[8], is its version. The length test
        // comes before the bytes are read and makes sure item[8] exists.
        if (vl < 8 + 5 || item[0] != 8 || item[1] != 0xFF || item[2] != 0 || item[8] != 'B') return ERR_PED_BAD_ARG;
        const int slot = item[3] - 1;
        uint8_t key_len = 0;
        PedTr31Header h;
        memset(&h, 0, sizeof h);
        int r = DecodeTR31Key(vl - 8, item + 8, static_cast<uint8_t>(tk_len), tk, &key_len, key, &h);
        if (r != 0) return r;
        if (key_len != 16 && key_len != 24) return ERR_PED_KEY_LENGTH;
        const uint8_t u0 = static_cast<uint8_t>(h.usKeyUsage >> 8), u1 = static_cast<uint8_t>(h.usKeyUsage);
        const bool dukpt = u0 == 'B' && u1 == '1';
        // Only B1 and K0 are taken, and both end up in DES stores, in line with the 16 or 24 byte
        // key length demanded above.
        if (!dukpt && !(u0 == 'K' && u1 == '0')) return ERR_PED_BAD_ARG;
        if ((r = iPedKeyDeriveTypeCheckup(PED_SRC_RKI_TRANSPORT, tk_len, dukpt ? TYPE_TIK : TYPE_TMK, key_len)) != 0) {
            PedLog("ERR: s_PedLkiInjectTr31Key [iPedKeyDeriveTypeCheckup] iRet = %d", r);
            return r;
        }
        uint8_t kcv[8];
        const uint8_t zero[8] = {0};
        // The check value is a zero block enciphered under the new key. It is computed before
        // storing, so a failure here leaves this key unstored.
        if ((r = iECB(zero, kcv, 8, key, key_len, PED_MODE_DES_ENC)) != 0) return r;
        uint8_t entry_type = 2;  // a master key; 7 a DUKPT group
        if (dukpt) {
            // A DUKPT key needs its KSN: a block without the KS block stores nothing.
            if (h.ucKsnLen != 10) return ERR_PED_BAD_ARG;
            if ((r = iDukptKeyInit(slot, key_len, key, h.aucKsn)) != 0) return r;
            PedDukptExInfo ex;
            memset(&ex, 0, sizeof ex);
            ex.ucGroup = static_cast<uint8_t>(slot);
            // Three bytes of the check value are kept, as many as the answer carries; the rest of
            // the field stays zero from the memset.
            memcpy(ex.aucKcv, kcv, 3);
            if ((r = iWriteDukptKeyExInfo(slot, reinterpret_cast<uint8_t *>(&ex))) != 0) {
                PedLog("ERR: s_PedRkiInjectTr31KeyFmt0A[iWriteDukptKeyExInfo]: %d", r);
                return r;
            }
            entry_type = 7;
        } else {
            PedKeyRecord rec;
            Wipe wr{&rec, sizeof rec};
            memset(&rec, 0, sizeof rec);
            rec.ucKeyID = static_cast<uint8_t>(slot);
            rec.ucKeyType = TYPE_TMK;
            rec.ucKeyLen = key_len;
            memcpy(rec.aucKey, key, key_len);
            if ((r = iWriteMkskKey(&rec, slot)) != 0) return r;
        }
        // Sized for the largest entry: type and slot 2, KSN item 13, check value item 6, together
        // 21 bytes. A master key keeps the KSN item but leaves it empty, which makes 11.
        uint8_t e[2 + 3 + 10 + 3 + 3];
        int el = 0;
        e[el++] = entry_type;
        e[el++] = item[3];
        el += iTlvPack(PEDRKI_TAG_KSN, entry_type == 7 ? 10 : 0, h.aucKsn, e + el);
        el += iTlvPack(PEDRKI_TAG_KCV, 3, kcv, e + el);
        // With its own three-byte header a DUKPT entry takes 24 bytes, so 85 of them fit (2040 of
        // 2048); a master key entry takes 14, so 146 fit.
        if (info_len + 3 + el > static_cast<int>(sizeof infos)) return ERR_PED_NO_MORE_BUF;
        info_len += iTlvPack(PEDRKI_TAG_KEY_INFO, el, e, infos + info_len);
    }
    // The count item takes 7 bytes and the list header 3: one DUKPT key gives 7 + 3 + 24 = 34. A
    // count of zero gives an answer of 10 bytes with an empty list.
    const int total = 3 + 4 + 3 + info_len;
    if (total > *out_len) return ERR_PED_NO_MORE_BUF;
    int o = iTlvPack(PEDRKI_TAG_KEY_CNT, 4, cnt, out);
    o += iTlvPack(PEDRKI_TAG_LIST, info_len, infos, out + o);
    *out_len = o;
    return 0;
}

// Goes from storage to slot to keys and stops at the first failure: if slot 4 cannot be erased,
// the key stores are left as they are and the call can be repeated within the window.
int PedRkiUnBind(void) {
    PedLog("INFO: welcome to PedRkiUnBind");
    // As the unbind list: only within the host's authentication window.
    uint8_t tk[24];
    Wipe wt{tk, sizeof tk};
    const int tk_len = PedRkiAuthTransportKey(tk);
    if ((tk_len != 16 && tk_len != 24) || !PedRkiAuthWindowOpen()) {
        PedLog("ERR: PedRkiUnBind [ERR_RKI_NOT_AUTH]");
        return ERR_RKI_NOT_AUTH;
    }
    int r = iPedRkiInit();
    if (r != 0) {
        PedLog("ERR: PedRkiUnbind [iPedStorageInit %s]", PEDRKI_DATA_FILE);
        return r;
    }
    if ((r = s_PedRkiEraseSlot(4)) != 0) {
        PedLog("ERR: PedRkiUnbind [iWriteRkiKey %s]", PEDRKI_DATA_FILE);
        return r;
    }
    if ((r = iEraseKeysForRkiunbind()) != 0) PedLog("ERR: PedRkiUnbind [iEraseKeysForRkiunbind] iRet=%d", r);
    return r;
}

// The list is accepted only if its SHA-256 equals the digest that came enciphered under the
// session's transport key. Nothing is erased before that comparison, but afterwards entries are
// erased one by one, and an error keeps the erasures already done.
int PedRkiUnBindWithKeyList(int len, const uint8_t *msg) {
    PedLog("INFO: Welcome to PedRkiUnBindWithKeyList usKeyListLen = %d", len);
    if (!msg || len <= 0) return ERR_PED_BAD_ARG;
    uint8_t tk[24], dig_enc[128], dig[32], mine[32];
    Wipe wt{tk, sizeof tk};
    const int tk_len = PedRkiAuthTransportKey(tk);
    if (tk_len != 16 && tk_len != 24) {
        PedLog("ERR: PedRkiUnBindWithKeyList gaucPedRkiTK[0] = %d", tk_len);
        return ERR_RKI_NOT_AUTH;
    }
    if (!PedRkiAuthWindowOpen()) {
        PedLog("ERR: PedRkiUnBindWithKeyList [ERR_RKI_NOT_AUTH]");
        return ERR_RKI_NOT_AUTH;
    }
    const int dl = iTlvUnPack(len, msg, PEDRKI_TAG_SHA256, 128, dig_enc, nullptr);
    if (dl < 0) {
        PedLog("ERR: PedRkiUnBindWithKeyList [iTlvUnPack, ucTag=%d] iRet=%d", PEDRKI_TAG_SHA256, dl);
        return ERR_RKI_TLV_MISSING;
    }
    if (dl != 32) {
        PedLog("ERR: PedRkiUnBindWithKeyList SHA256 Len=%d", dl);
        return ERR_PED_BAD_ARG;
    }
    int r = iCBC(kZeroIv, dig_enc, dig, 32, tk, tk_len, PED_MODE_DES_DEC);
    if (r != 0) return r;
    int pos = 0;
    const int ll = iTlvUnPack(len, msg, PEDRKI_TAG_UNBIND_LIST, 0, nullptr, &pos);
    if (ll < 0) {
        PedLog("ERR: PedRkiUnBindWithKeyList [iTlvUnPack, ucTag=%d] iRet=%d", PEDRKI_TAG_UNBIND_LIST, ll);
        return ERR_RKI_TLV_MISSING;
    }
    const uint8_t *list = value_at(msg, pos);
    // Only the value of the list is hashed, without tag and length, unlike the signature of format
    // 09, which covers them too.
    OsSHA(256, list, ll, mine);
    if (iRkiMemCmpConst(mine, dig, 32) != 0) {
        PedLog("ERR: PedRkiUnBindWithKeyList check aucHash aucTmp");
        return ERR_RKI_DIGEST;
    }
    // An entry is two bytes, type and slot counted from 1. A leftover odd byte is not read: with
    // five bytes the walk handles two pairs and stops.
    for (int i = 0; i + 1 < ll; i += 2) {
        const int type = list[i], slot = list[i + 1] - 1;
        if (type == 1) {
            r = s_PedEraseSaltKey();
            PedLog("INFO: PedRkiUnBindWithKeyList [s_PedEraseSaltKey] iRet = %d", r);
            return r;
        }
        if (type == TYPE_TMK || type == TYPE_TPK || type == TYPE_TAK || type == TYPE_TDK || type == TYPE_TWK) {
            int store = 0, slots = 0;
            // The number of slots depends on the type, so it is asked for at each entry. A slot
            // byte of 0 becomes -1 here and is refused along with numbers past the end.
            if ((r = iGetPedKeyInfo(type, &store, &slots)) != 0) return r;
            if (slot < 0 || slot >= slots) return ERR_PED_KEY_INDEX;
            if ((r = iEraseMkskKey(type, slot)) != 0) return r;
        } else if (type == TYPE_TIK) {
            if ((r = iEraseDukptKey(slot)) != 0) return r;
        } else if (type == TYPE_AES_TIK) {
            // This call counts slots from 1, so the subtraction made when reading the entry is
            // undone; iEraseDukptKey above takes the 0-based number.
            if ((r = PedEraseAesDukpt(slot + 1)) != 0) return r;
        } else if (type != TYPE_AES_TMK) {
            // A type not known here is logged and passed over, and the rest of the list is still
            // worked through.
            PedLog("ERR: PedRkiUnBindWithKeyList KeyType = %d", type);
        }
    }
    // Comes last, so slot 4 is kept when an entry above failed. An empty list reaches this line
    // directly and erases nothing else.
    if ((r = s_PedRkiEraseSlot(4)) != 0) PedLog("ERR: PedRkiUnBindWithKeyList [iWriteRkiKey %s]", PEDRKI_DATA_FILE);
    return r;
}

int PedRkiEraseSymKeys(void) { return iEraseSymKeyFiles(); }

// Folds internal codes into two public ones and lets the rest through. For example -390, a list
// seen before, becomes ERR_PED_UNIQUENESS, -385 becomes ERR_PED_BAD_ARG, and -394 is returned
// unchanged.
int iPedRkiErrMap(int code) {
    if ((code >= -407 && code <= -401) || (code >= -391 && code <= -389)) return ERR_PED_UNIQUENESS;
    if (code >= -388 && code <= -381) return ERR_PED_BAD_ARG;
    return code;
}

}  // extern "C"
