// The key-injection tool's side of local key injection, for tests and the lkitool command: the
// tool's certificate message, the authentication block it opens with its key and the token that
// proves it, over one session of component 69. Message items and the rest of the host's
// cryptography come from rkihost's library. OpenSSL libcrypto.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pedclient/pedclient.h"
#include "rkihost.h"

namespace lkitool {

using Bytes = rkihost::Bytes;

// The tool's certificate message: PUK_FMT 2 and LKIAK_PUK (the DER certificate).
Bytes cert_msg(const Bytes &cert);
// The payload of command 25 or 42: word length and the certificate message, word length and the
// CRL message (a CRL item of the DER list, nothing when empty), word capacity.
Bytes auth_payload(const Bytes &cert, const Bytes &crl, uint16_t capacity = 1024);
// The answer data of command 25 or 42 (one AUTH_BLK item) deciphered with the tool's key: the
// AT_D, TK and SHA256 items checked, 64 bytes of data and a tk_len-byte key required. False when
// anything does not hold.
bool open_auth_block(EVP_PKEY *tool, const Bytes &answer_data, size_t tk_len, Bytes *atd, Bytes *tk);
// Command 26's payload: the token's byte length and the AT_D item (the data under the key).
Bytes token_payload(const Bytes &atd, const Bytes &tk);
// The answer data of an R+L or R+L6 answer (after the result and the word length).
Bytes data_of(const pedclient::Answer &a);

// Command 44's payload: word length, {LKIAK_PUK: the certificate}, word capacity.
Bytes mac_key_payload(const Bytes &cert);
// Command 44's answer data: the MAC key deciphered with the tool's key and its check value
// checked. False when anything does not hold.
bool open_mac_key(EVP_PKEY *tool, const Bytes &answer_data, Bytes *tmak);
// A D2D public message: PUK_FMT 2 and the certificate under tag 42.
Bytes d2d_msg(const Bytes &cert);
// Command 29's payload: key type, key index, the public message and the private message.
Bytes write_key_payload(uint8_t type, uint8_t idx, const Bytes &puk_msg, const Bytes &pvk_msg);
// A payload of a word length and the message (commands 41 and 46; 41 adds one unused byte).
Bytes with_len(const Bytes &msg);

// A handshake signature message as a peer terminal makes it: {42: data, 41: the private-key
// operation on a PKCS#1 v1.5 block of type block_type (1 or 2) around the SHA-256 of data}. Empty
// on failure.
Bytes handshake_sig(EVP_PKEY *key, const Bytes &data, int block_type);

// One open session of component 69: the requests and answers of a tool run (the daemon's socket
// retried for up to five seconds).
class Session {
  public:
    Session();
    ~Session();
    bool ok() const { return open_; }
    // One request; an answer of component 0 when the exchange failed.
    pedclient::Answer send(uint32_t command, const Bytes &payload, int timeout_ms = 60000);

  private:
    pedclient::Client client_;
    bool open_ = false;
};

// The tool's authentication in the session: command 25 (or 42) with the certificate and CRL, the
// block opened with the tool's key, then command 26 with the token. The answers in order (one
// when the block does not open); the transport key to tk.
std::vector<pedclient::Answer> authenticate(Session &s, EVP_PKEY *tool, const Bytes &cert, const Bytes &crl,
                                            uint32_t command, Bytes *tk);

// The agreement of commands 44, 45 and 46 in the session after authentication: the MAC key
// opened, the device's point checked, the tool's point sent; the answers in order and, when all
// passed, the first 32 bytes of the shared secret to kbpk.
std::vector<pedclient::Answer> agree(Session &s, EVP_PKEY *tool, const Bytes &cert, const Bytes &tk, Bytes *kbpk);

}  // namespace lkitool
