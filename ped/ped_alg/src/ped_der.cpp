// The minimal DER writer and reader, the two Name builders and PKCS#10 certificate requests.
#include "ped_alg/ped_der.h"

#include <string.h>

#include "ped_alg/ped_hash.h"
#include "ped_der_internal.h"

namespace {

// Writes tag and length; the header's size.
int put_header(uint8_t tag, uint32_t len, uint8_t *out) {
    out[0] = tag;
    // Lengths below 0x80 fit in the second byte. Longer ones put 0x80 plus the number of length
    // bytes there, then the length big-endian: 300 is 0x012C, so n is 2, the bytes are tag 82 01
    // 2C and the result is 4.
    if (len < 0x80) {
        out[1] = static_cast<uint8_t>(len);
        return 2;
    }
    int n = len <= 0xFF ? 1 : len <= 0xFFFF ? 2 : len <= 0xFFFFFF ? 3 : 4;
    out[1] = static_cast<uint8_t>(0x80 | n);
    for (int i = 0; i < n; ++i) out[2 + i] = static_cast<uint8_t>(len >> (8 * (n - 1 - i)));
    return 2 + n;
}

// One SET { SEQUENCE { OID 2.5.4.x, string } } of a Name.
int put_attribute(uint8_t oid_last, uint8_t string_tag, const char *value, int vlen, uint8_t *out) {
    const uint8_t oid[5] = {0x06, 0x03, 0x55, 0x04, oid_last};
    // Scratch for measuring headers before the real ones are written. Six bytes is the longest
    // header: tag, count byte and four length bytes.
    uint8_t hdr[6];
    // DER puts each length ahead of its content, so the sizes are worked out from the inside
    // before anything goes to out. A 9-byte value gives str_len 11, seq_content 16, seq_len 18 and
    // 20 bytes written.
    const uint32_t str_len = static_cast<uint32_t>(put_header(string_tag, vlen, hdr) + vlen);
    const uint32_t seq_content = 5 + str_len;
    const uint32_t seq_len = static_cast<uint32_t>(put_header(0x30, seq_content, hdr)) + seq_content;
    int p = put_header(0x31, seq_len, out);
    p += put_header(0x30, seq_content, out + p);
    memcpy(out + p, oid, sizeof oid);
    p += 5;
    p += iDerPutTlv(string_tag, static_cast<uint32_t>(vlen),
                    reinterpret_cast<const uint8_t *>(value), out + p);
    return p;
}

const uint8_t kRsaEncryptionAlg[15] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                       0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
// Pkcs10Generate copies this table or the next with one literal size, so both have to stay 15
// bytes long.
const uint8_t kSha1WithRsa[15] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                  0xf7, 0x0d, 0x01, 0x01, 0x05, 0x05, 0x00};
const uint8_t kSha256WithRsa[15] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                    0xf7, 0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};

// Value of "label=" in a comma-separated text (first occurrence anywhere), up to the next comma.
// Its length, or -1 when absent or 128 characters or more.
int text_value(const char *text, const char *label, const char **value) {
    // Room for a label of at most two characters, the equals sign and the terminator; a longer
    // label needs a larger array.
    char key[4];
    size_t kl = strlen(label);
    memcpy(key, label, kl);
    // The equals sign belongs to the search key, so that label O does not stop at "OU=" and C does
    // not stop at "CN=".
    key[kl] = '=';
    key[kl + 1] = '\0';
    const char *p = strstr(text, key);
    if (!p) return -1;
    p += kl + 1;
    const char *q = strchr(p, ',');
    // The last field has no comma after it and runs to the end of the text. An empty field yields
    // 0, which the caller treats like an absent one.
    size_t n = q ? static_cast<size_t>(q - p) : strlen(p);
    if (n >= 128) return -1;
    *value = p;
    return static_cast<int>(n);
}

}  // namespace

namespace ped_der {

int open_outer(int len, const uint8_t *der, DerItem *outer) {
    if (!der || len <= 0) return X509_ERR_FORMAT;
    int rc = iDerParseTlv(der, der + len, outer);
    if (rc != 0) return X509_ERR_FORMAT;  // the outer item must fit the caller's length
    if (outer->tag != 0x30) return X509_ERR_FORMAT;
    return 0;
}

// Expects two elements, an algorithm and a BIT STRING holding SEQUENCE { modulus, exponent }. The
// caller must clear the key first, because the numbers are stored right-aligned and the bytes in
// front of them are not written here.
int read_rsa_spki(const DerItem &info, RsaPublicKeyRecord *key) {
    if (info.total > kKeyInfoMax) return X509_ERR_FORMAT;
    DerItem parts[3];
    // Three slots are offered where two elements are expected, so that a surplus third one shows
    // up in the count and is refused. The integer pair below is read the same way.
    int n = iDerParseItems(content_len(info), content(info), 3, parts, nullptr);
    if (n < 0) return n;
    if (n != 2 || parts[1].tag != 0x03 || content_len(parts[1]) < 1) return X509_ERR_FORMAT;
    DerItem seq;
    // The first content byte of a BIT STRING is its count of unused bits, so the inner SEQUENCE
    // starts one byte later. The length test above guarantees that this byte exists.
    n = iDerParseItems(content_len(parts[1]) - 1, content(parts[1]) + 1, 1, &seq, nullptr);
    if (n < 0) return n;
    if (n != 1) return X509_ERR_FORMAT;
    DerItem ints[3];
    n = iDerParseItems(content_len(seq), content(seq), 3, ints, nullptr);
    if (n < 0) return n;
    if (n != 2 || ints[0].tag != 0x02 || ints[1].tag != 0x02) return X509_ERR_FORMAT;
    const uint8_t *m = content(ints[0]);
    int ml = content_len(ints[0]);
    // A modulus has an even byte count here, so an odd length with a leading zero means a sign
    // byte: 257 bytes become 256.
    if (ml % 2 == 1 && m[0] == 0) {  // the sign byte
        ++m;
        --ml;
    }
    const uint8_t *e = content(ints[1]);
    const int el = content_len(ints[1]);
    if (ml <= 0 || ml > 256 || el <= 0 || el > 4) return X509_ERR_FORMAT;
    key->uiBitLen = static_cast<uint32_t>(ml) * 8;
    // Right-aligned in its 256-byte field: a 128-byte modulus lands at offset 128 and has uiBitLen
    // 1024. A three-byte exponent likewise fills the last three of its four bytes.
    memcpy(key->modulus + 256 - ml, m, static_cast<size_t>(ml));
    memcpy(key->exponent + 4 - el, e, static_cast<size_t>(el));
    return 0;
}

}  // namespace ped_der

extern "C" {

// The header is built aside and the content is moved before the header is stored, so content may
// overlap out. With a null content the header is still written and the result counts len bytes
// that the caller has to supply.
int iDerPutTlv(uint8_t tag, uint32_t len, const uint8_t *content, uint8_t *out) {
    uint8_t hdr[6];
    int h = put_header(tag, len, hdr);
    if (len > 0 && content) memmove(out + h, content, len);
    memcpy(out, hdr, static_cast<size_t>(h));
    return h + static_cast<int>(len);
}

// Adds a zero byte when the top bit of the value is set, since DER would otherwise read it as
// negative: 80 becomes 02 02 00 80 under tag 02. The length takes a single byte, so len must not
// exceed 127, or 126 when the zero is added. The value is moved first and may overlap out.
int iDerPutInteger(uint8_t tag, int len, const uint8_t *value, uint8_t *out) {
    if (len > 0 && (value[0] & 0x80)) {
        memmove(out + 3, value, static_cast<size_t>(len));
        out[0] = tag;
        out[1] = static_cast<uint8_t>(len + 1);
        out[2] = 0;
        return len + 3;
    }
    memmove(out + 2, value, static_cast<size_t>(len));
    out[0] = tag;
    out[1] = static_cast<uint8_t>(len);
    return len + 2;
}

// Reads one header and checks that the whole item lies before end. The item is filled on success
// alone and points into the input, which must outlive it. Truncated input gives DER_ERR_OVERRUN,
// an unsupported length form or size gives X509_ERR_FORMAT.
int iDerParseTlv(const uint8_t *in, const uint8_t *end, DerItem *item) {
    if (!in || !end || !item || in >= end) return DER_ERR_OVERRUN;
    const size_t avail = static_cast<size_t>(end - in);
    if (avail < 2) return DER_ERR_OVERRUN;
    uint32_t len = in[1];
    size_t hdr = 2;
    if (len == 0x80) return X509_ERR_FORMAT;  // indefinite form
    if (len > 0x80) {
        size_t n = len & 0x7F;
        if (n > 4) return X509_ERR_FORMAT;
        if (avail < 2 + n) return DER_ERR_OVERRUN;
        len = 0;
        // For 82 01 2C this gives len 300 with a header of 4, so total becomes 304. More than four
        // length bytes were refused above because they would overflow the 32-bit sum.
        for (size_t i = 0; i < n; ++i) len = (len << 8) | in[2 + i];
        hdr = 2 + n;
    }
    // DerItem keeps the total in 16 bits, so header and content together may not exceed 0xFFFF.
    if (len >= 65536 || hdr + len > 0xFFFF) return X509_ERR_FORMAT;
    if (len > avail - hdr) return DER_ERR_OVERRUN;
    item->tag = in[0];
    item->header = static_cast<uint8_t>(hdr);
    item->total = static_cast<uint16_t>(hdr + len);
    item->start = in;
    return 0;
}

int iDerParseItems(int content_len, const uint8_t *content, int max_count, DerItem *items,
                   const uint8_t **next) {
    if (!content || !items || content_len < 0 || max_count < 0) return X509_ERR_FORMAT;
    // Slots beyond the returned count stay zeroed. Empty content is no error and returns 0.
    memset(items, 0, sizeof(DerItem) * static_cast<size_t>(max_count));
    const uint8_t *pos = content, *end = content + content_len;
    int n = 0;
    while (n < max_count && pos < end) {
        int rc = iDerParseTlv(pos, end, &items[n]);
        if (rc != 0) return rc;
        // A parsed item is at least two bytes long, so the position advances on each pass.
        pos += items[n].total;
        ++n;
    }
    // A non-null next tells the caller that max_count was reached with bytes left over.
    if (next) *next = pos < end ? pos : nullptr;
    return n;
}

int Pkcs10MakeName(const char *country, const char *state, const char *locality,
                   const char *organisation, const char *unit, const char *common_name,
                   uint16_t *out_len, uint8_t *out) {
    if (!out_len || !out) return -1003;
    struct {
        uint8_t oid;
        const char *value;
    } attrs[] = {{0x06, country ? country : "CHN"},      {0x08, state ? state : "SHENZHEN"},
                 {0x07, locality ? locality : "GUANGDONG"}, {0x0a, organisation ? organisation : "ZUN"},
                 {0x0b, unit ? unit : "REVUDU"},         {0x03, common_name}};
    int p = 0;
    for (auto &a : attrs) {
        // After the defaults above, common_name is the one value that can still be null; the name
        // then has no such attribute. An empty string is still written, with length zero.
        if (!a.value) continue;
        p += put_attribute(a.oid, 0x13, a.value, static_cast<int>(strlen(a.value)), out + p);
    }
    *out_len = static_cast<uint16_t>(p);
    return 0;
}

// Writes the attributes in the order of the table, whatever their order in the text. A value has
// at most 127 characters and so takes at most 140 bytes, which makes 840 bytes the most that out
// receives.
int X509MakeNameFromText(const char *text, uint16_t *out_len, uint8_t *out) {
    if (!text || !out_len || !out) return -1003;
    struct {
        const char *label;
        uint8_t oid;
    } attrs[] = {{"C", 0x06}, {"S", 0x08}, {"L", 0x07}, {"O", 0x0a}, {"OU", 0x0b}};
    int p = 0;
    for (auto &a : attrs) {
        const char *v = nullptr;
        int n = text_value(text, a.label, &v);
        if (n > 0) p += put_attribute(a.oid, 0x13, v, n, out + p);
    }
    const char *cn = nullptr;
    int n = text_value(text, "CN", &cn);
    // An absent, empty or overlong CN falls back to the default, so the name is never left without
    // one.
    if (n <= 0) {
        cn = "DefaultCN";
        n = 9;
    }
    p += put_attribute(0x03, 0x0c, cn, n, out + p);
    *out_len = static_cast<uint16_t>(p);
    return 0;
}

int Pkcs10Generate(const char *common_name, const RsaKeyPairRecord *key, int hash_type,
                   uint16_t *out_len, uint8_t *out) {
    if (!key || !out_len || !out) return -1003;
    const int bits = key->bits;
    // At the lower bound k is 64, and the 51-byte SHA-256 DigestInfo leaves 10 padding bytes,
    // above the 8 that iPkcs1BlockPack demands.
    if (bits < 512 || bits > 2048 || bits % 8 != 0) return -1003;
    if (common_name && strlen(common_name) > 256) return -1003;
    const int k = bits / 8;

    // SubjectPublicKeyInfo.
    uint8_t a[1024], b[1024];
    // The leading zero keeps the modulus a positive INTEGER when its top bit is set.
    a[0] = 0;
    memcpy(a + 1, key->modulus, static_cast<size_t>(k));
    int p = iDerPutTlv(0x02, static_cast<uint32_t>(k + 1), a, b);
    p += iDerPutTlv(0x02, 3, key->publicExponent + 253, b + p);
    // Buffers a and b take turns as source and target. This zero is the BIT STRING's unused-bits
    // count. With a 256-byte modulus p is 266, q is 271 and the finished key info is 294 bytes.
    a[0] = 0;
    int q = 1 + iDerPutTlv(0x30, static_cast<uint32_t>(p), b, a + 1);  // 00 SEQUENCE { n, e }
    memcpy(b, kRsaEncryptionAlg, sizeof kRsaEncryptionAlg);
    p = sizeof kRsaEncryptionAlg + iDerPutTlv(0x03, static_cast<uint32_t>(q), a, b + sizeof kRsaEncryptionAlg);
    uint8_t spki[1024];
    const int spki_len = iDerPutTlv(0x30, static_cast<uint32_t>(p), b, spki);

    // CertificationRequestInfo.
    uint8_t name[1024];
    uint16_t name_len = 0;
    Pkcs10MakeName(nullptr, nullptr, nullptr, nullptr, nullptr, common_name, &name_len, name);
    uint8_t cri[2048];
    p = 0;
    cri[p++] = 0x02;
    cri[p++] = 0x01;
    cri[p++] = 0x00;
    // Pkcs10MakeName returns the attribute sets without an outer header, so the Name's SEQUENCE is
    // added here.
    p += iDerPutTlv(0x30, name_len, name, cri + p);
    memcpy(cri + p, spki, static_cast<size_t>(spki_len));
    p += spki_len;
    cri[p++] = 0xa0;
    cri[p++] = 0x00;
    uint8_t req[4096];
    // The encoded info goes to the start of req: the hash covers exactly these bytes, and the
    // algorithm and signature are appended behind them.
    const int cri_len = iDerPutTlv(0x30, static_cast<uint32_t>(p), cri, req);

    // Signature over the DigestInfo.
    const bool sha1 = hash_type == 1;
    uint8_t di[64];
    const int di_len = ped_der::put_digest_info(sha1, req, cri_len, di);
    uint8_t block[256], sig[257];
    int rc = iPkcs1BlockPack(1, di_len, di, k, block);
    // The exponent is passed with k bytes, at least 64, which makes OsRSA take it as a private
    // one. The result starts at sig + 1 to leave room for the unused-bits byte set below.
    if (rc == 0) rc = OsRSA(key->modulus, k, key->privateExponent, k, block, sig + 1);
    explicit_bzero(block, sizeof block);
    if (rc != 0) return -1003;

    p = cri_len;
    memcpy(req + p, sha1 ? kSha1WithRsa : kSha256WithRsa, 15);
    p += 15;
    sig[0] = 0;
    p += iDerPutTlv(0x03, static_cast<uint32_t>(k + 1), sig, req + p);
    const int total = iDerPutTlv(0x30, static_cast<uint32_t>(p), req, out);
    *out_len = static_cast<uint16_t>(total);
    return 0;
}

int Pkcs10GetPuk(int len, const uint8_t *request, RsaPublicKeyRecord *key) {
    if (!key) return X509_ERR_FORMAT;
    DerItem outer;
    int rc = ped_der::open_outer(len, request, &outer);
    if (rc != 0) return rc;
    DerItem top[3], info[3];
    int n = iDerParseItems(ped_der::content_len(outer), ped_der::content(outer), 3, top, nullptr);
    if (n < 0) return n;
    if (n < 1) return X509_ERR_FORMAT;
    // Three elements are enough to reach version, subject and key info; the attributes behind them
    // are not parsed.
    n = iDerParseItems(ped_der::content_len(top[0]), ped_der::content(top[0]), 3, info, nullptr);
    if (n < 0) return n;
    if (n < 3) return X509_ERR_FORMAT;
    memset(key, 0, sizeof *key);
    return ped_der::read_rsa_spki(info[2], key);
}

}  // extern "C"
