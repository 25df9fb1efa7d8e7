// The SM entry points and the switch between the THK88 chip and the software module.
//
// The module is selected once per run at the first SM call (std::call_once): the chip when
// "ro.fac.cipher_chip" is "01" and "/dev/thk88" opens, else software; "/tmp/posinfo/sm_mode"
// records the choice. A chip request that is refused (or reports more than its block holds) is
// logged and answered by the software module.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "platform.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_sm.h"
#include "syscore/thk88.h"
#include "syscore/devio.h"
#include "sm_soft.h"
#include "syscore/termroot.h"

namespace ped {
namespace {

// Routes each SM operation through a table of function pointers, one table for the chip and one
// for software. An extern "C" entry point asks selected() for the table, which is chosen on the
// first call and kept in g_sel, and passes the table's ctx back into the function. The chip
// functions pack their arguments into a fixed-layout block, send it through chip_request and
// unpack the result; when the chip answers nonzero they run the matching sw_ function on the same
// arguments. ped_sm_reset discards the choice, so the next call selects again.
struct SmModule {
    void *ctx;
    int (*gen_key)(void *ctx, Sm2Key *key);
    int (*sign)(void *ctx, const Sm2Key *key, const unsigned char *msg, int len, unsigned char *sig, int *sig_len);
    int (*verify)(void *ctx, const Sm2Key *key, const unsigned char *msg, int len, const unsigned char *sig,
                  int sig_len);
    int (*recover)(void *ctx, const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len,
                   int mode);
    int (*sm3)(void *ctx, const unsigned char *key, int key_len, const unsigned char *msg, int len,
               unsigned char *digest);
    int (*sm4)(void *ctx, const unsigned char *in, int len, const unsigned char *iv, const unsigned char *key,
               unsigned char *out, int mode);
};

// ---- software module ----------------------------------------------------------------------------

const SmModule kSoftware = {
    nullptr,
    [](void *, Sm2Key *key) { return sw_sm2_genkey(key); },
    [](void *, const Sm2Key *key, const unsigned char *msg, int len, unsigned char *sig, int *sig_len) {
        return sw_sm2_sign(key, msg, len, sig, sig_len);
    },
    [](void *, const Sm2Key *key, const unsigned char *msg, int len, const unsigned char *sig, int sig_len) {
        return sw_sm2_verify(key, msg, len, sig, sig_len);
    },
    [](void *, const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len, int mode) {
        return sw_sm2_recover(key, in, len, out, out_len, mode);
    },
    [](void *, const unsigned char *key, int key_len, const unsigned char *msg, int len, unsigned char *digest) {
        return sw_sm3(key, key_len, msg, len, digest);
    },
    [](void *, const unsigned char *in, int len, const unsigned char *iv, const unsigned char *key,
       unsigned char *out, int mode) { return sw_sm4(in, len, iv, key, out, mode); },
};

// ---- chip module --------------------------------------------------------------------------------

struct ChipCtx {
    // -1 while closed, otherwise at least 1, the only values chip_ready accepts. It is opened and
    // closed with mu held.
    int fd = -1;
    std::mutex mu;
};
ChipCtx g_chip;

// Integers in the request blocks are little-endian whatever the host order: 288 (0x120) is stored
// as the bytes 20 01 00 00. get32 is the inverse.
void put32(unsigned char *b, int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get32(const unsigned char *b, int off) {
    return uint32_t{b[off]} | (uint32_t{b[off + 1]} << 8) | (uint32_t{b[off + 2]} << 16) |
           (uint32_t{b[off + 3]} << 24);
}

// 0 when the chip can take a request, else the module's refusal.
int chip_ready(void *ctx) {
    if (!ctx) return PED_SM_ERR_NO_CTX;
    return static_cast<ChipCtx *>(ctx)->fd > 0 ? 0 : PED_SM_ERR_NOT_OPEN;
}

// One request under the chip mutex; the chip's answer (0 done).
int chip_request(void *ctx, int op, unsigned char *block) {
    auto *c = static_cast<ChipCtx *>(ctx);
    // Held for the whole exchange, so requests reach the device one at a time and ped_sm_reset
    // cannot close fd in the middle of one.
    std::lock_guard<std::mutex> lock(c->mu);
    return dev_ioctl(c->fd, THK88_REQUEST(op), block);
}

// Has the chip make a key pair, returned in the block as d, x and y of 32 bytes each. A chip that
// is not ready or a null key returns an error at once; software generates the pair only after a
// request was made and answered nonzero. The chip path sets d, x and y and leaves the id fields of
// key alone.
int chip_gen_key(void *ctx, Sm2Key *key) {
    if (int rc = chip_ready(ctx)) return rc;
    if (!key) return PED_SM_ERR;
    unsigned char b[THK88_KEYPAIR_SIZE] = {0};
    int answer = chip_request(ctx, THK88_SM2_KEYPAIR, b);
    if (answer == 0) {
        memcpy(key->d, b, 32);
        memcpy(key->x, b + 32, 32);
        memcpy(key->y, b + 64, 32);
    }
    // The block may hold a private key, so it is wiped on both outcomes, before the software path
    // is tried.
    explicit_bzero(b, sizeof b);
    if (answer == 0) return 0;
    PED_LOG("INFO: SM2GenKeyPair algorithm switching ... HW return %d", answer);
    return sw_sm2_genkey(key);
}

// Fills a signature block; false when a length does not fit its field.
bool fill_sig_block(unsigned char *b, const Sm2Key *key, const unsigned char *msg, int len) {
    // Every check comes before the first write, so a refused call leaves the block zeroed and the
    // callers can return without wiping it. The id and message pointers may be null only when
    // their lengths are 0.
    if (!key || key->id_len > THK88_SIG_MAX_ID || (key->id_len && !key->id) || len < 0 ||
        len > THK88_SIG_MAX_MSG || (len && !msg))
        return false;
    memcpy(b + THK88_SIG_PRIV, key->d, 32);
    memcpy(b + THK88_SIG_PUB, key->x, 32);
    memcpy(b + THK88_SIG_PUB + 32, key->y, 32);
    if (key->id_len) memcpy(b + THK88_SIG_ID, key->id, key->id_len);
    put32(b, THK88_SIG_ID_LEN, key->id_len);
    if (len) memcpy(b + THK88_SIG_MSG, msg, static_cast<size_t>(len));
    put32(b, THK88_SIG_MSG_LEN, static_cast<uint32_t>(len));
    return true;
}

// Signs through the chip. There is no parameter for the size of sig, so the caller's buffer must
// have room for up to THK88_SIG_MAX_SIG bytes on this path. sig and *sig_len are written only once
// the reported length has been accepted.
int chip_sign(void *ctx, const Sm2Key *key, const unsigned char *msg, int len, unsigned char *sig, int *sig_len) {
    if (int rc = chip_ready(ctx)) return rc;
    unsigned char b[THK88_SIG_SIZE] = {0};
    if (!sig || !sig_len || !fill_sig_block(b, key, msg, len)) return PED_SM_ERR;
    int answer = chip_request(ctx, THK88_SM2_SIGN, b);
    int rc = 0;
    if (answer == 0) {
        uint32_t n = get32(b, THK88_SIG_SIG_LEN);
        // Checked while still unsigned, so a huge value cannot turn negative in the cast below.
        // The answer was 0 here, so this case returns PED_SM_ERR_CHIP_SIG and does not go on to
        // software.
        if (n > THK88_SIG_MAX_SIG) {
            rc = PED_SM_ERR_CHIP_SIG;
        } else {
            memcpy(sig, b + THK88_SIG_SIG, n);
            *sig_len = static_cast<int>(n);
        }
    }
    explicit_bzero(b, sizeof b);
    if (answer == 0) return rc;
    PED_LOG("INFO: SM2Sign algorithm switching ... HW return %d", answer);
    return sw_sm2_sign(key, msg, len, sig, sig_len);
}

// Verifies through the chip, with the signature placed in the same field that chip_sign reads its
// result from. An answer of 0 means accepted; any other answer is not final, because the software
// check then runs and its result is what the caller gets.
int chip_verify(void *ctx, const Sm2Key *key, const unsigned char *msg, int len, const unsigned char *sig,
                int sig_len) {
    if (int rc = chip_ready(ctx)) return rc;
    unsigned char b[THK88_SIG_SIZE] = {0};
    if (!sig || sig_len < 0 || sig_len > THK88_SIG_MAX_SIG || !fill_sig_block(b, key, msg, len)) return PED_SM_ERR;
    memcpy(b + THK88_SIG_SIG, sig, static_cast<size_t>(sig_len));
    put32(b, THK88_SIG_SIG_LEN, static_cast<uint32_t>(sig_len));
    int answer = chip_request(ctx, THK88_SM2_VERIFY, b);
    explicit_bzero(b, sizeof b);
    if (answer == 0) return 0;
    PED_LOG("INFO: SM2Verify algorithm switching ... HW return %d", answer);
    return sw_sm2_verify(key, msg, len, sig, sig_len);
}

// Runs the SM2 operation chosen by mode, 0 or 1, on up to THK88_CRYPT_MAX input bytes. *out_len is
// only an output and its incoming value is not read here, so out must be large enough for the
// result. Both key halves are sent in either mode.
int chip_recover(void *ctx, const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len,
                 int mode) {
    if (int rc = chip_ready(ctx)) return rc;
    if (!key || !in || !out || !out_len || len < 0 || len > THK88_CRYPT_MAX || (mode != 0 && mode != 1))
        return PED_SM_ERR;
    unsigned char b[THK88_CRYPT_SIZE] = {0};
    memcpy(b + THK88_CRYPT_PRIV, key->d, 32);
    memcpy(b + THK88_CRYPT_PUB, key->x, 32);
    memcpy(b + THK88_CRYPT_PUB + 32, key->y, 32);
    memcpy(b + THK88_CRYPT_IN, in, static_cast<size_t>(len));
    put32(b, THK88_CRYPT_IN_LEN, static_cast<uint32_t>(len));
    put32(b, THK88_CRYPT_MODE, static_cast<uint32_t>(mode));
    int answer = chip_request(ctx, THK88_SM2_CRYPT, b);
    uint32_t n = get32(b, THK88_CRYPT_OUT_LEN);
    // An output the field cannot hold is not believed: the software module answers instead.
    bool used = answer == 0 && n <= THK88_CRYPT_MAX;
    if (used) {
        memcpy(out, b + THK88_CRYPT_OUT, n);
        *out_len = static_cast<int>(n);
    }
    explicit_bzero(b, sizeof b);
    if (used) return 0;
    // An answer of 0 in this log line means the chip reported success but its output length was
    // over the limit.
    PED_LOG("INFO: SM2Recover algorithm switching ... HW return %d", answer);
    return sw_sm2_recover(key, in, len, out, out_len, mode);
}

// Sends only unkeyed digests to the chip. A keyed call is passed to sw_sm3, though chip_ready is
// tested first, so a closed chip refuses that call too.
int chip_sm3(void *ctx, const unsigned char *key, int key_len, const unsigned char *msg, int len,
             unsigned char *digest) {
    if (int rc = chip_ready(ctx)) return rc;
    if (key && key_len > 0) return sw_sm3(key, key_len, msg, len, digest);  // HMAC: software
    if (!digest || len < 0 || (len && !msg)) return PED_SM_ERR;
    unsigned char b[THK88_SM3_SIZE] = {0};
    // The block carries the address of the message, not its bytes, so msg must stay valid and
    // unchanged until the request returns. The address is written low byte first, like the
    // integers.
    uintptr_t addr = reinterpret_cast<uintptr_t>(msg);
    for (int i = 0; i < THK88_SM3_ADDR_SIZE; ++i) b[THK88_SM3_ADDR + i] = static_cast<unsigned char>(addr >> (8 * i));
    put32(b, THK88_SM3_MSG_LEN, static_cast<uint32_t>(len));
    int answer = chip_request(ctx, THK88_SM3, b);
    if (answer == 0) memcpy(digest, b + THK88_SM3_DIGEST, 32);
    explicit_bzero(b, sizeof b);
    if (answer == 0) return 0;
    PED_LOG("INFO: SM3 algorithm switching ... HW return %d", answer);
    return sw_sm3(key, key_len, msg, len, digest);
}

// Copies input, key and initial vector into the block and the result back out, so in and out may
// be the same buffer. out is written only when the answer is 0; after a refusal the software call
// therefore still finds the original input, even in place.
int chip_sm4(void *ctx, const unsigned char *in, int len, const unsigned char *iv, const unsigned char *key,
             unsigned char *out, int mode) {
    if (int rc = chip_ready(ctx)) return rc;
    if (!in || !out || !key || len <= 0 || len > THK88_SM4_MAX || len % 16 || mode < 0 || mode > 3)
        return PED_SM_ERR;
    unsigned char b[THK88_SM4_SIZE] = {0};
    memcpy(b + THK88_SM4_IN, in, static_cast<size_t>(len));
    put32(b, THK88_SM4_IN_LEN, static_cast<uint32_t>(len));
    // Without an iv the field keeps its zeros, which matches the zero chain sw_sm4 starts from.
    if (iv) memcpy(b + THK88_SM4_IV, iv, 16);
    memcpy(b + THK88_SM4_KEY, key, 16);
    put32(b, THK88_SM4_MODE, static_cast<uint32_t>(mode));
    int answer = chip_request(ctx, THK88_SM4, b);
    if (answer == 0) memcpy(out, b + THK88_SM4_OUT, static_cast<size_t>(len));
    explicit_bzero(b, sizeof b);
    if (answer == 0) return 0;
    PED_LOG("INFO: SM4 algorithm switching ... HW return %d", answer);
    return sw_sm4(in, len, iv, key, out, mode);
}

// The initialisers are positional here and in kSoftware, so a new or moved field in SmModule needs
// the same change in both tables.
const SmModule kChip = {&g_chip, chip_gen_key, chip_sign, chip_verify, chip_recover, chip_sm3, chip_sm4};

// ---- selection ----------------------------------------------------------------------------------

struct Selection {
    // A once_flag cannot be rearmed, which is why ped_sm_reset replaces the whole Selection
    // instead of clearing module.
    std::once_flag once;
    const SmModule *module = nullptr;
};
std::unique_ptr<Selection> g_sel = std::make_unique<Selection>();

// Does nothing when f is null, so callers need not test it. The flush is part of the check because
// fputs may only fill the buffer, and a write error would otherwise show up later, in fclose.
void write_mode(FILE *f, const char *mode) {
    if (f && (fputs(mode, f) == EOF || fflush(f) != 0)) PED_LOG("INFO: write SM Flage fail , errno = %d", errno);
}

// Runs inside call_once and always leaves sel->module set. The paths go through term_map_path
// first, and failures around the mode file are at most logged and do not affect the choice.
void select_module(Selection *sel) {
    char tmp[512], dir[512], file[512];
    term_map_path("/tmp", tmp, sizeof tmp);
    term_map_path("/tmp/posinfo", dir, sizeof dir);
    term_map_path("/tmp/posinfo/sm_mode", file, sizeof file);
    struct stat st;
    // mkdir does not create parents, so the outer directory has to be made first when it is
    // missing too.
    if (stat(dir, &st) != 0) {
        if (stat(tmp, &st) != 0) mkdir(tmp, 01777);
        mkdir(dir, 0775);
    }
    FILE *f = fopen(file, "we");
    // Without the mode file the daemon still needs a module: the choice is made all the same.
    if (!f) PED_LOG("ERR:[fopen] sm_mode fail ! errno = %d", errno);

    char chip[92] = {0};
    // With the property unset the default "00" matches neither branch below and leads to software.
    property_get("ro.fac.cipher_chip", chip, "00");
    if (strcmp(chip, "01") == 0) {
        std::lock_guard<std::mutex> lock(g_chip.mu);
        if (g_chip.fd > 0) dev_close(g_chip.fd);
        g_chip.fd = dev_open("/dev/thk88", O_RDWR);
        if (g_chip.fd >= 1) {
            sel->module = &kChip;
            PED_LOG("INFO: THK88 SM module initialization successful");
            write_mode(f, "1");
        } else {
            g_chip.fd = -1;
            PED_LOG("INFO: THK88 SM module initialization failed, using software SM module");
        }
    } else if (strcmp(chip, "02") == 0) {
        PED_LOG("ERR: IS8U72A SM module is not supportted");
    }
    // Reached with module still null when the property is not "01", including "02", or when the
    // device did not open; all of these end in software and mode "0".
    if (!sel->module) {
        sel->module = &kSoftware;
        PED_LOG("INFO: Software SM module initialization successful");
        write_mode(f, "0");
    }
    if (f) {
        fclose(f);
        // The mode given to a new file is cut by the process umask, so the final permissions are
        // set explicitly.
        chmod(file, 0644);
    }
}

// Callers that arrive during the first selection wait in call_once until it has finished, so
// module is set by the time it is read.
const SmModule *selected() {
    Selection *sel = g_sel.get();
    std::call_once(sel->once, select_module, sel);
    return sel->module;
}

}  // namespace
}  // namespace ped

using ped::kSoftware;
using ped::selected;

extern "C" int SM4(const unsigned char *in, int len, const unsigned char *iv, const unsigned char *key,
                   unsigned char *out, int mode) {
    const ped::SmModule *m = selected();
    return m->sm4(m->ctx, in, len, iv, key, out, mode);
}

// A null key or a key_len of 0 asks for the plain digest; otherwise the result is HMAC-SM3.
extern "C" int SM3(const unsigned char *key, int key_len, const unsigned char *msg, int len, unsigned char *digest) {
    const ped::SmModule *m = selected();
    return m->sm3(m->ctx, key, key_len, msg, len, digest);
}

extern "C" int SM2Sign(const Sm2Key *key, const unsigned char *msg, int len, unsigned char *sig, int *sig_len) {
    const ped::SmModule *m = selected();
    // A message too long for the chip's field would be refused by fill_sig_block, so it goes to
    // software up front. m->ctx below then comes from kSoftware as well. SM2Verify makes the same
    // switch, so both handle the same message lengths.
    if (len > THK88_SIG_MAX_MSG) m = &kSoftware;
    return m->sign(m->ctx, key, msg, len, sig, sig_len);
}

extern "C" int SM2GenKeyPair(Sm2Key *key) {
    const ped::SmModule *m = selected();
    return m->gen_key(m->ctx, key);
}

extern "C" int SM2Verify(const Sm2Key *key, const unsigned char *msg, int len, const unsigned char *sig,
                         int sig_len) {
    const ped::SmModule *m = selected();
    if (len > THK88_SIG_MAX_MSG) m = &kSoftware;
    return m->verify(m->ctx, key, msg, len, sig, sig_len);
}

extern "C" int SM2Recover(const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len,
                          int mode) {
    const ped::SmModule *m = selected();
    // In mode 1 the input must stay 96 bytes below the field size, while mode 0 may fill it. An
    // input of THK88_CRYPT_MAX - 95 bytes thus goes to software in mode 1 but stays with the
    // selected module in mode 0. An unknown mode makes this false and is left to sw_sm2_recover.
    bool chip_size = (mode == 1 && len <= THK88_CRYPT_MAX - 96) || (mode == 0 && len <= THK88_CRYPT_MAX);
    if (!chip_size) m = &kSoftware;
    return m->recover(m->ctx, key, in, len, out, out_len, mode);
}

// Closes the chip and forgets the selection, so the next SM call reads the property and writes the
// mode file again. Call it with no SM call in progress: selected() reads g_sel without this mutex,
// and the assignment destroys the old Selection.
extern "C" void ped_sm_reset(void) {
    std::lock_guard<std::mutex> lock(ped::g_chip.mu);
    if (ped::g_chip.fd > 0) dev_close(ped::g_chip.fd);
    ped::g_chip.fd = -1;
    ped::g_sel = std::make_unique<ped::Selection>();
}
