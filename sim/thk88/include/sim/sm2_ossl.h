// SM2 computed with OpenSSL 3 (EVP, identity as distinguishing id), in the byte forms the daemon
// uses: keys as d (32) and X || Y (64), signatures as r || s (64), ciphertexts as raw
// x1 || y1 || C3 || C2. Used by the simulated chip and by tests as the independent side, with the
// conversions to and from OpenSSL's DER forms.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <vector>

namespace sim::sm2ossl {

using Bytes = std::vector<unsigned char>;

// A key from d (null: public only) and X || Y (null: computed from d). nullptr on failure.
EVP_PKEY *make_key(const unsigned char *d, const unsigned char *xy);
// A new key pair: d || X || Y.
bool keypair(unsigned char out[96]);
bool sign(EVP_PKEY *key, const unsigned char *id, size_t id_len, const unsigned char *msg, size_t len,
          Bytes *rs);
bool verify(EVP_PKEY *key, const unsigned char *id, size_t id_len, const unsigned char *msg, size_t len,
            const unsigned char *rs, size_t rs_len);
bool encrypt(EVP_PKEY *key, const unsigned char *msg, size_t len, Bytes *raw);
bool decrypt(EVP_PKEY *key, const unsigned char *raw, size_t len, Bytes *msg);

// SEQUENCE { INTEGER r, INTEGER s } <-> r || s (32 bytes each).
Bytes sig_to_der(const unsigned char *rs, size_t len);
Bytes sig_from_der(const Bytes &der);
// SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 } <-> x1 || y1 || C3 || C2.
Bytes ct_to_der(const Bytes &raw);
Bytes ct_from_der(const Bytes &der);

}  // namespace sim::sm2ossl
