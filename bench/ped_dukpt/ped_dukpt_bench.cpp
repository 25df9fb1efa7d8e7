// Speed of the DUKPT stores against the I/O floor measured in the same run: as many 48-byte
// records written with open, pwrite, fsync and close as the operation writes.
//
//   iDukptKeyInit                    24 records (header, initial key, 21 future keys, header)
//   iDukptIncreaseKsn, worst case    25 records (the state put back: header and register 0; the
//                                    extended record, 20 refilled registers, the emptied
//                                    register, the header)
//   command 70                       33 records (32 future keys, the information record)
//   one command-74 derivation        1 record (the record update; every 256th call also puts
//                                    the use counts back)
//
// Command 74's PIN entry itself is left out: it waits for keys on the PED screen, so only the
// key derivation and record update the command makes around it are timed.
//
// Target <= 1.5x. Medians of 9 repetitions on a provisioned simulated terminal; the exit status
// is non-zero when a target is missed. "--benchmark_min_time=..." (the CTest smoke run) takes
// short samples and never fails.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../common/bench_timing.h"
#include "ped_api/ped_api.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_security.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_mksk.h"
#include "simtest/ped.h"
#include "simtest/terminal.h"

namespace {

struct Floor {
    std::string path;
    unsigned char rec[48] = {};
    void write_n(int n) {
        for (int i = 0; i < n; ++i) {
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            (void)!pwrite(fd, rec, 48, 48 * i);
            fsync(fd);
            close(fd);
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    bool smoke = smoke_run(argc, argv);
    int reps = smoke ? 3 : 9;
    double min_s = smoke ? 0.005 : 0.2;

    simtest::Terminal term;
    setenv("TZ", "UTC", 1);
    term.use_here();
    simtest::PedOptions o;
    o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
    if (simtest::provisionPed(term, o).status != 0) return 1;
    PedLoadSecurityLevel();
    iInitMkskKcvTab();

    uint8_t ipek[16], ksn[10] = {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0, 0};
    for (int i = 0; i < 16; ++i) ipek[i] = static_cast<uint8_t>(0x30 + i);
    uint8_t k[16];
    memcpy(k, ipek, 16);
    if (iDukptKeyInit(1, 16, ipek, ksn) != 0) return 1;
    uint8_t worst[10];
    memcpy(worst, ksn, 10);
    worst[7] = static_cast<uint8_t>((worst[7] & 0xE0) | 0x10);  // counter 0x100000

    uint8_t load[184] = {};
    load[0] = 3, load[3] = 1, load[11] = 81, load[12] = 16;
    memcpy(load + 13, ipek, 16);
    uint8_t ans[64];
    if (PedAesDukptCommand(70, load, 184, ans) != 4 || ans[0] != 0) return 1;

    Floor fl;
    fl.path = term.path("/data/security/bench_floor");
    { int fd = open(fl.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); close(fd); }

    struct Case {
        const char *name;
        std::function<void()> own;
        int records;
    } cases[] = {
        {"iDukptKeyInit", [&] { uint8_t s[10]; memcpy(s, ksn, 10); iDukptKeyInit(0, 16, ipek, s); }, 24},
        {"iDukptIncreaseKsn", [&] {
             iWriteDukptKsn(1, 16, worst);
             iWriteDukptFutureKey(1, 0, 16, k);
             iDukptIncreaseKsn(1);
         }, 25},
        {"command 70", [&] { PedAesDukptCommand(70, load, 184, ans); }, 33},
        {"command 74 key", [&] {
             uint8_t rec[48], key[32], aksn[12];
             int len;
             if (iAesDukptGetKey(0, AES_DUKPT_USE_PIN, AES_DUKPT_AES128, &len, key, aksn) != 0) {
                 iReadAesDukptInfo(0, rec);  // every 256th call: the use counts put back
                 memset(rec + 38, 0, 6);
                 iWriteAesDukptInfo(0, rec);
             }
         }, 1},
    };
    printf("%-20s %12s %12s %8s %8s %s\n", "case", "own us", "floor us", "ratio", "target", "verdict");
    bool miss = false;
    for (const Case &c : cases) {
        double own = median_seconds_per_call(c.own, reps, min_s) * 1e6;
        double hand = median_seconds_per_call([&] { fl.write_n(c.records); }, reps, min_s) * 1e6;
        double ratio = own / hand;
        bool ok = ratio <= 1.5;
        miss |= !ok && !smoke;
        printf("%-20s %12.2f %12.2f %8.2f %8.2f %s\n", c.name, own, hand, ratio, 1.5, ok ? "pass" : "FAIL");
    }
    PedBblForget();
    return miss ? 1 : 0;
}
