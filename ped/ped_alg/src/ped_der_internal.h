// Helpers shared by the DER, PKCS#10 and X.509 code.
#pragma once

#include <stdint.h>
#include <string.h>

#include "ped_alg/ped_der.h"
#include "ped_alg/ped_hash.h"

namespace ped_der {

// Working limits of the fixed-position readers.
constexpr int kSerialMax = 128;    // serial element with its header
constexpr int kKeyInfoMax = 600;   // subject public key info element
constexpr int kValidityMax = 128;  // validity element
constexpr int kValueMax = 256;     // one attribute value

inline const uint8_t *content(const DerItem &it) { return it.start + it.header; }
inline int content_len(const DerItem &it) { return it.total - it.header; }

// The outer SEQUENCE of a certificate, CRL or request: it must fit len (else -401).
int open_outer(int len, const uint8_t *der, DerItem *outer);
// An RSA SubjectPublicKeyInfo into a cleared key record: 0, -401 or -2001.
int read_rsa_spki(const DerItem &info, RsaPublicKeyRecord *key);

// DigestInfo of SHA-1 or SHA-256 over data: its length (35 or 51).
inline int put_digest_info(bool sha1, const uint8_t *data, int len, uint8_t *out) {
    static const uint8_t kSha1[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                      0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    static const uint8_t kSha256[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                        0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                        0x01, 0x05, 0x00, 0x04, 0x20};
    if (sha1) {
        memcpy(out, kSha1, sizeof kSha1);
        OsSHA(1, data, len, out + sizeof kSha1);
        return sizeof kSha1 + 20;
    }
    memcpy(out, kSha256, sizeof kSha256);
    OsSHA(256, data, len, out + sizeof kSha256);
    return sizeof kSha256 + 32;
}

}  // namespace ped_der
