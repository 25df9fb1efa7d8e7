// One 1,400-byte request and its 1,400-byte answer over loopback TCP to an echoing frame peer,
// against a reference measured in the same run:
//   R   raw send and recv of the same bytes on a plain socket (the answer read whole)
//   T   VqNetSend and VqNetRecv on the host link's socket (type 1, static LAN, the simulated
//       network mapping the host address to the peer)
// Target: T <= 3 R (medians). Every figure is printed; a miss exits non-zero (not in CTest's smoke
// run or a sanitizer build).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/termconfig.h"
#include "framepeer/framepeer.h"
#include "mdevice/vqnet.h"
#include "simtest/terminal.h"

namespace {

simtest::Terminal *g_term;
framepeer::Peer *g_peer;      // the host link's
framepeer::Peer *g_raw_peer;  // the reference's (a peer serves one connection at a time)
int g_raw = -1;
unsigned char g_msg[1400];

double now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void r_once() {
    if (send(g_raw, g_msg, sizeof g_msg, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof g_msg)) abort();
    unsigned char buf[1400];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = recv(g_raw, buf + got, sizeof buf - got, 0);
        if (n <= 0) abort();
        got += static_cast<size_t>(n);
    }
}

void t_once() {
    if (VqNetSend(iSocket, g_msg, sizeof g_msg, 20) != 0) abort();
    unsigned char buf[1400];
    if (VqNetRecv(iSocket, buf, sizeof buf, 0) != 1400) abort();
}

void setup() {
    g_term = new simtest::Terminal();
    g_term->use_here();
    g_term->ctl("time real");
    static TerminalConfig cfg;
    _TermConfig = &cfg;
    unsigned char *c = reinterpret_cast<unsigned char *>(&cfg);
    c[584] = 1;
    memcpy(c + 72, "192.168.001.010", 15);
    memcpy(c + 88, "8000", 4);
    c[70] = 5;
    g_msg[0] = 1398 >> 8;
    g_msg[1] = 1398 & 0xFF;
    for (int i = 2; i < 1400; ++i) g_msg[i] = static_cast<unsigned char>(i);
    g_peer = new framepeer::Peer({framepeer::echo_all()});
    g_term->ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(g_peer->port()));
    VQNetInit(0, "010.001.002.030", "255.255.255.000", "010.001.002.001");
    if (VqNetSocket(0, 0, 0) < 0 || VqNetConnect(iSocket, nullptr, 0) != 0) abort();
    g_raw = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    g_raw_peer = new framepeer::Peer({framepeer::echo_all()});
    a.sin_port = htons(g_raw_peer->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(g_raw, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) abort();
}

void bm_r(benchmark::State &state) {
    for (auto _ : state) r_once();
}
void bm_t(benchmark::State &state) {
    for (auto _ : state) t_once();
}
BENCHMARK(bm_r)->Name("R_raw_send_recv_1400")->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_t)->Name("T_VqNetSend_VqNetRecv_1400")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && atof(argv[i] + 21) < 0.1) smoke = true;
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::vector<double> r, t;
    for (int i = 0; i < (smoke ? 50 : 2000); ++i) {
        double a = now_us();
        r_once();
        double b = now_us();
        t_once();
        double c = now_us();
        r.push_back(b - a);
        t.push_back(c - b);
    }
    const double mr = median(r), mt = median(t);
    printf("host_link: R raw %.1f us, T host link %.1f us, T/R %.2f (target <= 3)\n", mr, mt, mt / mr);
    const bool miss = mt > 3 * mr;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    smoke = true;
#endif
    if (miss) printf(smoke ? "host_link: target missed (not judged in a smoke or sanitizer run)\n" : "host_link: TARGET MISSED\n");
    VqNetCloseSocket();
    close(g_raw);
    delete g_peer;
    delete g_raw_peer;
    delete g_term;
    return miss && !smoke ? 1 : 0;
}
