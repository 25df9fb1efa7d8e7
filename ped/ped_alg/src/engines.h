// Internal view of the block engines for the mode functions of this library.
#pragma once

#include <stdint.h>

namespace ped {

// A DES schedule: 32 words, the subkeys in processing order.
struct DesSchedule {
    uint32_t sk[32];
};

// The schedule of key (8 bytes) for direction (0 decrypt, else encrypt) from this thread's cache.
// The pointer stays valid until this thread asks for more than kDesCacheSlots other schedules.
const DesSchedule *des_schedule(const unsigned char *key, int direction);
constexpr int kDesCacheSlots = 8;
void des_block(const DesSchedule *ks, const unsigned char *in, unsigned char *out);

// A DES or triple-DES key resolved once for a run of blocks (key lengths 8, 16, 24; others as 16)
// for the directions asked (bit 0 decrypt, bit 1 encrypt).
struct TdesKey {
    const DesSchedule *enc[3];
    const DesSchedule *dec[3];
    bool single;
};
enum { kTdesDecrypt = 1, kTdesEncrypt = 2, kTdesBoth = 3 };
void tdes_resolve(TdesKey *k, const unsigned char *key, int key_len, int dirs = kTdesBoth);
void tdes_encrypt(const TdesKey *k, const unsigned char *in, unsigned char *out);
void tdes_decrypt(const TdesKey *k, const unsigned char *in, unsigned char *out);

// An AES key (16, 24 or 32 bytes) expanded once for a run of blocks: the round keys of both
// directions, held by the caller, no lock taken per block, wiped when it goes.
struct AesKey {
    int rounds = 0;
    uint32_t ek[60], dk[60];
    AesKey() = default;
    AesKey(const AesKey &) = delete;
    AesKey &operator=(const AesKey &) = delete;
    ~AesKey();
};
void aes_resolve(AesKey *k, const unsigned char *key, int key_len);
void aes_encrypt(const AesKey *k, const unsigned char *in, unsigned char *out);
void aes_decrypt(const AesKey *k, const unsigned char *in, unsigned char *out);

// Key schedules (and the key bytes that name them) are cached for one call of this library only:
// every entry point that ciphers holds a KeyCacheScope, and when the outermost one of a thread
// ends, this thread's DES schedules and, if it used it, the AES cache are wiped.
class KeyCacheScope {
  public:
    KeyCacheScope();
    ~KeyCacheScope();
    KeyCacheScope(const KeyCacheScope &) = delete;
    KeyCacheScope &operator=(const KeyCacheScope &) = delete;
};
// Set by the AES engine when this thread filled or used the process-wide AES cache.
extern thread_local bool t_aes_cache_used;
void aes_cache_wipe();

}  // namespace ped
