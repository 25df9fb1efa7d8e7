// Two stores of remote key injection that outlive a message:
//
// - "/data/security/RKI_SEEN": the SHA-256 of every signed (format-09) key list taken, with the
//   list's own expiry date. A list seen before is refused, so a signed message cannot be sent
//   twice; an entry whose expiry has passed is dropped (the list itself is refused as expired).
// - "/data/security/RKI_CRL": the newest valid CRL of each issuer given in any message. A CRL
//   replaces the stored one of its issuer only when its thisUpdate is later and not in the future.
//   Every certificate check looks at the stored CRL of the certificate's own issuer, whether the
//   message carried a CRL or not.
//
// Both are files of fixed records, each record enciphered on its own under the storage key and
// closed by a CRC (little-endian, CalcCRC from 0) of the bytes before it. A record whose CRC fails
// is dropped. A write replaces the whole file through a side copy and a rename.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_alg/ped_x509.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_storage.h"
#include "ped_log.h"
#include "syscore/termroot.h"

namespace {

// A seen list: digest, expiry "YYYYMMDD", four zero bytes, CRC.
constexpr size_t kSeenRec = 48;
constexpr size_t kSeenMax = 4096;
static_assert(kSeenRec == 32 + 8 + 4 + 4, "a seen-list record is 48 bytes");

// A CRL: issuer CN (NUL-padded), thisUpdate "YYYYMMDDHHMMSS", two zero bytes, DER length
// (u32, little-endian), DER, zeros, CRC.
constexpr size_t kCrlRec = 4096;
constexpr size_t kCrlCn = 64, kCrlTime = 14, kCrlLenAt = kCrlCn + kCrlTime + 2, kCrlDerAt = kCrlLenAt + 4;
constexpr size_t kCrlDerMax = kCrlRec - kCrlDerAt - 4;
constexpr size_t kCrlMax = 8;
static_assert(kCrlDerAt == 84 && kCrlDerMax == 4008, "the CRL record's layout");

std::mutex g_mu;

uint32_t le32(const uint8_t *p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint32_t v, uint8_t *p) {
    p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16),
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The records of path whose CRC holds, deciphered; an absent file has none.
std::vector<std::vector<uint8_t>> load(const char *path, size_t rec_len) {
    std::vector<std::vector<uint8_t>> out;
    FILE *f = term_fopen(path, "rb");
    if (!f) return out;
    std::vector<uint8_t> enc(rec_len), plain(rec_len);
    while (fread(enc.data(), 1, rec_len, f) == rec_len) {
        if (iSekDecode(static_cast<int>(rec_len), enc.data(), plain.data()) != 0) continue;
        if (CalcCRC(plain.data(), static_cast<int>(rec_len - 4), 0) != le32(plain.data() + rec_len - 4)) {
            PedLog("ERR: %s: a record's CRC fails, dropped", path);
            continue;
        }
        out.push_back(plain);
    }
    fclose(f);
    return out;
}

// Replaces path by the records (CRC set here); 0 or a storage code.
int save(const char *path, size_t rec_len, std::vector<std::vector<uint8_t>> &recs) {
    const std::string side = std::string(path) + ".new";
    std::string from = term::map_path(side.c_str()), to = term::map_path(path);
    if (recs.empty()) {
        if (unlink(to.c_str()) != 0 && errno != ENOENT) return ERR_PED_FILE_OP;
        return 0;
    }
    std::vector<uint8_t> data(recs.size() * rec_len);
    for (size_t i = 0; i < recs.size(); ++i) {
        put_le32(CalcCRC(recs[i].data(), static_cast<int>(rec_len - 4), 0), recs[i].data() + rec_len - 4);
        int r = iSekEncode(static_cast<int>(rec_len), recs[i].data(), data.data() + i * rec_len);
        if (r != 0) return r;
    }
    int r = iPedStorageInit(side.c_str(), 1);
    if (r != 0) return ERR_PED_FILE_OP;
    r = iPedStorageWrite(side.c_str(), 0, static_cast<int>(data.size()), data.data());
    if (r == 0 && rename(from.c_str(), to.c_str()) != 0) {
        PedLog("ERR: %s [rename] %s", path, strerror(errno));
        r = ERR_PED_FILE_OP;
    }
    if (r != 0) unlink(from.c_str());
    return r;
}

// The terminal's clock as "YYYYMMDDHHMMSS".
std::string now_text() {
    uint8_t t[8] = {0};
    vGetSysTimeBcd(t);
    char s[15];
    for (int i = 0; i < 7; ++i) {
        s[2 * i] = static_cast<char>('0' + (t[i] >> 4));
        s[2 * i + 1] = static_cast<char>('0' + (t[i] & 0x0F));
    }
    s[14] = 0;
    return s;
}

bool all_digits(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// A CRL's thisUpdate as "YYYYMMDDHHMMSS" (UTCTime years below 50 in the 2000s); false when it
// cannot be read.
bool this_update(int len, const uint8_t *crl, std::string *out) {
    uint8_t el[64];
    const int n = X509CrlGetElement(len, crl, 3, sizeof el, el);
    if (n < 2 || el[1] != n - 2) return false;
    const uint8_t *v = el + 2;
    const size_t vl = static_cast<size_t>(n - 2);
    if (el[0] == 0x17 && vl == 13 && v[12] == 'Z' && all_digits(v, 12)) {
        *out = std::string((v[0] - '0') * 10 + (v[1] - '0') < 50 ? "20" : "19") + std::string(reinterpret_cast<const char *>(v), 12);
        return true;
    }
    if (el[0] == 0x18 && vl == 15 && v[14] == 'Z' && all_digits(v, 14)) {
        *out = std::string(reinterpret_cast<const char *>(v), 14);
        return true;
    }
    return false;
}

// The issuer CN of a CRL or certificate as text, empty when absent or longer than a record keeps.
std::string cn_text(const uint8_t *cn, int n) {
    if (n <= 0 || static_cast<size_t>(n) >= kCrlCn) return {};
    return std::string(reinterpret_cast<const char *>(cn), static_cast<size_t>(n));
}

std::string rec_cn(const std::vector<uint8_t> &rec) {
    return std::string(reinterpret_cast<const char *>(rec.data()), strnlen(reinterpret_cast<const char *>(rec.data()), kCrlCn));
}

}  // namespace

extern "C" {

int PedRkiSeenAdd(const uint8_t *digest, const char *expiry) {
    if (!digest || !expiry || strlen(expiry) < 8) return ERR_PED_BAD_ARG;
    std::lock_guard<std::mutex> l(g_mu);
    const std::string today = now_text().substr(0, 8);
    std::vector<std::vector<uint8_t>> kept;
    for (std::vector<uint8_t> &rec : load(PEDRKI_SEEN_FILE, kSeenRec)) {
        if (memcmp(rec.data(), digest, 32) == 0) return ERR_RKI_EXPIRED;
        if (std::string(reinterpret_cast<const char *>(rec.data() + 32), 8) >= today) kept.push_back(rec);
    }
    if (kept.size() >= kSeenMax) {
        PedLog("ERR: PedRkiSeenAdd: %zu lists unexpired, no room", kept.size());
        return ERR_PED_NO_MORE_BUF;
    }
    std::vector<uint8_t> rec(kSeenRec, 0);
    memcpy(rec.data(), digest, 32);
    memcpy(rec.data() + 32, expiry, 8);
    kept.push_back(rec);
    return save(PEDRKI_SEEN_FILE, kSeenRec, kept);
}

int s_RkiTakeCrl(int len, const uint8_t *crl) {
    if (!crl || len <= 0) return ERR_PED_BAD_ARG;
    int r = s_RkiCheckCrl(len, crl);
    if (r != 0) return r;
    uint8_t cn[300];
    const std::string issuer = cn_text(cn, X509CrlGetIssuerNameField(len, crl, X509_NAME_CN, cn));
    std::string when;
    if (issuer.empty() || !this_update(len, crl, &when)) return X509_ERR_FORMAT;
    if (when > now_text()) {
        PedLog("ERR: s_RkiTakeCrl: thisUpdate %s lies ahead, not kept", when.c_str());
        return 0;
    }
    if (static_cast<size_t>(len) > kCrlDerMax) {
        PedLog("ERR: s_RkiTakeCrl: a CRL of %d bytes is not kept", len);
        return ERR_PED_NO_MORE_BUF;
    }
    std::lock_guard<std::mutex> l(g_mu);
    std::vector<std::vector<uint8_t>> recs = load(PEDRKI_CRL_FILE, kCrlRec);
    size_t at = recs.size();
    for (size_t i = 0; i < recs.size(); ++i)
        if (rec_cn(recs[i]) == issuer) at = i;
    if (at < recs.size() && std::string(reinterpret_cast<const char *>(recs[at].data() + kCrlCn), kCrlTime) >= when) return 0;
    if (at == recs.size() && recs.size() >= kCrlMax) return ERR_PED_NO_MORE_BUF;
    std::vector<uint8_t> rec(kCrlRec, 0);
    memcpy(rec.data(), issuer.data(), issuer.size());
    memcpy(rec.data() + kCrlCn, when.data(), kCrlTime);
    put_le32(static_cast<uint32_t>(len), rec.data() + kCrlLenAt);
    memcpy(rec.data() + kCrlDerAt, crl, static_cast<size_t>(len));
    if (at == recs.size()) recs.push_back(rec);
    else recs[at] = rec;
    PedLog("INFO: s_RkiTakeCrl: the CRL of %s from %s kept", issuer.c_str(), when.c_str());
    return save(PEDRKI_CRL_FILE, kCrlRec, recs);
}

int s_RkiCheckStoredCrl(int cert_len, const uint8_t *cert) {
    uint8_t cn[300];
    const std::string issuer = cn_text(cn, X509CertGetIssuerNameField(cert_len, cert, X509_NAME_CN, cn));
    if (issuer.empty()) return 0;
    std::lock_guard<std::mutex> l(g_mu);
    for (const std::vector<uint8_t> &rec : load(PEDRKI_CRL_FILE, kCrlRec)) {
        if (rec_cn(rec) != issuer) continue;
        const uint32_t n = le32(rec.data() + kCrlLenAt);
        if (n == 0 || n > kCrlDerMax) continue;
        const int r = X509CheckCertisRevoked(cert_len, cert, static_cast<int>(n), rec.data() + kCrlDerAt);
        if (r != 0) {
            PedLog("ERR: s_RkiCheckStoredCrl: the stored CRL of %s, iRet=%d", issuer.c_str(), r);
            return r;
        }
    }
    return 0;
}

int s_RkiCrlSteps(int cert_len, const uint8_t *cert, int crl_len, const uint8_t *crl) {
    int r;
    if (crl && crl_len > 0) {
        if ((r = s_RkiTakeCrl(crl_len, crl)) != 0) return r;
        // The CRL given: it counts only for a certificate of its own issuer.
        uint8_t a[300], b[300];
        const int al = X509CrlGetIssuerNameField(crl_len, crl, X509_NAME_CN, a);
        const int bl = X509CertGetIssuerNameField(cert_len, cert, X509_NAME_CN, b);
        if (al > 0 && al == bl && memcmp(a, b, static_cast<size_t>(al)) == 0 &&
            (r = X509CheckCertisRevoked(cert_len, cert, crl_len, crl)) != 0)
            return r;
    }
    return 0;
}

}  // extern "C"
