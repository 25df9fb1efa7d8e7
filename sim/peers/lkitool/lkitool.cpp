#include "lkitool.h"

#include <openssl/crypto.h>

namespace lkitool {

namespace {

void append(Bytes *to, const Bytes &b) { to->insert(to->end(), b.begin(), b.end()); }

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
    Bytes p{static_cast<uint8_t>(tok.size())};
    append(&p, tok);
    return p;
}

Bytes data_of(const pedclient::Answer &a) {
    if (a.payload.size() < 6) return {};
    return Bytes(a.payload.begin() + 6, a.payload.end());
}

Session::Session() {
    pedclient::Answer a;
    open_ = client_.connect() == 0 && client_.exchange(69, 0, {}, &a, 60000) == pedclient::kAnswer;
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
    if (out[0].result() != 0 || !open_auth_block(tool, data_of(out[0]), command == 42 ? 16 : 24, &atd, tk)) return out;
    out.push_back(s.send(26, token_payload(atd, *tk)));
    OPENSSL_cleanse(atd.data(), atd.size());
    return out;
}

}  // namespace lkitool
