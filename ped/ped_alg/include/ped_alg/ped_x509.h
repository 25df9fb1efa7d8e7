// The fixed-position X.509 certificate and CRL reader: RSA signature checks (SHA-1, SHA-256),
// the public key, serial number, name attributes, subject text, validity and revocation.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An RSA public key (268 bytes): bit length in native order, modulus right-aligned in 256 bytes,
// exponent right-aligned in 4 bytes, 4 bytes zero. OsRSA takes (modulus + 256 - uiBitLen/8,
// uiBitLen/8, exponent, 4).
typedef struct {
    uint32_t uiBitLen;
    uint8_t modulus[256];
    uint8_t exponent[4];
    uint8_t reserved[4];
} RsaPublicKeyRecord;

// Name attribute indexes.
enum {
    X509_NAME_C = 0,
    X509_NAME_S = 1,
    X509_NAME_L = 2,
    X509_NAME_O = 3,
    X509_NAME_OU = 4,
    X509_NAME_OU2 = 5,
    X509_NAME_CN = 6,
};

enum {
    X509_ERR_FORMAT = -401,
    X509_ERR_SIGNATURE = -402,
    X509_ERR_REVOKED = -404,
    X509_ERR_ISSUER_FIELD = -405,
    X509_ERR_SUBJECT_FIELD = -406,
    X509_ERR_DATE = -407,
};

// Every reader takes the DER length first; the outer item must fit it (else -401).
int X509CertVerifySignature(int len, const uint8_t *cert, const RsaPublicKeyRecord *issuer_key);
int X509CrlVerifySignature(int len, const uint8_t *crl, const RsaPublicKeyRecord *issuer_key);
int X509CertGetPuk(int len, const uint8_t *cert, RsaPublicKeyRecord *key);
// The serial INTEGER's content bytes (at most 125) and their count.
int X509CertGetSerial(int len, const uint8_t *cert, uint8_t *out);
// One attribute value (at most 256 bytes) and its length; 0 for a SET holding only the OID.
int X509CertGetSubjectNameField(int len, const uint8_t *cert, int index, uint8_t *out);
int X509CertGetIssuerNameField(int len, const uint8_t *cert, int index, uint8_t *out);
int X509CrlGetIssuerNameField(int len, const uint8_t *crl, int index, uint8_t *out);
// 0 when the attribute equals the expected bytes; -406 (subject) or -405 (issuer) otherwise.
int X509CertCheckSubNameField(int len, const uint8_t *cert, int index, int expected_len,
                              const uint8_t *expected);
int X509CertCheckIssuerNameField(int len, const uint8_t *cert, int index, int expected_len,
                                 const uint8_t *expected);
// The subject as "CN=..,OU=..,O=..,L=..,S=..,C=.." (last RDN first) into out (size bytes with the
// NUL); the text's length, or -406 when it does not fit.
int X509CertGetSubjectDn(int len, const uint8_t *cert, int size, char *out);
// today is YYMMDD of the terminal's clock (20YY). Mode 1: start <= today <= end; mode 2:
// today <= end; other modes accept. 0 or -407.
int X509CertCheckValidityDate(int len, const uint8_t *cert, const char *today, int mode);
// 0 when the certificate's serial is not listed in the CRL, -404 when it is.
int X509CheckCertisRevoked(int cert_len, const uint8_t *cert, int crl_len, const uint8_t *crl);

// Operations without a caller in the daemon.
// Whole element k (0..9) of the to-be-signed part into out (capacity bytes): its length, 0 when
// absent, -401 for k above 9 or an element larger than the capacity.
int X509CertGetElement(int len, const uint8_t *cert, int k, int capacity, uint8_t *out);
int X509CrlGetElement(int len, const uint8_t *crl, int k, int capacity, uint8_t *out);
// thisUpdate <= today <= nextUpdate: 0, -407, -401.
int X509CrlCheckDate(int len, const uint8_t *crl, const char *today);
// The sequential key reader's result.
typedef struct {
    uint32_t modulusLen;
    uint8_t modulus[512];
    uint32_t exponentLen;
    uint8_t exponent[4];
} X509SeqPuk;
int X509_sequence_parser(int len, const uint8_t *cert, X509SeqPuk *key);

#ifdef __cplusplus
}
static_assert(sizeof(RsaPublicKeyRecord) == 268, "RsaPublicKeyRecord is 268 bytes");
#endif
