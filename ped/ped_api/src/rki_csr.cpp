// The "C01" key pair: a fresh RSA-2048 pair whose PKCS#10 request carries customer fields and
// whose private key leaves the device only enciphered under the transport key, for the host to
// send back with the certificate. Nothing is stored here.
#include <ctype.h>
#include <string.h>

#include <string>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_der.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_util.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"

namespace {

// Goes out as the ISSUER_DN item of the reply, not into the request, whose subject is built
// separately. Its 29 characters count towards puk_len.
constexpr const char *kIssuerDn = "CN=ZUN OCA DEV01, O=ZUN, C=CN";
const uint8_t kZeroIv[8] = {0};
// A complete item with its own header, so make_request copies it as it stands instead of wrapping
// it with iDerPutTlv.
const uint8_t kRsaEncryption[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                  0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
const uint8_t kSha256WithRsa[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                  0xf7, 0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};
// These 19 bytes go in front of the 32-byte hash, so the block to be padded and signed is 51
// bytes.
const uint8_t kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Clears a buffer on every way out of a scope. It holds only a pointer, so declare it after its
// buffer and before the first return that could follow secret data.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedMemset(p, 0, n); }
};

// Letters, digits and the underscore only.
int iCheckNameChars(const char *s) {
    // The cast is needed because isalnum is undefined for negative char values. An empty string
    // passes, since the loop never runs.
    for (; *s; ++s)
        if (!isalnum(static_cast<unsigned char>(*s)) && *s != '_') return -1;
    return 0;
}

// A SHA-256 signed PKCS#10 request for an RSA-2048 pair under the subject text (C, O, OU, CN).
int make_request(const char *subject, const uint8_t *n, const uint8_t *d, uint8_t *out, int *out_len) {
    // The scratch buffers a and b are reused in turn, each overwritten only after its content has
    // been wrapped into the other. Sizes for RSA-2048: the two integers take 261 + 5 = 266 bytes,
    // their sequence 270, the bit string 275, and the whole public key item 294.
    uint8_t a[600], b[600], spki[600], name[600], cri[1400], req[1800];
    // DER integers are signed; the zero byte keeps a modulus with its top bit set positive, hence
    // 257 bytes.
    a[0] = 0;
    memcpy(a + 1, n, 256);
    int p = iDerPutTlv(0x02, 257, a, b);
    // Must equal kExp in PedRkiGenDevCsr, or the request would state an exponent the pair was not
    // made with.
    const uint8_t e[3] = {0x01, 0x00, 0x01};
    p += iDerPutTlv(0x02, 3, e, b + p);
    // A bit string begins with its count of unused bits, here zero, so the sequence is written
    // from a + 1.
    a[0] = 0;
    int q = 1 + iDerPutTlv(0x30, static_cast<uint32_t>(p), b, a + 1);
    memcpy(b, kRsaEncryption, sizeof kRsaEncryption);
    p = sizeof kRsaEncryption + iDerPutTlv(0x03, static_cast<uint32_t>(q), a, b + sizeof kRsaEncryption);
    const int spki_len = iDerPutTlv(0x30, static_cast<uint32_t>(p), b, spki);
    uint16_t name_len = 0;
    // The 400-byte limit bounds all later buffers: the signed part is then at most 707 bytes and
    // the finished request 987.
    if (X509MakeNameFromText(subject, &name_len, name) != 0 || name_len > 400) return ERR_PED_BAD_ARG;
    p = 0;
    cri[p++] = 0x02, cri[p++] = 0x01, cri[p++] = 0x00;
    p += iDerPutTlv(0x30, name_len, name, cri + p);
    memcpy(cri + p, spki, static_cast<size_t>(spki_len));
    p += spki_len;
    // An empty attribute set; PKCS#10 wants the field present even with nothing in it.
    cri[p++] = 0xa0, cri[p++] = 0x00;
    const int cri_len = iDerPutTlv(0x30, static_cast<uint32_t>(p), cri, req);
    uint8_t di[sizeof kSha256DigestInfo + 32], block[256], sig[257];
    memcpy(di, kSha256DigestInfo, sizeof kSha256DigestInfo);
    // The hash covers the signed part with its outer header, exactly the bytes that stay at the
    // start of req.
    OsSHA(256, req, cri_len, di + sizeof kSha256DigestInfo);
    int r = iPkcs1BlockPack(1, sizeof di, di, 256, block);
    if (r == 0) r = OsRSA(n, 256, d, 256, block, sig + 1);
    PedMemset(block, 0, sizeof block);
    if (r != 0) return ERR_PED_BAD_ARG;
    p = cri_len;
    memcpy(req + p, kSha256WithRsa, sizeof kSha256WithRsa);
    p += sizeof kSha256WithRsa;
    sig[0] = 0;
    p += iDerPutTlv(0x03, 257, sig, req + p);
    *out_len = iDerPutTlv(0x30, static_cast<uint32_t>(p), req, out);
    return 0;
}

}  // namespace

// Both capacity arguments are replaced by the written lengths. *req_cap is set before the private
// key is enciphered, so a caller must go by the return value and not by a changed length.
extern "C" int PedRkiGenDevCsr(int key_idx, const char *cid, const char *cinfo, int months, int *req_cap,
                               uint8_t *req_out, int *pvk_cap, uint8_t *pvk_out) {
    PedLog("INFO: Welcome to PedRkiGenDevCsr ucKeyIdx = %d, iValidMonths = %d", key_idx, months);
    if (!cid || !cinfo || !req_cap || !req_out || !pvk_cap || !pvk_out) return ERR_PED_BAD_ARG;
    if (key_idx != PEDRKI_DEVC01_KEY_IDX) {
        PedLog("ERR: PedRkiGenDevCsr ucKeyIdx = %d", key_idx);
        return ERR_PED_KEY_INDEX;
    }
    if (iCheckNameChars(cid) != 0) {
        PedLog("ERR: PedRkiGenDevCsr pcCid = %s", cid);
        return ERR_PED_BAD_ARG;
    }
    if (iCheckNameChars(cinfo) != 0) {
        PedLog("ERR: PedRkiGenDevCsr pcCinfo = %s", cinfo);
        return ERR_PED_BAD_ARG;
    }
    // Both ends are allowed, which is 1 to 40 years.
    if (months < 12 || months > 480) {
        PedLog("ERR: PedRkiGenDevCsr iValidMonths = %d", months);
        return ERR_PED_BAD_ARG;
    }
    uint8_t tk[24];
    Wipe wtk{tk, sizeof tk};
    const int tk_len = PedRkiAuthTransportKey(tk);
    // Any other result, error codes included, is reported as a missing authentication.
    if (tk_len != 16 && tk_len != 24) return ERR_RKI_NOT_AUTH;
    char id[64];
    int r = PedRkiGetDevIdText(id);
    if (r < 0) return r;

    // The key text is 4 + 256 + 256 = 516 bytes; the four zeros after it make 520, a multiple of
    // the 8-byte DES block.
    uint8_t n[256], d[256], plain[520] = {0};
    Wipe wd{d, sizeof d}, wp{plain, sizeof plain};
    static const uint8_t kExp[4] = {0x00, 0x01, 0x00, 0x01};
    r = GenRsaKey(n, d, 256, kExp);
    if (r != 0) {
        PedLog("ERR: PedRkiGenDevCsr [GenRsaKey] iRet = %d", r);
        return r;
    }
    const std::string subject = std::string("C=CN,O=ZUN,OU=ZUN,CN=") + id;
    uint8_t req[1800], digest[32], enc_digest[32];
    int req_len = 0;
    if ((r = make_request(subject.c_str(), n, d, req, &req_len)) != 0) return r;
    OsSHA(256, req, req_len, digest);
    if (iCBC(kZeroIv, digest, enc_digest, 32, tk, tk_len, PED_MODE_DES_ENC) != 0) return ERR_PED_BAD_ARG;

    const int cid_len = static_cast<int>(strlen(cid)), cinfo_len = static_cast<int>(strlen(cinfo));
    const int dn_len = static_cast<int>(strlen(kIssuerDn));
    // Each item has a 3-byte header. The terms follow the packing order below, so a new item must
    // be added in both places. With an 8-character cid and a 10-character cinfo the sum is req_len
    // + 105.
    const int puk_len = 4 + 3 + req_len + 35 + 3 + dn_len + 3 + cid_len + 3 + cinfo_len + 7;
    if (puk_len > *req_cap) {
        PedLog("ERR: PedRkiGenDevCsr iPukLen=%d, *piDcPukLen = %d", puk_len, *req_cap);
        return ERR_PED_NO_MORE_BUF;
    }
    // Always 566. Both sizes are checked before either output is touched, so a short buffer leaves
    // both as they were.
    const int pvk_len = 4 + 4 + 3 + 520 + 35;
    if (pvk_len > *pvk_cap) {
        PedLog("ERR: PedRkiGenDevCsr iPvkLen=%d, *piDcPvkLen = %d", pvk_len, *pvk_cap);
        return ERR_PED_NO_MORE_BUF;
    }
    const uint8_t f3 = 3, one = 1;
    uint8_t months_be[4];
    PutU32BE(static_cast<uint32_t>(months), months_be);
    int at = iTlvPack(PEDRKI_TAG_PUK_FMT, 1, &f3, req_out);
    at += iTlvPack(PEDRKI_TAG_DEVC01_PUK, req_len, req, req_out + at);
    at += iTlvPack(PEDRKI_TAG_SHA256, 32, enc_digest, req_out + at);
    at += iTlvPack(PEDRKI_TAG_ISSUER_DN, dn_len, reinterpret_cast<const uint8_t *>(kIssuerDn), req_out + at);
    at += iTlvPack(PEDRKI_TAG_CID, cid_len, reinterpret_cast<const uint8_t *>(cid), req_out + at);
    at += iTlvPack(PEDRKI_TAG_CINFO, cinfo_len, reinterpret_cast<const uint8_t *>(cinfo), req_out + at);
    at += iTlvPack(PEDRKI_TAG_EXPIRED_DATE, 4, months_be, req_out + at);
    *req_cap = at;

    // The private key, enciphered under the transport key, and the digest of that cipher text.
    uint8_t enc[520];
    PutU32BE(2048, plain);
    memcpy(plain + 4, n, 256);
    memcpy(plain + 260, d, 256);
    if (iCBC(kZeroIv, plain, enc, 520, tk, tk_len, PED_MODE_DES_ENC) != 0) return ERR_PED_BAD_ARG;
    // Here the digest is taken over the cipher text, unlike the stored records in rki_devkey.cpp,
    // where it covers the plain key. The request's digest is already packed, so both digest
    // buffers are free for reuse.
    OsSHA(256, enc, 520, digest);
    if (iCBC(kZeroIv, digest, enc_digest, 32, tk, tk_len, PED_MODE_DES_ENC) != 0) return ERR_PED_BAD_ARG;
    at = iTlvPack(PEDRKI_TAG_ENC_ALG, 1, &one, pvk_out);
    at += iTlvPack(PEDRKI_TAG_CODE_ALG, 1, &one, pvk_out + at);
    at += iTlvPack(PEDRKI_TAG_DEVC01_PVK, 520, enc, pvk_out + at);
    at += iTlvPack(PEDRKI_TAG_SHA256, 32, enc_digest, pvk_out + at);
    *pvk_cap = at;
    return 0;
}
