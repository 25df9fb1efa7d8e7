// The encrypting card-reader head: serial number, authentication key, key loading and ciphering
// under the head key.
#include "ped_keyManage/ped_msr.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_log.h"
#include "syscore/devio.h"

namespace {

constexpr unsigned long kGetType = 0x8004F502ul;
constexpr unsigned long kReadSn = 0x8004F50Aul;
constexpr unsigned long kWriteSn = 0x4004F50Aul;
constexpr unsigned long kKeyStatus = 0x8004F503ul;
constexpr unsigned long kAuth = 0xF50Bul;
constexpr unsigned long kUpdate = 0xF50Cul;

enum {
    ERR_MSR_OPEN = -601,
    ERR_MSR_UPDATE = -603,
    ERR_MSR_READ_SN = -604,
    ERR_MSR_WRITE_SN = -605,
    ERR_MSR_AUTH = -606,
    ERR_MSR_MODE = -608,
    ERR_MSR_TYPE = -609,
    ERR_MSR_STATUS = -610,
};

// The request block of the serial and key requests: {pointer, length}.
struct MsrBuf {
    // Points at storage the requester owns, which has to stay alive for the whole request; the
    // serial read fills it in place.
    unsigned char *buf;
    int len;
};

// Reader state: set at start-up, read by the cipher requests.
std::mutex g_mu;
// Zero marks the head whose key is managed here. It starts at 1, so iPedUpdateMsrKey returns 0
// without doing anything until iPedMsrInit has stored a type of 0.
uint32_t g_type = 1;
// 0 means the head accepted g_key in an authentication, -1 that it has not. Being atomic, it can
// be read without g_mu.
std::atomic<int> g_key_valid{-1};
// Guarded by g_mu together with g_ksn, so that a reader gets a key and a KSN from the same
// start-up.
uint8_t g_key[16];
uint8_t g_ksn[10];

// Holds key material for one scope; the destructor wipes it, so early returns need no cleanup of
// their own.
struct Wipe16 {
    uint8_t b[16] = {};
    ~Wipe16() { PedWipe(b, sizeof b); }
};

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A deployment value of exactly n bytes in hex.
bool deploy_hex(const char *name, uint8_t *out, int n) {
    char text[80];
    int len = PedDeployValue(name, text, sizeof text);
    // Both shorter and longer values fail: 16 bytes need 32 digits exactly, and the text buffer
    // leaves room to notice a longer one.
    bool ok = len == 2 * n;
    for (int i = 0; ok && i < n; ++i) {
        int h = hexval(text[2 * i]), l = hexval(text[2 * i + 1]);
        ok = h >= 0 && l >= 0;
        // The high digit comes first: '3' and 'F' give 3 << 4 | 15 = 0x3F.
        if (ok) out[i] = static_cast<uint8_t>(h << 4 | l);
    }
    PedWipe(text, sizeof text);
    // A bad digit may turn up after some bytes are stored, so a failed read clears the whole
    // output and leaves no partial value.
    if (!ok) PedWipe(out, static_cast<size_t>(n));
    return ok;
}

// Probes the three values s_PedCalcMsrKey depends on and discards them, which lets iPedMsrInit
// give up before it opens the device.
bool have_deploy_values() {
    Wipe16 a, b;
    uint8_t k[10];
    return deploy_hex("msr.devkey.key", a.b, 16) && deploy_hex("msr.devkey.data", b.b, 16) &&
           deploy_hex("msr.ksn", k, 10);
}

int key_ioctl(int fd, unsigned long req, const uint8_t *key16) {
    uint8_t k[16];
    // The request block takes a non-const pointer, so the driver is handed a copy; the caller's
    // key stays untouched and the copy is wiped after the request.
    memcpy(k, key16, 16);
    MsrBuf b{k, 16};
    int r = dev_ioctl(fd, req, &b);
    PedWipe(k, sizeof k);
    return r;
}

}  // namespace

extern "C" {

// Derives the head key from its serial in two stages. The deployment key enciphers the deployment
// data in CBC mode into an intermediate key, and that key turns the 8 serial bytes into the two
// 8-byte halves of key16, the direction flag being 1 for the first and 0 for the second. Success
// returns the key length, 16, and not 0.
int s_PedCalcMsrKey(const uint8_t *serial8, uint8_t *key16, uint8_t *ksn10) {
    Wipe16 kk, data, dev;
    if (!deploy_hex("msr.devkey.key", kk.b, 16) || !deploy_hex("msr.devkey.data", data.b, 16) ||
        !deploy_hex("msr.ksn", ksn10, 10))
        return ERR_MSR_AUTH;
    static const uint8_t kZeroIv[8] = {};
    if (iCBC(kZeroIv, data.b, dev.b, 16, kk.b, 16, PED_MODE_DES_ENC) != 0) return ERR_MSR_AUTH;
    OsDES(serial8, key16, dev.b, 16, 1);
    OsDES(serial8, key16 + 8, dev.b, 16, 0);
    return 16;
}

int PedMsrKeyValid(void) { return g_key_valid.load(); }

// Brings the head to the point where it authenticates under the key derived from its serial. A
// head that has a serial keeps it; one without gets a random serial first, because the key depends
// on it. The lock is held throughout, so cipher requests can't copy a half-built key.
int iPedMsrInit(void) {
    std::lock_guard<std::mutex> l(g_mu);
    // Validity and old key material go first, so every failure below leaves the head marked
    // unusable.
    g_key_valid.store(-1);
    PedWipe(g_key, sizeof g_key);
    PedWipe(g_ksn, sizeof g_ksn);
    // Without its deployment values the head is not touched at all.
    if (!have_deploy_values()) {
        PedLog("ERR: [iPedMsrInit]no deployment values for the reader key");
        return ERR_MSR_AUTH;
    }
    int fd = dev_open("/dev/msr", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PedLog("ERR: [iPedMsrInit]open /dev/msr failed: %d", fd);
        return ERR_MSR_OPEN;
    }
    uint32_t type = 1;
    if (dev_ioctl(fd, kGetType, &type) != 0) {
        PedLog("ERR: [iPedMsrInit]getType /dev/msr failed: %d", -errno);
        dev_close(fd);
        return ERR_MSR_TYPE;
    }
    g_type = type;
    // Other head types need no key, so this is a success, yet g_key_valid stays -1 and
    // iPedMsrKeyDes keeps refusing.
    if (type != 0) {
        dev_close(fd);
        return 0;
    }
    uint8_t sn[8] = {};
    // The block points at sn, so the same block later sends the serial generated into that array.
    MsrBuf snb{sn, 8};
    int r = 0;
    const uint8_t zero[16] = {};
    if (dev_ioctl(fd, kReadSn, &snb) != 0) {
        PedLog("ERR: [iPedMsrInit]EN-MSR read SN error %d", -errno);
        r = ERR_MSR_READ_SN;
    } else if (sn[0] != 0) {
        s_PedCalcMsrKey(sn, g_key, g_ksn);
        uint32_t status = 0;
        if (dev_ioctl(fd, kKeyStatus, &status) != 0) {
            PedLog("ERR: [iPedMsrInit]ioctl(IOCTL_MAG_GET_KEYSTATUS) fail: %d", -errno);
            r = ERR_MSR_STATUS;
        } else {
            PedLog("INFO: [iPedMsrInit] status=%d", static_cast<int>(status));
            // Status 0 is the case that loads the derived key; with another status the load is
            // skipped and the authentication at the end decides.
            if (status == 0) {
                if (key_ioctl(fd, kAuth, zero) != 0) {
                    PedLog("ERR: [iPedMsrInit]ioctl(0 Auth)=%d", -errno);
                    r = ERR_MSR_AUTH;
                } else if (key_ioctl(fd, kUpdate, g_key) != 0) {
                    PedLog("ERR: [iPedMsrInit]ioctl(update)=%d", -errno);
                    r = ERR_MSR_UPDATE;
                }
            }
        }
    } else {
        uint8_t rnd[8];
        OsGetRandom(rnd, 8);
        // Makes printable digits, for example 37 % 10 = 7 gives '7'. No byte can then be zero, so
        // the sn[0] test recognises this serial at the next start.
        for (int i = 0; i < 8; ++i) sn[i] = static_cast<uint8_t>('0' + rnd[i] % 10);
        PedWipe(rnd, sizeof rnd);
        if (dev_ioctl(fd, kWriteSn, &snb) != 0) {
            PedLog("ERR: [iPedMsrInit]ioctl(write SN)=%d", -errno);
            r = ERR_MSR_WRITE_SN;
        } else if (key_ioctl(fd, kAuth, zero) != 0) {
            PedLog("ERR: [iPedMsrInit]ioctl(0 Auth)=%d", -errno);
            r = ERR_MSR_AUTH;
        } else {
            s_PedCalcMsrKey(sn, g_key, g_ksn);
            if (key_ioctl(fd, kUpdate, g_key) != 0) {
                PedLog("ERR: [iPedMsrInit]o SN ioctl(update)=%d", -errno);
                r = ERR_MSR_UPDATE;
            }
        }
    }
    // Both branches meet here. Loading a key is not enough: validity is set only once the head has
    // authenticated with it.
    if (r == 0) {
        if (key_ioctl(fd, kAuth, g_key) != 0) {
            PedLog("ERR: [iPedMsrInit]ioctl(key Auth)=%d : %s", -errno, strerror(errno));
            r = ERR_MSR_AUTH;
        } else {
            g_key_valid.store(0);
        }
    }
    dev_close(fd);
    return r;
}

// Mode 0 loads the key into the head and then stores it as an RFU record; mode 1 leaves the head
// alone and starts a DUKPT key from it with an all-zero KSN. Other modes return 0 with nothing
// changed. The third parameter is ignored.
int iPedUpdateMsrKey(int mode, const uint8_t *key, const uint8_t *) {
    uint8_t cur[16];
    {
        std::lock_guard<std::mutex> l(g_mu);
        if (g_type != 0) return 0;
        // Works on a copy so that g_mu is not held during the device requests.
        memcpy(cur, g_key, 16);
    }
    if (!key) return ERR_PED_BAD_ARG;
    int fd = dev_open("/dev/msr", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PedWipe(cur, sizeof cur);
        PedLog("ERR: [iPedUpdateMsrKey]open /dev/msr fail: %d", fd);
        return ERR_MSR_OPEN;
    }
    int r = 0;
    if (mode == 0) {
        // The head takes a key only after an authentication on this open; a key it refused is
        // not stored.
        if (key_ioctl(fd, kAuth, cur) != 0) {
            PedLog("ERR: [iPedUpdateMsrKey]ioctl(key Auth)=%d", -errno);
            r = ERR_MSR_AUTH;
        } else if (key_ioctl(fd, kUpdate, key) != 0) {
            PedLog("ERR: [iPedUpdateMsrKey]ioctl(update)=%d", -errno);
            r = ERR_MSR_UPDATE;
        }
        dev_close(fd);
        PedWipe(cur, sizeof cur);
        if (r != 0) return r;
        PedKeyRecord rec;
        // Random bytes fill the fields that are not set below, so no stack contents reach the
        // stored record.
        OsGetRandom(reinterpret_cast<uint8_t *>(&rec), sizeof rec);
        rec.ucKeyType = TYPE_RFU;
        rec.ucKeyLen = 16;
        memcpy(rec.aucKey, key, 16);
        r = iWriteMkskKey(&rec, 0);
        PedWipe(&rec, sizeof rec);
        return r;
    }
    dev_close(fd);
    PedWipe(cur, sizeof cur);
    if (mode == 1) {
        uint8_t ksn[10] = {};
        r = iDukptKeyInit(100, 16, key, ksn);
        if (r != 0) PedLog("ERR: s_PedWriteMsrKey[iDukptKeyInit]: %d", r);
        return r;
    }
    return 0;
}

// Ciphers data under the head key once iPedMsrInit has validated it. cipherMode packs three
// choices: bit 0 is set for encryption, adding 16 selects AES over DES, and the remaining value
// divided by 2 picks ECB, CBC, OFB or CFB. Mode 19 is thus AES, 19 - 16 = 3, 3 / 2 = 1, CBC,
// encrypting.
int iPedMsrKeyDes(int trackFixed, const uint8_t *iv, int length, const uint8_t *in, uint8_t *out, int cipherMode,
                  uint8_t *ksnOut) {
    int valid = g_key_valid.load();
    if (valid != 0) {
        PedLog("ERR: [s_PedReadMsrKey] msr_key_valid = %d", valid);
        return ERR_PED_READER_KEY;
    }
    if (trackFixed != 0) {
        PedLog("ERR: [s_PedReadMsrKey] iKeyType shouldn't equal to TRK_FIXED ERR!");
        return ERR_PED_READER_KEY;
    }
    Wipe16 k;
    {
        std::lock_guard<std::mutex> l(g_mu);
        memcpy(k.b, g_key, 16);
        // ksnOut may be null; otherwise it needs room for 10 bytes.
        if (ksnOut) memcpy(ksnOut, g_ksn, 10);
    }
    const bool enc = (cipherMode & 1) != 0;
    const bool aes = cipherMode >= 16;
    const int kind = aes ? cipherMode - 16 : cipherMode;
    // Rejects negative values, the gap from 8 to 15 and everything above 23, so the default case
    // below stands for 6 and 7 alone.
    if (cipherMode < 0 || kind > 7) return ERR_MSR_MODE;
    const uint8_t m = aes ? (enc ? PED_MODE_AES_ENC : PED_MODE_AES_DEC) : (enc ? PED_MODE_DES_ENC : PED_MODE_DES_DEC);
    switch (kind / 2) {
        case 0: return iECB(in, out, length, k.b, 16, m);
        case 1: return iCBC(iv, in, out, length, k.b, 16, m);
        case 2: return iOFB(iv, in, out, length, k.b, 16, m);
        default: return iCFB(iv, in, out, length, k.b, 16, m);
    }
}

}  // extern "C"
