// The simulated THK88 chip behind "/dev/thk88", an in-process handler of the device-access seam
// (see sim/thk88.h). It computes with OpenSSL, so its results are an independent check of the
// daemon's software side.
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <unistd.h>

#include "sim/client.h"
#include "sim/sm2_ossl.h"
#include "sim/thk88.h"
#include "syscore/devio.h"

namespace {

// Answers ioctl requests on the simulated chip node by working directly in the caller's request
// buffer, where fields sit at fixed offsets and lengths are 32-bit little-endian values.
// chip_request checks the request number, passes the buffer to a handler, then lets a refusal code
// from the shared region replace the result and logs the call. Handlers return 0 when done, 2 for
// bad arguments, 3 for an unusable key and 4 when the computation fails; keypair fails with 1. The
// shared region can also make reported output lengths too long.
uint32_t get32(const unsigned char *b, int off) {
    return uint32_t{b[off]} | (uint32_t{b[off + 1]} << 8) | (uint32_t{b[off + 2]} << 16) |
           (uint32_t{b[off + 3]} << 24);
}
void put32(unsigned char *b, int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

const sim::Thk88Shm *settings() { return static_cast<const sim::Thk88Shm *>(sim::shm_region(sim::kThk88Region)); }

// Each request: the chip's answer (0 done) and what the log shows of its lengths.
int keypair(unsigned char *b, char *what, size_t cap) {
    snprintf(what, cap, "keypair");
    return sim::sm2ossl::keypair(b) ? 0 : 1;
}

int sign_verify(int op, unsigned char *b, char *what, size_t cap) {
    uint32_t id_len = get32(b, THK88_SIG_ID_LEN), msg_len = get32(b, THK88_SIG_MSG_LEN);
    uint32_t sig_len = get32(b, THK88_SIG_SIG_LEN);
    // The log text is written before the checks, so a rejected request still shows its lengths;
    // signing shows sig=0 because the length is an output there.
    snprintf(what, cap, "id=%u msg=%u sig=%u", id_len, msg_len, op == THK88_SM2_VERIFY ? sig_len : 0u);
    if (id_len > THK88_SIG_MAX_ID || msg_len > THK88_SIG_MAX_MSG || sig_len > THK88_SIG_MAX_SIG) return 2;
    EVP_PKEY *key = sim::sm2ossl::make_key(op == THK88_SM2_SIGN ? b + THK88_SIG_PRIV : nullptr, b + THK88_SIG_PUB);
    if (!key) return 3;
    int answer = 4;
    if (op == THK88_SM2_SIGN) {
        sim::sm2ossl::Bytes rs;
        if (sim::sm2ossl::sign(key, b + THK88_SIG_ID, id_len, b + THK88_SIG_MSG, msg_len, &rs)) {
            memcpy(b + THK88_SIG_SIG, rs.data(), 64);
            const sim::Thk88Shm *s = settings();
            // With long_sig set the reported length is 65 while only 64 bytes were copied.
            put32(b, THK88_SIG_SIG_LEN, s && s->long_sig.load() ? 65 : 64);
            answer = 0;
        }
    } else if (sim::sm2ossl::verify(key, b + THK88_SIG_ID, id_len, b + THK88_SIG_MSG, msg_len, b + THK88_SIG_SIG,
                                    sig_len)) {
        answer = 0;
    }
    EVP_PKEY_free(key);
    return answer;
}

int crypt(unsigned char *b, char *what, size_t cap) {
    uint32_t n = get32(b, THK88_CRYPT_IN_LEN), mode = get32(b, THK88_CRYPT_MODE);
    snprintf(what, cap, "mode=%u in=%u", mode, n);
    if (n > THK88_CRYPT_MAX || mode > 1) return 2;
    EVP_PKEY *key = sim::sm2ossl::make_key(mode == 0 ? b + THK88_CRYPT_PRIV : nullptr,
                                           mode == 0 ? nullptr : b + THK88_CRYPT_PUB);
    if (!key) return 3;
    sim::sm2ossl::Bytes out;
    bool ok = mode ? sim::sm2ossl::encrypt(key, b + THK88_CRYPT_IN, n, &out)
                   : sim::sm2ossl::decrypt(key, b + THK88_CRYPT_IN, n, &out);
    EVP_PKEY_free(key);
    if (!ok || out.size() > THK88_CRYPT_MAX) return 4;
    memcpy(b + THK88_CRYPT_OUT, out.data(), out.size());
    const sim::Thk88Shm *s = settings();
    // With long_out set the length is one past the limit; the data copied above is still the real
    // output.
    put32(b, THK88_CRYPT_OUT_LEN, s && s->long_out.load() ? THK88_CRYPT_MAX + 1 : static_cast<uint32_t>(out.size()));
    return 0;
}

int digest(unsigned char *b, char *what, size_t cap) {
    uintptr_t addr = 0;
    // The message is not in the buffer: the request carries its address, low byte first, which can
    // be followed because the chip runs in the caller's process.
    for (int i = 0; i < THK88_SM3_ADDR_SIZE; ++i) addr |= static_cast<uintptr_t>(b[THK88_SM3_ADDR + i]) << (8 * i);
    uint32_t len = get32(b, THK88_SM3_MSG_LEN);
    snprintf(what, cap, "msg=%u", len);
    if (get32(b, THK88_SM3_KEY_LEN) != 0 || (len && !addr)) return 2;
    unsigned int outl = 0;
    return EVP_Digest(reinterpret_cast<const void *>(addr), len, b + THK88_SM3_DIGEST, &outl, EVP_sm3(), nullptr) &&
                   outl == 32
               ? 0
               : 4;
}

int cipher(unsigned char *b, char *what, size_t cap) {
    uint32_t n = get32(b, THK88_SM4_IN_LEN), mode = get32(b, THK88_SM4_MODE);
    snprintf(what, cap, "mode=%u in=%u", mode, n);
    // Padding is off below, so the input must be whole 16-byte blocks: 32 passes, 20 leaves 4 over
    // and is refused.
    if (n > THK88_SM4_MAX || n % 16 || mode > 3) return 2;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int outl = 0;
    // Modes 0 and 1 are ECB, 2 and 3 are CBC, and the low bit selects encryption: mode 3 is CBC
    // encrypt, mode 2 CBC decrypt.
    bool ok = ctx && EVP_CipherInit_ex(ctx, mode < 2 ? EVP_sm4_ecb() : EVP_sm4_cbc(), nullptr, b + THK88_SM4_KEY,
                                       mode < 2 ? nullptr : b + THK88_SM4_IV, static_cast<int>(mode & 1)) &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) &&
              EVP_CipherUpdate(ctx, b + THK88_SM4_OUT, &outl, b + THK88_SM4_IN, static_cast<int>(n)) &&
              outl == static_cast<int>(n);
    EVP_CIPHER_CTX_free(ctx);
    return ok ? 0 : 4;
}

int chip_request(unsigned long request, void *arg) {
    int op = static_cast<int>(request & 0xFF);
    // The low byte is the operation and the rest must match exactly, so 0xC0047403 is operation 3.
    // The range check also keeps op within 1 to 6 for the refuse lookup below.
    if ((request & ~0xFFul) != 0xC0047400ul || op < 1 || op > 6 || !arg) {
        errno = EINVAL;
        return -1;
    }
    auto *b = static_cast<unsigned char *>(arg);
    // Every handler must fill this before returning, since the log line prints it.
    char what[96];
    int answer;
    switch (op) {
        case THK88_SM2_KEYPAIR: answer = keypair(b, what, sizeof what); break;
        case THK88_SM2_SIGN:
        case THK88_SM2_VERIFY: answer = sign_verify(op, b, what, sizeof what); break;
        case THK88_SM2_CRYPT: answer = crypt(b, what, sizeof what); break;
        case THK88_SM3: answer = digest(b, what, sizeof what); break;
        default: answer = cipher(b, what, sizeof what); break;
    }
    const sim::Thk88Shm *s = settings();
    // Applied after the handler, so a refused request has still done its work and may have changed
    // the buffer; 0 means no override.
    if (s && s->refuse[op].load() != 0) answer = s->refuse[op].load();
    sim::calllog("thk88_ioctl", answer, "op=%d %s", op, what);
    return answer;
}


int match(const char *path) { return strcmp(path, "/dev/thk88") == 0; }

// The node exists while a test has made it; the descriptor is the node's file.
int node_open(const char *, const char *mapped, int flags, void **state) {
    *state = nullptr;
    return open(mapped, (flags & O_ACCMODE) | O_CLOEXEC);
}

int node_ioctl(int, void *, unsigned long request, void *arg) { return chip_request(request, arg); }

const devio_ops kOps = {"thk88", match, node_open, nullptr, nullptr, nullptr, nullptr, node_ioctl, nullptr};

}  // namespace

// A namespace-scope const has internal linkage by default; extern lets other files link to this
// pointer.
extern const devio_ops *const kSimThk88Ops = &kOps;
