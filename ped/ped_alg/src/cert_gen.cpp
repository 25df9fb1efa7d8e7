// Certificate builders: the RSA certificate and the self-issued SM2 device certificate.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "platform.h"
#include "ped_alg/ped_certgen.h"
#include "ped_alg/ped_der.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_sm.h"
#include "ped_alg/ped_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each identifier is a complete DER element, tag 06 and length included, so it is appended as it
// stands and not passed through put_tlv.
const uint8_t kOidSm2WithSm3[] = {0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x83, 0x75};
const uint8_t kOidSm3[] = {0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x83, 0x11};
const uint8_t kOidEcPublicKey[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
const uint8_t kOidSm2Curve[] = {0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d};
const uint8_t kOidRsaEncryption[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
const uint8_t kOidSha1WithRsa[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05};
const uint8_t kOidSha256WithRsa[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
const uint8_t kOidSha1[] = {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};
const uint8_t kOidSha256[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const uint8_t kNull[] = {0x05, 0x00};
const uint8_t kVersion0[] = {0xa0, 0x03, 0x02, 0x01, 0x00};
// X.509 counts versions from zero: the value 2 inside the [0] tag means version 3.
const uint8_t kVersion3[] = {0xa0, 0x03, 0x02, 0x01, 0x02};
// The array also holds the literal's terminating NUL; the signer passes a length of 16 to leave it
// out.
const uint8_t kSm2CertId[] = "3567682554028949";

// Appends raw bytes, or one element.
void put(Bytes &b, const uint8_t *p, size_t n) { b.insert(b.end(), p, p + n); }
template <size_t N>
void put(Bytes &b, const uint8_t (&a)[N]) {
    put(b, a, N);
}
// Length forms: below 0x80 one byte, up to 0xFF the byte 81 and one more, above that 82 and two.
// 300 bytes of content give 82 01 2C. The content must not exceed 65,535 bytes.
void put_tlv(Bytes &b, uint8_t tag, const Bytes &content) {
    size_t n = content.size();
    b.push_back(tag);
    if (n >= 0x100) {
        b.push_back(0x82);
        b.push_back(static_cast<uint8_t>(n >> 8));
    } else if (n >= 0x80) {
        b.push_back(0x81);
    }
    b.push_back(static_cast<uint8_t>(n));
    put(b, content.data(), n);
}
// A positive INTEGER in its minimal form.
void put_uint(Bytes &b, const uint8_t *v, size_t n) {
    // Stops at one byte, so zero is still written as a single 00. The exponent 00 01 00 01 becomes
    // 01 00 01.
    while (n > 1 && v[0] == 0) {
        ++v;
        --n;
    }
    Bytes c;
    // A set top bit would make the INTEGER negative, hence the 00 in front.
    if (v[0] & 0x80) c.push_back(0);
    put(c, v, n);
    put_tlv(b, 0x02, c);
}
// The capacity of out is not known here: every caller must supply a buffer large enough for the
// whole encoding.
int copy_out(const Bytes &b, uint8_t *out) {
    memcpy(out, b.data(), b.size());
    return static_cast<int>(b.size());
}

// AlgorithmIdentifier: SEQUENCE { OID [, NULL] }.
template <size_t N>
Bytes alg_id(const uint8_t (&oid)[N], bool with_null) {
    Bytes a, seq;
    put(a, oid);
    if (with_null) put(a, kNull);
    put_tlv(seq, 0x30, a);
    return seq;
}

// Certificate = SEQUENCE { tbs, signature algorithm, BIT STRING { 00, signature } }.
int put_cert(const uint8_t *tbs, int tbs_len, const Bytes &sig_alg, const Bytes &sig, uint8_t *out) {
    // bits starts with the BIT STRING's count of unused bits, zero because a signature is whole
    // bytes.
    Bytes c, bits = {0}, seq;
    put(c, tbs, static_cast<size_t>(tbs_len));
    put(c, sig_alg.data(), sig_alg.size());
    put(bits, sig.data(), sig.size());
    put_tlv(c, 0x03, bits);
    put_tlv(seq, 0x30, c);
    return copy_out(seq, out);
}

// Reads exactly 12 characters, YYMMDDhhmmss, from each text and appends Z, which makes a UTCTime
// (tag 17). The result has a fixed size: 2 + 2 * (2 + 13) = 32 bytes.
Bytes validity(const char *not_before, const char *not_after) {
    Bytes v, nb(not_before, not_before + 12), na(not_after, not_after + 12);
    nb.push_back('Z');
    na.push_back('Z');
    put_tlv(v, 0x17, nb);
    put_tlv(v, 0x17, na);
    Bytes seq;
    put_tlv(seq, 0x30, v);
    return seq;
}

// SEQUENCE { Name content of the text }; false for a text above 512 characters.
bool text_name(const char *text, Bytes &out) {
    if (!text || strlen(text) > 512) return false;
    uint8_t buf[1024];
    uint16_t len = 0;
    if (X509MakeNameFromText(text, &len, buf) != 0) return false;
    put_tlv(out, 0x30, Bytes(buf, buf + len));
    return true;
}

}  // namespace

extern "C" int X509MakeValidity(const char *not_before, const char *not_after, uint8_t *out) {
    return copy_out(validity(not_before, not_after), out);
}

extern "C" int X509MakeRsaPuk(const RsaPublicKeyRecord *key, uint8_t *out) {
    if (!key || key->uiBitLen > 2048 || key->uiBitLen < 8) return X509_ERR_FORMAT;
    size_t n = key->uiBitLen / 8;
    // The modulus is right-aligned in its field, so its n bytes start at 256 - n. The 00 already
    // in mod keeps the INTEGER positive when the modulus has its top bit set.
    Bytes rsa, mod = {0};
    put(mod, key->modulus + 256 - n, n);
    put_tlv(rsa, 0x02, mod);
    // The exponent as a DER INTEGER: its minimal form, which certificate parsers insist on.
    put_uint(rsa, key->exponent, 4);
    // The key SEQUENCE becomes the content of a BIT STRING, again behind a zero count of unused
    // bits. A 2048-bit key with exponent 65537 comes to 294 bytes in all.
    Bytes rsa_seq, bits = {0}, alg, spki;
    put_tlv(rsa_seq, 0x30, rsa);
    put(bits, rsa_seq.data(), rsa_seq.size());
    put(alg, kOidRsaEncryption);
    put(alg, kNull);
    put_tlv(spki, 0x30, alg);
    put_tlv(spki, 0x03, bits);
    Bytes seq;
    put_tlv(seq, 0x30, spki);
    return copy_out(seq, out);
}

// Issuer and subject arrive as Name content without their outer SEQUENCE, which is added here;
// serial supplies the INTEGER's content bytes unchanged. The fields must keep this order, which
// X.509 fixes. Pass the same hash_type to X509SignRsaCert, because the algorithm stands both in
// this part and beside the signature.
extern "C" int X509MakeRsaTbs(int serial_len, const uint8_t *serial, int hash_type, int issuer_len,
                              const uint8_t *issuer, const char *not_before, const char *not_after, int subject_len,
                              const uint8_t *subject, const RsaPublicKeyRecord *key, uint8_t *out) {
    uint8_t puk[600];
    int puk_len = X509MakeRsaPuk(key, puk);
    if (puk_len < 0) return puk_len;
    Bytes t;
    put(t, kVersion3);
    put_tlv(t, 0x02, Bytes(serial, serial + serial_len));
    Bytes alg = hash_type == 1 ? alg_id(kOidSha1WithRsa, true) : alg_id(kOidSha256WithRsa, true);
    put(t, alg.data(), alg.size());
    put_tlv(t, 0x30, Bytes(issuer, issuer + issuer_len));
    Bytes v = validity(not_before, not_after);
    put(t, v.data(), v.size());
    put_tlv(t, 0x30, Bytes(subject, subject + subject_len));
    put(t, puk, static_cast<size_t>(puk_len));
    Bytes seq;
    put_tlv(seq, 0x30, t);
    return copy_out(seq, out);
}

extern "C" int X509SignRsaCert(int hash_type, const uint8_t *tbs, int tbs_len, const RsaKeyPairRecord *key,
                               uint8_t *out) {
    if (hash_type != 1 && hash_type != 2) return X509_ERR_FORMAT;
    if (!key || !tbs || !out || tbs_len < 0 || key->bits > 2048 || key->bits < 512) return X509_ERR_FORMAT;
    int n = key->bits / 8;
    uint8_t digest[32];
    // info begins as the hash's AlgorithmIdentifier, gets the digest as an OCTET STRING and is
    // wrapped into the DigestInfo. With SHA-256 that makes 15 + 34 + 2 = 51 bytes.
    Bytes di, info = hash_type == 1 ? alg_id(kOidSha1, true) : alg_id(kOidSha256, true);
    OsSHA(hash_type == 1 ? 1 : 256, tbs, tbs_len, digest);
    put_tlv(info, 0x04, Bytes(digest, digest + (hash_type == 1 ? 20 : 32)));
    put_tlv(di, 0x30, info);
    // 00 01 FF .. FF 00 DigestInfo
    Bytes block(static_cast<size_t>(n), 0xFF), sig(static_cast<size_t>(n));
    block[0] = 0x00;
    block[1] = 0x01;
    // The DigestInfo sits at the end of the block. For a 256-byte block and SHA-256 it starts at
    // 205, the 00 separator is at 204 and FF fills 2 to 203. Even the smallest key, 64 bytes,
    // leaves ten FF bytes, above the PKCS#1 minimum of eight.
    size_t at = block.size() - di.size();
    block[at - 1] = 0x00;
    memcpy(block.data() + at, di.data(), di.size());
    // n is at least 64 here, so OsRSA takes the exponent as a private one; lengths of 3 or 4 would
    // select the public operation.
    int rc = OsRSA(key->modulus + 256 - n, n, key->privateExponent + 256 - n, n, block.data(), sig.data());
    if (rc != 0) return rc;
    return put_cert(tbs, tbs_len, hash_type == 1 ? alg_id(kOidSha1WithRsa, true) : alg_id(kOidSha256WithRsa, true), sig,
                    out);
}

// Unlike the RSA builder, this one takes issuer and subject as text. key_pair is 96 bytes: private
// key, X, Y.
extern "C" int X509MakeSm2Tbs(int serial_len, const uint8_t *serial, const char *issuer, const char *subject,
                              const char *not_before, const char *not_after, const uint8_t *key_pair,
                              uint8_t *out) {
    if (!serial || serial_len < 0 || !not_before || !not_after || !key_pair || !out) return -1003;
    Bytes t, iss, sub, alg = alg_id(kOidSm2WithSm3, false);
    if (!text_name(issuer, iss) || !text_name(subject, sub)) return -1003;
    put(t, kVersion0);
    put_tlv(t, 0x02, Bytes(serial, serial + serial_len));
    put(t, alg.data(), alg.size());
    put(t, iss.data(), iss.size());
    Bytes v = validity(not_before, not_after);
    put(t, v.data(), v.size());
    put(t, sub.data(), sub.size());
    // 00 is the count of unused bits and 04 marks an uncompressed point; X and Y follow, 66 bytes
    // in all.
    Bytes key_alg, spki, bits = {0x00, 0x04};
    put(key_alg, kOidEcPublicKey);
    put(key_alg, kOidSm2Curve);
    put_tlv(spki, 0x30, key_alg);
    // Skips the first 32 bytes, the private key, which must not enter the certificate.
    put(bits, key_pair + 32, 64);
    put_tlv(spki, 0x03, bits);
    put_tlv(t, 0x30, spki);
    Bytes seq;
    put_tlv(seq, 0x30, t);
    return copy_out(seq, out);
}

extern "C" int X509SignSm2Cert(const uint8_t *key_pair, int tbs_len, const uint8_t *tbs, uint8_t *out) {
    if (!key_pair || !tbs || tbs_len < 0 || !out) return -1003;
    uint8_t d[32];
    if (int rc = SM3(nullptr, 0, tbs, tbs_len, d)) return rc;
    // SM2Sign is given not the to-be-signed part itself but a SEQUENCE of the SM3 identifier and
    // the digest, 48 bytes. A verifier has to rebuild the same bytes and use the same identity.
    Bytes m_body = alg_id(kOidSm3, false), m;
    put_tlv(m_body, 0x04, Bytes(d, d + 32));
    put_tlv(m, 0x30, m_body);
    Sm2Key key;
    memcpy(key.d, key_pair, 32);
    memcpy(key.x, key_pair + 32, 32);
    memcpy(key.y, key_pair + 64, 32);
    key.id = kSm2CertId;
    key.id_len = 16;
    uint8_t rs[64];
    int rs_len = 0;
    int rc = SM2Sign(&key, m.data(), static_cast<int>(m.size()), rs, &rs_len);
    // Wipes the private key copy before the result is looked at, so the failure path is covered
    // too.
    explicit_bzero(key.d, sizeof key.d);
    if (rc != 0) return rc;
    if (rs_len != 64) return -1003;
    // r and s as minimal positive INTEGERs.
    Bytes ints, sig_value;
    // Each INTEGER takes at most 35 bytes: two of header, a possible 00 and 32 of value. Leading
    // zero bytes are dropped, so the signature's length varies between certificates.
    put_uint(ints, rs, 32);
    put_uint(ints, rs + 32, 32);
    put_tlv(sig_value, 0x30, ints);
    return put_cert(tbs, tbs_len, alg_id(kOidSm2WithSm3, false), sig_value, out);
}

extern "C" int X509MakeSm2Cn(const char *model, const char *serial, char *out) {
    // 61 characters: the Name text template around it takes 66 of its 128 bytes.
    char cn[62];
    // Longer text is cut at the end, which costs serial characters first. With a serial of 32
    // characters a model of up to 24 fits whole: 4 + 24 + 1 + 32 = 61. out needs 62 bytes.
    snprintf(cn, sizeof cn, "ZUN|%s|%s", model ? model : "", serial ? serial : "");
    memcpy(out, cn, strlen(cn) + 1);
    return static_cast<int>(strlen(cn));
}

// Returns the certificate's length, a negative error, or 0 when the terminal has no serial number;
// callers must treat 0 as no certificate.
extern "C" int X509CertGenSM2(const uint8_t *key_pair, uint8_t *out) {
    if (!key_pair || !out) return -1003;
    char sn[92] = {0}, model[92] = {0};
    if (iGetSN(sn) != 0 || sn[0] == '\0') {
        PED_LOG("ERR:X509CertGenSM2 has not SN");
        return 0;
    }
    // Limits the serial to 32 characters, which serve both in the common name and as the content
    // bytes of the certificate's serial INTEGER.
    sn[32] = '\0';
    property_get("ro.fac.mach", model, "");
    char cn[62], name[128];
    X509MakeSm2Cn(model, sn, cn);
    snprintf(name, sizeof name, "CN=%s,OU=VOZER,O=ZUN Technology Limited,L=SHENZHEN,S=GUANGDONG,C=CHN", cn);
    // notBefore from the clock's BCD; notAfter five years on (two-digit year, kept in 00..99).
    unsigned char t[8];
    vGetSysTimeBcd(t);
    char nb[13], na[13];
    // t[0], the century, is left out. Printing BCD bytes in hexadecimal yields their decimal
    // digits: 0x25 becomes 25.
    snprintf(nb, sizeof nb, "%02X%02X%02X%02X%02X%02X", t[1], t[2], t[3], t[4], t[5], t[6]);
    int yy = (t[1] >> 4) * 10 + (t[1] & 0x0F);
    // nb + 2 reuses everything after the year. A year byte of 0x98 gives yy = 98 and an end year
    // of 103 % 100 = 03.
    snprintf(na, sizeof na, "%02d%s", (yy + 5) % 100, nb + 2);
    uint8_t tbs[1024];
    // The same name goes in as issuer and subject, which makes the certificate self-issued.
    int tbs_len = X509MakeSm2Tbs(static_cast<int>(strlen(sn)), reinterpret_cast<const uint8_t *>(sn), name, name, nb,
                                 na, key_pair, tbs);
    if (tbs_len <= 0) return -1;
    return X509SignSm2Cert(key_pair, tbs_len, tbs, out);
}
