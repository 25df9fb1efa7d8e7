// Speed of the master/session key store against the same work done by hand in the same run.
//
//   iReadMkskKey   vs  open, pread of 48 bytes, close; a 32-byte read of "/dev/bbl" through the
//                      device seam; OpenSSL AES-192-CBC decryption of 48 bytes with key set-up;
//                      CRC of 44 bytes                                        target <= 2x
//   iWriteMkskKey  vs  the same, plus pwrite and fsync of the file             target <= 1.3x
//
// Medians of 15 repetitions on a provisioned simulated terminal; the exit status is non-zero when
// a target is missed. "--benchmark_min_time=..." (the CTest smoke run) takes short samples and
// never fails.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../common/bench_timing.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_security.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_mksk.h"
#include "simtest/ped.h"
#include "simtest/terminal.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

const unsigned char kSek[24] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

// The reference read: file record, register record, OpenSSL decryption, CRC.
struct ByHand {
    std::string path;
    int bbl = -1;
    unsigned char enc[48], plain[64], sek[32];
    uint32_t sink = 0;

    void read_once() {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        (void)!pread(fd, enc, 48, 240);
        close(fd);
        dev_lseek(bbl, 0, SEEK_SET);
        (void)!dev_read(bbl, sek, 32);
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(c, EVP_aes_192_cbc(), nullptr, kSek, kSek);
        EVP_CIPHER_CTX_set_padding(c, 0);
        int n = 0;
        EVP_DecryptUpdate(c, plain, &n, enc, 48);
        EVP_DecryptFinal_ex(c, plain + n, &n);
        EVP_CIPHER_CTX_free(c);
        sink += CalcCRC(plain, 44, 0);
    }
    void write_once() {
        read_once();
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        (void)!pwrite(fd, enc, 48, 240);
        fsync(fd);
        close(fd);
    }
};

}  // namespace

int main(int argc, char **argv) {
    bool smoke = smoke_run(argc, argv);
    int reps = smoke ? 3 : 15;
    double min_s = smoke ? 0.005 : 0.2;

    simtest::Terminal term;
    setenv("TZ", "UTC", 1);
    term.use_here();
    simtest::PedOptions o;
    o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
    if (simtest::provisionPed(term, o).status != 0) return 1;
    PedLoadSecurityLevel();
    iInitMkskKcvTab();

    PedKeyRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.ucKeyType = 2;
    rec.ucKeyLen = 16;
    for (int i = 0; i < 16; ++i) rec.aucKey[i] = static_cast<uint8_t>(0x10 + i);
    if (iWriteMkskKey(&rec, 5) != 0) return 1;

    ByHand ref;
    ref.path = term.path("/data/security/TMK_DATA");
    ref.bbl = dev_open("/dev/bbl", O_RDWR | O_CLOEXEC);
    if (ref.bbl < 0) return 1;

    struct Case {
        const char *name;
        std::function<void()> own, hand;
        double target;
    } cases[] = {
        {"iReadMkskKey", [&] { PedKeyRecord r; iReadMkskKey(2, &r, 5); }, [&] { ref.read_once(); }, 2.0},
        {"iWriteMkskKey", [&] { PedKeyRecord r = rec; iWriteMkskKey(&r, 5); }, [&] { ref.write_once(); }, 1.3},
    };
    printf("%-16s %12s %12s %8s %8s %s\n", "case", "own us", "reference us", "ratio", "target", "verdict");
    bool miss = false;
    for (const Case &c : cases) {
        double own = median_seconds_per_call(c.own, reps, min_s) * 1e6;
        double hand = median_seconds_per_call(c.hand, reps, min_s) * 1e6;
        double ratio = own / hand;
        bool ok = ratio <= c.target;
        miss |= !ok && !smoke;
        printf("%-16s %12.2f %12.2f %8.2f %8.2f %s\n", c.name, own, hand, ratio, c.target, ok ? "pass" : "FAIL");
    }
    dev_close(ref.bbl);
    PedBblForget();
    return miss ? 1 : 0;
}
