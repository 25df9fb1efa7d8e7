/*
 * Builds the payloads a key-injection tool sends to component 69 and opens the answers with the
 * tool's private key. A Session must be open before anything is sent; authenticate then yields the
 * transport key, which agree needs to check the device's point and derive the protection key. Both
 * collect the answers in order and stop at the first step that fails, so the length of the
 * returned list tells how far the run got.
 */
#include "lkitool.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <unistd.h>

namespace lkitool {

namespace {

void append(Bytes *to, const Bytes &b) { to->insert(to->end(), b.begin(), b.end()); }

// Low byte first: 1024 becomes 00 04.
Bytes le16(size_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

}  // namespace

Bytes cert_msg(const Bytes &cert) {
    Bytes m = rkihost::tlv(27, {2});
    append(&m, rkihost::tlv(30, cert));
    return m;
}

Bytes auth_payload(const Bytes &cert, const Bytes &crl, uint16_t capacity) {
    const Bytes cm = cert_msg(cert), crl_msg = crl.empty() ? Bytes() : rkihost::tlv(33, crl);
    Bytes p = le16(cm.size());
    append(&p, cm);
    // An empty CRL still contributes its length word, 00 00, so the capacity that follows stays in
    // its place.
    append(&p, le16(crl_msg.size()));
    append(&p, crl_msg);
    append(&p, le16(capacity));
    return p;
}

bool open_auth_block(EVP_PKEY *tool, const Bytes &answer_data, size_t tk_len, Bytes *atd, Bytes *tk) {
    if (!rkihost::open_auth_block(tool, answer_data, atd, tk, nullptr)) return false;
    return atd->size() == 64 && tk->size() == tk_len;
}

Bytes token_payload(const Bytes &atd, const Bytes &tk) {
    const Bytes tok = rkihost::token(atd, tk);
    // The length is a single byte, so the token must stay below 256 bytes.
    Bytes p{static_cast<uint8_t>(tok.size())};
    append(&p, tok);
    return p;
}

Bytes data_of(const pedclient::Answer &a) {
    // Anything shorter than the six leading bytes, such as a bare result, gives empty data.
    if (a.payload.size() < 6) return {};
    return Bytes(a.payload.begin() + 6, a.payload.end());
}

Bytes mac_key_payload(const Bytes &cert) {
    Bytes p = with_len(rkihost::tlv(30, cert));
    append(&p, le16(1024));
    return p;
}

bool open_mac_key(EVP_PKEY *tool, const Bytes &answer_data, Bytes *tmak) {
    Bytes enc, kcv;
    if (!rkihost::tlv_find(answer_data, 76, &enc) || !rkihost::tlv_find(answer_data, 17, &kcv)) return false;
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(tool, nullptr);
    size_t n = 0;
    tmak->clear();
    if (EVP_PKEY_decrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(c, nullptr, &n, enc.data(), enc.size()) == 1) {
        // The first decrypt call only reports an upper bound; the second writes the key and sets n
        // to its real size, hence the second resize.
        tmak->resize(n);
        if (EVP_PKEY_decrypt(c, tmak->data(), &n, enc.data(), enc.size()) == 1) tmak->resize(n);
        else tmak->clear();
    }
    EVP_PKEY_CTX_free(c);
    return tmak->size() == 24 && rkihost::kcv(*tmak) == kcv;
}

Bytes d2d_msg(const Bytes &cert) {
    Bytes m = rkihost::tlv(27, {2});
    append(&m, rkihost::tlv(42, cert));
    return m;
}

Bytes write_key_payload(uint8_t type, uint8_t idx, const Bytes &puk_msg, const Bytes &pvk_msg) {
    Bytes p{type, idx};
    append(&p, with_len(puk_msg));
    append(&p, with_len(pvk_msg));
    return p;
}

Bytes with_len(const Bytes &msg) {
    Bytes p = le16(msg.size());
    append(&p, msg);
    return p;
}

std::vector<pedclient::Answer> agree(Session &s, EVP_PKEY *tool, const Bytes &cert, const Bytes &tk, Bytes *kbpk) {
    std::vector<pedclient::Answer> out{s.send(44, mac_key_payload(cert))};
    Bytes tmak;
    if (out[0].result() != 0 || !open_mac_key(tool, data_of(out[0]), &tmak)) return out;
    out.push_back(s.send(45, le16(1024)));
    // A failed step leaves a null key, the later steps are then skipped, and EVP_PKEY_free accepts
    // null.
    EVP_PKEY *dev = out[1].result() == 0 ? rkihost::ecdh_device_point(data_of(out[1]), tmak, tk) : nullptr;
    EVP_PKEY *host = dev ? EVP_EC_gen("P-521") : nullptr;
    if (host) {
        out.push_back(s.send(46, with_len(rkihost::ecdh_reply(host, tmak, tk))));
        if (out[2].result() == 0) {
            *kbpk = rkihost::ecdh_secret(host, dev);
            // kbpk is written only here, so it keeps its earlier content when a step fails.
            kbpk->resize(32);
        }
    }
    EVP_PKEY_free(host);
    EVP_PKEY_free(dev);
    OPENSSL_cleanse(tmak.data(), tmak.size());
    return out;
}

Bytes handshake_sig(EVP_PKEY *key, const Bytes &data, int block_type) {
    const int n = EVP_PKEY_get_size(key);
    if (n < 64 || (block_type != 1 && block_type != 2)) return {};
    // The block is 00, type, padding, 00, digest. With a 256-byte key the separator is at index
    // 223 and the digest fills 224 to 255. Type 1 keeps the FF padding set here.
    Bytes block(static_cast<size_t>(n), 0xFF), digest(32), sig(static_cast<size_t>(n));
    SHA256(data.data(), data.size(), digest.data());
    block[0] = 0;
    block[1] = static_cast<uint8_t>(block_type);
    if (block_type == 2) {  // random non-zero padding
        // A zero would end the padding early for a reader, so it is drawn again.
        for (size_t i = 2; i < block.size() - 33; ++i)
            do RAND_bytes(&block[i], 1);
            while (block[i] == 0);
    }
    block[block.size() - 33] = 0;
    std::copy(digest.begin(), digest.end(), block.end() - 32);
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
    size_t len = sig.size();
    // The block is already padded, so the raw operation is used; it needs input exactly as long as
    // the modulus.
    const bool ok = EVP_PKEY_sign_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_sign(c, sig.data(), &len, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(c);
    if (!ok) return {};
    Bytes m = rkihost::tlv(42, data);
    append(&m, rkihost::tlv(41, sig));
    return m;
}

Session::Session() {
    // A daemon that has just made its socket may not listen yet: a few seconds of retries.
    int r = client_.connect();
    for (int i = 0; r != 0 && i < 250; ++i) {
        usleep(20000);
        r = client_.connect();
    }
    pedclient::Answer a;
    // Command 0 opens the session and command 1, in the destructor, closes it.
    open_ = r == 0 && client_.exchange(69, 0, {}, &a, 60000) == pedclient::kAnswer;
}

Session::~Session() {
    if (!open_) return;
    pedclient::Answer a;
    client_.exchange(69, 1, {}, &a, 60000);
}

pedclient::Answer Session::send(uint32_t command, const Bytes &payload, int timeout_ms) {
    pedclient::Answer a;
    if (!open_ || client_.exchange(69, command, payload, &a, timeout_ms) != pedclient::kAnswer) return pedclient::Answer();
    return a;
}

std::vector<pedclient::Answer> authenticate(Session &s, EVP_PKEY *tool, const Bytes &cert, const Bytes &crl,
                                            uint32_t command, Bytes *tk) {
    std::vector<pedclient::Answer> out{s.send(command, auth_payload(cert, crl))};
    Bytes atd;
    // Command 42 must deliver a 16-byte transport key, other commands a 24-byte one.
    if (out[0].result() != 0 || !open_auth_block(tool, data_of(out[0]), command == 42 ? 16 : 24, &atd, tk)) return out;
    out.push_back(s.send(26, token_payload(atd, *tk)));
    OPENSSL_cleanse(atd.data(), atd.size());
    return out;
}

}  // namespace lkitool
