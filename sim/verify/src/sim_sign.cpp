// sim-sign: the signing tool of the simulated terminal (test keys only).
//
//   sim-sign [--class N | --key PEM] append FILE [OUT]   FILE + trailer into OUT (default FILE)
//   sim-sign [--class N | --key PEM] detach FILE [SIG]   the trailer alone into SIG (FILE.sig)
//   sim-sign [--class N | --key PEM] puk --pub PEM --action A --slot S [--pad] OUT
//                                                        a public-key file signed by the key
//   sim-sign [--class N | --pub PEM] verify FILE [SIG]   exit 0 when the signature verifies
//
// --class N takes classN.key.pem (classN.pub.pem to verify) from $SIM_TESTKEYS, else from the
// project's sim/testkeys.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/sigscheme.h"

namespace {

// Command-line front end that signs files with a PEM private key and verifies them with a public
// one. main first collects options and bare words, then handles verify, which needs only the
// public key, before loading the private key for the signing commands. Those build the payload in
// memory, sign it, and append the trailer or write it alone. The exit status is 0 for success, 1
// for a signature that does not verify or a trailer that cannot be read or has the wrong size, and
// 2 for other errors.
std::string keys_dir() {
    const char *e = getenv("SIM_TESTKEYS");
    return e && *e ? e : TERM_TESTKEYS_DIR;
}

// An empty file reads successfully as zero bytes; a file that cannot be opened gives false.
bool read_file(const std::string &path, std::vector<uint8_t> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

int usage() {
    fprintf(stderr,
            "usage: sim-sign [--class N | --key PEM | --pub PEM] append FILE [OUT] | detach FILE "
            "[SIG] | puk --pub PEM --action A --slot S [--pad] OUT | verify FILE [SIG]\n");
    return 2;
}

// Copies the struct's bytes as they lie in memory, the same layout verify reads back with memcpy.
void append_trailer(std::vector<uint8_t> &out, const SignedFileTrailer &t) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&t);
    out.insert(out.end(), p, p + sizeof t);
}

}  // namespace

int main(int argc, char **argv) {
    std::string key, pub, cmd, puk_pub;
    // -1 marks an option that was not given; puk refuses to run with it.
    int action = -1, slot = -1;
    bool pad = false;
    std::vector<std::string> rest;
    // Order matters for --pub: after the word puk it names the key to embed, before it the
    // verifying key. A later --key or --pub overrides what --class set, and an option lacking its
    // value is taken as a bare word.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--class" && more) {
            std::string n = argv[++i];
            key = keys_dir() + "/class" + n + ".key.pem";
            pub = keys_dir() + "/class" + n + ".pub.pem";
        } else if (a == "--key" && more) {
            key = argv[++i];
        } else if (a == "--pub" && more) {
            (cmd == "puk" ? puk_pub : pub) = argv[++i];
        } else if (a == "--action" && more) {
            action = atoi(argv[++i]);
        } else if (a == "--slot" && more) {
            slot = atoi(argv[++i]);
        } else if (a == "--pad") {
            pad = true;
        } else if (cmd.empty()) {
            cmd = a;
        } else {
            rest.push_back(a);
        }
    }
    if (cmd == "verify") {
        if (rest.empty() || pub.empty()) return usage();
        EVP_PKEY *k = simsig::load_pem(pub, false);
        std::vector<uint8_t> data, sig;
        if (!k || !read_file(rest[0], &data)) {
            fprintf(stderr, "sim-sign: cannot read the key or the file\n");
            return 2;
        }
        SignedFileTrailer t;
        size_t len = data.size();
        if (rest.size() > 1) {
            if (!read_file(rest[1], &sig) || sig.size() != sizeof t) return 1;
            memcpy(&t, sig.data(), sizeof t);
        } else {
            if (len < sizeof t) return 1;
            // Without a separate signature file the trailer is the file's tail, and only the bytes
            // before it are the payload.
            len -= sizeof t;
            memcpy(&t, data.data() + len, sizeof t);
        }
        bool ok = simsig::check({k}, data.data(), len, t);
        EVP_PKEY_free(k);
        printf("%s\n", ok ? "valid" : "invalid");
        return ok ? 0 : 1;
    }
    if (key.empty()) return usage();
    EVP_PKEY *k = simsig::load_pem(key, true);
    if (!k) {
        fprintf(stderr, "sim-sign: cannot load %s\n", key.c_str());
        return 2;
    }
    SignedFileTrailer t;
    int status = 0;
    if (cmd == "append" || cmd == "detach") {
        std::vector<uint8_t> data;
        if (rest.empty() || !read_file(rest[0], &data)) return usage();
        // The trailer covers the data as read, so appending to an already signed file signs the
        // old trailer as payload too.
        if (!simsig::make_trailer(k, data.data(), data.size(), &t)) return 2;
        if (cmd == "append") {
            append_trailer(data, t);
            status = write_file(rest.size() > 1 ? rest[1] : rest[0], data) ? 0 : 2;
        } else {
            std::vector<uint8_t> sig;
            append_trailer(sig, t);
            status = write_file(rest.size() > 1 ? rest[1] : rest[0] + ".sig", sig) ? 0 : 2;
        }
    } else if (cmd == "puk") {
        EVP_PKEY *u = puk_pub.empty() ? nullptr : simsig::load_pem(puk_pub, false);
        if (!u || rest.empty() || action < 0 || slot < 0) return usage();
        // Zero-filled so that bytes not set below are signed as zeros, not leftovers.
        PukBody body{};
        memcpy(body.magic, "SPUK", 4);
        body.action = static_cast<uint8_t>(action);
        body.slot = static_cast<uint8_t>(slot);
        if (!simsig::modulus_of(u, body.modulus)) return 2;
        EVP_PKEY_free(u);
        std::vector<uint8_t> file(reinterpret_cast<uint8_t *>(&body),
                                  reinterpret_cast<uint8_t *>(&body) + sizeof body);
        // Padding goes in before signing, so the two zero bytes are part of the signed payload and
        // counted in its length.
        if (pad) file.insert(file.end(), 2, 0);
        if (!simsig::make_trailer(k, file.data(), file.size(), &t)) return 2;
        append_trailer(file, t);
        status = write_file(rest[0], file) ? 0 : 2;
    } else {
        status = usage();
    }
    EVP_PKEY_free(k);
    return status;
}
