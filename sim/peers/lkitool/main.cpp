// lkitool: plays the key-injection tool's steps against the daemon in one session of component 69
// and prints each answer as pedclient does ("ans COMP CMD LEN HEX").
//   lkitool auth TOOL.pem TOOL.der [CRL.der] [42]
//       the tool's authentication: command 25 (or 42) with its certificate (and a CRL), the block
//       opened with its key ("tool: block opened, TK N bytes", or "tool: block refused"), command
//       26 with the token
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "lkitool.h"

namespace {

lkitool::Bytes slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return lkitool::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void print(const pedclient::Answer &a) {
    printf("ans %u %u %u ", a.component, a.command, a.length);
    for (uint8_t c : a.payload) printf("%02x", c);
    printf("\n");
}

int usage() {
    fprintf(stderr, "usage: lkitool auth TOOL.pem TOOL.der [CRL.der] [42]\n");
    return 2;
}

int auth(int argc, char **argv) {
    if (argc < 4) return usage();
    EVP_PKEY *tool = rkihost::load_key(argv[2]);
    const lkitool::Bytes cert = slurp(argv[3]);
    if (!tool || cert.empty()) {
        fprintf(stderr, "lkitool: cannot read the tool's key or certificate\n");
        EVP_PKEY_free(tool);
        return 1;
    }
    lkitool::Bytes crl;
    uint32_t command = 25;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "42") command = 42;
        else crl = slurp(argv[i]);
    }
    lkitool::Session s;
    if (!s.ok()) {
        fprintf(stderr, "lkitool: no session of component 69\n");
        EVP_PKEY_free(tool);
        return 1;
    }
    lkitool::Bytes tk;
    const auto answers = lkitool::authenticate(s, tool, cert, crl, command, &tk);
    print(answers[0]);
    if (answers[0].result() == 0) {
        if (answers.size() > 1) printf("tool: block opened, TK %zu bytes\n", tk.size());
        else printf("tool: block refused\n");
    }
    for (size_t i = 1; i < answers.size(); ++i) print(answers[i]);
    EVP_PKEY_free(tool);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "auth") return auth(argc, argv);
    return usage();
}
