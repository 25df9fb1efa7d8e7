// rkihost: plays the key-management host's steps against the daemon and prints each answer as
// pedclient does ("ans COMP CMD LEN HEX").
//   rkihost install IDX KEY.pem            command 8: an RSA pair for a device key index
//   rkihost hostcert CERT.der [CRL.der]    command 6: the host's RKI authentication certificate
//   rkihost readca IDX CAPACITY            command 34: an embedded or stored CA certificate
//   rkihost flow HOST.pem [STEP ...]      binding in one session (commands 10, 11, 13; the host
//                                          block opened with HOST.pem's key; the token printed as
//                                          "host: token HEX"), then:
//     [V/]USAGE:SLOT:KEYHEX[:KSNHEX]       (KEY) a key; V "D" makes an AES block (else version B)
//     KEY                                  a key of one format-08 message of TDES blocks (command 5
//                                          for the device encryption key, 20, 37), sent first
//     61=KEY[,KEY...]                      a format-08 message through component 64's command 61
//     nested=KEY[,KEY...]                  format 08 holding a format-08 message of the keys (20, 37)
//     multi=KEY                            format 08 holding the key as a one-part multi-block item
//     0A=KEY[:KSNHEX][,...]                command 24: format 0A under the transport key
//     unbind=TYPE:SLOT[,...]               command 33: the unbind list and its digest
//     p521=USAGE:SLOT:AESKEYHEX            commands 38 (the device's point checked) and 36, then
//                                          20 with a format-0C message (TR-31 D block under the
//                                          secret's first 32 bytes) inside format 08, and 37
//     p521-kcv=KEY, p521-mac3=KEY          the same with a wrong check value of the MAC key (ends
//                                          after 38) or a 3-byte host MAC (ends after 36)
//     pvk=IDX:KEY.pem:CERT.der             command 7: a certificate and its host-made private key
//   rkihost fmt09 20|20=HEXFILE|61 SIGN.der SIGN.pem DEVID YYYYMMDD [USAGE:SLOT:KEYHEX ...] [crl=CRL.der]
//                                          a signed format-09 message with a nested format-08 one,
//                                          through command 20 of 69 or 61 of 64, without binding
#include <openssl/ec.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rkihost.h"

namespace {

rkihost::Bytes slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return rkihost::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

rkihost::Bytes cat(rkihost::Bytes a, const rkihost::Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

rkihost::Bytes with_len(const rkihost::Bytes &b) {
    rkihost::Bytes out{static_cast<uint8_t>(b.size()), static_cast<uint8_t>(b.size() >> 8)};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::string hexof(const rkihost::Bytes &b) {
    std::string s;
    char two[3];
    for (uint8_t c : b) {
        snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

int usage() {
    fprintf(stderr, "usage: rkihost install IDX KEY.pem | hostcert CERT.der [CRL.der] | readca IDX CAPACITY | "
                    "flow HOST.pem [STEP ...] | fmt09 20|61 SIGN.der SIGN.pem DEVID YYYYMMDD [KEY ...]\n");
    return 2;
}

void print(const pedclient::Answer &a) {
    printf("ans %u %u %u %s\n", a.component, a.command, a.length, hexof(a.payload).c_str());
}

// The answer data of an R+L or R+L6 answer (after result and word n).
rkihost::Bytes data_of(const pedclient::Answer &a) {
    if (a.payload.size() < 6) return {};
    return rkihost::Bytes(a.payload.begin() + 6, a.payload.end());
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t next; (next = s.find(sep, at)) != std::string::npos; at = next + 1) out.push_back(s.substr(at, next - at));
    out.push_back(s.substr(at));
    return out;
}

// One connection to the daemon as the host: sessions of 69 (and 64 when needed), every answer
// printed; the binding's secrets wiped at the end.
class Host {
  public:
    pedclient::Answer a;
    rkihost::Bytes atd, tk, ktk = rkihost::Bytes(16);
    bool open() {
        if (c_.connect() == 0 && c_.exchange(69, 0, {}, &a, kTimeout) == pedclient::kAnswer) return true;
        printf("closed\n");
        return false;
    }
    ~Host() {
        for (rkihost::Bytes *b : {&atd, &tk, &ktk}) OPENSSL_cleanse(b->data(), b->size());
        EVP_PKEY_free(enc_);
        c_.exchange(69, 1, {}, &a, kTimeout);
        if (s64_) c_.exchange(64, 1, {}, &a, kTimeout);
    }
    const pedclient::Answer &step(uint32_t comp, uint32_t cmd, const rkihost::Bytes &p) {
        if (comp == 64 && !s64_) {
            s64_ = true;
            step(64, 0, {});
        }
        a = pedclient::Answer();
        if (c_.exchange(comp, cmd, p, &a, kTimeout) != pedclient::kAnswer) a = pedclient::Answer();
        print(a);
        return a;
    }
    // The device encryption key from its request (command 5, index 5), fetched once.
    EVP_PKEY *enc() {
        if (!enc_) enc_ = rkihost::request_key(data_of(step(69, 5, {5, 0x00, 0x05})), 28);
        if (!enc_) printf("host: no device encryption key\n");
        return enc_;
    }
    // A format-08 message of TDES key blocks under a fresh KTK (digest under tk when bound).
    rkihost::Bytes fmt08(const std::vector<std::string> &keys) {
        rkihost::Bytes list;
        RAND_bytes(ktk.data(), static_cast<int>(ktk.size()));
        for (const std::string &k : keys)
            if (!rkihost::key_item(k, 'B', ktk, &list)) return {};
        return fmt08(list, static_cast<uint32_t>(keys.size()));
    }
    // A format-08 message of a ready list under the current KTK.
    rkihost::Bytes fmt08(const rkihost::Bytes &list, uint32_t count) {
        return enc() ? rkihost::fmt08(enc(), ktk, tk, count, list) : rkihost::Bytes();
    }

  private:
    static constexpr int kTimeout = 240000;
    pedclient::Client c_;
    bool s64_ = false;
    EVP_PKEY *enc_ = nullptr;
};

// The P-521 agreement (command 38 with a fresh MAC key, the device's point checked, 36), then
// command 20 with a format-0C message inside format 08: one AES key block (its argument written as for the keys)
// under the secret's first 32 bytes; then 37.
// fault: "kcv" sends a wrong check value of the MAC key and stops after 38; "mac3" sends only three
// bytes of the host's MAC and stops after 36.
int p521(Host &h, const std::string &arg, const std::string &fault) {
    rkihost::Bytes tmak(16), secret, list;
    RAND_bytes(tmak.data(), static_cast<int>(tmak.size()));
    RAND_bytes(h.ktk.data(), static_cast<int>(h.ktk.size()));
    rkihost::Bytes req = rkihost::ecdh_request(h.enc(), tmak);
    if (fault == "kcv" && !req.empty()) req.back() ^= 1;  // the check value is the last item
    EVP_PKEY *dev = rkihost::ecdh_device_point(data_of(h.step(69, 38, cat(with_len(req), {0x00, 0x02}))), tmak, h.tk);
    if (fault == "kcv") {
        OPENSSL_cleanse(tmak.data(), tmak.size());
        EVP_PKEY_free(dev);
        return 0;
    }
    EVP_PKEY *mine = dev ? EVP_EC_gen("P-521") : nullptr;
    int rc = 1;
    if (!mine) {
        printf("host: device point refused\n");
    } else {
        printf("host: device point accepted\n");
        secret = rkihost::ecdh_secret(mine, dev);
        h.step(69, 36, with_len(rkihost::ecdh_reply(mine, tmak, h.tk, fault == "mac3" ? 3 : 4)));
        if (fault == "mac3") {
            rc = 0;
        } else if (secret.size() == 66 && rkihost::key_item(arg, 'D', rkihost::Bytes(secret.begin(), secret.begin() + 32), &list)) {
            rkihost::Bytes m = h.fmt08(rkihost::tlv(84, rkihost::counted(0x0C, 1, list)), 1);
            if (!m.empty()) {
                h.step(69, 20, with_len(m));
                h.step(69, 37, {0x00, 0x01});
                rc = 0;
            }
        }
    }
    for (rkihost::Bytes *b : {&tmak, &secret}) OPENSSL_cleanse(b->data(), b->size());
    EVP_PKEY_free(mine);
    EVP_PKEY_free(dev);
    return rc;
}

// Command 7 with a device certificate and its host-made private key under the transport key.
int pvk(Host &h, int idx, const std::string &key_pem, const std::string &cert_der) {
    static const struct {
        int idx;
        uint8_t puk, pvk;
    } kTags[] = {{4, 1, 2}, {5, 28, 29}, {7, 52, 53}, {8, 50, 51}, {9, 54, 55}, {12, 72, 73}};
    EVP_PKEY *key = rkihost::load_key(key_pem);
    rkihost::Bytes cert = slurp(cert_der);
    int rc = 1;
    for (const auto &t : kTags) {
        if (t.idx != idx || !key || cert.empty()) continue;
        rkihost::Bytes msg = cat(rkihost::tlv(27, {2}), rkihost::tlv(t.puk, cert)), pm = rkihost::pvk_message(key, t.pvk, h.tk);
        h.step(69, 7, cat(cat({static_cast<uint8_t>(idx)}, with_len(msg)), with_len(pm)));
        rc = 0;
    }
    EVP_PKEY_free(key);
    return rc;
}

// Binding (10, 11, 13), then the steps of args in order.
int flow(const char *host_pem, int nargs, char **args) {
    EVP_PKEY *host = rkihost::load_key(host_pem);
    if (!host) return usage();
    Host h;
    if (!h.open()) {
        EVP_PKEY_free(host);
        return 1;
    }
    h.step(69, 10, {64, 24});
    rkihost::Bytes serial;
    const bool bound = rkihost::open_auth_block(host, data_of(h.step(69, 11, {6, 0, 0, 0x00, 0x05})), &h.atd, &h.tk, &serial);
    EVP_PKEY_free(host);
    if (!bound) {
        printf("host: authentication block refused\n");
        return 1;
    }
    rkihost::Bytes tok = rkihost::token(h.atd, h.tk);
    tok.insert(tok.begin(), static_cast<uint8_t>(tok.size()));
    h.step(69, 13, tok);
    // The token is what went over the wire: printed for a later renewal.
    printf("host: token %s\n", hexof(tok).c_str());
    std::vector<std::string> keys;
    for (int i = 0; i < nargs; ++i)
        if (strchr(args[i], '=') == nullptr) keys.push_back(args[i]);
    if (!keys.empty()) {
        rkihost::Bytes m = h.fmt08(keys);
        if (m.empty()) return usage();
        h.step(69, 20, with_len(m));
        h.step(69, 37, {0x00, 0x01});
    }
    for (int i = 0; i < nargs; ++i) {
        std::string arg = args[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos) continue;
        std::string verb = arg.substr(0, eq), val = arg.substr(eq + 1);
        if (verb == "61") {
            rkihost::Bytes m = h.fmt08(split(val, ','));
            if (m.empty()) return usage();
            rkihost::Bytes p{static_cast<uint8_t>(m.size()), static_cast<uint8_t>(m.size() >> 8), 0, 0};
            h.step(64, 61, cat(p, m));
        } else if (verb == "nested" || verb == "multi") {
            // Format 08 inside format 08, or one key as a multi-block item (a header item and the
            // block as its one part); then 20 and 37.
            rkihost::Bytes m;
            if (verb == "nested") {
                rkihost::Bytes inner = h.fmt08(split(val, ','));
                m = inner.empty() ? inner : h.fmt08(rkihost::tlv(39, inner), 1);
            } else {
                rkihost::Bytes one;
                RAND_bytes(h.ktk.data(), static_cast<int>(h.ktk.size()));
                if (!rkihost::key_item(val, 'B', h.ktk, &one) || one.size() < 3 + 8) return usage();
                rkihost::Bytes hdr(one.begin() + 3, one.begin() + 3 + 5), part(one.begin() + 3 + 8, one.end());
                hdr[4] = 1;  // one part
                m = h.fmt08(rkihost::tlv(46, cat(rkihost::tlv(44, hdr), rkihost::tlv(45, part))), 1);
            }
            if (m.empty()) return usage();
            h.step(69, 20, with_len(m));
            h.step(69, 37, {0x00, 0x01});
        } else if (verb == "0A") {
            std::vector<std::string> ks = split(val, ',');
            rkihost::Bytes list;
            for (const std::string &k : ks)
                if (!rkihost::key_item(k, 'B', h.tk, &list)) return usage();
            h.step(69, 24, with_len(rkihost::counted(10, static_cast<uint32_t>(ks.size()), list)));
        } else if (verb == "unbind") {
            rkihost::Bytes pairs;
            for (const std::string &ts : split(val, ',')) {
                std::vector<std::string> t = split(ts, ':');
                if (t.size() != 2) return usage();
                pairs.push_back(static_cast<uint8_t>(atoi(t[0].c_str())));
                pairs.push_back(static_cast<uint8_t>(atoi(t[1].c_str())));
            }
            h.step(69, 33, with_len(rkihost::unbind_list(pairs, h.tk)));
        } else if (verb == "p521" || verb == "p521-kcv" || verb == "p521-mac3") {
            if (!h.enc() || p521(h, val, verb.size() > 5 ? verb.substr(5) : "") != 0) return 1;
        } else if (verb == "pvk") {
            std::vector<std::string> t = split(val, ':');
            if (t.size() != 3 || pvk(h, atoi(t[0].c_str()), t[1], t[2]) != 0) return usage();
        } else {
            return usage();
        }
    }
    return 0;
}
// A format-09 message without binding: a nested format-08 message of the keys (no digest), signed
// with the signing certificate's key, sent through command 20 of component 69 or 61 of component 64.
int fmt09(const std::string &route, const char *cert_der, const char *key_pem, const std::string &dev_id,
          const std::string &expiry, int nkeys, char **keys) {
    EVP_PKEY *signer = rkihost::load_key(key_pem);
    rkihost::Bytes cert = slurp(cert_der);
    // "20=FILE": through command 20, the request's payload also written to FILE in hex (to send
    // the same message again).
    std::string save;
    std::string via = route;
    if (route.rfind("20=", 0) == 0) save = route.substr(3), via = "20";
    if (!signer || cert.empty() || (via != "20" && via != "61")) {
        EVP_PKEY_free(signer);
        return usage();
    }
    Host h;
    int rc = 1;
    if (h.open()) {
        // "crl=FILE" among the keys: that DER CRL goes with the message.
        std::vector<std::string> list;
        rkihost::Bytes crl;
        bool with_crl = false;
        for (int i = 0; i < nkeys; ++i) {
            std::string k = keys[i];
            if (k.rfind("crl=", 0) == 0) crl = slurp(k.substr(4)), with_crl = true;
            else list.push_back(k);
        }
        rkihost::Bytes inner = h.fmt08(list);
        if (!inner.empty()) {
            rkihost::Bytes items = cat(cat(rkihost::tlv(32, rkihost::Bytes(dev_id.begin(), dev_id.end())), rkihost::tlv(71, {1})),
                                       cat(rkihost::tlv(43, rkihost::Bytes(expiry.begin(), expiry.end())), rkihost::tlv(39, inner)));
            rkihost::Bytes m = rkihost::fmt09(signer, cert, items, with_crl ? &crl : nullptr);
            if (!save.empty()) {
                static const char *kHex = "0123456789abcdef";
                std::string hex;
                for (uint8_t b : with_len(m)) hex += {kHex[b >> 4], kHex[b & 15]};
                FILE *f = fopen(save.c_str(), "w");
                if (f) {
                    fputs(hex.c_str(), f);
                    fclose(f);
                }
            }
            if (via == "20") h.step(69, 20, with_len(m));
            else h.step(64, 61, cat({static_cast<uint8_t>(m.size()), static_cast<uint8_t>(m.size() >> 8), 0, 0}, m));
            rc = 0;
        }
    }
    EVP_PKEY_free(signer);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    std::string verb = argv[1];
    if (verb == "flow") return flow(argv[2], argc - 3, argv + 3);
    if (verb == "fmt09" && argc >= 7) return fmt09(argv[2], argv[3], argv[4], argv[5], argv[6], argc - 7, argv + 7);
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
