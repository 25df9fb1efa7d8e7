// DESFire commands 57 to 59: the reader's side of a card's legacy two-key TDES mutual
// authentication under a stored key, so that the application talking to the card never holds it.
// The state is daemon-wide; component 64 serves one session at a time.
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_api/ped_df_ecc.h"
#include "ped_api/ped_pci.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_keyManage/ped_df_idk.h"
#include "ped_log.h"

namespace {

// Valid is 0, so zeroed memory would read as valid; the flags below therefore start explicitly as
// invalid.
constexpr uint8_t kValid = 0, kInvalid = 255;
constexpr uint8_t kDfAlgTdes = 2;
// The reader deciphers in both directions, for what it sends as well as for what it receives, so
// the three iCBC_DF calls here share this mode.
constexpr unsigned char kSendMode = PED_MODE_DES_DEC;

struct Challenge {
    uint8_t valid = kInvalid;
    uint8_t len = 0;
    uint8_t b[8] = {};
};
struct SessionKey {
    uint8_t valid = kInvalid;
    uint8_t len = 0;
    uint8_t b[16] = {};
};
// Carries one exchange from PedDFDiverKey, which fills the key and both challenges, to the merge
// calls, which check the card's answer against them.
struct DfState {
    PedKeyRecord auth;
    Challenge rndB, rndA;
    SessionKey session;
    DfState() {
        memset(&auth, 0, sizeof auth);
        // Makes PedDFAuthMerge refuse until PedDFDiverKey has loaded a key and set the type to 0.
        auth.ucKeyType = PED_KEY_TYPE_EMPTY;
    }
};
DfState g_df;

const uint8_t kZeroIv[8] = {};

// Moves the first byte to the end: 01 02 .. 08 becomes 02 .. 08 01. in and out must not overlap,
// since in[0] is read last.
void rotate_left(const uint8_t *in, uint8_t *out) {
    for (int i = 0; i < 8; ++i) out[i] = in[(i + 1) % 8];
}
void rotate_right(const uint8_t *in, uint8_t *out) {
    for (int i = 0; i < 8; ++i) out[i] = in[(i + 7) % 8];
}

// Clears the flags only; the bytes and lengths stay. s_GenDFSessionKey and PedDFAuthMerge look at
// the flags.
void drop_challenges() {
    g_df.rndA.valid = kInvalid;
    g_df.rndB.valid = kInvalid;
}

// Deciphers the card's 8-byte answer under key, rotates it right and compares it with RndA.
int check_answer(const uint8_t *key, int keyLen, const uint8_t *data8) {
    uint8_t plain[8], rot[8];
    int r = iCBC_DF(kZeroIv, data8, plain, 8, key, keyLen, kSendMode);
    if (r != 0) {
        PedLog("ERR:PedDFAuthor[iCBC_DF]DEC ONE ERR, iRet = %d", r);
        return ERR_PED_FORMAT;
    }
    // The card returns RndA rotated left by one byte, so rotating right restores the order it was
    // generated in.
    rotate_right(plain, rot);
    r = memcmp(rot, g_df.rndA.b, 8) == 0 ? 0 : ERR_PED_CHECK_MISMATCH;
    if (r != 0) PedLog("ERR:PedDFMerge[memcmp] ERR, iRet = %d", r);
    PedWipe(plain, sizeof plain);
    PedWipe(rot, sizeof rot);
    return r;
}

// Interleaves the challenges in 4-byte pieces: RndA 0-3, RndB 0-3, RndA 4-7, RndB 4-7. Both must
// be valid, so a completed PedDFDiverKey has to come first.
int s_GenDFSessionKey() {
    if (g_df.rndA.valid != kValid || g_df.rndB.valid != kValid) {
        PedLog("ERR:s_GenDFSessionKey ERR ! RndA Valid = %d, RndB Valid = %d", g_df.rndA.valid, g_df.rndB.valid);
        return ERR_PED_KEY_EMPTY;
    }
    uint8_t *k = g_df.session.b;
    memcpy(k, g_df.rndA.b, 4);
    memcpy(k + 4, g_df.rndB.b, 4);
    memcpy(k + 8, g_df.rndA.b + 4, 4);
    memcpy(k + 12, g_df.rndB.b + 4, 4);
    g_df.session.len = 16;
    g_df.session.valid = kValid;
    return 0;
}

}  // namespace

extern "C" {

// Starts an exchange: loads the stored key, stamps the version, optionally diversifies it,
// deciphers the card's challenge into RndB, draws RndA and returns the 16-byte reply. Errors
// before the key is stored in g_df leave an earlier exchange untouched; later ones invalidate both
// challenges.
int PedDFDiverKey(uint32_t keyIdx, uint32_t keyVer, uint32_t flag, uint8_t alg, const uint8_t *div8,
                  const uint8_t *challenge8, uint8_t *out16) {
    PedLog("Welcome to PedDFDiverKey !");
    if (keyIdx > PED_DF_SLOTS || flag > 1 || alg != kDfAlgTdes || !div8 || !challenge8 || !out16)
        return ERR_PED_BAD_ARG;
    PedKeyRecord rec;
    int r = iReadDFKey(TYPE_DF_TDFK, &rec, static_cast<int>(keyIdx) - 1);
    if (r != 0) {
        PedLog("ERR:PedDFDiverKey[iReadDFKey] ERR, iRet = %d", r);
        return r;
    }
    const int len = rec.ucKeyLen;
    const uint8_t ver = static_cast<uint8_t>(keyVer);
    // Puts the version into the low bits of the key bytes, highest bit first, once per 8-byte
    // part. DES ignores those parity bits as key. With version 0x55, bytes 1, 3, 5 and 7 of a part
    // get a 1.
    if (len % 8 == 0 && len <= 32)
        for (int at = 0; at < len; at += 8)
            for (int j = 0; j < 8; ++j)
                rec.aucKey[at + j] = static_cast<uint8_t>((rec.aucKey[at + j] & 0xFE) | ((ver >> (7 - j)) & 1));
    if (flag == 1) {
        if (len != 16) {
            PedLog("ERR:PedDFDiverKey SrcKey Len ERR, stSrcKey.ucKeyLen = %d!", len);
            PedWipe(&rec, sizeof rec);
            return ERR_PED_KEY_LENGTH;
        }
        uint8_t diver[16];
        // The key is enciphered under itself with div8 as the initial vector. Here the key is also
        // the data, so the version bits set above do affect the result, and the order of the two
        // steps matters.
        r = iCBC(div8, rec.aucKey, diver, 16, rec.aucKey, 16, PED_MODE_DES_ENC);
        if (r != 0) {
            PedLog("ERR:PedDFDiverKey[iCBC]ENC ERR, iRet = %d", r);
            PedWipe(&rec, sizeof rec);
            PedWipe(diver, sizeof diver);
            return ERR_PED_FORMAT;
        }
        memcpy(rec.aucKey, diver, 16);
        PedWipe(diver, sizeof diver);
    }
    g_df.auth = rec;
    g_df.auth.ucKeyType = 0;
    PedWipe(&rec, sizeof rec);
    // Points into g_df because rec has just been wiped; len was copied out earlier for the same
    // reason.
    const uint8_t *key = g_df.auth.aucKey;
    r = iCBC_DF(kZeroIv, challenge8, g_df.rndB.b, 8, key, len, kSendMode);
    if (r != 0) {
        PedLog("ERR:PedDFAuthor[iCBC_DF]DEC ONE ERR, iRet = %d", r);
        // RndA may still be valid from an earlier exchange, so both are dropped, not just RndB.
        drop_challenges();
        return ERR_PED_FORMAT;
    }
    g_df.rndB.len = 8;
    g_df.rndB.valid = kValid;
    r = OsGetRandom(g_df.rndA.b, 8);
    if (r != 0) {
        drop_challenges();
        return r;
    }
    g_df.rndA.len = 8;
    g_df.rndA.valid = kValid;
    uint8_t msg[16];
    memcpy(msg, g_df.rndA.b, 8);
    // The reply is RndA followed by RndB rotated left, processed as one 16-byte chain from a zero
    // vector.
    rotate_left(g_df.rndB.b, msg + 8);
    r = iCBC_DF(kZeroIv, msg, out16, 16, key, len, kSendMode);
    PedWipe(msg, sizeof msg);
    if (r != 0) {
        PedLog("ERR:PedDFAuthor[iCBC_DF]DEC TWO ERR, iRet = %d", r);
        drop_challenges();
        return ERR_PED_FORMAT;
    }
    return 0;
}

// Checks the card's answer with the key kept by PedDFDiverKey, including any diversification. It
// forms no session key.
int PedDFAuthMerge(const uint8_t *data, uint32_t len) {
    PedLog("Welcome to PedDFAuthMerge !");
    if (!data || len != 8) return ERR_PED_BAD_ARG;
    if (g_df.rndA.len != 8 || g_df.rndA.valid != kValid || g_df.auth.ucKeyType != 0) {
        PedLog("ERR:PedDFMerge[start] ERR, iRet = %d", ERR_PED_CHECK_MISMATCH);
        return ERR_PED_CHECK_MISMATCH;
    }
    return check_answer(g_df.auth.aucKey, g_df.auth.ucKeyLen, data);
}

// Checks the answer with the key read afresh from its slot, without diversification, so it fits an
// exchange begun with flag 0. On a match it goes on to form the session key from the two
// challenges.
int PedDFAuthMergeEx(uint32_t keyIdx, const uint8_t *data8, uint8_t alg) {
    PedLog("Welcome to PedDFAuthMerge !");
    if (keyIdx > PED_DF_SLOTS || !data8 || alg != kDfAlgTdes) return ERR_PED_BAD_ARG;
    PedKeyRecord rec;
    int r = iReadDFKey(TYPE_DF_TDFK, &rec, static_cast<int>(keyIdx) - 1);
    if (r != 0) {
        PedLog("ERR:PedDFMerge[iReadDFKey] ERR, iRet = %d", r);
        return r;
    }
    if (rec.ucKeyLen != 16)
        r = ERR_PED_BAD_ARG;
    else if (g_df.rndA.len != 8)
        r = ERR_PED_CHECK_MISMATCH;
    else
        r = check_answer(rec.aucKey, 16, data8);
    PedWipe(&rec, sizeof rec);
    return r != 0 ? r : s_GenDFSessionKey();
}

int PedDFSessionCalc(uint8_t alg, const uint8_t *data, uint32_t len) {
    if (!data || len % 8 != 0 || alg != kDfAlgTdes) return ERR_PED_BAD_ARG;
    // No command forms a session key, so there is nothing to encipher under.
    return ERR_PED_KEY_EMPTY;
}

// Copies out the last session key formed; key16 must hold 16 bytes. A later PedDFDiverKey does not
// clear it.
int PedDFSessionKeyView(uint8_t *key16) {
    if (g_df.session.valid != kValid) return ERR_PED_KEY_EMPTY;
    memcpy(key16, g_df.session.b, 16);
    return 0;
}

void PedDFInstallHooks(void) { PedHooksTable()->iPedDFInit = iPedDFInit; }

}  // extern "C"
