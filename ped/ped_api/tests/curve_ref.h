// References of the X25519 session tests over OpenSSL: the deployment's curve values, X25519 and
// the work-key derivation.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testhex.h"

namespace curveref {

using Bytes = std::vector<uint8_t>;

inline const char *kInfoKey = "00112233445566778899AABBCCDDEEFF102132435465768798A9BACBDCEDFE0F";
inline const char *kLabels[4] = {
    "4C4142454C30000000000000000000000000000000000000000000000000A0A0",
    "4C4142454C31000000000000000000000000000000000000000000000000B1B1",
    "4C4142454C32000000000000000000000000000000000000000000000000C2C2",
    "4C4142454C33000000000000000000000000000000000000000000000000D3D3",
};

// The deployment-value lines of the key-information key and the four labels.
inline std::string deploy_lines() {
    std::string text = std::string("curve.keyinfo_key=") + kInfoKey + "\n";
    for (int i = 0; i < 4; ++i) text += "curve.label." + std::to_string(i) + "=" + kLabels[i] + "\n";
    return text;
}

inline uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline Bytes u32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
inline Bytes sub(const Bytes &b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// X25519 with OpenSSL: the public key of priv, or the shared secret with peer.
inline Bytes x25519(const Bytes &priv, const Bytes *peer = nullptr) {
    EVP_PKEY *k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
    Bytes out(32);
    size_t n = 32;
    if (!peer) {
        EVP_PKEY_get_raw_public_key(k, out.data(), &n);
    } else {
        EVP_PKEY *p = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer->data(), peer->size());
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(k, nullptr);
        EVP_PKEY_derive_init(c);
        EVP_PKEY_derive_set_peer(c, p);
        EVP_PKEY_derive(c, out.data(), &n);
        EVP_PKEY_CTX_free(c);
        EVP_PKEY_free(p);
    }
    EVP_PKEY_free(k);
    return out;
}

// The work key of mode: the first 24 bytes of SHA-256(shared secret || (our public XOR the
// peer's public) || the mode's label).
inline Bytes work_key(const Bytes &priv, const Bytes &peer_pub, int mode) {
    Bytes pub = x25519(priv), in = x25519(priv, &peer_pub);
    for (int i = 0; i < 32; ++i) in.push_back(static_cast<uint8_t>(pub[i] ^ peer_pub[i]));
    const Bytes label = pedtest::H(kLabels[mode]);
    in.insert(in.end(), label.begin(), label.end());
    Bytes d(32);
    unsigned n = 32;
    EVP_Digest(in.data(), in.size(), d.data(), &n, EVP_sha256(), nullptr);
    d.resize(24);
    return d;
}

}  // namespace curveref
