// The authentication state of remote key injection: the device's random authentication data and
// transport key, the block that carries them to the host (under the host certificate's key), the
// host's token and the 15-minute window on PED timer 2, the certificate-based variants, the P-521
// agreement under the host's MAC key and the information items.
//
// The state is one record for the whole daemon, never stored. Component-64 and component-69
// workers and the check thread reach it; one mutex covers every routine's use of it. Keys and work
// buffers are wiped on every path.
#include <string.h>

#include <mutex>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_ec.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_x509.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_log.h"

namespace {

constexpr int kWindowTimer = 2;
// 15 minutes in milliseconds: 15 * 60 * 1000.
constexpr uint32_t kWindowMs = 900000;
// Every CBC call here starts from this vector, so both ends need only the key.
const uint8_t kZeroIv[8] = {0};

// The key and data arrays carry their length in byte 0, and 0 there means nothing is held. Zeroing
// the record is therefore enough to return to the empty state. Hold g_mu for any access.
struct AuthState {
    uint8_t tk[1 + 24];     // length, triple-DES transport key
    int authenticated;
    uint8_t tmak[1 + 24];   // length, MAC key sent by the host
    uint8_t ecdh_priv[66];
    uint8_t ecdh_pub[132];  // X then Y
    uint8_t secret[66];
    // Either 66 or 0; PedRkiAuthSharedSecret takes any other value as no secret.
    int secret_len;
    uint8_t atd[1 + 64];    // length, device authentication data
    uint8_t host_rec[1 + 8];
};

AuthState g_state;
// Being recursive, it lets a thread that already holds it enter another of these routines without
// blocking itself.
std::recursive_mutex g_mu;

// Clears a buffer when the scope ends, whichever return is taken. Declare it after the buffer it
// covers: locals are destroyed in reverse order, so the memory is still there when the destructor
// runs.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedWipe(p, n); }
};

// Needs g_mu held. The timer is tested as well as the flag because the flag stays set after expiry
// until vPedRkiAuthTimeoutCheck next runs.
bool window_open_locked() { return g_state.authenticated && s_ulPedTimerCheck(kWindowTimer) > 0; }
// Rejects the empty state as well, since a wiped key has length 0.
bool tk_ok() { return g_state.tk[0] == 16 || g_state.tk[0] == 24; }

// Prints the two length bytes only, never the data or the key behind them.
void log_no_auth(const char *who, int line) {
    PedLog("ERR: [%s,%d] gaucPedRkiATD[0]=%d,gaucPedRkiTK[0]=%d", who, line, g_state.atd[0], g_state.tk[0]);
}

// The authentication block for a host key: {AT_H when given, AT_D, TK, SHA256 of their values} as
// a PKCS#1 type-2 block of the modulus length, raised to the public exponent. 0, -389, -1003.
int auth_block(const RsaPublicKeyRecord &puk, int host_len, const uint8_t *host, uint8_t *out, int *out_len) {
    // A 2048-bit key gives 256 bytes, the most that the block buffers here and in the callers can
    // hold.
    const int mod_len = static_cast<int>(puk.uiBitLen / 8);
    if (mod_len <= 0 || mod_len > 256) return ERR_PED_BAD_ARG;
    // Sized for the longest inputs. cat takes 64 + 64 + 24 = 152 bytes of values. With a 3-byte
    // header per item, items needs 67 + 67 + 27 + 35 = 196 of its 256 bytes.
    uint8_t items[256], cat[64 + 64 + 24], digest[32], block[256];
    Wipe w1{items, sizeof items}, w2{cat, sizeof cat}, w3{block, sizeof block};
    int at = 0, c = 0;
    // The certificate variants pass no host data. The item is then left out, and the digest covers
    // the device data and the transport key alone.
    if (host_len > 0) {
        at += iTlvPack(PEDRKI_TAG_AT_H, host_len, host, items + at);
        memcpy(cat + c, host, static_cast<size_t>(host_len));
        c += host_len;
    }
    at += iTlvPack(PEDRKI_TAG_AT_D, g_state.atd[0], g_state.atd + 1, items + at);
    at += iTlvPack(PEDRKI_TAG_TK, g_state.tk[0], g_state.tk + 1, items + at);
    memcpy(cat + c, g_state.atd + 1, g_state.atd[0]);
    c += g_state.atd[0];
    memcpy(cat + c, g_state.tk + 1, g_state.tk[0]);
    c += g_state.tk[0];
    // The digest takes the bare values without their tags, in the order they were added to cat.
    // The receiver has to join them in the same order to get the same digest.
    OsSHA(256, cat, c, digest);
    at += iTlvPack(PEDRKI_TAG_SHA256, 32, digest, items + at);
    if (iPkcs1BlockPack(2, at, items, mod_len, block) != 0) return ERR_RKI_PKCS1;
    // The modulus is right-aligned in a 256-byte array, so a 128-byte one starts at offset 128.
    // The exponent is passed as 4 bytes.
    if (OsRSA(puk.modulus + 256 - mod_len, mod_len, puk.exponent, 4, block, out) != 0) return ERR_PED_BAD_ARG;
    *out_len = mod_len;
    return 0;
}

// Writes straight into the shared record, so the caller must hold g_mu.
int gen_dev_auth_data(int at_len, int tk_len) { return s_PedDrawAuthData(at_len, tk_len, g_state.atd, g_state.tk); }

// The certificate-based transport key (lki: the variant of commands 12 and 43).
int cert_tk(bool lki, int tk_len, int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len,
            uint8_t *out) {
    const char *who = lki ? "PedLkiGetDevAuthData" : "PedRkiGetCertTk";
    PedLog("INFO: Welcome to %s, usPukLen=%d, usCrlLen=%d", who, puk_len, crl_len);
    if (!puk_msg || puk_len <= 0 || !len || !out) return ERR_PED_BAD_ARG;
    uint8_t fmt = 0;
    // The item must be exactly one byte long and hold 2; another format is refused before the
    // certificate is looked for.
    int r = iTlvUnPack(puk_len, puk_msg, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 2) {
        PedLog("ERR: %s[iTlvUnPack PEDRKI_TAG_PUK_FMT] iRet=%d, ucTmp=%d", who, r, fmt);
        return ERR_PED_BAD_ARG;
    }
    int pos = 0;
    // Called without a destination, just to find the item. pos is where the item starts, and its
    // value begins 3 bytes later, after the header.
    const int cert_len = iTlvUnPack(puk_len, puk_msg, PEDRKI_TAG_LKIAK_PUK, 0, nullptr, &pos);
    if (cert_len <= 0) return ERR_RKI_TLV_MISSING;
    const uint8_t *cert = puk_msg + pos + 3;
    if (crl_msg && crl_len > 0) {
        int cpos = 0;
        const int l = iTlvUnPack(crl_len, crl_msg, PEDRKI_TAG_CRL, 0, nullptr, &cpos);
        // A revocation list is optional. If one is sent, the plain variant insists on a non-empty
        // item, while the lki variant accepts an empty one and skips the list steps.
        if (l < 0 || (l == 0 && !lki)) {
            PedLog("ERR: %s[iTlvUnPack, PEDRKI_TAG_CRL] iRet=%d", who, l);
            return ERR_RKI_TLV_MISSING;
        }
        if (l > 0 && (r = s_RkiCrlSteps(cert_len, cert, l, crl_msg + cpos + 3)) != 0) return r;
    }
    // Has to succeed before the key is taken from the certificate, because the transport key is
    // about to be encrypted under that key.
    if ((r = s_RkiCheckCert(cert_len, cert, 1)) != 0) {
        PedLog(lki ? "ERR: PedLkiGetDevAuthData[s_RkiCheckCert] iRet=%d" : "ERR: PedRkiGetCertTk[s_LkiCheckCert] iRet=%d", r);
        return r;
    }
    RsaPublicKeyRecord puk;
    if ((r = X509CertGetPuk(cert_len, cert, &puk)) != 0) return r;
    // The steps above use only the caller's buffers and locals. From here the lock covers both the
    // draw and the block, so another thread cannot replace the pair between them.
    std::lock_guard<std::recursive_mutex> l(g_mu);
    // Replaces the stored pair at once, with 64 bytes of data and a 16-byte key unless the lki
    // variant asks for another key length. The new pair remains in place if a later step fails.
    if ((r = gen_dev_auth_data(64, lki ? tk_len : 16)) != 0) {
        PedLog("ERR: %s[PedLkiGenCertTkData] iRet=%d", who, r);
        return r;
    }
    uint8_t blk[256];
    int blk_len = 0;
    if ((r = auth_block(puk, 0, nullptr, blk, &blk_len)) != 0) return r;
    // *len is the capacity of out on entry and the length written on return. A 256-byte block
    // needs 259 bytes with its header.
    if (blk_len + 3 > *len) {
        PedLog("ERR: %s pucTmp-aucTmp=%d, *pusDevAuthDataLen=%d", who, blk_len + 3, *len);
        return ERR_PED_NO_MORE_BUF;
    }
    *len = iTlvPack(PEDRKI_TAG_AUTH_BLK, blk_len, blk, out);
    return 0;
}

}  // namespace

extern "C" {

// Fills two length-prefixed buffers, which must hold 65 and 25 bytes. The length bytes are written
// last, after both draws have succeeded, and a failure or a bad length wipes both buffers, so a
// half-drawn pair is not left looking usable.
int s_PedDrawAuthData(int at_len, int tk_len, uint8_t *atd, uint8_t *tk) {
    int r = ERR_PED_BAD_ARG;
    if (at_len >= 24 && at_len <= 64 && (tk_len == 16 || tk_len == 24)) {
        r = OsGetRandom(atd + 1, at_len);
        if (r == 0) r = OsGetRandom(tk + 1, tk_len);
    }
    if (r != 0) {
        PedWipe(atd, 1 + 64);
        PedWipe(tk, 1 + 24);
        return r;
    }
    atd[0] = static_cast<uint8_t>(at_len);
    tk[0] = static_cast<uint8_t>(tk_len);
    return 0;
}

// Checks that the sender knows the transport key: the token is decrypted under tk and must
// reproduce the data in atd. It changes no shared state; opening the window is left to the caller.
int s_PedCheckDevToken(const char *who, int len, const uint8_t *msg, const uint8_t *atd, const uint8_t *tk) {
    uint8_t tok[64], plain[64];
    Wipe w1{tok, sizeof tok}, w2{plain, sizeof plain};
    const int t = iTlvUnPack(len, msg, PEDRKI_TAG_AT_D, 64, tok, nullptr);
    // The token is CBC ciphertext of 8-byte blocks, hence the multiple of 8. It may be longer than
    // the data: for 30 bytes of data a 32-byte token passes this test, and the first 30 decrypted
    // bytes are compared.
    if (t < 24 || t > 64 || t % 8 != 0) {
        PedLog("ERR: %s [iTlvUnPack] iRet=%d", who, t);
        return ERR_PED_BAD_ARG;
    }
    if ((tk[0] != 16 && tk[0] != 24) || iCBC(kZeroIv, tok, plain, t, tk + 1, tk[0], PED_MODE_DES_DEC) != 0)
        return ERR_RKI_NOT_AUTH;
    // A token shorter than the data cannot prove them.
    if (t < atd[0] || iRkiMemCmpConst(plain, atd + 1, atd[0]) != 0) {
        PedLog("ERR: %s data check", who);
        return ERR_RKI_TOKEN;
    }
    return 0;
}

// Makes a fresh P-521 key pair, then sends the public point encrypted under the transport key with
// a MAC over the clear point. The private half stays in the caller's priv for s_PedEcdhPeerPoint.
// priv needs 66 bytes and pub 132.
int s_PedEcdhDevPoint(const char *who, const uint8_t *tk, int tk_len, const uint8_t *mac_key, int mac_len,
                      uint8_t *priv, uint8_t *pub, int *out_len, uint8_t *out) {
    PedWipe(priv, 66);
    PedWipe(pub, 132);
    int r = ecdh_make_public(priv, pub, 66);
    if (r != 0) {
        PedLog("ERR: %s [ecdh_make_public] iRet = %d", who, r);
        return ERR_RKI_ECC;
    }
    // The point's 132 bytes are not a multiple of the 8-byte cipher block, so field adds 4 zero
    // bytes to reach 136.
    uint8_t mac[8], field[136] = {0}, enc[136];
    // Computed over the 132 clear bytes, without the padding. The first 4 of its 8 bytes are sent.
    if ((r = s_Gen9797a1p3Mac(mac_len, mac_key, 132, pub, mac)) != 0) {
        PedLog("ERR: %s [s_Gen9797a1p3Mac] iRet = %d", who, r);
        return r;
    }
    memcpy(field, pub, 132);
    if ((r = iCBC(kZeroIv, field, enc, 136, tk, tk_len, PED_MODE_DES_ENC)) != 0) return r;
    // Three items with 3-byte headers: 4 + 139 + 7 = 150 bytes. This is compared with the capacity
    // before anything is written to out.
    const int total = 3 + 1 + 3 + 136 + 3 + 4;
    if (total > *out_len) {
        PedLog("ERR: %s *pusDevQMacLen = %d, pucTmp-aucBuf=%d", who, *out_len, total);
        return ERR_PED_NO_MORE_BUF;
    }
    const uint8_t curve = 1;
    int at = iTlvPack(PEDRKI_TAG_CURVE_NAME, 1, &curve, out);
    at += iTlvPack(PEDRKI_TAG_DQ, 136, enc, out + at);
    at += iTlvPack(PEDRKI_TAG_DQMAC, 4, mac, out + at);
    *out_len = at;
    return 0;
}

// The receiving side of the exchange: decrypts the peer's point, checks its MAC and only then
// combines it with priv. secret receives 66 bytes and is to be used only when the result is 0.
int s_PedEcdhPeerPoint(const char *who, int len, const uint8_t *msg, const uint8_t *tk, int tk_len,
                       const uint8_t *mac_key, int mac_len, const uint8_t *priv, uint8_t *secret) {
    uint8_t curve = 0;
    int r = iTlvUnPack(len, msg, PEDRKI_TAG_CURVE_NAME, 1, &curve, nullptr);
    if (r != 1) {
        PedLog("ERR: %s [iTlvUnPack PEDRKI_TAG_CURVE_NAME] iRet = %d", who, r);
        return ERR_RKI_TLV_MISSING;
    }
    if (curve != 1) {
        PedLog("ERR: %s aucTmp[0] = %d", who, curve);
        return ERR_PED_BAD_ARG;
    }
    uint8_t hq[256], point[256], hmac[8], mac[8];
    Wipe w{point, sizeof point};
    const int hl = iTlvUnPack(len, msg, PEDRKI_TAG_HQ, sizeof hq, hq, nullptr);
    if (hl < 0) {
        PedLog("ERR: %s [iTlvUnPack PEDRKI_TAG_HQ] iRet = %d", who, hl);
        return ERR_RKI_TLV_MISSING;
    }
    // 136 is the padded size of a 132-byte point. Longer multiples of 8 up to the buffer size are
    // accepted, but the MAC and the agreement read only the first 132 decrypted bytes.
    if (hl % 8 != 0 || hl < 136) {
        PedLog("ERR: %s iLen = %d", who, hl);
        return ERR_PED_KEY_LENGTH;
    }
    if ((r = iCBC(kZeroIv, hq, point, hl, tk, tk_len, PED_MODE_DES_DEC)) != 0) return r;
    const int ml = iTlvUnPack(len, msg, PEDRKI_TAG_HQMAC, sizeof hmac, hmac, nullptr);
    if (ml < 0) {
        PedLog("ERR: %s [iTlvUnPack PEDRKI_TAG_HQMAC] iRet = %d", who, ml);
        return ERR_RKI_TLV_MISSING;
    }
    if ((r = s_Gen9797a1p3Mac(mac_len, mac_key, 132, point, mac)) != 0) {
        PedLog("ERR: %s [s_Gen9797a1p3Mac] iRet = %d", who, r);
        return r;
    }
    // The comparison runs over as many bytes as the peer sent, with at least 4 required. That
    // matches the 4 bytes s_PedEcdhDevPoint sends.
    if (ml < 4 || iRkiMemCmpConst(mac, hmac, ml) != 0) {
        PedLog("ERR: %s compare mac error", who);
        return ERR_PED_MAC;
    }
    // Comes after the MAC check so that the private key is not applied to a point that failed it.
    if ((r = ecdh_calc_secret(priv, point, secret, 66)) != 0) {
        PedLog("ERR: %s [ecdh_calc_secret] iRet = %d", who, r);
        return ERR_RKI_ECC;
    }
    return 0;
}

// Returns the key length, or 0 when no usable key is held. A null key asks for the length only;
// otherwise the buffer needs room for 24 bytes.
int PedRkiAuthTransportKey(uint8_t *key) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    if (!tk_ok()) return 0;
    if (key) memcpy(key, g_state.tk + 1, g_state.tk[0]);
    return g_state.tk[0];
}

int PedRkiAuthWindowOpen(void) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    return window_open_locked() ? 1 : 0;
}

// Returns 66, or 0 before an agreement has succeeded; a null out just asks whether a secret is
// there. The secret is held until PedRkiAuthReset or until a new agreement overwrites it.
int PedRkiAuthSharedSecret(uint8_t *out) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    if (g_state.secret_len != 66) return 0;
    if (out) memcpy(out, g_state.secret, 66);
    return 66;
}

void PedRkiAuthClearHostRecord(void) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    PedWipe(g_state.host_rec, sizeof g_state.host_rec);
}

// Zeroing the record clears the authenticated flag along with the keys, and the timer is set to 0
// with it, so both halves of the window test fail afterwards.
void PedRkiAuthReset(void) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    PedWipe(&g_state, sizeof g_state);
    PedTimerSet(kWindowTimer, 0);
}

int PedRkiGenDevAuthData(int at_len, int tk_len) {
    PedLog("INFO: Welcome to PedRkiGenDevAuthData, ucDevATLen=%d, ucTkLen=%d", at_len, tk_len);
    std::lock_guard<std::recursive_mutex> l(g_mu);
    return gen_dev_auth_data(at_len, tk_len);
}

// Takes the host's key and serial number from the stored certificate, optionally recovers the
// host's own data from host_blk, and answers with the serial and the authentication block. *len is
// the capacity on entry and the length on return.
int PedRkiGetDevAuthData(int puk_idx, int host_len, const uint8_t *host_blk, int *len, uint8_t *out) {
    PedLog("INFO: Welcome to PedRkiGetDevAuthData, ucPukIdx=%d", puk_idx);
    if ((host_len > 0 && !host_blk) || !len || !out) return ERR_PED_BAD_ARG;
    if (puk_idx != PEDRKI_RKIAK_KEY_IDX) return ERR_PED_KEY_INDEX;
    std::lock_guard<std::recursive_mutex> l(g_mu);
    // Something must have been drawn first, for instance by PedRkiGenDevAuthData. This routine
    // sends the stored pair and does not create one.
    if (g_state.atd[0] == 0 || g_state.tk[0] == 0) {
        log_no_auth("PedRkiGetDevAuthData", __LINE__);
        return ERR_RKI_NOT_AUTH;
    }
    uint8_t rec[DA_KEY_BLK_LEN];
    int rec_len = sizeof rec;
    int r = PedRkiReadPuk(PEDRKI_RKIAK_KEY_IDX, &rec_len, rec);
    if (r != 0) {
        PedLog("ERR: PedRkiGetDevAuthData [PedRkiReadPuk] iRet=%d", r);
        return r;
    }
    uint8_t fmt = 0;
    r = iTlvUnPack(rec_len, rec, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 2) {
        PedLog("ERR: PedRkiGetDevAuthData [iTlvUnPack, PEDRKI_TAG_PUK_FMT] iRet=%d, ucTmp=%d", r, fmt);
        return ERR_RKI_TLV_MISSING;
    }
    int pos = 0;
    const int cert_len = iTlvUnPack(rec_len, rec, PEDRKI_TAG_RKIAK_PUK, 0, nullptr, &pos);
    if (cert_len <= 0) return ERR_RKI_TLV_MISSING;
    RsaPublicKeyRecord puk;
    uint8_t sn[128];
    if ((r = X509CertGetPuk(cert_len, rec + pos + 3, &puk)) != 0) {
        PedLog("ERR: PedRkiGetDevAuthData [X509CertGetPuk] iRet=%d", r);
        return r;
    }
    const int sn_len = X509CertGetSerial(cert_len, rec + pos + 3, sn);
    if (sn_len <= 0) {
        PedLog("ERR: PedRkiGetDevAuthData [X509CertGetSerial] iRet=%d", sn_len);
        // A serial of length 0 is not an error code and would read as success if returned, so it
        // is mapped to a missing item.
        return sn_len < 0 ? sn_len : ERR_RKI_TLV_MISSING;
    }
    uint8_t host[64];
    int h_len = 0;
    Wipe wh{host, sizeof host};
    if (host_len > 0) {
        int bits = 0;
        uint8_t n[256], d[256], plain[256], data[256];
        Wipe w1{d, sizeof d}, w2{plain, sizeof plain}, w3{data, sizeof data};
        // The host encrypted its block for the device, so it is opened with the device's private
        // exponent. The block must be exactly as long as the modulus, for example 256 bytes for
        // 2048 bits.
        if ((r = PedRkiReadPvk(PEDRKI_DEVAUTH_KEY_IDX, &bits, n, d)) != 0) return r;
        const int mod_len = bits / 8;
        if (host_len != mod_len || OsRSA(n, mod_len, d, mod_len, host_blk, plain) != 0) {
            PedLog("ERR: PedRkiGetDevAuthData [RsaRecover] iRet=%d", ERR_PED_BAD_ARG);
            return ERR_PED_BAD_ARG;
        }
        int dl = iPkcs1BlockUnPack(2, mod_len, plain, data);
        if (dl < 0) dl = 0;  // a block that does not unpack holds no items
        h_len = iTlvUnPack(dl, data, PEDRKI_TAG_AT_H, 64, host, nullptr);
        if (h_len < 1 || h_len > 64) {
            PedLog("ERR: PedRkiGetDevAuthData [iTlvUnPack,PEDRKI_TAG_AT_H] iRet=%d", h_len);
            return ERR_RKI_TLV_MISSING;
        }
        uint8_t dig[32], mine[32];
        if (iTlvUnPack(dl, data, PEDRKI_TAG_SHA256, 32, dig, nullptr) != 32) return ERR_RKI_TLV_MISSING;
        // In the host's block the digest covers the AT_H value alone, unlike the combined digest
        // that goes back in the answer.
        OsSHA(256, host, h_len, mine);
        if (iRkiMemCmpConst(dig, mine, 32) != 0) return ERR_RKI_DIGEST;
    }
    if (!tk_ok()) {
        PedLog("ERR: PedRkiGetDevAuthData gaucPedRkiTK[0] = %d", g_state.tk[0]);
        return ERR_PED_KEY_EMPTY;
    }
    uint8_t blk[256];
    int blk_len = 0;
    // h_len is still 0 when no host block was given, which makes auth_block leave the host item
    // out.
    if ((r = auth_block(puk, h_len, host, blk, &blk_len)) != 0) {
        if (r == ERR_RKI_PKCS1) PedLog("ERR: PedRkiGetDevAuthData [iPkcs1BlockPack] iRet=%d", r);
        return r;
    }
    // An 8-byte serial and a 256-byte block need 3 + 8 + 3 + 256 = 270 bytes.
    const int total = 3 + sn_len + 3 + blk_len;
    if (total > *len) {
        PedLog("ERR: PedRkiGetDevAuthData pucTmp-aucTmp=%d, *pusDevAuthDataLen=%d", total, *len);
        return ERR_PED_NO_MORE_BUF;
    }
    int at = iTlvPack(PEDRKI_TAG_CERT_SN, sn_len, sn, out);
    at += iTlvPack(PEDRKI_TAG_AUTH_BLK, blk_len, blk, out + at);
    *len = at;
    return 0;
}

// Completes the exchange begun with the authentication block: a matching token opens the window
// that PedRkiMakeEcdhKey requires. A failed check leaves the state as it was.
int PedRkiVerifyDevAuthToken(int len, const uint8_t *msg) {
    PedLog("INFO: Welcome to PedRkiVerifyDevAuthToken, ucDevATLen=%d", len);
    if (!msg || len <= 0) return ERR_PED_BAD_ARG;
    std::lock_guard<std::recursive_mutex> l(g_mu);
    if (g_state.atd[0] == 0 || g_state.tk[0] == 0) {
        log_no_auth("PedRkiVerifyDevAuthToken", __LINE__);
        return ERR_RKI_NOT_AUTH;
    }
    const int r = s_PedCheckDevToken("PedRkiVerifyDevAuthToken", len, msg, g_state.atd, g_state.tk);
    if (r != 0) return r;
    // Timer and flag change under one lock, so the check thread cannot see the flag set while the
    // timer is still at 0 and clear the new keys. A repeated valid token restarts the full 15
    // minutes.
    PedTimerSet(kWindowTimer, kWindowMs);
    g_state.authenticated = 1;
    return 0;
}

// Meant to be called repeatedly. It does nothing unless a token has been verified, so a pair still
// waiting for its token is not cleared here. After expiry the length bytes are 0, and a new draw
// is needed before another token can be checked.
void vPedRkiAuthTimeoutCheck(void) {
    std::lock_guard<std::recursive_mutex> l(g_mu);
    if (!g_state.authenticated || s_ulPedTimerCheck(kWindowTimer) > 0) return;
    PedLog("INFO: Verify dev token over 15 mins, clear auth data");
    PedWipe(g_state.tk, sizeof g_state.tk);
    PedWipe(g_state.atd, sizeof g_state.atd);
    PedWipe(g_state.host_rec, sizeof g_state.host_rec);
    g_state.authenticated = 0;
}

int PedRkiGenHostAuthData(int fmt, int len, uint8_t *out) {
    PedLog("INFO: Welcome to PedRkiGenHostAuthData, ucHostAtFmt=%d, usHostAtLen=%d", fmt, len);
    // Encryption is in whole 8-byte blocks, so len must be a multiple of 8 from 24 to 64.
    if (fmt != 0 || len < 24 || len > 64 || len % 8 != 0 || !out) return ERR_PED_BAD_ARG;
    std::lock_guard<std::recursive_mutex> l(g_mu);
    if (g_state.host_rec[0] != 8) return ERR_RKI_NO_HOST_AUTH;
    if (!tk_ok()) return ERR_RKI_NOT_AUTH;
    // Three record bytes lead and random bytes follow. For len = 24 the encrypted text is those 3
    // bytes and 21 random ones.
    uint8_t buf[64 + 3], enc[64];
    Wipe w{buf, sizeof buf};
    buf[0] = g_state.host_rec[2];
    buf[1] = g_state.host_rec[3];
    buf[2] = g_state.host_rec[4];
    int r = OsGetRandom(buf + 3, 64);
    if (r == 0) r = iCBC(kZeroIv, buf, enc, len, g_state.tk + 1, g_state.tk[0], PED_MODE_DES_ENC);
    // Cleared whether or not the steps above succeeded, so one record serves a single attempt.
    PedWipe(g_state.host_rec, sizeof g_state.host_rec);
    if (r != 0) return r;
    return iTlvPack(PEDRKI_TAG_AT_H, len, enc, out);
}

int PedRkiGetCertTk(int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len, uint8_t *out) {
    return cert_tk(false, 16, puk_len, puk_msg, crl_len, crl_msg, len, out);
}

int PedLkiGetDevAuthData(int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len,
                         uint8_t *out, int tk_len) {
    if (tk_len != 16 && tk_len != 24) return ERR_PED_BAD_ARG;
    return cert_tk(true, tk_len, puk_len, puk_msg, crl_len, crl_msg, len, out);
}

// Recovers the host's MAC key, stores it, then answers with the device's encrypted point. A
// transport key must be held already, because it encrypts that point. PedRkiMakeEcdhKey later uses
// the key pair and the MAC key left here.
int PedRkiGenEcdhDevKey(int len, const uint8_t *msg, int *out_len, uint8_t *out) {
    if (!msg || len <= 0 || !out_len || !out) return ERR_PED_BAD_ARG;
    std::lock_guard<std::recursive_mutex> l(g_mu);
    if (!tk_ok()) {
        PedLog("ERR: PedRkiGenEcdhDevKey gaucPedRkiTK[0] = %d", g_state.tk[0]);
        return ERR_RKI_NOT_AUTH;
    }
    uint8_t kcv[8], tmak[300];
    const int kcv_len = iTlvUnPack(len, msg, PEDRKI_TAG_KCV, 8, kcv, nullptr);
    if (kcv_len < 0) {
        PedLog("ERR: PedRkiGenEcdhDevKey [iTlvUnPack PEDRKI_TAG_KCV] iRet = %d", kcv_len);
        return ERR_RKI_TLV_MISSING;
    }
    const int t_len = iTlvUnPack(len, msg, PEDRKI_TAG_TMAK, 300, tmak, nullptr);
    if (t_len < 0) {
        PedLog("ERR: PedRkiGenEcdhDevKey [iTlvUnPack PEDRKI_TAG_TMAK] iRet = %d", t_len);
        return ERR_RKI_TLV_MISSING;
    }
    int bits = 0;
    uint8_t n[256], d[256], plain[256], key[256], zero[8] = {0}, check[8];
    Wipe w1{d, sizeof d}, w2{plain, sizeof plain}, w3{key, sizeof key}, w4{check, sizeof check};
    int r = s_PedRkiReadDaPvk(PEDRKI_DEVENC_KEY_IDX, &bits, n, d);
    if (r != 0) {
        PedLog("ERR: PedRkiGenEcdhDevKey [s_PedRkiReadDaPvk] iRet = %d", r);
        return r;
    }
    const int mod_len = bits / 8;
    // The MAC key arrives as one RSA block, so its length has to equal the modulus length before
    // the private-key operation reads it.
    if (t_len != mod_len) {
        PedLog("ERR: PedRkiGenEcdhDevKey iLen=%d, iModulus=%d", t_len, mod_len);
        return ERR_PED_BAD_ARG;
    }
    if ((r = OsRSA(n, mod_len, d, mod_len, tmak, plain)) != 0) {
        PedLog("ERR: PedRkiGenEcdhDevKey [RsaRecover] iRet = %d", r);
        return ERR_PED_BAD_ARG;
    }
    const int k_len = iPkcs1BlockUnPack(2, mod_len, plain, key);
    if (k_len < 0) {
        PedLog("ERR: PedRkiGenEcdhDevKey [iPkcs1BlockUnPack] iRet = %d", k_len);
        return ERR_PED_BAD_ARG;
    }
    if (k_len != 16 && k_len != 24) {
        PedLog("ERR: PedRkiGenEcdhDevKey iLen = %d", k_len);
        return ERR_PED_KEY_LENGTH;
    }
    // The check value is the encryption of eight zero bytes under the recovered key, compared over
    // the length the message carried.
    if (iECB(zero, check, 8, key, k_len, PED_MODE_DES_ENC) != 0 || iRkiMemCmpConst(check, kcv, kcv_len) != 0) {
        PedLog("ERR: PedRkiGenEcdhDevKey kcv check failed");
        return ERR_PED_KCV_MAC;
    }
    // Stored only once the key has passed its checks. Wiping first prevents the tail of an earlier
    // 24-byte key from staying behind a 16-byte one.
    PedWipe(g_state.tmak, sizeof g_state.tmak);
    memcpy(g_state.tmak + 1, key, static_cast<size_t>(k_len));
    g_state.tmak[0] = static_cast<uint8_t>(k_len);
    return s_PedEcdhDevPoint("PedRkiGenEcdhDevKey", g_state.tk + 1, g_state.tk[0], g_state.tmak + 1, g_state.tmak[0],
                             g_state.ecdh_priv, g_state.ecdh_pub, out_len, out);
}

// Finishes the agreement started by PedRkiGenEcdhDevKey. It needs the MAC key from that call, the
// transport key and an open window, all tested under the same lock that covers the computation.
int PedRkiMakeEcdhKey(int len, const uint8_t *msg) {
    PedLog("INFO: Welcome to PedRkiMakeEcdhKey usHostMacLen = %d", len);
    if (!msg || len <= 0) return ERR_PED_BAD_ARG;
    std::lock_guard<std::recursive_mutex> l(g_mu);
    if (g_state.tmak[0] != 16 && g_state.tmak[0] != 24) {
        PedLog("ERR: PedRkiMakeEcdhKey gaucPedRkiTMAK[0] = %d", g_state.tmak[0]);
        return ERR_PED_KEY_LENGTH;
    }
    if (!tk_ok()) {
        PedLog("ERR: PedRkiMakeEcdhKey gaucPedRkiTK[0] = %d", g_state.tk[0]);
        return ERR_RKI_NOT_AUTH;
    }
    if (!window_open_locked()) {
        PedLog("ERR: PedRkiMakeEcdhKey [s_ulPedTimerCheck] failed");
        return ERR_RKI_NOT_AUTH;
    }
    // Computed into a local so that a failed attempt leaves an earlier stored secret unchanged.
    uint8_t secret[66];
    Wipe ws{secret, sizeof secret};
    const int r = s_PedEcdhPeerPoint("PedRkiMakeEcdhKey", len, msg, g_state.tk + 1, g_state.tk[0], g_state.tmak + 1,
                                     g_state.tmak[0], g_state.ecdh_priv, secret);
    if (r != 0) return r;
    memcpy(g_state.secret, secret, 66);
    g_state.secret_len = 66;
    // The key pair and the MAC key serve one successful agreement. A second call fails on the
    // empty MAC key until PedRkiGenEcdhDevKey has run again.
    PedWipe(g_state.ecdh_priv, sizeof g_state.ecdh_priv);
    PedWipe(g_state.ecdh_pub, sizeof g_state.ecdh_pub);
    PedWipe(g_state.tmak, sizeof g_state.tmak);
    return 0;
}

int PedRkiWriteInfo(int item, int len, const uint8_t *msg) {
    PedLog("INFO: Welcome to PedRkiWriteInfo, ucItem=%d, usInfoLen=%d", item, len);
    if (!msg || len <= 0) return ERR_PED_BAD_ARG;
    // Other items report success without storing anything.
    if (item != 2) return 0;
    uint8_t id[32], dig[32], plain[1 + 32], mine[32];
    Wipe w{plain, sizeof plain};
    const int id_len = iTlvUnPack(len, msg, PEDRKI_TAG_KMS_ID, 32, id, nullptr);
    // The identifier arrives encrypted under the transport key, so its length is a whole number of
    // 8-byte blocks, up to 32 bytes.
    if (id_len != 8 && id_len != 16 && id_len != 24 && id_len != 32) {
        PedLog("ERR: PedRkiWriteInfo [iTlvUnPack,PEDRKI_TAG_KMS_ID] iRet=%d", id_len);
        return ERR_RKI_TLV_MISSING;
    }
    const int d_len = iTlvUnPack(len, msg, PEDRKI_TAG_SHA256, 32, dig, nullptr);
    if (d_len != 32) {
        PedLog("ERR: PedRkiWriteInfo [iTlvUnPack,PEDRKI_TAG_SHA256] iRet=%d", d_len);
        return ERR_RKI_TLV_MISSING;
    }
    {
        // The lock is held just for the decryption, the one step that needs the shared key.
        std::lock_guard<std::recursive_mutex> l(g_mu);
        if (!tk_ok()) return ERR_RKI_NOT_AUTH;
        int r = iCBC(kZeroIv, id, plain + 1, id_len, g_state.tk + 1, g_state.tk[0], PED_MODE_DES_DEC);
        if (r != 0) return r;
    }
    // The digest is taken over the decrypted value, so an identifier encrypted under a different
    // transport key is caught here and not stored.
    OsSHA(256, plain + 1, id_len, mine);
    if (iRkiMemCmpConst(mine, dig, 32) != 0) return ERR_RKI_DIGEST;
    // The record is a length byte followed by the identifier: 16 bytes are stored as 17.
    plain[0] = static_cast<uint8_t>(id_len);
    return iWriteRkiKey(PEDRKI_INFO_SLOT, 1 + id_len, plain);
}

// Returns the number of bytes written to out, or an error code. Item 1 writes a single byte, 3 if
// the host key record can be read and 0 if not. Item 2 returns the identifier that PedRkiWriteInfo
// stored.
int PedRkiReadInfo(int item, uint8_t *out) {
    PedLog("INFO: Welcome to PedRkiReadInfo, ucItem=%d", item);
    if (!out) return ERR_PED_BAD_ARG;
    if (item == 1) {
        uint8_t rec[DA_KEY_BLK_LEN];
        int n = sizeof rec;
        out[0] = PedRkiReadPuk(PEDRKI_RKIAK_KEY_IDX, &n, rec) == 0 ? 3 : 0;
        return 1;
    }
    if (item != 2) return ERR_PED_BAD_ARG;
    uint8_t buf[64];
    const int r = iReadRkiKey(PEDRKI_INFO_SLOT, 64, buf);
    if (r < 0) {
        PedLog("ERR: PedRkiReadInfo [iReadRkiKey] iRet=%d", r);
        return r;
    }
    if (r == 0) return ERR_PED_KEY_EMPTY;
    // Limits the stored length to what was actually read. With r = 17, a length byte of 16 gives
    // 16, and a length byte of 40 is cut to 16 as well.
    const int id_len = buf[0] < r ? buf[0] : r - 1;
    memcpy(out, buf + 1, static_cast<size_t>(id_len));
    return id_len;
}

}  // extern "C"
