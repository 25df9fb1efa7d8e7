// Loading a device certificate, with or without a private key made by the key-management host.
// Nothing is written before every check passed; the private key is only held deciphered in
// working buffers that are wiped before the routine returns.
#include <string.h>

#include "ped_alg/ped_der.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_util.h"
#include "ped_alg/ped_x509.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"

namespace {

// Guard that clears n bytes at p when its scope ends, so an early return passes through it too.
// Declare it after its buffer: locals are destroyed in reverse order, and the buffer must still
// exist then.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedMemset(p, 0, n); }
};

// The random round trip: a block raised to the certificate's public exponent, then to the
// private one, comes back. 0 or -3804.
int verify_pair(const RsaPublicKeyRecord &puk, int bits, const uint8_t *n, const uint8_t *d) {
    // The upper limit keeps k at 256 or less, the size of the three buffers and of the modulus
    // field.
    if (puk.uiBitLen != static_cast<uint32_t>(bits) || bits <= 0 || bits > 2048) return ERR_PED_CHECK_MISMATCH;
    const int k = bits / 8;
    uint8_t rnd[256], mid[256], back[256];
    Wipe w{back, sizeof back};
    if (OsGetRandom(rnd, sizeof rnd) != 0) return ERR_PED_CHECK_MISMATCH;
    // With a zero top byte the number stays below a modulus that fills its k bytes. A larger
    // number would come back reduced modulo n, and a matching pair would fail the comparison.
    rnd[0] = 0;
    // The modulus is right-aligned in its 256-byte field: for 1024 bits k is 128 and it starts at
    // offset 128, for 2048 bits at offset 0.
    int r = OsRSA(puk.modulus + 256 - k, k, puk.exponent, 4, rnd, mid);
    PedLog("INFO: s_RkiVerifyKeyPair [RsaRecover 1] iRet=%d", r);
    if (r == 0) {
        r = OsRSA(n, k, d, k, mid, back);
        PedLog("INFO: s_RkiVerifyKeyPair [RsaRecover 2] iRet=%d", r);
    }
    if (r != 0 || memcmp(back, rnd, static_cast<size_t>(k)) != 0) return ERR_PED_CHECK_MISMATCH;
    return 0;
}

}  // namespace

// With a private key, verify_pair proves that it belongs to the certificate; without one, the
// certificate must carry the key of the request already in the slot. In both cases the certificate
// checks come before the first write, so a failure up to there leaves both slots as they were.
extern "C" int PedRkiWriteDevAuthKey(int key_idx, int cert_len, const uint8_t *cert_msg, int pvk_len,
                                     const uint8_t *pvk_msg) {
    PedLog("INFO: Welcome to PedRkiWriteDevAuthKey ucKeyIdx=%d, usDaPukLen=%d, usDaPvkLen=%d", key_idx, cert_len,
           pvk_len);
    if (!cert_msg || cert_len <= 0 || (pvk_len > 0 && !pvk_msg)) return ERR_PED_BAD_ARG;
    if (key_idx == 13) return 0;
    int pub_slot, pvk_slot;
    uint8_t pub_tag, pvk_tag;
    if (key_idx == PEDRKI_RKIAK_KEY_IDX || key_idx == PEDRKI_DEVSIG_ALT_KEY_IDX ||
        s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, &pvk_slot, &pvk_tag) != 0)
        return ERR_PED_KEY_INDEX;
    uint8_t tk[24];
    Wipe wtk{tk, sizeof tk};
    int tk_len = PedRkiAuthTransportKey(tk);
    if (tk_len != 16 && tk_len != 24) {
        PedLog("ERR: [%s,%d] gaucPedRkiATD[0]=%d,gaucPedRkiTK[0]=%d", "PedRkiWriteDevAuthKey", __LINE__, 0, tk_len);
        return ERR_RKI_NOT_AUTH;
    }
    if (!PedRkiAuthWindowOpen()) {
        PedLog("ERR: PedRkiWriteDevAuthKey [timout]");
        return ERR_RKI_NOT_AUTH;
    }
    const bool with_key = pvk_msg && pvk_len > 0;
    uint8_t plain[PEDRKI_PVK_PLAIN_MAX];
    uint8_t pvk_rec[3 + PEDRKI_PVK_PLAIN_MAX + 3 + 32];
    int pvk_rec_len = 0;
    Wipe wp{plain, sizeof plain};
    int r;
    if (with_key) {
        int plain_len = s_PedRkiDecodePvk(pvk_tag, pvk_len, pvk_msg, tk, tk_len, plain);
        if (plain_len < 0) {
            PedLog("ERR: PedRkiWriteDevAuthKey[s_PedRkiDecodePvk] iRet=%d", plain_len);
            return plain_len;
        }
        // The plaintext is the bit length in four big-endian bytes, the modulus, then the private
        // exponent. For 2048 bits the modulus starts at offset 4 and the exponent at 260.
        const int bits = static_cast<int>(GetU32BE(plain));
        PedLog("INFO: Welcome to s_RkiVerifyKeyPair ucPukTag=%d, usDaPukLen=%d", pub_tag, cert_len);
        int pos = 0;
        int l = iTlvUnPack(cert_len, cert_msg, pub_tag, 0, nullptr, &pos);
        if (l <= 0) return ERR_RKI_TLV_MISSING;
        RsaPublicKeyRecord puk;
        if (X509CertGetPuk(l, cert_msg + pos + 3, &puk) != 0 ||
            (r = verify_pair(puk, bits, plain + 4, plain + 4 + bits / 8)) != 0) {
            PedLog("ERR: PedRkiWriteDevAuthKey[s_RkiVerifyKeyPair] iRet=%d", ERR_PED_CHECK_MISMATCH);
            return ERR_PED_CHECK_MISMATCH;
        }
        // Built in memory now and stored at the very end, because the certificate itself has not
        // been checked yet.
        pvk_rec_len = s_PedRkiMakePvkRecord(pvk_tag, bits, plain + 4, plain + 4 + bits / 8, pvk_rec,
                                            "PedRkiWriteDevAuthKey");
        if (pvk_rec_len < 0) return pvk_rec_len;
    }
    uint8_t fmt = 0;
    // Format 2 marks a certificate, the form this routine also stores; 3, looked for further down,
    // marks a certificate request.
    r = iTlvUnPack(cert_len, cert_msg, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 2) {
        PedLog("ERR: PedRkiWriteDevAuthKey[iTlvUnPack PEDRKI_TAG_PUK_FMT] iRet=%d", r);
        return ERR_PED_BAD_ARG;
    }
    int pos = 0;
    const int l = iTlvUnPack(cert_len, cert_msg, pub_tag, 0, nullptr, &pos);
    if (l <= 0) {
        PedLog("ERR: PedRkiWriteDevAuthKey[iTlvUnPack ucPukTag] iRet=%d", l);
        return ERR_RKI_TLV_MISSING;
    }
    if (l > 1270) {
        PedLog("ERR: PedRkiWriteDevAuthKey Puk Length error![%d, %d]", l, 1270);
        return ERR_PED_NO_MORE_BUF;
    }
    const uint8_t *cert = cert_msg + pos + 3;
    if ((r = s_RkiCheckDevCert(pub_tag, l, cert)) != 0) return r;
    if ((r = s_RkiCheckCert(l, cert, 1)) != 0) {
        PedLog("ERR: PedRkiWriteDevAuthKey [X509CertVerifySignature] iRet=%d", r);
        return r;
    }
    RsaPublicKeyRecord cert_key;
    if ((r = X509CertGetPuk(l, cert, &cert_key)) != 0) return r;
    // The slot must still hold a request (format 3) for the same public key. Storing the
    // certificate changes the format to 2, so a second load without a private key is refused until
    // a new request is in the slot.
    if (!with_key) {
        uint8_t rec[PEDRKI_SLOT_DATA_MAX];
        int n = iReadRkiKey(pub_slot, sizeof rec, rec);
        uint8_t old_fmt = 0;
        // A failed or empty read is carried on in fr, so the next check refuses it and logs its
        // code.
        int fr = n > 0 ? iTlvUnPack(n, rec, PEDRKI_TAG_PUK_FMT, 1, &old_fmt, nullptr) : n;
        if (fr != 1 || old_fmt != 3) {
            PedLog("ERR: PedRkiWriteDevAuthKey [iTlvUnPack PEDRKI_TAG_PUK_FMT] iRet=%d, ucPukFmt=%d", fr, old_fmt);
            return ERR_RKI_TLV_MISSING;
        }
        int rpos = 0;
        int rl = iTlvUnPack(n, rec, pub_tag, 0, nullptr, &rpos);
        RsaPublicKeyRecord req_key;
        if (rl <= 0 || (r = Pkcs10GetPuk(rl, rec + rpos + 3, &req_key)) != 0) {
            PedLog("ERR: PedRkiWriteDevAuthKey [Pkcs10GetPuk] iRet=%d", rl <= 0 ? rl : r);
            return ERR_RKI_TLV_MISSING;
        }
        if (req_key.uiBitLen != cert_key.uiBitLen || memcmp(req_key.modulus, cert_key.modulus, 256) != 0 ||
            memcmp(req_key.exponent, cert_key.exponent, 4) != 0)
            return ERR_RKI_CERT_MISMATCH;
    }
    uint8_t out[DA_KEY_BLK_LEN];
    const uint8_t f2 = 2;
    int n = iTlvPack(PEDRKI_TAG_PUK_FMT, 1, &f2, out);
    // The format item takes 4 bytes, so a certificate of 1270 bytes needs 4 + 3 + 1270 = 1277.
    if (n + 3 + l > PEDRKI_SLOT_DATA_MAX) return ERR_PED_NO_MORE_BUF;
    n += iTlvPack(pub_tag, l, cert, out + n);
    // The certificate goes first. If the write of the private key then fails, the new certificate
    // stays and the caller gets the error.
    if ((r = iWriteRkiKey(pub_slot, n, out)) != 0) return r;
    if (with_key && (r = iWriteRkiKey(pvk_slot, pvk_rec_len, pvk_rec)) != 0) return r;
    return 0;
}
