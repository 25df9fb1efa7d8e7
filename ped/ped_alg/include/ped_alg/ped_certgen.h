// Builders of X.509 certificates in DER: an RSA certificate (to-be-signed part and RSA signature)
// and the self-issued SM2 device certificate. They write what the readers of ped_x509.h read.
// Output buffers are sized by the caller (an SM2 certificate needs under 1,024 bytes, an RSA one
// under 2,048 for 2,048-bit keys and Names of a few hundred bytes).
#pragma once

#include <stdint.h>

#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

// SEQUENCE { UTCTime notBefore "Z", UTCTime notAfter "Z" } of two 12-digit YYMMDDhhmmss texts;
// the bytes written (30).
int X509MakeValidity(const char *not_before, const char *not_after, uint8_t *out);
// SubjectPublicKeyInfo of an RSA key: the bytes written, -401 above 2,048 bits.
int X509MakeRsaPuk(const RsaPublicKeyRecord *key, uint8_t *out);
// TBSCertificate (version 3) with issuer and subject given as Name contents; hash type 1
// sha1WithRSAEncryption, any other sha256WithRSAEncryption. The bytes written, or -401.
int X509MakeRsaTbs(int serial_len, const uint8_t *serial, int hash_type, int issuer_len, const uint8_t *issuer,
                   const char *not_before, const char *not_after, int subject_len, const uint8_t *subject,
                   const RsaPublicKeyRecord *key, uint8_t *out);
// The certificate: tbs signed (PKCS#1 v1.5) with SHA-1 (type 1) or SHA-256 (type 2) under the key
// pair's modulus and private exponent. Its length; -401 for another hash type or a key above
// 2,048 bits; the RSA layer's code when the signature fails (nothing usable written).
int X509SignRsaCert(int hash_type, const uint8_t *tbs, int tbs_len, const RsaKeyPairRecord *key, uint8_t *out);

// TBSCertificate of an SM2 key pair (d, X, Y, 32 bytes each), version 0 written explicitly,
// issuer and subject from "C=..,S=..,L=..,O=..,OU=..,CN=.." texts. The bytes written; -1003 for a
// text above 512 characters or a null argument.
int X509MakeSm2Tbs(int serial_len, const uint8_t *serial, const char *issuer, const char *subject,
                   const char *not_before, const char *not_after, const uint8_t *key_pair, uint8_t *out);
// The certificate: SM2 signature (identity "3567682554028949") over
// SEQUENCE { SEQUENCE { sm3 }, OCTET STRING SM3(tbs) }. Its length, or the SM2 code on failure.
int X509SignSm2Cert(const uint8_t *key_pair, int tbs_len, const uint8_t *tbs, uint8_t *out);
// The device's common name "ZUN|<model>|<serial>", cut to 61 characters so that the Name text
// fits its 128 bytes. Its length.
int X509MakeSm2Cn(const char *model, const char *serial, char *out);
// The self-issued device certificate for ro.fac.sn and ro.fac.mach, valid from the terminal's
// clock for five years. Its length; 0 without a serial number (nothing written); -1003 for a null
// argument; -1 when the to-be-signed part cannot be built; the SM2 code when signing fails.
int X509CertGenSM2(const uint8_t *key_pair, uint8_t *out);

#ifdef __cplusplus
}
#endif
