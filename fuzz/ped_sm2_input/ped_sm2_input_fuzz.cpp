// SM2 over outside bytes under one fixed key pair: byte 0 picks decryption of the rest as a
// ciphertext x1 || y1 || C3 || C2, verification of a signature (the next 64 bytes) over the rest,
// or encryption of the rest followed by decryption, which must give it back.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ped_alg/ped_sm.h"
#include "syscore/termroot.h"

namespace {

std::string g_root;

void remove_root() {
    std::string cmd = "rm -rf '" + g_root + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
}

// The SM calls write their mode file under a terminal root of their own, never the PC's /tmp.
const Sm2Key &key() {
    static Sm2Key k = [] {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : ".") + "/sm2fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) abort();
        g_root = tmpl;
        atexit(remove_root);
        setenv("TERMINAL_ROOT", g_root.c_str(), 1);
        term_root_reload();
        Sm2Key r{};
        if (SM2GenKeyPair(&r) != 0) abort();
        static const unsigned char id[] = "1234567812345678";
        r.id = id;
        r.id_len = 16;
        return r;
    }();
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Sm2Key &k = key();
    if (size < 1 || size > 4096) return 0;
    const unsigned char *in = data + 1;
    int len = static_cast<int>(size - 1);
    int n = 0;
    switch (data[0] % 3) {
        case 0: {
            std::vector<unsigned char> out(size);
            int rc = SM2Recover(&k, in, len, out.data(), &n, 0);
            if (rc != 0 && rc != -1003) abort();
            if (rc == 0 && n != len - 96) abort();
            break;
        }
        case 1: {
            if (len < 64) return 0;
            int rc = SM2Verify(&k, in + 64, len - 64, in, 64);
            if (rc != 0 && rc != -2204) abort();
            break;
        }
        default: {
            if (len < 1 || len > 1024) return 0;
            std::vector<unsigned char> ct(static_cast<size_t>(len) + 96), back(static_cast<size_t>(len));
            if (SM2Recover(&k, in, len, ct.data(), &n, 1) != 0 || n != len + 96) abort();
            if (SM2Recover(&k, ct.data(), n, back.data(), &n, 0) != 0 || n != len) abort();
            if (memcmp(back.data(), in, static_cast<size_t>(len)) != 0) abort();
        }
    }
    return 0;
}
