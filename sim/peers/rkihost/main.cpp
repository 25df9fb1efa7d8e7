// rkihost: plays the key-management host's steps against the daemon and prints each answer as
// pedclient does ("ans COMP CMD LEN HEX").
//   rkihost install IDX KEY.pem            command 8: an RSA pair for a device key index
//   rkihost hostcert CERT.der [CRL.der]    command 6: the host's RKI authentication certificate
//   rkihost readca IDX CAPACITY            command 34: an embedded or stored CA certificate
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
    fprintf(stderr, "usage: rkihost install IDX KEY.pem | hostcert CERT.der [CRL.der] | readca IDX CAPACITY\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    std::string verb = argv[1];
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
    for (const pedclient::Answer &a : answers) {
        printf("ans %u %u %u ", a.component, a.command, a.length);
        for (uint8_t b : a.payload) printf("%02x", b);
        printf("\n");
    }
    return 0;
}
