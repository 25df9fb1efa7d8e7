// lkitool: plays the key-injection tool's steps against the daemon in one session of component 69
// and prints each answer as pedclient does ("ans COMP CMD LEN HEX").
//   lkitool auth TOOL.pem TOOL.der [CRL.der] [42]
//       the tool's authentication: command 25 (or 42) with its certificate (and a CRL), the block
//       opened with its key ("tool: block opened, TK N bytes", or "tool: block refused"), command
//       26 with the token
//   lkitool d2d TOOL.pem TOOL.der LKICA.der LKICA.pem [CN]
//       after the authentication: 27 (a pair for index 1), 28 (its request, checked by OpenSSL:
//       "tool: request verified"), a certificate from the LKI CA with subject CN (default
//       "ZUN|D|V|<model>|<serial>|1" from the properties), 29 with the CA's certificate (key type 0),
//       29 with the device's certificate, 30
//   lkitool inject TOOL.pem TOOL.der 10|12 [V/]USAGE:SLOT:KEYHEX[:KSNHEX] ...
//       after the authentication: for format 12 the agreement (44, 45, 46: "tool: MAC key opened",
//       the device's point checked), then 41 with the keys as TR-31 blocks (version B under the
//       transport key for format 10, version D under the secret's first 32 bytes for format 12)
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <openssl/crypto.h>

#include <cctype>
#include <cstdlib>

#include "lkitool.h"
#include "syscore/properties.h"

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
    fprintf(stderr, "usage: lkitool auth TOOL.pem TOOL.der [CRL.der] [42] | d2d TOOL.pem TOOL.der LKICA.der LKICA.pem [CN]"
                    " | inject TOOL.pem TOOL.der 10|12 KEY ...\n");
    return 2;
}

// The tool's key and certificate of argv[2] and argv[3]; false (with a message) when unreadable.
bool load_tool(char **argv, EVP_PKEY **tool, lkitool::Bytes *cert) {
    *tool = rkihost::load_key(argv[2]);
    *cert = slurp(argv[3]);
    if (*tool && !cert->empty()) return true;
    fprintf(stderr, "lkitool: cannot read the tool's key or certificate\n");
    return false;
}

// Commands 25 (or 42) and 26 printed; true when the token was accepted.
bool run_auth(lkitool::Session &s, EVP_PKEY *tool, const lkitool::Bytes &cert, const lkitool::Bytes &crl,
              uint32_t command, lkitool::Bytes *tk) {
    const auto answers = lkitool::authenticate(s, tool, cert, crl, command, tk);
    print(answers[0]);
    if (answers[0].result() == 0) {
        if (answers.size() > 1) printf("tool: block opened, TK %zu bytes\n", tk->size());
        else printf("tool: block refused\n");
    }
    for (size_t i = 1; i < answers.size(); ++i) print(answers[i]);
    return answers.size() > 1 && answers[1].result() == 0 && answers[1].component == 69;
}

int auth(int argc, char **argv) {
    if (argc < 4) return usage();
    EVP_PKEY *tool = nullptr;
    lkitool::Bytes cert, crl, tk;
    if (!load_tool(argv, &tool, &cert)) return 1;
    uint32_t command = 25;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "42") command = 42;
        else crl = slurp(argv[i]);
    }
    lkitool::Session s;
    if (s.ok()) run_auth(s, tool, cert, crl, command, &tk);
    else fprintf(stderr, "lkitool: no session of component 69\n");
    EVP_PKEY_free(tool);
    return s.ok() ? 0 : 1;
}

int d2d(int argc, char **argv) {
    if (argc < 6) return usage();
    EVP_PKEY *tool = nullptr;
    lkitool::Bytes cert, tk;
    if (!load_tool(argv, &tool, &cert)) return 1;
    std::string cn;
    if (argc > 6) {
        cn = argv[6];
    } else {
        char mach[92] = {0}, sn[92] = {0};
        property_init();
        property_get("ro.fac.mach", mach, "");
        property_get("ro.fac.sn", sn, "");
        for (char *c = mach; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        cn = std::string("ZUN|D|V|") + mach + "|" + sn + "|1";
    }
    lkitool::Session s;
    int rc = 1;
    if (s.ok() && run_auth(s, tool, cert, {}, 25, &tk)) {
        rc = 0;
        print(s.send(27, {1, 1}));
        const pedclient::Answer a28 = s.send(28, {1, 1, 0x00, 0x08});
        print(a28);
        lkitool::Bytes req;
        if (a28.result() == 0 && rkihost::tlv_find(lkitool::data_of(a28), 42, &req)) {
            const unsigned char *p = req.data();
            X509_REQ *r = d2i_X509_REQ(nullptr, &p, static_cast<long>(req.size()));
            if (r && X509_REQ_verify(r, X509_REQ_get0_pubkey(r)) == 1) printf("tool: request verified\n");
            X509_REQ_free(r);
            const lkitool::Bytes d2d = rkihost::issue(req, argv[4], argv[5], "/C=CN/O=ZUN/CN=" + cn, -1, 365, 1001);
            print(s.send(29, lkitool::write_key_payload(0, 1, lkitool::d2d_msg(slurp(argv[4])), {})));
            print(s.send(29, lkitool::write_key_payload(1, 1, lkitool::d2d_msg(d2d), {})));
            print(s.send(30, {1}));
        }
    }
    EVP_PKEY_free(tool);
    return rc;
}

int inject(int argc, char **argv) {
    if (argc < 5) return usage();
    const int format = atoi(argv[4]);
    if (format != 10 && format != 12) return usage();
    EVP_PKEY *tool = nullptr;
    lkitool::Bytes cert, tk, kbpk;
    if (!load_tool(argv, &tool, &cert)) return 1;
    lkitool::Session s;
    int rc = 1;
    if (s.ok() && run_auth(s, tool, cert, {}, 25, &tk)) {
        rc = 0;
        kbpk = tk;
        if (format == 12) {
            kbpk.clear();
            const auto answers = lkitool::agree(s, tool, cert, tk, &kbpk);
            for (size_t i = 0; i < answers.size(); ++i) {
                print(answers[i]);
                if (i == 0 && answers.size() > 1) printf("tool: MAC key opened\n");
                if (i == 1 && answers.size() > 2) printf("tool: device point checked\n");
            }
        }
        lkitool::Bytes list;
        bool ok = !kbpk.empty();
        for (int i = 5; ok && i < argc; ++i) ok = rkihost::key_item(argv[i], format == 12 ? 'D' : 'B', kbpk, &list);
        if (ok) {
            lkitool::Bytes msg = lkitool::with_len(rkihost::counted(static_cast<uint8_t>(format), static_cast<uint32_t>(argc - 5), list));
            msg.push_back(0);
            print(s.send(41, msg));
        } else {
            fprintf(stderr, "lkitool: no protection key or a malformed key\n");
            rc = 1;
        }
        OPENSSL_cleanse(kbpk.data(), kbpk.size());
    }
    OPENSSL_cleanse(tk.data(), tk.size());
    EVP_PKEY_free(tool);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "auth") return auth(argc, argv);
    if (cmd == "d2d") return d2d(argc, argv);
    if (cmd == "inject") return inject(argc, argv);
    return usage();
}
