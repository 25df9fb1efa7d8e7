// The authentication state of local key injection: the tool sends its authentication certificate,
// the device answers fresh data and a transport key under that certificate's key, and the tool's
// token (the data under the transport key) opens a 15-minute window on PED timer 3 for the
// key-loading commands.
//
// The state is one record for the whole daemon, never stored, separate from remote injection's.
// The component-69 worker and the check thread reach it; one mutex covers every use. Tokens and
// digests are compared in constant time; keys and work buffers are wiped on every path.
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
#include "ped_api/ped_lki.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"

namespace {

// Drives a staged handshake over one shared record. auth_block_for_tool draws data and a transport
// key and sends them out under an RSA key; PedLkiVerifyDevAuthToken checks the token made from
// them and starts the timer that s_PedLkiCheckAuth consults. A second chain follows:
// PedLkiGenMacKey, then PedLkiGenEcdhDevKey, then PedLkiMakeEcdhKey, which stores the shared
// secret. s_PedLkiProtectionKey picks a stored key by format. Functions that call tk_ok,
// window_open, clear_drawn, log_no_auth or gen_cert_tk_data must already hold the mutex.
constexpr int kWindowTimer = 3;
// 900000 ms / 60000 = 15 minutes. Each accepted token sets the timer to the full value again.
constexpr uint32_t kWindowMs = 900000;
const uint8_t kZeroIv[8] = {0};

// In the length-prefixed arrays byte 0 is the length and the key starts at index 1. A length of 0
// means absent, so wiping a field also withdraws it, and the static record starts with nothing
// present.
struct LkiAuthState {
    uint8_t atd[1 + 64];  // length, device authentication data
    uint8_t tk[1 + 24];   // length, triple-DES transport key
    // Becomes 1 when a token is accepted and 0 on timeout or reset. It is not enough by itself:
    // window_open also asks the timer.
    uint32_t authenticated;
    uint8_t fmt11_key[1 + 32];  // length, protection key of format 11 (never filled)
    uint8_t secret[66];         // P-521 X coordinate agreed with the tool
    // Holds 0 or 66. Readers test for exactly 66 before they touch the secret.
    uint16_t secret_len;
    uint8_t tmak[1 + 24];  // length, MAC key of the tool's points
    // Kept between PedLkiGenEcdhDevKey and a successful PedLkiMakeEcdhKey, which wipes it.
    uint8_t ecdh_priv[66];
    uint8_t ecdh_pub[132];  // X then Y
};

LkiAuthState g_lki;
// A std::mutex cannot be locked twice by one thread, so code holding it must not call another
// function here that locks it.
std::mutex g_lki_mu;

// The destructor clears the buffer on every way out of the scope, early returns included. Declare
// it after the buffer it points to, in the same scope, so that it runs while the buffer is alive.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedWipe(p, n); }
};

// Two-key or three-key triple DES: command 42 draws 16 bytes, command 25 draws 24. The test also
// rejects 0, the absent key.
bool tk_ok() { return g_lki.tk[0] == 16 || g_lki.tk[0] == 24; }
// The flag stays 1 after the timer runs out until the next timeout check, so the timer must be
// read as well.
bool window_open() { return g_lki.authenticated == 1 && s_ulPedTimerCheck(kWindowTimer) > 0; }

// The length bytes go too, so later calls find atd[0] and tk[0] at 0 and answer ERR_RKI_NOT_AUTH
// until a new draw.
void clear_drawn() {
    PedWipe(g_lki.atd, sizeof g_lki.atd);
    PedWipe(g_lki.tk, sizeof g_lki.tk);
}

// Logs the two length bytes and no key material. The line number is passed in so that the log
// points at the caller.
void log_no_auth(const char *who, int line) {
    PedLog("ERR: [%s,%d] gaucPedLkiATD[0]=%d,gaucPedLkiTK[0]=%d", who, line, g_lki.atd[0], g_lki.tk[0]);
}

// The arrays are passed with their length byte in front, so at_len may be at most 64 and tk_len at
// most 24.
int gen_cert_tk_data(int at_len, int tk_len) {
    PedLog("INFO: Welcome to PedLkiGenCertTkData, ucDevATLen=%d, ucTkLen=%d", at_len, tk_len);
    return s_PedDrawAuthData(at_len, tk_len, g_lki.atd, g_lki.tk);
}

// The CRL of command 25, checked with the LKI CA key.
int lki_check_crl(int len, const uint8_t *crl) {
    RsaPublicKeyRecord ca;
    int r = s_LkiCaKey(&ca);
    if (r == 0) r = X509CrlVerifySignature(len, crl, &ca);
    if (r != 0) PedLog("ERR: s_LkiCheckCrl [X509CrlVerifySignature] iRet=%d", r);
    return r;
}

// Commands 25 (lki_ca_crl: CRL under the LKI CA, 24-byte key) and 42 (CRL under the RKI anchors,
// 16-byte key): the tool's certificate checked, data and key drawn, and one AUTH_BLK item {AT_D,
// TK, SHA256 of both} as a PKCS#1 type-2 block raised to the certificate's public exponent.
int auth_block_for_tool(bool lki_ca_crl, int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg,
                        int *len, uint8_t *out) {
    const char *who = lki_ca_crl ? "PedLkiGetCertTk" : "PedLkiGetLkiAuthDevData";
    PedLog("INFO: Welcome to %s, usPukLen=%d, usCrlLen=%d", who, puk_len, crl_len);
    if (!puk_msg || puk_len <= 0 || !len || !out) return ERR_PED_BAD_ARG;
    uint8_t fmt = 0;
    int r = iTlvUnPack(puk_len, puk_msg, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 2) {
        PedLog("ERR: %s[iTlvUnPack PEDRKI_TAG_PUK_FMT] iRet=%d, ucTmp=%d", who, r, fmt);
        return ERR_PED_BAD_ARG;
    }
    // With no output buffer the call gives just the length and the position of the tag byte. The
    // value starts 3 bytes later, after one tag byte and two length bytes: a tag at 4 has its
    // value at 7.
    int pos = 0;
    const int cert_len = iTlvUnPack(puk_len, puk_msg, PEDRKI_TAG_LKIAK_PUK, 0, nullptr, &pos);
    if (cert_len <= 0) {
        PedLog("ERR: %s[iTlvUnPack PEDRKI_TAG_LKIAK_PUK] iRet=%d", who, cert_len);
        return ERR_RKI_TLV_MISSING;
    }
    const uint8_t *cert = puk_msg + pos + 3;
    if ((r = s_RkiCheckCert(cert_len, cert, 1)) != 0) {
        PedLog("ERR: %s[s_RkiCheckCert] iRet=%d", who, r);
        return r;
    }
    // The CRL is optional. When one is given, its signature is checked before the certificate is
    // looked up in it, so an unsigned list cannot decide the outcome.
    if (crl_msg && crl_len > 0) {
        int cpos = 0;
        const int l = iTlvUnPack(crl_len, crl_msg, PEDRKI_TAG_CRL, 0, nullptr, &cpos);
        if (l <= 0) {
            PedLog("ERR: %s[iTlvUnPack, PEDRKI_TAG_CRL] iRet=%d", who, l);
            return ERR_RKI_TLV_MISSING;
        }
        const uint8_t *crl = crl_msg + cpos + 3;
        r = lki_ca_crl ? lki_check_crl(l, crl) : s_RkiCheckCrl(l, crl);
        if (r != 0) {
            PedLog("ERR: %s[%s 2] iRet=%d", who, lki_ca_crl ? "s_LkiCheckCrl" : "s_RkiCheckCrl", r);
            return r;
        }
        if ((r = X509CheckCertisRevoked(cert_len, cert, l, crl)) != 0) {
            PedLog("ERR: %s[X509CheckCertisRevoked] iRet=%d", who, r);
            return r;
        }
    }
    RsaPublicKeyRecord puk;
    if ((r = X509CertGetPuk(cert_len, cert, &puk)) != 0) {
        PedLog("ERR: %s[X509CertGetPuk] iRet=%d", who, r);
        return r;
    }
    // 2048 bits give 256 bytes, the size of block and cipher below; a larger modulus would overrun
    // them.
    const int mod_len = static_cast<int>(puk.uiBitLen / 8);
    if (mod_len <= 0 || mod_len > 256) return ERR_PED_BAD_ARG;

    // Taken after the certificate work, which needs no shared state, and held to the end so that
    // another draw cannot replace the data or key between drawing and packing them.
    std::lock_guard<std::mutex> l(g_lki_mu);
    if ((r = gen_cert_tk_data(64, lki_ca_crl ? 24 : 16)) != 0) {
        PedLog("ERR: %s[PedLkiGenCertTkData] iRet=%d", who, r);
        return r;
    }
    // The items take at most 3+64+3+24+3+32 = 129 bytes. PKCS#1 padding needs 11 more, so the
    // modulus must have at least 140 bytes; a 1024-bit key, with 128, ends in ERR_RKI_PKCS1.
    uint8_t items[3 + 64 + 3 + 24 + 3 + 32], both[64 + 24], digest[32], block[256], cipher[256];
    Wipe w1{items, sizeof items}, w2{both, sizeof both}, w3{block, sizeof block};
    const int a = g_lki.atd[0], t = g_lki.tk[0];
    memcpy(both, g_lki.atd + 1, static_cast<size_t>(a));
    memcpy(both + a, g_lki.tk + 1, static_cast<size_t>(t));
    OsSHA(256, both, a + t, digest);
    int at = iTlvPack(PEDRKI_TAG_AT_D, a, g_lki.atd + 1, items);
    at += iTlvPack(PEDRKI_TAG_TK, t, g_lki.tk + 1, items + at);
    at += iTlvPack(PEDRKI_TAG_SHA256, 32, digest, items + at);
    if (iPkcs1BlockPack(2, at, items, mod_len, block) != 0) {
        PedLog("ERR: %s[iPkcs1BlockPack] iRet=%d", who, ERR_RKI_PKCS1);
        return ERR_RKI_PKCS1;
    }
    // The modulus is right-aligned in its 256-byte field. For 1536 bits mod_len is 192 and the
    // number starts at offset 64.
    if ((r = OsRSA(puk.modulus + 256 - mod_len, mod_len, puk.exponent, 4, block, cipher)) != 0) {
        PedLog("ERR: %s[RsaRecover] iRet=%d", who, r);
        return r;
    }
    // *len carries the capacity in and the written length out. A 2048-bit key needs 3 + 256 = 259
    // bytes, and a shorter buffer is refused before out is written.
    if (3 + mod_len > *len) {
        PedLog("ERR: %s pucTmp-aucTmp=%d, *pusDevAuthDataLen=%d", who, 3 + mod_len, *len);
        return ERR_PED_NO_MORE_BUF;
    }
    *len = iTlvPack(PEDRKI_TAG_AUTH_BLK, mod_len, cipher, out);
    return 0;
}

}  // namespace

extern "C" {

// Locks and forwards. The unlocked helper exists because auth_block_for_tool already holds the
// mutex when it draws.
int PedLkiGenCertTkData(int at_len, int tk_len) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    return gen_cert_tk_data(at_len, tk_len);
}

int PedLkiGetCertTk(int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len, uint8_t *out) {
    return auth_block_for_tool(true, puk_len, puk_msg, crl_len, crl_msg, len, out);
}

int PedLkiGetLkiAuthDevData(int puk_len, const uint8_t *puk_msg, int crl_len, const uint8_t *crl_msg, int *len,
                            uint8_t *out) {
    return auth_block_for_tool(false, puk_len, puk_msg, crl_len, crl_msg, len, out);
}

int PedLkiVerifyDevAuthToken(int len, const uint8_t *msg) {
    PedLog("INFO: Welcome to PedLkiVerifyDevAuthToken, ucDevATLen=%d", len);
    if (!msg || len <= 0) return ERR_PED_BAD_ARG;
    std::lock_guard<std::mutex> l(g_lki_mu);
    if (g_lki.atd[0] == 0 || g_lki.tk[0] == 0) {
        log_no_auth("PedLkiVerifyDevAuthToken", __LINE__);
        return ERR_RKI_NOT_AUTH;
    }
    const int r = s_PedCheckDevToken("PedLkiVerifyDevAuthToken", len, msg, g_lki.atd, g_lki.tk);
    if (r != 0) return r;
    // Timer and flag change under one lock, so the timeout check cannot see the flag set beside a
    // stopped timer and wipe the data just accepted.
    PedTimerSet(kWindowTimer, kWindowMs);
    g_lki.authenticated = 1;
    return 0;
}

void vPedLkiAuthTimeoutCheck(void) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    // Data still waiting for its token is left alone, because the flag is not yet 1. Clearing the
    // flag at the end makes later runs return here, so the expiry is logged once.
    if (g_lki.authenticated != 1 || s_ulPedTimerCheck(kWindowTimer) > 0) return;
    PedLog("INFO: Verify dev token over 15 mins, clear auth data");
    clear_drawn();
    g_lki.authenticated = 0;
}

int PedLkiAuthWindowOpen(void) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    return window_open() ? 1 : 0;
}

// Returns the key length, or 0 when there is no key; a null pointer asks for the length alone. The
// buffer needs room for 24 bytes. The window is not tested here, so callers that depend on it use
// s_PedLkiCheckAuth.
int PedLkiAuthTransportKey(uint8_t *key) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    if (!tk_ok()) return 0;
    if (key) memcpy(key, g_lki.tk + 1, g_lki.tk[0]);
    return g_lki.tk[0];
}

int s_PedLkiCheckAuth(const char *who) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    if (g_lki.atd[0] == 0 || g_lki.tk[0] == 0) {
        log_no_auth(who, __LINE__);
        return ERR_RKI_NOT_AUTH;
    }
    if (!tk_ok()) return ERR_RKI_NOT_AUTH;
    if (!window_open()) {
        PedLog("ERR: %s [noAuth or timout]", who);
        return ERR_RKI_NOT_AUTH;
    }
    return 0;
}

int PedLkiGenMacKey(int len, const uint8_t *msg, int *out_len, uint8_t *out) {
    PedLog("INFO: Welcome to PedLkiGenMacKey");
    if (!msg || len <= 0 || !out_len || !out) return ERR_PED_BAD_ARG;
    int pos = 0;
    const int cl = iTlvUnPack(len, msg, PEDRKI_TAG_LKIAK_PUK, 0, nullptr, &pos);
    if (cl <= 0) {
        PedLog("ERR: PedLkiGenMacKey[iTlvUnPack PEDRKI_TAG_LKIAK_PUK] iRet=%d", cl);
        return ERR_RKI_TLV_MISSING;
    }
    const uint8_t *cert = msg + pos + 3;
    // The MAC key goes out under this certificate's key: it must chain to an anchor, as for 25.
    int r = s_RkiCheckCert(cl, cert, 1);
    if (r != 0) {
        PedLog("ERR: PedLkiGenMacKey[s_RkiCheckCert] iRet=%d", r);
        return r;
    }
    RsaPublicKeyRecord puk;
    if ((r = X509CertGetPuk(cl, cert, &puk)) != 0) {
        PedLog("ERR: PedLkiGenMacKey[X509CertGetPuk] iRet=%d", r);
        return r;
    }
    // Exactly 2048 bits, so the modulus fills its field and can be passed without an offset, and
    // the ciphertext is always 256 bytes.
    if (puk.uiBitLen != 2048) return ERR_RKI_PKCS1;
    std::lock_guard<std::mutex> l(g_lki_mu);
    // The old key goes first and the length is written last, so a failed random draw leaves no MAC
    // key rather than a partial one.
    PedWipe(g_lki.tmak, sizeof g_lki.tmak);
    if ((r = OsGetRandom(g_lki.tmak + 1, 24)) != 0) {
        PedWipe(g_lki.tmak, sizeof g_lki.tmak);
        return r;
    }
    g_lki.tmak[0] = 24;
    uint8_t zero[8] = {0}, check[8], block[256], cipher[256];
    Wipe w1{check, sizeof check}, w2{block, sizeof block};
    // Eight zero bytes run through the new key give the check value; its first 3 bytes go out as
    // the KCV item.
    if ((r = iTdes(zero, check, 8, g_lki.tmak + 1, 24, 1)) != 0) return r;
    if (iPkcs1BlockPack(2, 24, g_lki.tmak + 1, 256, block) != 0) return ERR_RKI_PKCS1;
    if ((r = OsRSA(puk.modulus, 256, puk.exponent, 4, block, cipher)) != 0) {
        PedLog("ERR: PedLkiGenMacKey[RsaRecover] iRet=%d", r);
        return r;
    }
    // 259 bytes for the encrypted key plus 6 for the check value: 265 in all.
    if (3 + 256 + 3 + 3 > *out_len) {
        PedLog("ERR: PedLkiGenMacKey pucTmp-aucBuf=%d, *pusTMAKLen=%d", 3 + 256 + 3 + 3, *out_len);
        return ERR_PED_NO_MORE_BUF;
    }
    int at = iTlvPack(PEDRKI_TAG_TMAK, 256, cipher, out);
    at += iTlvPack(PEDRKI_TAG_KCV, 3, check, out + at);
    *out_len = at;
    return 0;
}

int PedLkiGenEcdhDevKey(int *out_len, uint8_t *out) {
    PedLog("INFO: Welcome to PedLkiGenEcdhDevKey");
    if (!out_len || !out) return ERR_PED_BAD_ARG;
    std::lock_guard<std::mutex> l(g_lki_mu);
    // The point is made with both the transport key and the MAC key, so a draw and PedLkiGenMacKey
    // must come first.
    if (!tk_ok() || (g_lki.tmak[0] != 16 && g_lki.tmak[0] != 24)) return ERR_RKI_NOT_AUTH;
    return s_PedEcdhDevPoint("PedLkiGenEcdhDevKey", g_lki.tk + 1, g_lki.tk[0], g_lki.tmak + 1, g_lki.tmak[0],
                             g_lki.ecdh_priv, g_lki.ecdh_pub, out_len, out);
}

int PedLkiMakeEcdhKey(int len, const uint8_t *msg) {
    PedLog("INFO: Welcome to PedLkiMakeEcdhKey usHostMacLen = %d", len);
    if (!msg || len <= 0) return ERR_PED_BAD_ARG;
    std::lock_guard<std::mutex> l(g_lki_mu);
    if (g_lki.tmak[0] != 16 && g_lki.tmak[0] != 24) {
        PedLog("ERR: PedLkiMakeEcdhKey gaucPedLkiTMAK[0] = %d", g_lki.tmak[0]);
        return ERR_PED_KEY_LENGTH;
    }
    if (!tk_ok()) {
        PedLog("ERR: PedLkiMakeEcdhKey gaucPedLkiTK[0] = %d", g_lki.tk[0]);
        return ERR_RKI_NOT_AUTH;
    }
    if (s_ulPedTimerCheck(kWindowTimer) == 0) {
        PedLog("ERR: PedLkiMakeEcdhKey [s_ulPedTimerCheck] failed");
        return ERR_RKI_NOT_AUTH;
    }
    // The result lands in a local buffer, so a failed agreement leaves a secret agreed earlier as
    // it was.
    uint8_t secret[66];
    Wipe ws{secret, sizeof secret};
    const int r = s_PedEcdhPeerPoint("PedLkiMakeEcdhKey", len, msg, g_lki.tk + 1, g_lki.tk[0], g_lki.tmak + 1,
                                     g_lki.tmak[0], g_lki.ecdh_priv, secret);
    if (r != 0) return r;
    memcpy(g_lki.secret, secret, 66);
    g_lki.secret_len = 66;
    // The scalar, the point and the MAC key serve one agreement. After success another one has to
    // start again at PedLkiGenMacKey; the transport key stays.
    PedWipe(g_lki.ecdh_priv, sizeof g_lki.ecdh_priv);
    PedWipe(g_lki.ecdh_pub, sizeof g_lki.ecdh_pub);
    PedWipe(g_lki.tmak, sizeof g_lki.tmak);
    return 0;
}

// Returns the key length or a negative code, and sets kind to the cipher the key is for. The key
// buffer must hold 32 bytes, the largest case.
int s_PedLkiProtectionKey(int fmt, uint8_t *key, int *kind) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    switch (fmt) {
        case 10:
            if (!tk_ok()) return ERR_RKI_NOT_AUTH;
            memcpy(key, g_lki.tk + 1, g_lki.tk[0]);
            *kind = PEDLKI_KBPK_TDES;
            return g_lki.tk[0];
        case 11:
            memcpy(key, g_lki.fmt11_key + 1, g_lki.fmt11_key[0] <= 32 ? g_lki.fmt11_key[0] : 0);
            *kind = PEDLKI_KBPK_AES;
            return g_lki.fmt11_key[0] <= 32 ? g_lki.fmt11_key[0] : 0;
        case 12:
            // Before an agreement there is no key: 32 zero bytes would protect nothing.
            if (g_lki.secret_len != 66) {
                PedLog("ERR: PedLkiInjectKey no shared secret");
                return ERR_RKI_NOT_AUTH;
            }
            // The first 32 of the 66 secret bytes serve as the AES key.
            memcpy(key, g_lki.secret, 32);
            *kind = PEDLKI_KBPK_AES;
            return 32;
        default:
            PedLog("ERR: PedLkiInjectKey unsupport format 0x%x", fmt);
            return ERR_PED_BAD_ARG;
    }
}

int PedLkiAuthSharedSecret(uint8_t *out) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    if (g_lki.secret_len != 66) return 0;
    if (out) memcpy(out, g_lki.secret, 66);
    return 66;
}

// Returns 0 once an agreement has succeeded, because PedLkiMakeEcdhKey wipes the MAC key.
int PedLkiAuthMacKey(uint8_t *out) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    if (g_lki.tmak[0] != 16 && g_lki.tmak[0] != 24) return 0;
    if (out) memcpy(out, g_lki.tmak + 1, g_lki.tmak[0]);
    return g_lki.tmak[0];
}

void PedLkiAuthReset(void) {
    std::lock_guard<std::mutex> l(g_lki_mu);
    // One wipe of the whole record zeroes the flag and every length, so all keys become absent
    // together; stopping the timer closes the window.
    PedWipe(&g_lki, sizeof g_lki);
    PedTimerSet(kWindowTimer, 0);
}

}  // extern "C"
