// ECDSA signature forms through OpenSSL: r ‖ s (two halves of equal size) to DER and back.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "testhex.h"

namespace pedtest {

inline Bytes rs_to_der(const Bytes &rs) {
    size_t half = rs.size() / 2;
    ECDSA_SIG *sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(rs.data() + half, static_cast<int>(half), nullptr));
    unsigned char *der = nullptr;
    int n = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}
// len: the size of each half.
inline Bytes der_to_rs(const Bytes &der, int len) {
    const unsigned char *p = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes rs(2 * static_cast<size_t>(len));
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), len);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + len, len);
    ECDSA_SIG_free(sig);
    return rs;
}

}  // namespace pedtest
