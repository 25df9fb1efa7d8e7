// One purchase exchange against the switch peer on loopback (real clock, the peer answering at
// once), against a reference measured in the same run:
//   R   a raw loopback round trip of the purchase's packed bytes to the peer and its answer
//   T   the purchase through trnMng_doTransaction (link check, reversal stored and synced, serial
//       saved, send, receive, unpack), connect and disconnect included
// Target: T <= R + 450 ms (2.25 of the receive's 200-ms polls). Then the terminal's CPU time
// while the peer holds the answer 10 s (1 s in a smoke run): target <= 2 % of the wall time.
// Every figure is printed; a miss exits non-zero (not in CTest's smoke run or a sanitizer build).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "mcore/filemng.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "mhost/trnmng.h"
#include "simtest/terminal.h"

namespace {

simtest::Terminal *g_term;
unsigned char g_packed[1400];
int g_len;
int g_lan_port;

double now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void write_file(const std::string &path, const std::vector<unsigned char> &b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

void set(IsoMessage *m, int n, const char *v) { SetField(m, n, v, static_cast<int>(strlen(v))); }

void build(IsoMessage *m, const char *amount) {
    memset(m, 0, sizeof *m);
    CreateMessage("0200", m);
    set(m, 2, "3567682554028949");
    set(m, 3, "000000");
    set(m, 4, amount);
    set(m, 22, "021");
    unsigned char pin[8];
    GenPinBlock("1234", "3567682554028949", pin, 4, 16);
    SetField(m, 52, pin, 8);
}

// T: one purchase through the engine, its reversal removed as the flow would.
int t_once(const char *amount = "000000012500") {
    COMMS_Reset();
    COMMS_Connect("", 0);
    IsoMessage req, ans;
    build(&req, amount);
    memset(&ans, 0, sizeof ans);
    int r = trnMng_doTransaction(&req, &ans, nullptr);
    auto text = [&](int n) {
        return std::string(reinterpret_cast<const char *>(req.fields[n]->data), static_cast<size_t>(req.fields[n]->len));
    };
    REV_Remove(text(13).c_str(), text(12).c_str(), text(11).c_str());
    COMMS_Disconnect();
    ISO_FreeMem(&req);
    ISO_FreeMem(&ans);
    return r;
}

// R: the same bytes over a plain socket, and the answer read whole.
void r_once() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(g_lan_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) abort();
    if (write(fd, g_packed, static_cast<size_t>(g_len)) != g_len) abort();
    unsigned char buf[1400];
    size_t got = 0, want = 2;
    while (got < want) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n <= 0) abort();
        got += static_cast<size_t>(n);
        if (got >= 2) want = 2u + (buf[0] << 8 | buf[1]);
    }
    close(fd);
}

void setup() {
    g_term = new simtest::Terminal();
    g_term->use_here();
    std::string data = g_term->path("/data");
    std::filesystem::create_directories(data);
    std::vector<unsigned char> cfg(772, 0);
    auto put = [&](size_t off, const char *t) { memcpy(&cfg[off], t, strlen(t)); };
    cfg[584] = 1;
    put(585, "12345678");
    put(626, "581672041");
    cfg[608] = 364 & 0xFF;
    cfg[609] = 364 >> 8;
    put(58, "0003");
    put(63, "0004");
    cfg[709] = 1;
    // Static LAN addresses; the switch at 192.168.1.10:8000, mapped to the peer's loopback port.
    put(72, "192.168.001.010");
    put(88, "8000");
    cfg[94] = 2;
    put(96, "192.168.001.020");
    put(112, "255.255.255.000");
    put(128, "192.168.001.001");
    cfg[70] = 5;
    write_file(data + "/F2.DAT", cfg);
    write_file(data + "/F3.DAT", {'0', '0', '0', '1', '2', '2', 0});
    std::vector<unsigned char> keys;
    const char *hex = "ce6d57fb56666fc60de59bd14257979223f8f039912f169ae327a4a062c75b179123193206871280ca4a108aab086ecb";
    for (size_t i = 0; hex[i]; i += 2) keys.push_back(static_cast<unsigned char>(strtol(std::string(hex + i, 2).c_str(), nullptr, 16)));
    write_file(data + "/F1.DAT", keys);
    std::ofstream(g_term->root() + "/script.json")
        << R"({"rules":[{"mti":"0200","field":{"4":"000000099999"},"delay_ms":DELAY}]})";
    if (chdir(data.c_str()) != 0) abort();
    TermConfig_Load();
    fileMng_ReadTrnSerial(_TransSerial);
    LoadKeys();
    COMMS_Init();
}

void start_peer(int delay_ms) {
    std::string script = g_term->root() + "/script.json";
    std::ifstream in(script);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("DELAY"), 5, std::to_string(delay_ms));
    std::ofstream(script) << text;
    g_term->spawn({simtest::bin("switchpeer"), "--script", script});
    std::string ports = g_term->path("/sim/switch/ports");
    for (int i = 0; i < 1000 && !std::filesystem::exists(ports); ++i) usleep(5000);
    std::ifstream p(ports);
    std::string kind;
    p >> kind >> g_lan_port;
    g_term->ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(g_lan_port));
    // The packed purchase for the raw round trip.
    IsoMessage m;
    build(&m, "000000012500");
    trnMng_SetGeneralFields(&m, nullptr);
    g_len = ISO_Pack(&m, g_packed, sizeof g_packed);
    ISO_FreeMem(&m);
}

void bm_r(benchmark::State &state) {
    for (auto _ : state) r_once();
}
void bm_t(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(t_once());
}
BENCHMARK(bm_r)->Name("R_raw_loopback_round_trip")->Unit(benchmark::kMillisecond);
BENCHMARK(bm_t)->Name("T_trnMng_doTransaction")->Unit(benchmark::kMillisecond);

double cpu_ms() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char **argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && atof(argv[i] + 21) < 0.1) smoke = true;
    setup();
    const int held_ms = smoke ? 1000 : 10000;
    start_peer(held_ms);
    if (t_once() != 0) {
        fprintf(stderr, "host_exchange: the purchase failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::vector<double> r, t;
    for (int i = 0; i < (smoke ? 5 : 40); ++i) {
        double a = now_ms();
        r_once();
        double b = now_ms();
        t_once();
        double c = now_ms();
        r.push_back(b - a);
        t.push_back(c - b);
    }
    double mr = median(r), mt = median(t);
    double wall0 = now_ms(), cpu0 = cpu_ms();
    int held = t_once("000000099999");
    double wall = now_ms() - wall0, cpu = cpu_ms() - cpu0;
    double share = 100.0 * cpu / wall;
    printf("R raw round trip %.2f ms, T purchase %.2f ms, T - R = %.2f ms (target <= 450)\n", mr, mt, mt - mr);
    printf("held answer: %d after %.0f ms, terminal CPU %.1f ms = %.2f %% (target <= 2 %%)\n", held, wall, cpu, share);
    bool miss = mt - mr > 450 || share > 2 || held != 0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    smoke = true;
#endif
    if (miss) printf(smoke ? "host_exchange: target missed (not judged in a smoke or sanitizer run)\n" : "host_exchange: TARGET MISSED\n");
    delete g_term;
    return miss && !smoke ? 1 : 0;
}
