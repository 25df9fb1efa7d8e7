// Random bytes, code-page conversion, DES and SHA: the PC's own libraries do the work.
#include <errno.h>
#include <iconv.h>
#include <string.h>
#include <sys/random.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "korva.h"
#include "sim/client.h"

extern "C" int OsGetRandom(unsigned char *buf, int len) {
    if (!buf || len < 0) return ERR_OS_BAD_ARG;
    int got = 0;
    while (got < len) {
        ssize_t r = getrandom(buf + got, static_cast<size_t>(len - got), 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return ERR_OS_INTERNAL;
        }
        got += static_cast<int>(r);
    }
    return 0;
}

namespace {
std::string iconv_name(const char *code) {
    std::string c(code);
    for (auto &ch : c)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    if (c == "UNICODE") return "UTF-16LE";
    return c;
}

// Opening a converter loads its tables, which costs far more than a conversion of a screen line;
// each thread keeps the converters it opened (a converter may not be shared between threads) and
// puts one back to its initial state before each use.
class Converters {
  public:
    ~Converters() {
        for (auto &e : open_) iconv_close(e.cd);
    }
    iconv_t get(const std::string &to, const std::string &from) {
        for (auto &e : open_) {
            if (e.to == to && e.from == from) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        }
        iconv_t cd = iconv_open(to.c_str(), from.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        open_.push_back({to, from, cd});
        return cd;
    }

  private:
    struct Entry {
        std::string to, from;
        iconv_t cd;
    };
    std::vector<Entry> open_;
};
}  // namespace

extern "C" int OsCodeConvert(const char *from_code, const char *to_code, const char *in, int in_len,
                             char *out, int out_len) {
    if (!from_code || !to_code || !in || !out || in_len < 0 || out_len <= 0) return ERR_OS_BAD_ARG;
    thread_local Converters converters;
    iconv_t cd = converters.get(iconv_name(to_code), iconv_name(from_code));
    if (cd == reinterpret_cast<iconv_t>(-1)) return ERR_OS_BAD_ARG;
    char *src = const_cast<char *>(in);
    size_t src_left = static_cast<size_t>(in_len);
    char *dst = out;
    size_t dst_left = static_cast<size_t>(out_len);
    int r = 0;
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
        r = errno == E2BIG ? ERR_OS_OUT_OF_RANGE : ERR_OS_TRANSFER;
    }
    int written = static_cast<int>(dst - out);
    if (dst_left > 0) *dst = '\0';
    return r ? r : written;
}

extern "C" void OsDES(const unsigned char *in, unsigned char *out, const unsigned char *key,
                      int key_len, int mode) {
    if (!in || !out || !key) return;
    unsigned char k[24];
    if (key_len == 8) {
        // Single DES: 0 deciphers, any other mode enciphers.
        memcpy(k, key, 8);
        memcpy(k + 8, key, 8);
        memcpy(k + 16, key, 8);
        mode = mode ? 1 : 0;
    } else {
        // Triple DES: 1 enciphers, 0 deciphers, other modes do nothing. K3 is K1 unless the
        // length is 24; a key shorter than 16 bytes is refused rather than read past.
        if ((mode != 0 && mode != 1) || key_len < 16) return;
        memcpy(k, key, 16);
        memcpy(k + 16, key_len == 24 ? key + 16 : key, 8);
    }
    // Single DES is triple DES with three equal keys; that keeps to OpenSSL's default provider.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return;
    unsigned char block[16];
    int n = 0;
    if (EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k, nullptr, mode) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, block, &n, in, 8) == 1 &&
        n == 8) {
        memcpy(out, block, 8);
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(block, sizeof block);
}

// The digests fetched from the default provider once: a fetch per call (what EVP_Digest does
// with the built-in EVP_sha*() objects) costs many times the hash of a short text.
extern "C" void OsSHA(int mode, const void *data, int len, unsigned char *digest) {
    static EVP_MD *const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD *const sha224 = EVP_MD_fetch(nullptr, "SHA224", nullptr);
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static EVP_MD *const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
    static EVP_MD *const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    const EVP_MD *md = nullptr;
    switch (mode) {
        case 1:
            md = sha1;
            break;
        case 224:
            md = sha224;
            break;
        case 256:
            md = sha256;
            break;
        case 384:
            md = sha384;
            break;
        case 512:
            md = sha512;
            break;
        default:
            return;
    }
    if (!md || !digest || len < 0 || (!data && len > 0)) return;
    unsigned int n = 0;
    EVP_Digest(data ? data : "", static_cast<size_t>(len), digest, &n, md, nullptr);
}
