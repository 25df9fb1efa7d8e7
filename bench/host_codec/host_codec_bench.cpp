// The message codec and its MAC against references measured in the same run:
//   R1     memcpy of golden message A (124 bytes)
//   R2     OpenSSL EVP des-ede3-cbc over A's MAC span (109 bytes padded to 112), key set-up included
//   T_mac  CalcMac over that span
//   T      ISO_Pack of A, ISO_Unpack into a zeroed object and ISO_FreeMem (two MACs included)
// Targets: T_mac <= 5 x R2 and the codec alone, T - 2 x T_mac, <= 300 x R1. Every figure is
// printed; a miss exits non-zero (not in CTest's smoke run or a sanitizer build). The target
// figures are medians of short samples taken after the Google Benchmark table.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "device/vqdes.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/hostrecords.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"

namespace {

const unsigned char kMPK[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                                0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
double g_r1, g_r2, g_tmac, g_t, g_codec;
IsoMessage g_a;
unsigned char g_packed[1400];
int g_len;

void set(IsoMessage *m, int n, const char *v) { SetField(m, n, v, static_cast<int>(strlen(v))); }

void build_a() {
    memcpy(MPK, kMPK, 24);
    memcpy(PPK, kMPK, 24);
    rec(*_TermConfig)[584] = 1;
    rec(*_TermConfig)[709] = 1;
    memset(&g_a, 0, sizeof g_a);
    CreateMessage("0200", &g_a);
    Packager_SetHeader(&g_a, "0003");
    set(&g_a, 2, "3567682554028949");
    set(&g_a, 3, "000000");
    set(&g_a, 4, "000000012500");
    set(&g_a, 11, "000123");
    set(&g_a, 12, "103045");
    set(&g_a, 13, "0312");
    SetTxnTypeStruct(0, 0, 1, 1);
    SetTxnTypeField(&g_a, &vq_TransactionType);
    set(&g_a, 25, "14");
    set(&g_a, 32, "581672041");
    set(&g_a, 35, "3567682554028949=29121011234567890123");
    set(&g_a, 41, "123456");
    set(&g_a, 42, "12345");
    set(&g_a, 48, "ABC123");
    set(&g_a, 49, "364");
    unsigned char pin[8];
    GenPinBlock("1234", "3567682554028949", pin, 4, 16);
    SetField(&g_a, 52, pin, 8);
    SetField(&g_a, 64, "\0\0\0\0\0\0\0\0", 8);
    g_len = ISO_Pack(&g_a, g_packed, sizeof g_packed);
}

// One call of each measured operation.
unsigned char g_copy[124];
EVP_CIPHER_CTX *g_evp;

void r1_once() {
    benchmark::DoNotOptimize(g_packed);
    memcpy(g_copy, g_packed, 124);
    benchmark::DoNotOptimize(g_copy);
    benchmark::ClobberMemory();
}

void r2_once() {
    static const unsigned char iv[8] = {0};
    unsigned char in[112], out[128];
    memset(in + 104, 0, 8);
    memcpy(in, g_packed + 7, 109);
    int n = 0;
    EVP_EncryptInit_ex(g_evp, EVP_des_ede3_cbc(), nullptr, kMPK, iv);
    EVP_CIPHER_CTX_set_padding(g_evp, 0);
    EVP_EncryptUpdate(g_evp, out, &n, in, 112);
    benchmark::DoNotOptimize(out);
}

void mac_once() {
    unsigned char mac[8];
    CalcMac(g_packed + 7, MPK, mac, 109, 24);
    benchmark::DoNotOptimize(mac);
}

void t_once() {
    unsigned char buf[1400];
    IsoMessage back;
    int n = ISO_Pack(&g_a, buf, sizeof buf);
    memset(&back, 0, sizeof back);
    back.headerLength = 5;
    int r = ISO_Unpack(&back, buf, n);
    benchmark::DoNotOptimize(r);
    ISO_FreeMem(&back);
}

template <void (*F)()>
void run(benchmark::State &state) {
    for (auto _ : state) F();
}
BENCHMARK(run<r1_once>)->Name("R1_memcpy_124");
BENCHMARK(run<r2_once>)->Name("R2_openssl_des_ede3_cbc_112");
BENCHMARK(run<mac_once>)->Name("T_mac_CalcMac_109");
BENCHMARK(run<t_once>)->Name("T_pack_unpack_free_A");

inline double now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The mean time of one call, over a batch.
template <void (*F)()>
double batch_ns(int calls) {
    double t0 = now_ns();
    for (int i = 0; i < calls; ++i) F();
    return (now_ns() - t0) / calls;
}

// The figures for the targets, robust on a busy machine: medians of many short samples, and the
// codec's share taken within each sample, where the full exchange and its two MACs run back to
// back under the same conditions.
void measure() {
    std::vector<double> r1, r2, mac, t, codec;
    for (int i = 0; i < 400; ++i) {
        r1.push_back(batch_ns<r1_once>(2000));
        r2.push_back(batch_ns<r2_once>(1));
        double a = now_ns();
        mac_once();
        double b = now_ns();
        t_once();
        double c = now_ns();
        mac_once();
        double d = now_ns();
        mac.push_back(b - a);
        t.push_back(c - b);
        codec.push_back((c - b) - (b - a) - (d - c));
    }
    g_r1 = median(r1);
    g_r2 = median(r2);
    g_tmac = median(mac);
    g_t = median(t);
    g_codec = median(codec);
}

}  // namespace

int main(int argc, char **argv) {
    // CTest runs every benchmark once as a smoke test with a tiny --benchmark_min_time: such a run
    // prints the figures but does not judge them; scripts/bench runs it for real.
    bool smoke = false;
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && atof(argv[i] + 21) < 0.1) smoke = true;
    build_a();
    if (g_len != 124) {
        fprintf(stderr, "host_codec: golden A packed to %d bytes\n", g_len);
        return 1;
    }
    g_evp = EVP_CIPHER_CTX_new();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    measure();
    EVP_CIPHER_CTX_free(g_evp);
    ISO_FreeMem(&g_a);
    double mac_ratio = g_tmac / g_r2, codec = g_codec, codec_ratio = codec / g_r1;
    printf("R1 memcpy %.1f ns, R2 OpenSSL des-ede3-cbc %.1f ns, T_mac %.1f ns, T %.1f ns\n", g_r1, g_r2, g_tmac, g_t);
    printf("T_mac / R2 = %.2f (target <= 5); T - 2 T_mac = %.1f ns (median of paired samples; %.1f from the\n"
           "medians), / R1 = %.1f (target <= 300)\n",
           mac_ratio, codec, g_t - 2 * g_tmac, codec_ratio);
    bool miss = mac_ratio > 5 || codec_ratio > 300;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    smoke = true;  // instrumented code against uninstrumented references: figures only
#endif
    if (miss) printf(smoke ? "host_codec: target missed (not judged in a smoke or sanitizer run)\n" : "host_codec: TARGET MISSED\n");
    return miss && !smoke ? 1 : 0;
}
