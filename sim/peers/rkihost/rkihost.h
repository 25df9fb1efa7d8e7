// The key-management host's side of remote key injection, for tests and the rkihost command:
// message items, certificates issued for the device's requests, private-key messages under a
// transport key, and key pairs installed through component 69's command 8. OpenSSL libcrypto.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pedclient/pedclient.h"

namespace rkihost {

using Bytes = std::vector<uint8_t>;

// One item {tag, length LE16, value}.
Bytes tlv(uint8_t tag, const Bytes &value);
// The value of the first item of tag; false when absent or when an item runs past the message.
bool tlv_find(const Bytes &msg, uint8_t tag, Bytes *value);

// An X.509 certificate (DER) for the public key of a DER PKCS#10 request, issued by the CA whose
// DER certificate and PEM key are given, with the subject "/C=CN/O=ZUN/CN=..." style text, valid
// from..to days around now, SHA-256. issuer: the issuer name in the same style (empty: the CA's
// subject). Empty on failure.
Bytes issue(const Bytes &request, const std::string &ca_cert_der, const std::string &ca_key_pem,
            const std::string &subject, long from_days, long to_days, long serial, const std::string &issuer = "");
// A CRL (DER) of the CA listing the serials, SHA-256, from back seconds before now (a day unless
// given) until 30 days after now.
Bytes crl(const std::string &ca_cert_der, const std::string &ca_key_pem, const std::vector<long> &serials,
          long back = 86400);

// The private-key message of a key: ENC_ALG enc_alg (0 ECB, 1 CBC zero IV), CODE_ALG 0, the
// private item pvk_tag (the PKCS#1 DER key, zero-padded to 8 bytes, enciphered under tk with
// triple DES) and SHA256 (digest of that cipher text, enciphered under tk, CBC zero IV).
Bytes pvk_message(EVP_PKEY *key, uint8_t pvk_tag, const Bytes &tk, uint8_t enc_alg = 1);

// The payload of command 8 for an RSA key: the key index, then the key-pair record (bits LE16,
// modulus, public exponent right-aligned, private exponent; 1,410 bytes).
Bytes pair_payload(uint8_t key_idx, EVP_PKEY *key);

// Loads a PEM private key; null on failure.
EVP_PKEY *load_key(const std::string &pem_path);

// A TR-31 key block of version "B" (TDES protection key) or "D" (AES) for key under kbpk. header:
// the 16 fixed characters (length field "0000") and the optional blocks; fill: the padding bytes,
// all of them used (a longer fill hides the key's length), continued by 11 22 33 ... up to a whole
// cipher block. The text, or empty on failure.
std::string tr31_wrap(std::string header, const Bytes &kbpk, const Bytes &key, const Bytes &fill = {});
// A key block item {8, FF, 00, slot, 0 0 0 0, text}.
Bytes key_block(uint8_t slot, const std::string &text);

// A key argument [V/]USAGE:SLOT:KEYHEX[:KSNHEX] as a key block item, appended to item: a TR-31
// block of version V (else the one given) under kbpk, with a KS block when a KSN is given. False
// when malformed.
bool key_item(std::string arg, char version, const Bytes &kbpk, Bytes *item);
// The key blocks of such entries (version B blocks under ktk unless an entry names its version),
// one after the other; false for a malformed entry.
bool key_list(const std::vector<std::string> &entries, const Bytes &ktk, Bytes *list);

// The check value of a triple-DES key: the first 3 bytes of a zero block enciphered under it.
Bytes kcv(const Bytes &key);

// The host's side of the handshake: the answer data of command 11 ({CERT_SN, AUTH_BLK}) deciphered
// with the host key; the AT_D, TK and SHA256 items checked. False when anything does not hold.
// serial null: an answer without CERT_SN (the key-injection tool's commands 25 and 42).
bool open_auth_block(EVP_PKEY *host, const Bytes &answer, Bytes *atd, Bytes *tk, Bytes *serial);
// The token of command 13: AT_D = the data under the transport key (TDES-CBC, zero IV).
Bytes token(const Bytes &atd, const Bytes &tk);
// The public key of the PKCS#10 request in a device key's public record (command 5's data); null
// when none.
EVP_PKEY *request_key(const Bytes &record, uint8_t tag);
// The identifier message of the key-management system (information item 2): KMS_ID (the
// identifier, 8 to 32 bytes in steps of 8, under tk, TDES-CBC zero IV) and SHA256 (of the plain
// identifier).
Bytes kms_id(const Bytes &id, const Bytes &tk);
// A format-08 message: KTK (PKCS#1 type 2 under enc), SHA256 of that under tk (when tk is given),
// KEY_CNT (big-endian) and LIST.
Bytes fmt08(EVP_PKEY *enc, const Bytes &ktk, const Bytes &tk, uint32_t count, const Bytes &list);

// A message of a format byte, KEY_CNT (big-endian) and LIST: formats 0A and 0C (08 adds its KTK first).
Bytes counted(uint8_t format, uint32_t count, const Bytes &list);
// A format-09 message: LIST of list_items, SIG_ALG 1, SIG (PKCS#1 v1.5, SHA-256 with DigestInfo, over
// the whole LIST item) by signer, RKISK_PUK the signer's DER certificate and, when given, the CRL item.
Bytes fmt09(EVP_PKEY *signer, const Bytes &signer_cert, const Bytes &list_items, const Bytes *crl = nullptr);
// Command 33's message: the SHA-256 of the {type, slot} pairs under tk (TDES-CBC, zero IV) and the
// UNBIND_LIST item.
Bytes unbind_list(const Bytes &pairs, const Bytes &tk);
// ISO 9797-1 MAC algorithm 1, padding method 3 (bit length block first), TDES-CBC, zero IV: 8 bytes.
Bytes mac_9797_1_p3(const Bytes &key, const Bytes &data);
// Command 38's message: the host's MAC key under the device encryption key (PKCS#1 type 2) and its
// 4-byte check value (TDES-ECB of zeros).
Bytes ecdh_request(EVP_PKEY *enc, const Bytes &tmak);
// The device's P-521 point of command 38's answer data: CURVE_NAME 1, DQ deciphered under tk, DQMAC
// checked under tmak, the point accepted by OpenSSL's public-key check. Null when anything fails.
EVP_PKEY *ecdh_device_point(const Bytes &answer, const Bytes &tmak, const Bytes &tk);
// Command 36's message: CURVE_NAME 1, HQ (the host's point and four zeros under tk) and the first
// mac_len bytes of its MAC under tmak.
Bytes ecdh_reply(EVP_PKEY *host, const Bytes &tmak, const Bytes &tk, size_t mac_len = 4);
// The P-521 shared secret of the host key and the device's point (66 bytes), empty on failure.
Bytes ecdh_secret(EVP_PKEY *host, EVP_PKEY *dev);
// The 16 fixed characters of a TR-31 header (version 'B' TDES or 'D' AES, mode X for B1, else B) and,
// with a KSN, its KS optional block (version D: and a PB block filling the header's last AES block).
std::string tr31_header(char version, const std::string &usage, const Bytes &ksn = {});

// Opens a session of component 69 and sends each request in turn; the answers in order (an
// answer with component 0 stands for a failed exchange).
std::vector<pedclient::Answer> play(const std::vector<std::pair<uint32_t, Bytes>> &steps, int timeout_ms = 60000);

}  // namespace rkihost
