// Every CRL operation of the X.509 reader on one input (a DER CRL from outside), with a fixed
// certificate-shaped serial for the revocation look-up.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_alg/ped_x509.h"

namespace {
// SEQUENCE { SEQUENCE { [0] { INTEGER 2 }, INTEGER 00 81 }, AlgorithmIdentifier, BIT STRING }
const uint8_t kCert[] = {0x30, 0x1d, 0x30, 0x09, 0xa0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x02,
                         0x00, 0x81, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                         0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00, 0x03, 0x01, 0x00};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 70000) return 0;
    std::vector<uint8_t> exact(data, data + size);  // exact size: ASan sees overruns
    const uint8_t *c = exact.data();
    const int len = static_cast<int>(size);
    RsaPublicKeyRecord key;
    memset(&key, 0, sizeof key);
    key.uiBitLen = 512;
    memset(key.modulus + 192, 0xC5, 64);
    key.exponent[1] = key.exponent[3] = 1;
    int rc = X509CrlVerifySignature(len, c, &key);
    if (rc != -401 && rc != -402 && rc != -2001) abort();
    uint8_t out[1024];
    for (int i = -1; i <= 7; ++i) {
        rc = X509CrlGetIssuerNameField(len, c, i, out);
        if (rc > 256) abort();
    }
    for (int k = 0; k <= 7; ++k) {
        rc = X509CrlGetElement(len, c, k, sizeof out, out);
        if (rc > static_cast<int>(sizeof out)) abort();
    }
    X509CrlCheckDate(len, c, "260601");
    rc = X509CheckCertisRevoked(sizeof kCert, kCert, len, c);
    if (rc != 0 && rc != -404 && rc != -401 && rc != -2001) abort();
    return 0;
}
