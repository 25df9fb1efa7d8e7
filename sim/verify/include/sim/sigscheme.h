// The signature scheme of the simulated signature device: a SignedFileTrailer holds an RSA-2048
// PKCS#1 v1.5 signature over SHA-256 of the payload, length 256 at 256, the payload length at 264
// and "SIGNED_VER:00001" at 268. Used by the device (simverify) and the signing tool (sim-sign).
#pragma once

#include <openssl/evp.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "os/signed_file.h"

namespace simsig {

// A key from a PEM file (private or public); nullptr on failure.
EVP_PKEY *load_pem(const std::string &path, bool private_key);
// A public key from a 256-byte big-endian modulus and exponent 65537; nullptr on failure.
EVP_PKEY *key_from_modulus(const uint8_t modulus[256]);
// The 256-byte modulus of an RSA-2048 key.
bool modulus_of(EVP_PKEY *key, uint8_t out[256]);

// Signs payload into a trailer.
bool make_trailer(EVP_PKEY *key, const uint8_t *payload, size_t len, SignedFileTrailer *out);
// True when the trailer's fields are well formed for len bytes and one of keys verifies it.
bool check(const std::vector<EVP_PKEY *> &keys, const uint8_t *payload, size_t len,
           const SignedFileTrailer &t);

}  // namespace simsig
