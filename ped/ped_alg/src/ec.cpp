// The daemon's elliptic-curve entry points over mbed TLS (ECP, ECDSA, ECDH). Every call loads a
// fresh group and frees everything before it returns. The library's random callback reads
// OsGetRandom.
#include <mbedtls/bignum.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>

#include "ped_alg/ped_ec.h"
#include "ped_alg/ped_random.h"

namespace {

// Any OsGetRandom failure becomes the one ECP code that gen_key tests for. The context argument
// goes unused, which is why callers pass nullptr.
int rng(void *, unsigned char *out, size_t len) {
    return OsGetRandom(out, static_cast<int>(len)) == 0 ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

// Library codes as the daemon reports them: bignum allocation failures become the curve code.
int code(int rc) {
    if (rc == 0) return 0;
    if (rc == MBEDTLS_ERR_MPI_ALLOC_FAILED) return PED_EC_ERR_ALLOC;
    // mbed TLS numbers its bignum errors just below zero and its ECP errors below -0x4000. So
    // -0x0004 turns into the bad-input code, while a failed verification, -0x4E00, passes through
    // unchanged.
    if (rc > -0x4000) return PED_EC_ERR_BAD_INPUT;  // other bignum codes
    return rc;
}

// The group, its numbers and points, released on every path.
struct Ec {
    // load must succeed before the other methods run, since they depend on grp and len. Freeing an
    // mbed TLS number also zeroes it, so d and z leave no key material behind on any return path.
    mbedtls_ecp_group grp;
    mbedtls_mpi d, r, s, z;
    mbedtls_ecp_point q, res;
    size_t len = 0;
    Ec() {
        mbedtls_ecp_group_init(&grp);
        mbedtls_mpi_init(&d);
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        mbedtls_mpi_init(&z);
        mbedtls_ecp_point_init(&q);
        mbedtls_ecp_point_init(&res);
    }
    ~Ec() {
        mbedtls_ecp_point_free(&res);
        mbedtls_ecp_point_free(&q);
        mbedtls_mpi_free(&z);
        mbedtls_mpi_free(&s);
        mbedtls_mpi_free(&r);
        mbedtls_mpi_free(&d);
        mbedtls_ecp_group_free(&grp);
    }
    // The members own heap memory through raw pointers, so a copy would free it twice.
    Ec(const Ec &) = delete;
    Ec &operator=(const Ec &) = delete;

    // Loads one of the daemon's three curves.
    int load(int curve) {
        if (curve != PED_EC_P256 && curve != PED_EC_P521 && curve != PED_EC_BP512R1) return PED_EC_ERR_CURVE;
        // The curve number is handed over as the library's own group id, so the PED_EC_ curve
        // constants have to keep the values of that enum.
        int rc = mbedtls_ecp_group_load(&grp, static_cast<mbedtls_ecp_group_id>(curve));
        if (rc) return rc == MBEDTLS_ERR_ECP_FEATURE_UNAVAILABLE ? PED_EC_ERR_CURVE : code(rc);
        // Bytes per scalar and per coordinate, rounded up: 256 bits give 32, 512 give 64, and 521
        // give 66.
        len = (grp.nbits + 7) / 8;
        return 0;
    }
    // X then Y, Z = 1.
    int read_point(mbedtls_ecp_point *p, const unsigned char *xy) {
        int rc = mbedtls_mpi_read_binary(&p->X, xy, len);
        if (!rc) rc = mbedtls_mpi_read_binary(&p->Y, xy + len, len);
        if (!rc) rc = mbedtls_mpi_lset(&p->Z, 1);
        return code(rc);
    }
    int write_point(const mbedtls_ecp_point *p, unsigned char *xy) {
        int rc = mbedtls_mpi_write_binary(&p->X, xy, len);
        if (!rc) rc = mbedtls_mpi_write_binary(&p->Y, xy + len, len);
        return rc ? PED_EC_ERR_BAD_INPUT : 0;
    }
    // d drawn from L random bytes, cut to the order's bit length, until it lies in [1, n-1].
    int gen_key() {
        // Surplus bits in len bytes: 528 - 521 = 7 for P-521, 0 for the other two curves.
        size_t extra = 8 * len - grp.nbits;
        for (int tries = 0; tries < 128; ++tries) {
            int rc = mbedtls_mpi_fill_random(&d, len, rng, nullptr);
            if (!rc) rc = mbedtls_mpi_shift_r(&d, extra);
            if (rc) return rc == MBEDTLS_ERR_ECP_RANDOM_FAILED ? PED_EC_ERR_RANDOM : code(rc);
            // An out-of-range draw is thrown away rather than reduced modulo n, which would favour
            // small values. The order has its top bit set, so about half the draws or more pass,
            // and 128 misses in a row point to a broken random source.
            if (mbedtls_mpi_cmp_int(&d, 1) >= 0 && mbedtls_mpi_cmp_mpi(&d, &grp.N) < 0)
                return code(mbedtls_ecp_mul(&grp, &q, &d, &grp.G, rng, nullptr));
        }
        return PED_EC_ERR_RANDOM;
    }
};

int write_pair(Ec &ec, unsigned char *priv, unsigned char *pub) {
    if (mbedtls_mpi_write_binary(&ec.d, priv, ec.len)) return PED_EC_ERR_BAD_INPUT;
    return ec.write_point(&ec.q, pub);
}

}  // namespace

extern "C" int iEccGenKeyPair(int curve, int len, unsigned char *priv, unsigned char *pub) {
    Ec ec;
    if (int rc = ec.load(curve)) return rc;
    // len is the size of the private key alone; pub receives twice as much, for example 32 and 64
    // bytes on P-256. The test has to follow load, which sets ec.len.
    if (!priv || !pub || len != static_cast<int>(ec.len)) return PED_EC_ERR_BAD_INPUT;
    if (int rc = ec.gen_key()) return rc;
    return write_pair(ec, priv, pub);
}

extern "C" int iEccSign(int curve, const unsigned char *priv, int hash_len, const unsigned char *hash,
                        int sig_len, unsigned char *sig) {
    Ec ec;
    if (int rc = ec.load(curve)) return rc;
    // An empty hash may come with a null pointer. Each half of sig must hold at least ec.len
    // bytes, because r and s can be as long as the order.
    if (!priv || !sig || hash_len < 0 || (hash_len && !hash) || sig_len < 0 ||
        sig_len / 2 < static_cast<int>(ec.len))
        return PED_EC_ERR_BAD_INPUT;
    if (int rc = code(mbedtls_mpi_read_binary(&ec.d, priv, ec.len))) return rc;
    int rc = mbedtls_ecdsa_sign(&ec.grp, &ec.r, &ec.s, &ec.d, hash, static_cast<size_t>(hash_len), rng, nullptr);
    if (rc) return code(rc);
    size_t half = static_cast<size_t>(sig_len / 2);
    // Numbers are written big-endian and padded with leading zeros to fill their half: with
    // sig_len 140 on P-521, r and s take 70 bytes each.
    if (mbedtls_mpi_write_binary(&ec.r, sig, half) || mbedtls_mpi_write_binary(&ec.s, sig + half, half))
        return PED_EC_ERR_BAD_INPUT;
    return 0;
}

extern "C" int iEccVerify(int curve, const unsigned char *pub, int hash_len, const unsigned char *hash,
                          int sig_len, const unsigned char *sig) {
    Ec ec;
    if (int rc = ec.load(curve)) return rc;
    // The minimum of 2 leaves at least one byte each for r and s. Halves shorter or longer than
    // ec.len are accepted, as only the values count.
    if (!pub || !sig || hash_len < 0 || (hash_len && !hash) || sig_len < 2) return PED_EC_ERR_BAD_INPUT;
    if (int rc = ec.read_point(&ec.q, pub)) return rc;
    if (mbedtls_ecp_check_pubkey(&ec.grp, &ec.q)) return PED_EC_ERR_INVALID_KEY;
    size_t half = static_cast<size_t>(sig_len / 2);
    int rc = mbedtls_mpi_read_binary(&ec.r, sig, half);
    if (!rc) rc = mbedtls_mpi_read_binary(&ec.s, sig + half, half);
    if (rc) return code(rc);
    rc = mbedtls_ecdsa_verify(&ec.grp, hash, static_cast<size_t>(hash_len), &ec.q, &ec.r, &ec.s);
    // Zero means the signature matches; a mismatch comes back as the library's verification error,
    // which code leaves as it is.
    return code(rc);
}

extern "C" int iEccPointMul(int curve, const unsigned char *scalar, int point_len, const unsigned char *point,
                            unsigned char *out) {
    Ec ec;
    if (int rc = ec.load(curve)) return rc;
    if (!scalar || !point || !out || point_len / 2 != static_cast<int>(ec.len)) return PED_EC_ERR_BAD_INPUT;
    if (int rc = ec.read_point(&ec.q, point)) return rc;
    if (mbedtls_ecp_check_pubkey(&ec.grp, &ec.q)) return PED_EC_ERR_INVALID_KEY;
    if (int rc = code(mbedtls_mpi_read_binary(&ec.d, scalar, ec.len))) return rc;
    // The scalar must lie in [1, n-1], so zero is refused here before the multiplication.
    if (mbedtls_ecp_check_privkey(&ec.grp, &ec.d)) return PED_EC_ERR_INVALID_KEY;
    if (int rc = code(mbedtls_ecp_mul(&ec.grp, &ec.res, &ec.d, &ec.q, rng, nullptr))) return rc;
    // The point at infinity has no X and Y to write out.
    if (mbedtls_ecp_is_zero(&ec.res)) return PED_EC_ERR_BAD_INPUT;
    return ec.write_point(&ec.res, out);
}

extern "C" int ecdh_make_public(unsigned char *priv, unsigned char *pub, int len) {
    // With the curve fixed to P-521, len must be 66 and pub must have room for 132 bytes.
    return iEccGenKeyPair(PED_EC_P521, len, priv, pub);
}

extern "C" int ecdh_calc_secret(const unsigned char *priv, const unsigned char *peer, unsigned char *secret,
                                int len) {
    Ec ec;
    if (int rc = ec.load(PED_EC_P521)) return rc;
    if (!priv || !peer || !secret || len != static_cast<int>(ec.len)) return PED_EC_ERR_BAD_INPUT;
    if (int rc = ec.read_point(&ec.q, peer)) return rc;
    if (mbedtls_ecp_check_pubkey(&ec.grp, &ec.q)) return PED_EC_ERR_INVALID_KEY;
    if (int rc = code(mbedtls_mpi_read_binary(&ec.d, priv, ec.len))) return rc;
    // The shared secret z is the X coordinate of d times the peer's point; Y is dropped.
    int rc = mbedtls_ecdh_compute_shared(&ec.grp, &ec.z, &ec.q, &ec.d, rng, nullptr);
    if (rc) return code(rc);
    if (mbedtls_mpi_size(&ec.z) > static_cast<size_t>(len)) return PED_EC_ERR_BAD_INPUT;
    // Pads with leading zeros to the full 66 bytes, so both sides get the same string even when X
    // happens to be short.
    return mbedtls_mpi_write_binary(&ec.z, secret, static_cast<size_t>(len)) ? PED_EC_ERR_BAD_INPUT : 0;
}
