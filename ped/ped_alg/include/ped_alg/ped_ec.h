// Elliptic curves of the PIN-entry daemon: key pairs, ECDSA, the checked point multiplication and
// P-521 ECDH over mbed TLS, and the daemon's own X25519.
//
// Byte formats: numbers big-endian, left-padded to L bytes; a point is X then Y (2L bytes, no
// format byte); a signature is r then s, each half of the signature length given.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Curve ids (the library's group ids) and their L.
enum {
    PED_EC_P256 = 3,     // L 32
    PED_EC_P521 = 5,     // L 66
    PED_EC_BP512R1 = 8,  // L 64
};

// Result codes (the library's).
enum {
    PED_EC_ERR_BAD_INPUT = -0x4F80,
    PED_EC_ERR_CURVE = -0x4E80,
    PED_EC_ERR_INVALID_KEY = -0x4C80,
    PED_EC_ERR_VERIFY = -0x4E00,
    PED_EC_ERR_RANDOM = -0x4D00,
    PED_EC_ERR_ALLOC = -0x4D80,
};

// A key pair: d uniform in [1, n-1] (L bytes), Q = dG (2L bytes). L must be the curve's.
int iEccGenKeyPair(int curve, int len, unsigned char *priv, unsigned char *pub);
// ECDSA of hash: r into the first sig_len/2 bytes of sig, s into the next; sig_len/2 >= L.
int iEccSign(int curve, const unsigned char *priv, int hash_len, const unsigned char *hash,
             int sig_len, unsigned char *sig);
// 0 when the signature (r, s halves of sig_len) of hash verifies under pub (2L bytes).
int iEccVerify(int curve, const unsigned char *pub, int hash_len, const unsigned char *hash,
               int sig_len, const unsigned char *sig);
// out (2L) = scalar (L) x point (point_len = 2L), both checked; infinity gives -0x4F80.
int iEccPointMul(int curve, const unsigned char *scalar, int point_len, const unsigned char *point,
                 unsigned char *out);
// P-521 only, len 66: a new key pair (66-byte private, 132-byte public).
int ecdh_make_public(unsigned char *priv, unsigned char *pub, int len);
// P-521 only, len 66: the X coordinate of priv x peer (132 bytes) in 66 bytes.
int ecdh_calc_secret(const unsigned char *priv, const unsigned char *peer, unsigned char *secret,
                     int len);

// X25519 (RFC 7748) of 32-byte little-endian strings; 1 when out is not all zero, else 0.
int iX25519(unsigned char *out, const unsigned char *scalar, const unsigned char *u);
// out = X25519(priv, 9).
void vX25519PubKey(unsigned char *out, const unsigned char *priv);

#ifdef __cplusplus
}
#endif
