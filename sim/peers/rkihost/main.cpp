// rkihost: plays the key-management host's steps against the daemon and prints each answer as
// pedclient does ("ans COMP CMD LEN HEX").
//   rkihost install IDX KEY.pem            command 8: an RSA pair for a device key index
//   rkihost hostcert CERT.der [CRL.der]    command 6: the host's RKI authentication certificate
//   rkihost readca IDX CAPACITY            command 34: an embedded or stored CA certificate
//   rkihost flow HOST.pem [USAGE:SLOT:KEYHEX ...]
//                                          binding in one session (commands 10, 11, 13; the host
//                                          block opened with HOST.pem's key) and, with keys, a
//                                          format-08 injection of TDES key blocks (command 5 for
//                                          the device encryption key, 20, 37)
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "rkihost.h"

namespace {

rkihost::Bytes slurp(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return rkihost::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

rkihost::Bytes with_len(const rkihost::Bytes &b) {
    rkihost::Bytes out{static_cast<uint8_t>(b.size()), static_cast<uint8_t>(b.size() >> 8)};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

int usage() {
    fprintf(stderr, "usage: rkihost install IDX KEY.pem | hostcert CERT.der [CRL.der] | readca IDX CAPACITY | "
                    "flow HOST.pem [USAGE:SLOT:KEYHEX ...]\n");
    return 2;
}

void print(const pedclient::Answer &a) {
    printf("ans %u %u %u ", a.component, a.command, a.length);
    for (uint8_t b : a.payload) printf("%02x", b);
    printf("\n");
}

// The answer data of an R+L or R+L6 answer (after result and word n).
rkihost::Bytes data_of(const pedclient::Answer &a) {
    if (a.payload.size() < 6) return {};
    return rkihost::Bytes(a.payload.begin() + 6, a.payload.end());
}

// Binding, then the keys of args (USAGE:SLOT:KEYHEX) in one format-08 message.
int flow(const char *host_pem, int nkeys, char **keys) {
    EVP_PKEY *host = rkihost::load_key(host_pem);
    if (!host) return usage();
    pedclient::Client c;
    pedclient::Answer a;
    const int t = 240000;
    if (c.connect() != 0 || c.exchange(69, 0, {}, &a, t) != pedclient::kAnswer) {
        printf("closed\n");
        EVP_PKEY_free(host);
        return 1;
    }
    auto step = [&](uint32_t cmd, const rkihost::Bytes &p) {
        a = pedclient::Answer();
        if (c.exchange(69, cmd, p, &a, t) != pedclient::kAnswer) a = pedclient::Answer();
        print(a);
        return a;
    };
    int rc = 1;
    rkihost::Bytes atd, tk, serial, ktk(16);
    step(10, {64, 24});
    if (rkihost::open_auth_block(host, data_of(step(11, {6, 0, 0, 0x00, 0x05})), &atd, &tk, &serial)) {
        rkihost::Bytes tok = rkihost::token(atd, tk);
        tok.insert(tok.begin(), static_cast<uint8_t>(tok.size()));
        step(13, tok);
        rc = 0;
        if (nkeys > 0) {
            EVP_PKEY *enc = rkihost::request_key(data_of(step(5, {5, 0x00, 0x05})), 28);
            rkihost::Bytes list;
            RAND_bytes(ktk.data(), static_cast<int>(ktk.size()));
            if (!rkihost::key_list(std::vector<std::string>(keys, keys + nkeys), ktk, &list)) rc = usage();
            rkihost::Bytes m = enc && rc == 0 ? rkihost::fmt08(enc, ktk, tk, static_cast<uint32_t>(nkeys), list) : rkihost::Bytes();
            EVP_PKEY_free(enc);
            if (m.empty()) {
                printf("host: no device encryption key\n");
                rc = 1;
            } else {
                step(20, with_len(m));
                step(37, {0x00, 0x01});
            }
        }
    } else {
        printf("host: authentication block refused\n");
    }
    for (rkihost::Bytes *b : {&atd, &tk, &ktk}) OPENSSL_cleanse(b->data(), b->size());
    c.exchange(69, 1, {}, &a, t);
    EVP_PKEY_free(host);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    std::string verb = argv[1];
    if (verb == "flow") return flow(argv[2], argc - 3, argv + 3);
    std::vector<std::pair<uint32_t, rkihost::Bytes>> steps;
    if (verb == "install" && argc == 4) {
        EVP_PKEY *k = rkihost::load_key(argv[3]);
        if (!k) return usage();
        steps.push_back({8, rkihost::pair_payload(static_cast<uint8_t>(atoi(argv[2])), k)});
        EVP_PKEY_free(k);
    } else if (verb == "hostcert" && (argc == 3 || argc == 4)) {
        rkihost::Bytes cert = rkihost::tlv(27, {2}), item = rkihost::tlv(31, slurp(argv[2]));
        cert.insert(cert.end(), item.begin(), item.end());
        rkihost::Bytes p{6};
        rkihost::Bytes l1 = with_len(cert), l2 = with_len(argc == 4 ? rkihost::tlv(33, slurp(argv[3])) : rkihost::Bytes());
        p.insert(p.end(), l1.begin(), l1.end());
        p.insert(p.end(), l2.begin(), l2.end());
        steps.push_back({6, p});
    } else if (verb == "readca" && argc == 4) {
        int cap = atoi(argv[3]);
        steps.push_back({34, {static_cast<uint8_t>(atoi(argv[2])), static_cast<uint8_t>(cap), static_cast<uint8_t>(cap >> 8)}});
    } else {
        return usage();
    }
    std::vector<pedclient::Answer> answers = rkihost::play(steps);
    if (answers.size() != steps.size()) {
        printf("closed\n");
        return 1;
    }
    for (const pedclient::Answer &a : answers) print(a);
    return 0;
}
