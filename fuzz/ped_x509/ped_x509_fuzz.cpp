// Every certificate operation of the X.509 reader on one input (a DER certificate from outside).
// The signature is checked with the input's own key when it has one, else with a fixed key.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_alg/ped_der.h"
#include "ped_alg/ped_x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 70000) return 0;
    std::vector<uint8_t> exact(data, data + size);  // exact size: ASan sees overruns
    const uint8_t *c = exact.data();
    const int len = static_cast<int>(size);
    RsaPublicKeyRecord key;
    int rc = X509CertGetPuk(len, c, &key);
    if (rc == 0 && (key.uiBitLen == 0 || key.uiBitLen > 2048 || key.uiBitLen % 8)) abort();
    if (rc != 0) {
        memset(&key, 0, sizeof key);
        key.uiBitLen = 512;
        memset(key.modulus + 192, 0xC5, 64);
        key.exponent[1] = key.exponent[3] = 1;
    }
    rc = X509CertVerifySignature(len, c, &key);
    if (rc != 0 && rc != -401 && rc != -402 && rc != -2001) abort();
    uint8_t out[1024];
    rc = X509CertGetSerial(len, c, out);
    if (rc > 126) abort();
    for (int i = -1; i <= 7; ++i) {
        rc = X509CertGetSubjectNameField(len, c, i, out);
        if (rc > 256) abort();
        rc = X509CertGetIssuerNameField(len, c, i, out);
        if (rc > 256) abort();
        X509CertCheckSubNameField(len, c, i, 4, reinterpret_cast<const uint8_t *>("ZUN!"));
        X509CertCheckIssuerNameField(len, c, i, 3, reinterpret_cast<const uint8_t *>("ZUN"));
    }
    char dn[600];
    rc = X509CertGetSubjectDn(len, c, sizeof dn, dn);
    if (rc == 0 && strlen(dn) >= sizeof dn) abort();
    for (int mode = 1; mode <= 3; ++mode) X509CertCheckValidityDate(len, c, "260601", mode);
    for (int k = 0; k <= 10; ++k) {
        rc = X509CertGetElement(len, c, k, sizeof out, out);
        if (rc > static_cast<int>(sizeof out)) abort();
    }
    X509SeqPuk seq;
    X509_sequence_parser(len, c, &seq);
    // The input against itself as a CRL.
    X509CheckCertisRevoked(len, c, len, c);
    return 0;
}
