// The device's LKI ("D2D") key pair: its generation with a certification request (command 27),
// the public record (28), the certificate issued by the LKI CA, alone or with a private key that
// the tool made (29), the pair check (30), and the handshake signatures that secure sessions
// between two terminals make and check with it.
//
// Index 1 is RKI_DATA slots 6 and 7, the device signing pair. Records: {PUK_FMT 3 request or 2
// certificate, 52: the request or certificate} and {53: the plain key under the storage key,
// SHA256: its digest under the storage key}. Work buffers holding private keys are wiped on every
// path.
#include <stdio.h>
#include <string.h>

#include <string>

#include "ped_alg/ped_der.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_util.h"
#include "ped_alg/ped_x509.h"
#include "ped_api/ped_lki.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"
#include "syscore/properties.h"

namespace {

// Keeps an RSA pair in two neighbouring slots, public record and private record, and signs with
// it. A pair is either generated here, leaving a request that PedLkiReadPuk hands out and
// PedLkiWriteKey later replaces with a certificate over the same key, or imported whole through
// PedLkiWriteKey. Writing needs an open authentication window, and an imported private key is
// decoded with that session's transport key. PedLkiReadPuk and PedLkiReadPvk check what they load,
// and PedLkiVerifyL3Key builds on both. PedLkiVerifyHandShakePuk works from its two messages alone
// and reads no slot.
constexpr int kGenBits = 2048;
// 65537 as four big-endian bytes, 0x00010001. gen_local_pair gives the generator the same number
// as an integer, so the two must stay equal.
const uint8_t kF4[4] = {0x00, 0x01, 0x00, 0x01};

// Holds a raw pointer, so it belongs right after its buffer in the same scope. The many early
// returns below rely on it to clear private keys.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedWipe(p, n); }
};

// Index i uses slot ids 2*(i-1) for the public record and the next one for the private: 1 gives 0
// and 1, 3 gives 4 and 5.
bool idx_ok(int key_idx) { return key_idx >= 1 && key_idx <= 3; }

// The value of the first item of tag a, else of tag b, in a message: its length and position of
// its tag byte; a negative iTlvUnPack code when neither is there.
int find_either(int len, const uint8_t *msg, uint8_t a, uint8_t b, int *pos) {
    // The second tag is tried only after a negative result. An empty item counts as found and
    // returns 0, which is why callers test for <= 0.
    int r = iTlvUnPack(len, msg, a, 0, nullptr, pos);
    if (r < 0) r = iTlvUnPack(len, msg, b, 0, nullptr, pos);
    return r;
}

// The certificate (or request) of a public message or record: 42 first, then 52.
int find_puk(int len, const uint8_t *msg, int *pos) {
    // Messages carry the certificate under 42 while write_local_key stores it under 52, so one
    // lookup serves both.
    return find_either(len, msg, PED_TAG_D2D_CERT_PUK, PEDRKI_TAG_DEVSIG_PUK, pos);
}

int verify_with_lki_ca(int len, const uint8_t *cert) {
    RsaPublicKeyRecord ca;
    int r = s_LkiCaKey(&ca);
    if (r == 0) r = X509CertVerifySignature(len, cert, &ca);
    return r;
}

// The round trip of a random block through the public key and back through the private one.
bool pair_round_trip(const RsaPublicKeyRecord &puk, int bits, const uint8_t *n, const uint8_t *d) {
    // k is the modulus length in bytes, 256 for 2048 bits. The check below keeps it within the
    // three buffers.
    const int k = bits / 8;
    uint8_t rnd[256], mid[256], back[256];
    Wipe w1{mid, sizeof mid}, w2{back, sizeof back};
    if (k <= 0 || k > 256 || OsGetRandom(rnd, sizeof rnd) != 0) return false;
    // RSA returns its input only when that is smaller than the modulus. A zero top byte ensures
    // this for a full-length modulus; without it a block starting F0 under a modulus starting C0
    // would come back reduced, and a good pair would fail.
    rnd[0] = 0;
    // The certificate's modulus is right-aligned in 256 bytes and needs the offset; n from a
    // private record is exactly k bytes and does not.
    const int r1 = OsRSA(puk.modulus + 256 - k, k, puk.exponent, 4, rnd, mid);
    const int r2 = r1 == 0 ? OsRSA(n, k, d, k, mid, back) : r1;
    return r1 == 0 && r2 == 0 && memcmp(back, rnd, static_cast<size_t>(k)) == 0;
}

// The certificate status of the CA (key type 0) never reads, so only type 1 is generated.
int gen_local_pair(int key_idx) {
    // Status 1 refuses the call and status 2 reports success without generating, so a repeated
    // request does not make a second pair. Negative codes pass through, and the remaining values
    // go on to generation.
    const int status = s_PedLkiGetCertStatus(1, key_idx);
    if (status == 1) return ERR_PED_CERTS_PRESENT;
    if (status == 2) return 0;
    if (status < 0) return status;
    uint8_t modulus[256] = {0}, pvk[256] = {0};
    Wipe w1{pvk, sizeof pvk};
    int r = RSAKeyPairGen(modulus, pvk, kGenBits, 65537);
    if (r != 0) {
        PedLog("ERR: PedLkiGenCertKeyPairs [s_PedRkiGenRsaPair] iRet=%d", r);
        return ERR_RSA_KEYGEN;
    }
    r = s_PedRkiGenDevKeyRaw(PEDRKI_DEVSIG_ALT_KEY_IDX, kGenBits, modulus, pvk, kF4);
    if (r != 0) PedLog("ERR: PedLkiGenCertKeyPairs [s_PedRkiGenDevKey] iRet=%d", r);
    return r;
}

// Command 29 for the CA certificate: checked, then nothing stored.
int write_ca_cert(int puk_len, const uint8_t *puk) {
    PedLog("INFO: Welcome to PedLkiWriteCaCert, usDaPukLen=%d, usDaPvkLen=%d", puk_len, puk_len);
    // The window is tested before the message is parsed, so without authentication nothing in it
    // is looked at.
    int r = s_PedLkiCheckAuth("PedLkiWriteCaCert");
    if (r != 0) return r;
    uint8_t fmt = 0;
    r = iTlvUnPack(puk_len, puk, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 2) {
        PedLog("ERR: PedLkiWriteCaCert[iTlvUnPack PEDRKI_TAG_PUK_FMT] iRet=%d", r);
        return ERR_PED_BAD_ARG;
    }
    int pos = 0;
    // Just tag 42 is accepted here; the fallback to 52 belongs to local pairs.
    const int cl = iTlvUnPack(puk_len, puk, PED_TAG_D2D_CERT_PUK, 0, nullptr, &pos);
    if (cl <= 0) {
        PedLog("ERR: PedLkiWriteCaCert[iTlvUnPack ucPukTag] iRet=%d", cl);
        return ERR_RKI_TLV_MISSING;
    }
    if (cl > PEDLKI_CERT_MAX) {
        PedLog("ERR: PedLkiWriteCaCert Puk Length error![%d, %d]", cl, PEDLKI_CERT_MAX);
        return ERR_PED_NO_MORE_BUF;
    }
    if ((r = s_RkiCheckCert(cl, puk + pos + 3, 1)) != 0) PedLog("ERR: PedLkiWriteCaCert [s_RkiCheckCert] iRet=%d", r);
    return r;
}

// The private half of command 29: the tool's key decoded, checked against the certificate of the
// public message and made into a private record (rec, its length returned).
int local_private_record(int puk_len, const uint8_t *puk, int pvk_len, const uint8_t *pvk, uint8_t *rec) {
    // Layout after decoding: 4 bytes of big-endian bit length, the modulus, then the private
    // exponent. For 2048 bits that is 4 + 256 + 256 = 516 bytes.
    uint8_t plain[PEDRKI_PVK_PLAIN_MAX];
    Wipe w{plain, sizeof plain};
    int r = s_PedLkiDecodePvk(pvk_len, pvk, plain);
    if (r < 0) {
        PedLog("ERR: PedLkiWriteLocalKey[s_PedLkiDecodePvk] iRet=%d", r);
        return r;
    }
    const int bits = static_cast<int>(GetU32BE(plain)), n = bits / 8;
    PedLog("INFO: Welcome to s_LkiVerifyKeyPair ucPukTag=%d, usDaPukLen=%d", PED_TAG_D2D_CERT_PUK, puk_len);
    int pos = 0;
    const int cl = iTlvUnPack(puk_len, puk, PED_TAG_D2D_CERT_PUK, 0, nullptr, &pos);
    if (cl <= 0) {
        PedLog("ERR: s_LkiVerifyKeyPair [iTlvUnPack] iRet=%d", cl);
        return ERR_RKI_TLV_MISSING;
    }
    RsaPublicKeyRecord cert_puk;
    if ((r = X509CertGetPuk(cl, puk + pos + 3, &cert_puk)) != 0) {
        PedLog("ERR: s_LkiVerifyKeyPair [X509CertGetPuk] iRet=%d", r);
        return r;
    }
    // The lengths are compared first because pair_round_trip applies one bit count to both moduli.
    // The round trip then proves that the private exponent belongs to the certificate, which
    // matching lengths alone would not.
    if (cert_puk.uiBitLen != static_cast<uint32_t>(bits) ||
        !pair_round_trip(cert_puk, bits, plain + 4, plain + 4 + n)) {
        PedLog("ERR: PedLkiWriteLocalKey[s_LkiVerifyKeyPair] iRet=%d", ERR_PED_CHECK_MISMATCH);
        return ERR_PED_CHECK_MISMATCH;
    }
    return s_PedRkiMakePvkRecord(PEDRKI_TAG_DEVSIG_PVK, bits, plain + 4, plain + 4 + n, rec, "PedLkiWriteLocalKey");
}

// Command 29 for a local pair.
int write_local_key(int key_idx, int puk_len, const uint8_t *puk, int pvk_len, const uint8_t *pvk) {
    PedLog("INFO: Welcome to PedLkiWriteLocalKey, usDaPukLen=%d, usDaPvkLen=%d", puk_len, pvk_len);
    int r = s_PedLkiCheckAuth("PedLkiWriteLocalKey");
    if (r != 0) return r;
    // Room for two items, each with a 3-byte header: the encrypted key and its 32-byte digest.
    uint8_t pvk_rec[3 + PEDRKI_PVK_PLAIN_MAX + 3 + 32], pub_rec[DA_KEY_BLK_LEN];
    Wipe w1{pvk_rec, sizeof pvk_rec}, w2{pub_rec, sizeof pub_rec};
    int pvk_rec_len = 0;
    // The private key is decoded and matched before any slot is written, so a bad key leaves the
    // stored pair untouched.
    if (pvk_len > 0) {
        pvk_rec_len = local_private_record(puk_len, puk, pvk_len, pvk, pvk_rec);
        if (pvk_rec_len < 0) return pvk_rec_len;
    }
    uint8_t fmt = 0;
    r = iTlvUnPack(puk_len, puk, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 2) {
        PedLog("ERR: PedLkiWriteLocalKey[iTlvUnPack PEDRKI_TAG_PUK_FMT] iRet=%d", r);
        return ERR_PED_BAD_ARG;
    }
    int pos = 0;
    const int cl = find_puk(puk_len, puk, &pos);
    if (cl <= 0) {
        PedLog("ERR: PedLkiWriteLocalKey[iTlvUnPack D2D/DSIG] iRet=%d", cl);
        return ERR_RKI_TLV_MISSING;
    }
    if (cl > PEDLKI_CERT_MAX) {
        PedLog("ERR: PedLkiWriteLocalKey Puk Length error![%d, %d]", cl, PEDLKI_CERT_MAX);
        return ERR_PED_NO_MORE_BUF;
    }
    const uint8_t *cert = puk + pos + 3;
    // Ties the certificate to this terminal as well as to the CA, since its subject must name this
    // model and serial number.
    if ((r = s_LkiCheckL3Cert(cl, cert)) != 0) {
        PedLog("ERR: PedLkiWriteLocalKey [s_LkiCheckL3Cert] iRet=%d", r);
        return r;
    }
    RsaPublicKeyRecord cert_puk;
    if ((r = X509CertGetPuk(cl, cert, &cert_puk)) != 0) {
        PedLog("ERR: PedLkiWriteLocalKey [X509CertGetPuk] iRet=%d", r);
        return r;
    }
    const int pub_id = 2 * (key_idx - 1);
    // Without a private key the certificate completes a pair generated on the device, whose
    // private half is already in the next slot.
    if (pvk_len == 0) {
        // The certificate must be over the key of the request waiting for it.
        uint8_t stored[DA_KEY_BLK_LEN];
        const int sl = iReadLkiKey(pub_id, stored);
        if (sl < 0) {
            PedLog("ERR: PedLkiWriteLocalKey [iReadRkiKey] iRet=%d", sl);
            return sl;
        }
        uint8_t sfmt = 0;
        r = iTlvUnPack(sl, stored, PEDRKI_TAG_PUK_FMT, 1, &sfmt, nullptr);
        // Only a stored request (3) can be completed this way. If the slot already holds a
        // certificate (2), the call stops here and that certificate stays.
        if (r != 1 || sfmt != 3) {
            PedLog("ERR: PedLkiWriteLocalKey [iTlvUnPack PEDRKI_TAG_PUK_FMT] iRet=%d, ucPukFmt=%d", r, sfmt);
            return ERR_RKI_TLV_MISSING;
        }
        int rpos = 0;
        const int rl = find_puk(sl, stored, &rpos);
        if (rl <= 0) {
            PedLog("ERR: PedLkiWriteLocalKey [iTlvUnPack D2D/DSIG] iRet=%d", rl);
            return ERR_RKI_TLV_MISSING;
        }
        RsaPublicKeyRecord req_puk;
        if ((r = Pkcs10GetPuk(rl, stored + rpos + 3, &req_puk)) != 0) {
            PedLog("ERR: PedLkiWriteLocalKey [Pkcs10GetPuk] iRet=%d", r);
            return r;
        }
        // Length, modulus and exponent must all agree; a certificate over another key would leave
        // the stored private key without its public half.
        if (req_puk.uiBitLen != cert_puk.uiBitLen || memcmp(req_puk.modulus, cert_puk.modulus, 256) != 0 ||
            memcmp(req_puk.exponent, cert_puk.exponent, 4) != 0)
            return ERR_RKI_CERT_MISMATCH;
    }
    const uint8_t two = 2;
    // The record is built anew instead of copying the message: a 4-byte format item, then the
    // certificate under 52 whichever tag it came with. Other items of the message are dropped, and
    // 4 + 3 + cl must fit in DA_KEY_BLK_LEN.
    int pl = iTlvPack(PEDRKI_TAG_PUK_FMT, 1, &two, pub_rec);
    if (pl + 3 + cl > DA_KEY_BLK_LEN) {
        PedLog("ERR: PedLkiWriteLocalKey Puk Length error![%d, %d]", pl + 3 + cl, DA_KEY_BLK_LEN);
        return ERR_PED_NO_MORE_BUF;
    }
    pl += iTlvPack(PEDRKI_TAG_DEVSIG_PUK, cl, cert, pub_rec + pl);
    // The private slot is left alone, since it already holds the key that matches the request.
    if (pvk_len == 0) {
        if ((r = iWriteLkiKey(pub_id, pl, pub_rec)) != 0) PedLog("ERR: PedLkiWriteLocalKey [iWriteLkiKey puk 1] iRet=%d", r);
        return r;
    }
    // The public record is written first and the private one follows only if that succeeds.
    // PedLkiVerifyL3Key can confirm afterwards that the two halves in storage match.
    if ((r = iWriteLkiKey(pub_id, pl, pub_rec)) != 0) {
        PedLog("ERR: PedLkiWriteLocalKey [iWriteLkiKey puk] iRet=%d", r);
        return r;
    }
    if ((r = iWriteLkiKey(pub_id + 1, pvk_rec_len, pvk_rec)) != 0)
        PedLog("ERR: PedLkiWriteLocalKey [iWriteLkiKey pvk] iRet=%d", r);
    return r;
}

}  // namespace

extern "C" {

int s_PedLkiDecodePvk(int len, const uint8_t *msg, uint8_t *out) {
    uint8_t tk[24];
    Wipe w{tk, sizeof tk};
    // Works on a copy of the key. The call takes and releases the authentication mutex itself, so
    // decoding runs without the lock; a length of 0 means there is no transport key and ends in
    // ERR_RKI_NOT_AUTH.
    const int tk_len = PedLkiAuthTransportKey(tk);
    if (tk_len != 16 && tk_len != 24) return ERR_RKI_NOT_AUTH;
    return s_PedRkiDecodePvk(PED_TAG_D2D_PVK, len, msg, tk, tk_len, out);
}

// Checks run in order: CA signature, issuer organisation, subject name, date. With the signature
// first, the names compared afterwards come from a certificate the CA issued. The subject's common
// name must hold five fields split by bars, the last two being this terminal's model and serial
// number.
int s_LkiCheckL3Cert(int len, const uint8_t *cert) {
    int r = verify_with_lki_ca(len, cert);
    if (r != 0) {
        PedLog("ERR: s_LkiCheckL3Cert [X509CertVerifySignature] iRet=%d", r);
        return r;
    }
    uint8_t o[300] = {0}, cn[300] = {0};
    r = X509CertGetIssuerNameField(len, cert, X509_NAME_O, o);
    // Lengths of 300 or more are refused, so the terminating zero written below lands at index 299
    // at the latest.
    if (r <= 0 || r >= static_cast<int>(sizeof o)) {
        PedLog("ERR: s_LkiCheckL3Cert [X509CertGetIssuerNameField, X509_NAME_O] iRet=%d", r);
        return X509_ERR_ISSUER_FIELD;
    }
    o[r] = 0;
    if (strcmp(reinterpret_cast<char *>(o), "ZUN") != 0) {
        PedLog("ERR: s_LkiCheckL3Cert [CFCA_O aucTmp:%s]", reinterpret_cast<char *>(o));
        return X509_ERR_ISSUER_FIELD;
    }
    r = X509CertGetSubjectNameField(len, cert, X509_NAME_CN, cn);
    if (r <= 0 || r >= static_cast<int>(sizeof cn)) {
        PedLog("ERR: s_LkiCheckL3Cert [X509CertGetIssuerNameField, X509_NAME_CN] iRet=%d", r);
        return X509_ERR_ISSUER_FIELD;
    }
    // Built with an explicit length, so a zero byte inside the name stays in its field and makes
    // the comparison fail instead of cutting the text short.
    const std::string name(reinterpret_cast<char *>(cn), static_cast<size_t>(r));
    std::string fields[5];
    size_t at = 0;
    int count = 0;
    // Splits at the bars: "a|b|c" gives three fields, and "a|" gives two, the second empty,
    // because at may equal the size. Splitting stops after five fields, so text behind a fifth bar
    // is not looked at.
    for (; count < 5 && at <= name.size(); ++count) {
        const size_t bar = name.find('|', at);
        fields[count] = name.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (bar == std::string::npos) {
            // The break skips the loop's own increment, so the last field is counted here; a name
            // without a bar gives count 1.
            ++count;
            break;
        }
        at = bar + 1;
    }
    // Every field up to the serial number is required: a shorter name would fit any terminal.
    const char *fixed[3] = {"ZUN", "D", "V"};
    for (int i = 0; i < 3; ++i) {
        if (count <= i || fields[i] != fixed[i]) {
            PedLog("ERR: s_LkiCheckL3Cert [%s:%s]", count > i ? fields[i].c_str() : "", fixed[i]);
            return X509_ERR_ISSUER_FIELD;
        }
    }
    char mach[92] = {0}, sn[92] = {0};
    property_get("ro.fac.mach", mach, "");
    property_get("ro.fac.sn", sn, "unknown");
    // Only the device's model is raised to upper case, not the certificate's field, so the
    // certificate must carry the model in capitals.
    vStrToUpper(mach);
    if (count < 4 || fields[3] != mach) {
        PedLog("ERR: s_LkiCheckL3Cert [MachineModel : %s %s]", count > 3 ? fields[3].c_str() : "", mach);
        return X509_ERR_ISSUER_FIELD;
    }
    // A terminal without a serial number reports that on its own. Otherwise the default text
    // "unknown" could match a certificate carrying the same word.
    if (sn[0] == '\0' || strcmp(sn, "unknown") == 0) return ERR_RKI_NO_SN;
    if (count < 5 || fields[4] != sn) {
        PedLog("ERR: s_LkiCheckL3Cert [SN : %s %s]", count > 4 ? fields[4].c_str() : "", sn);
        return X509_ERR_ISSUER_FIELD;
    }
    uint8_t t[7];
    s_GetTimeBcd7(t);
    char today[8];
    // The bytes are BCD, so printing them in hex gives the decimal digits: 0x25 0x03 0x09 becomes
    // "250309". Six digits and the terminator fit in 8 bytes.
    snprintf(today, sizeof today, "%02X%02X%02X", t[0], t[1], t[2]);
    r = X509CertCheckValidityDate(len, cert, today, 1);
    if (r != 0) PedLog("ERR: s_LkiCheckL3Cert [X509CertCheckValidityDate] iRet=%d", r);
    return r;
}

int PedLkiGenCertKeyPairs(int key_type, int key_idx) {
    PedLog("INFO: Welcome to PedLkiGenCertKeyPairs ucKeyType=%d, ucKeyIdx=%d", key_type, key_idx);
    // The CA certificate is not kept: a pair for it would only replace the device's signing pair.
    if (key_type != 1) return ERR_PED_KEY_TYPE_ERR;
    // The pair is always made in slots 6 and 7: only index 1 owns them.
    if (key_idx != 1) return ERR_PED_KEY_INDEX;
    return gen_local_pair(key_idx);
}

// Returns the request or the certificate, whichever the slot holds; the format item tells the
// caller which. *len is the capacity on entry and the record length on success.
int PedLkiReadPuk(int key_type, int key_idx, int *len, uint8_t *out) {
    if (!len || !out) return ERR_PED_BAD_ARG;
    if (key_type == 0) {
        // No CA certificate is stored, so a valid index for type 0 always ends in the missing-item
        // code.
        if (key_idx != 1) return ERR_PED_KEY_INDEX;
        PedLog("ERR: s_PedLkiReadCaCert [iTlvUnPack,PEDRKI_TAG_PUK_FMT] iRet=%d", -2);
        return ERR_RKI_TLV_MISSING;
    }
    if (key_type != 1) return ERR_PED_KEY_TYPE_ERR;
    if (!idx_ok(key_idx)) return ERR_PED_KEY_INDEX;
    PedLog("INFO: Welcome to s_PedLkiReadLocalKeyPuk, ucKeyIdx=%d", key_idx);
    uint8_t rec[DA_KEY_BLK_LEN];
    const int rl = iReadLkiKey(2 * (key_idx - 1), rec);
    if (rl < 0) {
        PedLog("ERR: s_PedLkiReadLocalKeyPuk [iReadLkiKey] iRet=%d", rl);
        return rl;
    }
    uint8_t fmt = 0;
    int r = iTlvUnPack(rl, rec, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1) {
        PedLog("ERR: s_PedLkiReadLocalKeyPuk [iTlvUnPack,PEDRKI_TAG_PUK_FMT] iRet=%d", r);
        return ERR_RKI_TLV_MISSING;
    }
    int pos = 0;
    const int il = find_puk(rl, rec, &pos);
    if (il <= 0) {
        PedLog("ERR: s_PedLkiReadLocalKeyPuk [iTlvUnPack,D2D/DSIG] iRet=%d", il);
        return ERR_RKI_TLV_MISSING;
    }
    rec[pos] = PED_TAG_D2D_CERT_PUK;  // callers find the item under 42
    // Only a certificate carries the CA's signature, so a request (format 3) is returned without
    // this check. The tag changed above is outside the certificate's bytes and does not affect it.
    if (fmt == 2 && (r = verify_with_lki_ca(il, rec + pos + 3)) != 0) {
        PedLog("ERR: s_PedLkiReadLocalKeyPuk [X509CertVerifySignature] iRet=%d", r);
        return r;
    }
    if (rl > *len) {
        PedLog("ERR: s_PedLkiReadLocalKeyPuk *pusKeyLen=%d, iLen=%d", *len, rl);
        return ERR_PED_NO_MORE_BUF;
    }
    memcpy(out, rec, static_cast<size_t>(rl));
    *len = rl;
    return 0;
}

// Decrypts the private record and checks it against its stored digest before giving anything out.
// modulus and pvk_exp each need room for 256 bytes, and all three outputs are written only on
// success.
int PedLkiReadPvk(int key_type, int key_idx, int *bits, uint8_t *modulus, uint8_t *pvk_exp) {
    if (!bits || !modulus || !pvk_exp) return ERR_PED_BAD_ARG;
    if (key_type == 0) {
        PedLog("ERR: PedLkiReadPvk [iTlvUnPack, PED_TAG_D2D_PVK] iRet=%d", -2);
        return ERR_RKI_TLV_MISSING;
    }
    if (key_type != 1) return ERR_PED_KEY_TYPE_ERR;
    if (!idx_ok(key_idx)) return ERR_PED_KEY_INDEX;
    uint8_t rec[DA_KEY_BLK_LEN], plain[DA_KEY_BLK_LEN], dig_enc[32], dig[32], mine[32];
    Wipe w1{rec, sizeof rec}, w2{plain, sizeof plain}, w3{dig, sizeof dig};
    const int rl = iReadLkiKey(2 * (key_idx - 1) + 1, rec);
    if (rl < 0) {
        PedLog("ERR: PedLkiReadPvk [iReadLkiKey] iRet=%d", rl);
        return rl;
    }
    int pos = 0;
    const int vl = find_either(rl, rec, PED_TAG_D2D_PVK, PEDRKI_TAG_DEVSIG_PVK, &pos);
    // The value must be whole 16-byte blocks for the storage key. A 2048-bit key takes 516 bytes
    // plain, so its item is at least 528 long.
    if (vl <= 0 || vl % 16 != 0) {
        PedLog("ERR: PedLkiReadPvk [iTlvUnPack, PED_TAG_D2D_PVK] iRet=%d", vl);
        return ERR_RKI_TLV_MISSING;
    }
    int r = iTlvUnPack(rl, rec, PEDRKI_TAG_SHA256, 32, dig_enc, nullptr);
    if (r != 32) {
        PedLog("ERR: PedLkiReadPvk [iTlvUnPack, PEDRKI_TAG_SHA256] iRet=%d", r);
        return ERR_RKI_TLV_MISSING;
    }
    if ((r = iSekDecode(vl, rec + pos + 3, plain)) != 0) {
        PedLog("ERR: PedLkiReadPvk [iSekDecode] iRet=%d", r);
        return r;
    }
    if ((r = iSekDecode(32, dig_enc, dig)) != 0) {
        PedLog("ERR: PedLkiReadPvk [iSekDecode 2] iRet=%d", r);
        return r;
    }
    // The digest covers all vl decrypted bytes, including what lies behind the exponent, so code
    // that writes the record must hash the same span.
    OsSHA(256, plain, vl, mine);
    if (iRkiMemCmpConst(mine, dig, 32) != 0) {
        PedLog("ERR: PedLkiReadPvk check aucHash aucTmp");
        return ERR_RKI_DIGEST;
    }
    const uint32_t b = GetU32BE(plain);
    const int n = static_cast<int>(b / 8);
    // The bit length comes from the record, so it is bounded before it sizes the copies: 2048
    // gives n = 256, and 2 * 256 + 4 = 516 must fit in vl.
    if (b == 0 || b % 8 != 0 || b > 2048 || 2 * n + 4 > vl) return ERR_RKI_TLV_MISSING;
    *bits = static_cast<int>(b);
    memcpy(modulus, plain + 4, static_cast<size_t>(n));
    memcpy(pvk_exp, plain + 4 + n, static_cast<size_t>(n));
    return 0;
}

int PedLkiWriteKey(int key_type, int key_idx, int puk_len, const uint8_t *puk, int pvk_len, const uint8_t *pvk) {
    PedLog("INFO: Welcome to PedLkiWriteKey, usDaPukLen=%d, usDaPvkLen=%d", puk_len, pvk_len);
    // pvk_len 0 means a certificate without a private key, and pvk may then be null.
    if (!puk || puk_len <= 0 || (pvk_len > 0 && !pvk) || pvk_len < 0) return ERR_PED_BAD_ARG;
    if (key_type == 0) return key_idx == 1 ? write_ca_cert(puk_len, puk) : ERR_PED_KEY_INDEX;
    if (key_type != 1) return ERR_PED_KEY_TYPE_ERR;
    if (!idx_ok(key_idx)) return ERR_PED_KEY_INDEX;
    return write_local_key(key_idx, puk_len, puk, pvk_len, pvk);
}

// Succeeds when the stored certificate and private key belong together. The reads already check
// signature and digest; the round trip adds the proof that the two halves match.
int PedLkiVerifyL3Key(int key_idx) {
    PedLog("INFO: Welcome to PedLkiVerifyL3Key ucKeyIdx=%d", key_idx);
    if (!idx_ok(key_idx)) return ERR_PED_KEY_INDEX;
    uint8_t rec[2048];
    int rl = sizeof rec;
    int r = PedLkiReadPuk(1, key_idx, &rl, rec);
    if (r != 0) {
        PedLog("ERR: PedLkiVerifyL3Key [PedLkiReadPuk] iRet=%d", r);
        return r;
    }
    int pos = 0;
    const int cl = find_puk(rl, rec, &pos);
    if (cl <= 0) {
        PedLog("ERR: PedLkiVerifyL3Key[iTlvUnPack PED_TAG_D2D_CERT_PUK] iRet=%d", cl);
        return ERR_RKI_TLV_MISSING;
    }
    RsaPublicKeyRecord puk;
    if ((r = X509CertGetPuk(cl, rec + pos + 3, &puk)) != 0) {
        PedLog("ERR: PedLkiVerifyL3Key [X509CertGetPuk] iRet=%d", r);
        return r;
    }
    int bits = 0;
    uint8_t n[256], d[256];
    Wipe w{d, sizeof d};
    if ((r = PedLkiReadPvk(1, key_idx, &bits, n, d)) != 0) {
        PedLog("ERR: PedLkiVerifyL3Key [PedLkiReadPvk] iRet=%d", r);
        return r;
    }
    // The round trip uses one bit count for both halves, so they must agree before it runs.
    if (puk.uiBitLen != static_cast<uint32_t>(bits)) return ERR_PED_KEY_LENGTH;
    return pair_round_trip(puk, bits, n, d) ? 0 : ERR_PED_BAD_ARG;
}

// Writes the data under 42, then the signature, which is the form PedLkiVerifyHandShakePuk takes
// as its first message.
int PedAuthPubSign(int key_idx, int data_len, const uint8_t *data, int *len, uint8_t *out) {
    if (!data || data_len <= 0 || !len || !out) return ERR_PED_BAD_ARG;
    int bits = 0;
    uint8_t n[256], d[256], digest[32], block[256], sig[256];
    Wipe w1{d, sizeof d}, w2{block, sizeof block};
    int r = PedLkiReadPvk(1, key_idx, &bits, n, d);
    if (r != 0) {
        PedLog("ERR: PedAuthPubSign [PedLkiReadPvk] ret = %d", r);
        return r;
    }
    const int k = bits / 8;
    OsSHA(256, data, data_len, digest);
    // The block holds the bare 32-byte digest with no algorithm identifier. Type 2 padding is
    // random, so signing the same data twice gives different signatures that both verify.
    if (iPkcs1BlockPack(2, 32, digest, k, block) != 0) {
        PedLog("ERR: PedAuthPubSign [iPkcs1BlockPack] ret=%d", ERR_RKI_PKCS1);
        return ERR_RKI_PKCS1;
    }
    if ((r = OsRSA(n, k, d, k, block, sig)) != 0) return r;
    // For 1000 bytes of data and a 2048-bit key: 3 + 1000 + 3 + 256 = 1262.
    const int total = 3 + data_len + 3 + k;
    if (total > *len) {
        PedLog("ERR: PedAuthPubSign [sigLen=%d no enough]", *len);
        return ERR_PED_NO_MORE_BUF;
    }
    int at = iTlvPack(PED_TAG_D2D_CERT_PUK, data_len, data, out);
    at += iTlvPack(PEDLKI_TAG_SIG, k, sig, out + at);
    *len = at;
    return 0;
}

// Checks the CA signature alone. Unlike s_LkiCheckL3Cert it does not compare the name with this
// terminal, so the certificate of the other terminal in a session can pass.
int PedLkiCheckL3Cert(int len, const uint8_t *msg) {
    if (!msg || len <= 0) return ERR_PED_BAD_ARG;
    int pos = 0;
    const int cl = find_puk(len, msg, &pos);
    if (cl <= 0) {
        PedLog("ERR: PedLkiCheckL3Cert[iTlvUnPack PED_TAG_D2D_CERT_PUK] iRet=%d", cl);
        return ERR_RKI_TLV_MISSING;
    }
    if (cl > PEDLKI_CERT_MAX) {
        PedLog("ERR: PedLkiCheckL3Cert Puk Length error![%d, %d]", cl, PEDLKI_CERT_MAX);
        return ERR_PED_NO_MORE_BUF;
    }
    const int r = verify_with_lki_ca(cl, msg + pos + 3);
    if (r != 0) PedLog("ERR: s_LkiCheckL3Cert [X509CertVerifySignature] iRet=%d", r);
    return r;
}

// Checks that sig_msg was signed with the key of the certificate in cert_msg. That key is used as
// given; whether the LKI CA issued the certificate is answered by PedLkiCheckL3Cert, a separate
// call.
int PedLkiVerifyHandShakePuk(int sig_len, const uint8_t *sig_msg, int cert_len, const uint8_t *cert_msg) {
    PedLog("INFO: PedLkiVerifyHandShakePuk iPukLen=%d iCertLen=%d", sig_len, cert_len);
    if (!sig_msg || sig_len <= 0 || !cert_msg || cert_len <= 0) return ERR_PED_BAD_ARG;
    uint8_t fmt = 0;
    int r = iTlvUnPack(cert_len, cert_msg, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 2) {
        PedLog("ERR: PedLkiVerifyHandShakePuk [iTlvUnPack PEDRKI_TAG_PUK_FMT] iRet = %d", r);
        return ERR_RKI_TLV_MISSING;
    }
    int pos = 0;
    const int cl = find_puk(cert_len, cert_msg, &pos);
    if (cl <= 0) {
        PedLog("ERR: PedLkiVerifyHandShakePuk [iTlvUnPack PED_TAG_D2D_CERT_PUK] iRet = %d", cl);
        return ERR_RKI_TLV_MISSING;
    }
    RsaPublicKeyRecord puk;
    if ((r = X509CertGetPuk(cl, cert_msg + pos + 3, &puk)) != 0) {
        PedLog("ERR: PedRkiReadPuk [X509CertGetPuk] iRet=%d", r);
        return r;
    }
    int dpos = 0;
    const int dl = find_puk(sig_len, sig_msg, &dpos);
    if (dl <= 0) {
        PedLog("ERR: PedLkiVerifyHandShakePuk [iTlvUnPack PED_TAG_D2D_CERT_PUK 2] iRet = %d", dl);
        return ERR_RKI_TLV_MISSING;
    }
    uint8_t digest[32], sig[256], plain[256], got[256];
    // Covers the item's value without its 3-byte header, the same bytes PedAuthPubSign hashes.
    OsSHA(256, sig_msg + dpos + 3, dl, digest);
    const int k = static_cast<int>(puk.uiBitLen / 8);
    const int sl = iTlvUnPack(sig_len, sig_msg, PEDLKI_TAG_SIG, sizeof sig, sig, nullptr);
    if (sl < 0) {
        PedLog("ERR: PedLkiVerifyHandShakePuk [iTlvUnPack PEDLKI_TAG_SIG] iRet = %d", sl);
        return ERR_RKI_TLV_MISSING;
    }
    // The signature must be exactly as long as the modulus, and k at most 256, or the buffers
    // would not fit.
    if (k <= 0 || k > 256 || sl != k || OsRSA(puk.modulus + 256 - k, k, puk.exponent, 4, sig, plain) != 0)
        return ERR_RKI_PKCS1;
    // Type 2 is what PedAuthPubSign produces; type 1, the usual padding for signatures, is tried
    // next. Either way the content must be exactly 32 bytes, the size of the digest.
    int gl = iPkcs1BlockUnPack(2, k, plain, got);
    if (gl != 32) {
        PedLog("INFO: PedRkiVerifyLkiAuthPuk [iPkcs1BlockUnPack] iSigLen = %d", gl);
        gl = iPkcs1BlockUnPack(1, k, plain, got);
        if (gl != 32) {
            PedLog("ERR: PedRkiVerifyLkiAuthPuk [iPkcs1BlockUnPack] iSigLen2 = %d", gl);
            return ERR_RKI_PKCS1;
        }
    }
    return iRkiMemCmpConst(got, digest, 32) == 0 ? 0 : ERR_RKI_DIGEST;
}

}  // extern "C"
