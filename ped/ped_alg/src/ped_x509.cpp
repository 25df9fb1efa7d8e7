// The fixed-position X.509 certificate and CRL reader over the DER item reader.
#include "ped_alg/ped_x509.h"

#include <stdio.h>
#include <string.h>

#include "ped_alg/ped_der.h"
#include "ped_alg/ped_rsa.h"
#include "ped_der_internal.h"
#include "platform.h"

using ped_der::content;
using ped_der::content_len;

namespace {

// Splits a DER certificate or revocation list into its three signed parts and its to-be-signed
// elements, then answers questions about single elements: signature, key, serial, names, dates and
// revocation. The exported functions share no state and start again from the raw bytes, mostly
// through split_signed and then element() with a fixed position. Parsed items point into the
// caller's buffer, and values are copied out of it. Reading a field does not verify the signature,
// which is a separate call. X509_sequence_parser stands apart and walks the nested items itself to
// reach the public key.
constexpr int kCertItems = 10;  // to-be-signed certificate elements read
constexpr int kCrlItems = 7;    // to-be-signed CRL elements read
constexpr int kNameSets = 7;    // relative distinguished names read
constexpr int kDnValueMax = 511;

// The numbers count a version element at position 0, so they fit only a certificate that carries
// one.
enum CertPos { kSerial = 1, kIssuer = 3, kValidity = 4, kSubject = 5, kKeyInfo = 6 };
// These also count a version at 0. X509CheckCertisRevoked goes by tags instead, while the issuer
// and date readers use the positions as they stand.
enum CrlPos { kCrlIssuer = 2, kThisUpdate = 3, kNextUpdate = 4, kRevoked = 5 };

struct NameAttr {
    uint8_t oid[3];
    const char *label;
};
// The X509_NAME_ values index this table directly, so the rows must keep their order. OU stands
// twice because name_field picks the second OU SET for X509_NAME_OU2.
const NameAttr kNames[7] = {
    {{0x55, 0x04, 0x06}, "C"},  {{0x55, 0x04, 0x08}, "S"},  {{0x55, 0x04, 0x07}, "L"},
    {{0x55, 0x04, 0x0a}, "O"},  {{0x55, 0x04, 0x0b}, "OU"}, {{0x55, 0x04, 0x0b}, "OU"},
    {{0x55, 0x04, 0x03}, "CN"},
};

const uint8_t kOidSha1Rsa[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05};
const uint8_t kOidSha256Rsa[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};

// The three items of a signed structure and up to max_tbs elements of its to-be-signed part
// (absent elements stay zeroed). The number of elements, or -401 / -2001.
int split_signed(int len, const uint8_t *der, DerItem top[3], DerItem *tbs, int max_tbs) {
    DerItem outer;
    int rc = ped_der::open_outer(len, der, &outer);
    if (rc != 0) return rc;
    int n = iDerParseItems(content_len(outer), content(outer), 3, top, nullptr);
    if (n < 0) return n;
    // Callers index all three entries of top, so a structure with fewer items must stop here.
    if (n != 3) return X509_ERR_FORMAT;
    // verify_signed passes no tbs because it needs only the outer items; 0 then means success,
    // while with tbs the result is an element count.
    if (!tbs) return 0;
    return iDerParseItems(content_len(top[0]), content(top[0]), max_tbs, tbs, nullptr);
}

// Element pos of a split to-be-signed part, or null when absent.
const DerItem *element(const DerItem *tbs, int count, int pos) {
    // The pointer refers into the caller's array and lasts only as long as that array.
    return pos < count ? &tbs[pos] : nullptr;
}

// Verifies the signature of a signed structure: the whole PKCS#1 v1.5 block must be
// 00 01 FF..FF 00 DigestInfo(SHA-1 or SHA-256 of the to-be-signed part).
int verify_signed(int len, const uint8_t *der, const RsaPublicKeyRecord *key) {
    DerItem top[3];
    int rc = split_signed(len, der, top, nullptr, 0);
    if (rc != 0) return rc;
    DerItem alg[2];
    int n = iDerParseItems(content_len(top[1]), content(top[1]), 2, alg, nullptr);
    if (n < 0) return n;
    // The algorithm parameters may be absent, so one item is enough. The length test keeps the
    // 9-byte compares inside the OID.
    if (n < 1 || alg[0].tag != 0x06 || content_len(alg[0]) != 9) return X509_ERR_FORMAT;
    bool sha1;
    if (memcmp(content(alg[0]), kOidSha1Rsa, 9) == 0) {
        sha1 = true;
    } else if (memcmp(content(alg[0]), kOidSha256Rsa, 9) == 0) {
        sha1 = false;
    } else {
        return X509_ERR_FORMAT;
    }
    if (top[2].tag != 0x03) return X509_ERR_FORMAT;
    // The upper limit matches the 256-byte buffers below, and k needs a whole number of bytes.
    if (!key || key->uiBitLen == 0 || key->uiBitLen % 8 != 0 || key->uiBitLen > 2048)
        return X509_ERR_SIGNATURE;
    const int k = static_cast<int>(key->uiBitLen / 8);
    const uint8_t *sig = content(top[2]);
    // The BIT STRING begins with its count of unused bits, so a 2048-bit key needs 257 content
    // bytes. The length is compared first so that sig[0] is read only when it exists.
    if (content_len(top[2]) != k + 1 || sig[0] != 0) return X509_ERR_SIGNATURE;

    uint8_t di[64];
    // The hash covers the whole to-be-signed item with its tag and length, hence start and total
    // instead of the content.
    const int di_len = ped_der::put_digest_info(sha1, top[0].start, top[0].total, di);
    uint8_t expected[256], block[256];
    if (iPkcs1BlockPack(1, di_len, di, k, expected) != 0) return X509_ERR_SIGNATURE;
    // The modulus is right-aligned in a 256-byte field: for a 1024-bit key, k is 128 and the
    // number starts at offset 128.
    if (OsRSA(key->modulus + 256 - k, k, key->exponent, 4, sig + 1, block) != 0)
        return X509_ERR_SIGNATURE;
    uint8_t diff = 0;
    for (int i = 0; i < k; ++i) diff |= static_cast<uint8_t>(block[i] ^ expected[i]);
    return diff == 0 ? 0 : X509_ERR_SIGNATURE;
}

// The value of one attribute SET. only_oid is set for a SEQUENCE holding only the OID (value 0).
int set_value(const DerItem &set, uint8_t *out, int max, bool *only_oid) {
    *only_oid = false;
    DerItem seq;
    int n = iDerParseItems(content_len(set), content(set), 1, &seq, nullptr);
    if (n < 0) return n;
    if (n < 1) return X509_ERR_FORMAT;
    DerItem av[2];
    n = iDerParseItems(content_len(seq), content(seq), 2, av, nullptr);
    if (n < 0) return n;
    // The flag tells this case from a value that is present but empty, since both return 0.
    if (n < 2) {
        *only_oid = true;
        return 0;
    }
    const int vl = content_len(av[1]);
    if (vl > max) return X509_ERR_FORMAT;
    // A null out just yields the length. No NUL is added, so callers must use the returned length.
    if (out) memcpy(out, content(av[1]), static_cast<size_t>(vl));
    return vl;
}

// The RDN SETs that the reader sees: their count, or -401 / -2001.
int name_sets(const DerItem &name, DerItem sets[kNameSets]) {
    return iDerParseItems(content_len(name), content(name), kNameSets, sets, nullptr);
}

bool set_has_oid(const DerItem &set, const uint8_t oid[3]) {
    // With one-byte lengths, the SET, SEQUENCE and OID headers take 2 bytes each, so the OID
    // content lies at offsets 6 to 8 and the SET has at least 9 bytes.
    return set.total >= 9 && memcmp(set.start + 6, oid, 3) == 0;
}

int name_field(const DerItem *name, int index, uint8_t *out) {
    if (index < 0 || index > X509_NAME_CN) return X509_ERR_FORMAT;
    if (!name) return X509_ERR_FORMAT;
    DerItem sets[kNameSets];
    int n = name_sets(*name, sets);
    if (n < 0) return n;
    // For X509_NAME_OU2 the first match is passed over. With the SETs C, OU, OU, CN the third one
    // is returned; with a single OU the loop runs out and the result is X509_ERR_FORMAT.
    int skip = index == X509_NAME_OU2 ? 1 : 0;
    for (int i = 0; i < n; ++i) {
        if (!set_has_oid(sets[i], kNames[index].oid)) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        bool only_oid;
        return set_value(sets[i], out, ped_der::kValueMax, &only_oid);
    }
    return X509_ERR_FORMAT;
}

int cert_name_field(int len, const uint8_t *cert, int pos, int index, uint8_t *out) {
    if (index < 0 || index > X509_NAME_CN) return X509_ERR_FORMAT;
    DerItem top[3], tbs[kCertItems];
    int n = split_signed(len, cert, top, tbs, kCertItems);
    if (n < 0) return n;
    return name_field(element(tbs, n, pos), index, out);
}

// A UTCTime (YY below 50 is 20YY) or GeneralizedTime as YYYYMMDD.
int read_date(const DerItem *t, uint32_t *ymd, char *text) {
    if (!t) return X509_ERR_FORMAT;
    const uint8_t *c = content(*t);
    const int l = content_len(*t);
    int digits;
    // Only the leading date digits are read, so the time of day has no effect and callers compare
    // whole days.
    if (t->tag == 23) {
        digits = 6;
    } else if (t->tag == 24) {
        digits = 8;
    } else {
        return X509_ERR_FORMAT;
    }
    if (l < digits) return X509_ERR_FORMAT;
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        if (c[i] < '0' || c[i] > '9') return X509_ERR_FORMAT;
        v = v * 10 + (c[i] - '0');
    }
    // For 491231, v / 10000 is 49 and the result is 20491231; for 500101 it is 50 and the result
    // is 19500101.
    if (digits == 6) v += (v / 10000 < 50 ? 20000000u : 19000000u);
    *ymd = v;
    snprintf(text, 9, "%08u", v);
    return 0;
}

// Today's YYMMDD as 20YYMMDD; false when it is not six digits.
bool read_today(const char *today, uint32_t *ymd, char *text) {
    // The text is emptied first because X509CertCheckValidityDate logs it even when this function
    // fails.
    text[0] = '\0';
    if (!today) return false;
    uint32_t v = 0;
    for (int i = 0; i < 6; ++i) {
        if (today[i] < '0' || today[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(today[i] - '0');
    }
    memcpy(text, today, 6);
    text[6] = '\0';
    *ymd = 20000000u + v;
    return true;
}

// Copies a whole element with its tag and length and returns that size. An element that is absent
// gives 0, even when out is null. max_k must not exceed kCertItems, the size of tbs here.
int copy_element(int len, const uint8_t *der, int k, int max_k, int capacity, uint8_t *out) {
    if (k < 0 || k >= max_k) return X509_ERR_FORMAT;
    DerItem top[3], tbs[kCertItems];
    int n = split_signed(len, der, top, tbs, max_k);
    if (n < 0) return n;
    if (k >= n) return 0;
    if (!out || tbs[k].total > capacity) return X509_ERR_FORMAT;
    memcpy(out, tbs[k].start, tbs[k].total);
    return tbs[k].total;
}

}  // namespace

extern "C" {

int X509CertVerifySignature(int len, const uint8_t *cert, const RsaPublicKeyRecord *issuer_key) {
    return verify_signed(len, cert, issuer_key);
}

int X509CrlVerifySignature(int len, const uint8_t *crl, const RsaPublicKeyRecord *issuer_key) {
    return verify_signed(len, crl, issuer_key);
}

int X509CertGetPuk(int len, const uint8_t *cert, RsaPublicKeyRecord *key) {
    if (!key) return X509_ERR_FORMAT;
    DerItem top[3], tbs[kCertItems];
    int n = split_signed(len, cert, top, tbs, kCertItems);
    if (n < 0) return n;
    const DerItem *info = element(tbs, n, kKeyInfo);
    if (!info) return X509_ERR_FORMAT;
    // The record is cleared only once the key info is found, so earlier failures leave it as it
    // was.
    memset(key, 0, sizeof *key);
    return ped_der::read_rsa_spki(*info, key);
}

int X509CertGetSerial(int len, const uint8_t *cert, uint8_t *out) {
    DerItem top[3], tbs[kCertItems];
    int n = split_signed(len, cert, top, tbs, kCertItems);
    if (n < 0) return n;
    const DerItem *s = element(tbs, n, kSerial);
    if (!s || s->tag != 0x02 || s->total > ped_der::kSerialMax) return X509_ERR_FORMAT;
    // The INTEGER content is copied raw, including a leading zero: 02 02 00 90 gives 00 90 and the
    // length 2. The size limit above counts the header too, so kSerialMax bytes are enough for
    // out.
    if (out) memcpy(out, content(*s), static_cast<size_t>(content_len(*s)));
    return content_len(*s);
}

int X509CertGetSubjectNameField(int len, const uint8_t *cert, int index, uint8_t *out) {
    return cert_name_field(len, cert, kSubject, index, out);
}

int X509CertGetIssuerNameField(int len, const uint8_t *cert, int index, uint8_t *out) {
    return cert_name_field(len, cert, kIssuer, index, out);
}

int X509CrlGetIssuerNameField(int len, const uint8_t *crl, int index, uint8_t *out) {
    if (index < 0 || index > X509_NAME_CN) return X509_ERR_FORMAT;
    DerItem top[3], tbs[kCrlItems];
    int n = split_signed(len, crl, top, tbs, kCrlItems);
    if (n < 0) return n;
    return name_field(element(tbs, n, kCrlIssuer), index, out);
}

int X509CertCheckSubNameField(int len, const uint8_t *cert, int index, int expected_len,
                              const uint8_t *expected) {
    uint8_t value[ped_der::kValueMax + 1];
    memset(value, 0, sizeof value);
    int n = X509CertGetSubjectNameField(len, cert, index, value);
    // A negative precision counts as none for %.*s and would print up to a NUL, so both lengths
    // are held at 0 or above.
    const int el = expected && expected_len > 0 ? expected_len : 0;
    PED_LOG("INFO:X509CertCheckSubNameField aucTmp:%.*s, pucSubNameFieldIn:%.*s\n", n > 0 ? n : 0,
            reinterpret_cast<const char *>(value), el,
            expected ? reinterpret_cast<const char *>(expected) : "");
    if (n < 0) return n;
    // Length and bytes must agree exactly, without folding case or spaces. An empty value matches
    // expected_len 0 even with a null expected, because memcmp is then skipped.
    if (n != expected_len || (n > 0 && (!expected || memcmp(value, expected, n) != 0)))
        return X509_ERR_SUBJECT_FIELD;
    return 0;
}

int X509CertCheckIssuerNameField(int len, const uint8_t *cert, int index, int expected_len,
                                 const uint8_t *expected) {
    uint8_t value[ped_der::kValueMax + 1];
    memset(value, 0, sizeof value);
    int n = X509CertGetIssuerNameField(len, cert, index, value);
    if (n < 0) return n;
    if (n != expected_len || (n > 0 && (!expected || memcmp(value, expected, n) != 0)))
        return X509_ERR_ISSUER_FIELD;
    return 0;
}

// Builds text such as CN=Unit,O=Org by walking the SETs from last to first and leaving out
// attributes that kNames does not list. When size is too small the call fails, but the parts
// already written stay in out.
int X509CertGetSubjectDn(int len, const uint8_t *cert, int size, char *out) {
    if (!out || size <= 0) return X509_ERR_SUBJECT_FIELD;
    out[0] = '\0';
    DerItem top[3], tbs[kCertItems];
    int n = split_signed(len, cert, top, tbs, kCertItems);
    if (n < 0) return n;
    const DerItem *name = element(tbs, n, kSubject);
    if (!name) return X509_ERR_FORMAT;
    DerItem sets[kNameSets];
    int count = name_sets(*name, sets);
    if (count < 0) return count;
    int used = 0;
    uint8_t value[kDnValueMax + 1];
    for (int i = count - 1; i >= 0; --i) {
        const NameAttr *attr = nullptr;
        for (int a = 0; a <= X509_NAME_CN && !attr; ++a) {
            if (a != X509_NAME_OU2 && set_has_oid(sets[i], kNames[a].oid)) attr = &kNames[a];
        }
        if (!attr) continue;
        bool only_oid;
        int vl = set_value(sets[i], value, kDnValueMax, &only_oid);
        if (vl == X509_ERR_FORMAT) return X509_ERR_SUBJECT_FIELD;  // longer than 511 bytes
        if (vl < 0) return vl;
        // A SET with only an OID ends the text; what has been written so far stands and the call
        // returns 0.
        if (only_oid) break;
        const int ll = static_cast<int>(strlen(attr->label));
        const int sep = used > 0 ? 1 : 0;
        // The sum counts the comma, label, '=', value and NUL: a first CN=ab needs 0 + 0 + 2 + 1 +
        // 2 + 1 = 6 bytes.
        if (used + sep + ll + 1 + vl + 1 > size) return X509_ERR_SUBJECT_FIELD;
        if (sep) out[used++] = ',';
        memcpy(out + used, attr->label, static_cast<size_t>(ll));
        used += ll;
        out[used++] = '=';
        memcpy(out + used, value, static_cast<size_t>(vl));
        used += vl;
        out[used] = '\0';
    }
    return 0;
}

// Mode 1 checks both dates and mode 2 only the end date; the start and end days themselves still
// pass. Another mode returns 0 once the dates have parsed, whatever today holds.
int X509CertCheckValidityDate(int len, const uint8_t *cert, const char *today, int mode) {
    DerItem top[3], tbs[kCertItems];
    int n = split_signed(len, cert, top, tbs, kCertItems);
    if (n < 0) return n;
    const DerItem *v = element(tbs, n, kValidity);
    if (!v || v->total > ped_der::kValidityMax) return X509_ERR_FORMAT;
    DerItem t[2];
    int m = iDerParseItems(content_len(*v), content(*v), 2, t, nullptr);
    if (m < 0) return m;
    if (m < 2) return X509_ERR_FORMAT;
    uint32_t start = 0, end = 0, now = 0;
    char start_text[9], end_text[9], today_text[7];
    int rc = read_date(&t[0], &start, start_text);
    if (rc == 0) rc = read_date(&t[1], &end, end_text);
    if (rc != 0) return rc;
    const bool today_ok = read_today(today, &now, today_text);
    PED_LOG("INFO: X509CertCheckValidityDate aucTmp=%s, aucStart=%s, aucEnd=%s\n", today_text,
            start_text, end_text);
    if (mode != 1 && mode != 2) return 0;
    if (!today_ok) return X509_ERR_FORMAT;
    if (now > end || (mode == 1 && now < start)) return X509_ERR_DATE;
    return 0;
}

int X509CheckCertisRevoked(int cert_len, const uint8_t *cert, int crl_len, const uint8_t *crl) {
    uint8_t serial[ped_der::kSerialMax];
    const int sl = X509CertGetSerial(cert_len, cert, serial);
    if (sl < 0) return sl;
    // The to-be-signed list: [version INTEGER] signature issuer thisUpdate [nextUpdate]
    // [revokedCertificates SEQUENCE] [[0] extensions]. Version and nextUpdate are optional, so the
    // revoked list is found by the tags, not by its position; one more item shows extra content.
    DerItem top[3], tbs[kCrlItems + 1];
    int n = split_signed(crl_len, crl, top, tbs, kCrlItems + 1);
    if (n < 0) return n;
    auto is_time = [](const DerItem &d) { return d.tag == 0x17 || d.tag == 0x18; };
    int i = 0;
    if (i < n && tbs[i].tag == 0x02) ++i;                           // version
    // The count is tested first so that all three elements exist before their tags are read.
    if (i + 3 > n || tbs[i].tag != 0x30 || tbs[i + 1].tag != 0x30  // signature, issuer
        || !is_time(tbs[i + 2]))                                   // thisUpdate
        return X509_ERR_FORMAT;
    i += 3;
    if (i < n && is_time(tbs[i])) ++i;  // nextUpdate
    const DerItem *list = nullptr;
    if (i < n && tbs[i].tag == 0x30) list = &tbs[i++];
    if (i < n && tbs[i].tag == 0xa0) ++i;  // extensions
    // An element that is out of order or surplus stops i short of n, so the whole list is refused.
    if (i != n) return X509_ERR_FORMAT;
    if (!list) return 0;  // no revoked certificates
    const uint8_t *pos = content(*list);
    const uint8_t *end = pos + content_len(*list);
    // Each pass parses one entry and goes on at next, so no local array limits the length of the
    // list.
    while (pos) {
        DerItem entry;
        const uint8_t *next = nullptr;
        int m = iDerParseItems(static_cast<int>(end - pos), pos, 1, &entry, &next);
        if (m < 0) return m;
        if (m == 0) break;
        DerItem f[3];
        int k = iDerParseItems(content_len(entry), content(entry), 3, f, nullptr);
        if (k < 0) return k;
        // The first field of an entry is its serial. Both sides are raw INTEGER content, so a
        // compare of length and bytes is enough.
        if (k >= 1 && content_len(f[0]) == sl && memcmp(content(f[0]), serial, sl) == 0)
            return X509_ERR_REVOKED;
        pos = next;
    }
    return 0;
}

int X509CertGetElement(int len, const uint8_t *cert, int k, int capacity, uint8_t *out) {
    return copy_element(len, cert, k, kCertItems, capacity, out);
}

int X509CrlGetElement(int len, const uint8_t *crl, int k, int capacity, uint8_t *out) {
    return copy_element(len, crl, k, kCrlItems, capacity, out);
}

// Both dates are required: without nextUpdate, position 4 holds another kind of element or none,
// and read_date refuses either.
int X509CrlCheckDate(int len, const uint8_t *crl, const char *today) {
    DerItem top[3], tbs[kCrlItems];
    int n = split_signed(len, crl, top, tbs, kCrlItems);
    if (n < 0) return n;
    uint32_t start = 0, end = 0, now = 0;
    char start_text[9], end_text[9], today_text[7];
    int rc = read_date(element(tbs, n, kThisUpdate), &start, start_text);
    if (rc == 0) rc = read_date(element(tbs, n, kNextUpdate), &end, end_text);
    if (rc != 0) return rc;
    if (!read_today(today, &now, today_text)) return X509_ERR_FORMAT;
    return now < start || now > end ? X509_ERR_DATE : 0;
}

// Counts items off from the start, so the version must be present. The modulus is stored from the
// start of its field, and it stays in key even if the exponent then fails and -1 is returned.
int X509_sequence_parser(int len, const uint8_t *cert, X509SeqPuk *key) {
    if (!cert) {
        __android_log_print(PED_LOG_INFO, "", "error! x509_buf is null\n");
        return -1;
    }
    if (!key || len <= 0) {
        __android_log_print(PED_LOG_INFO, "", "pointer is null!\n");
        return -1;
    }
    const uint8_t *p = cert, *end = cert + len;
    DerItem it;
    int step = 0, ret = 0;
    // enter goes down into an item and narrows end to it, so later steps stay inside the parent;
    // over moves past an item on the same level. Both raise step, so the log shows how far the
    // walk came, 14 being the exponent.
    auto enter = [&]() {
        ++step;
        if ((ret = iDerParseTlv(p, end, &it)) != 0) return false;
        end = it.start + it.total;
        p = content(it);
        return true;
    };
    auto over = [&]() {
        ++step;
        if ((ret = iDerParseTlv(p, end, &it)) != 0) return false;
        p = it.start + it.total;
        return true;
    };
    // outer, to-be-signed, version, serial, algorithm, issuer, validity, subject, key info,
    // algorithm, BIT STRING (and its unused-bits byte), SEQUENCE, modulus, exponent.
    bool ok = enter() && enter() && over() && over() && over() && over() && over() && over() &&
              enter() && over() && enter();
    if (ok && (it.tag != 0x03 || p >= end)) ok = false;
    if (ok) ++p;
    ok = ok && enter() && over();
    if (ok) {
        const uint8_t *m = content(it);
        int ml = content_len(it);
        // DER puts a zero byte before a modulus whose top bit is set, so 257 content bytes become
        // 256 here.
        if (it.tag == 0x02 && ml > 0 && m[0] == 0) {
            ++m;
            --ml;
        }
        ok = it.tag == 0x02 && ml > 0 && ml <= 512;
        if (ok) {
            memset(key, 0, sizeof *key);
            key->modulusLen = static_cast<uint32_t>(ml);
            memcpy(key->modulus, m, static_cast<size_t>(ml));
        }
    }
    ok = ok && over();
    if (ok) {
        const int el = content_len(it);
        ok = it.tag == 0x02 && el > 0 && el <= 4;
        if (ok) {
            key->exponentLen = static_cast<uint32_t>(el);
            memcpy(key->exponent, content(it), static_cast<size_t>(el));
        }
    }
    // ret stays 0 when a tag or length test failed and not the parsing itself.
    __android_log_print(PED_LOG_INFO, "", "X509_sequence_parser ret = %d, %d\n", ret, step);
    if (!ok) {
        __android_log_print(PED_LOG_INFO, "", "X509_sequence_parser failed!\n");
        return -1;
    }
    return 0;
}

}  // extern "C"
