// A 10 MiB task in uncompressed 8,000-byte blocks from the management server on loopback,
// against a reference measured in the same run:
//   R   a plain client: the same READY, login, table and block exchanges with the same server,
//       writing the same file
//   T   the whole session through KestrumRemoteLoadApp (apply included)
// Target: T <= 2 R (best of three each). A smoke run (--benchmark_min_time below 0.1) moves
// 1 MiB and does not judge.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mgmtsrv.h"
#include "simtest/terminal.h"
#include "syscore/properties.h"
#include "tms/kestrum.h"

namespace {

// Times the same download over loopback in two ways, through a bare socket client and through
// KestrumRemoteLoadApp, both talking to one mgmtsrv::Server. main prepares the terminal, the key
// file and a random task, then runs both sides in each of three rounds and compares their best
// times. In the client, send_frame and recv_frame alternate strictly, one answer read for each
// request, and the first failed step stops the exchange.
double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Builds 0x02, the command, a two-byte length (high byte first), the payload and a CRC-32 (high
// byte first). A 39-byte payload makes 4 + 39 + 4 = 47 bytes on the wire. The length field limits
// a payload to 65,535 bytes.
bool send_frame(int fd, uint8_t cmd, const std::vector<uint8_t> &p) {
    std::vector<uint8_t> f{0x02, cmd, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
    f.insert(f.end(), p.begin(), p.end());
    // Starts one byte in: the CRC leaves out the leading 0x02 but covers the command, the two
    // length bytes and the payload, hence size + 3.
    uint32_t c = static_cast<uint32_t>(crc32(0, f.data() + 1, static_cast<uInt>(p.size() + 3)));
    for (int i = 3; i >= 0; i--) f.push_back(static_cast<uint8_t>(c >> (8 * i)));
    // MSG_NOSIGNAL turns a connection closed by the peer into a false return instead of a SIGPIPE
    // that would end the run.
    return send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
}

// Reads the four header bytes, then exactly as many more as they announce, looping because TCP may
// deliver a frame in pieces. A closed connection or an error gives false and leaves *payload as it
// was.
bool recv_frame(int fd, std::vector<uint8_t> *payload) {
    uint8_t h[4];
    size_t got = 0;
    while (got < 4) {
        ssize_t r = recv(fd, h + got, 4 - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    // Length bytes 0x1F 0x49 mean 8,009; the four CRC bytes make it 8,013 still to read.
    size_t n = static_cast<size_t>(h[2] << 8 | h[3]) + 4;
    std::vector<uint8_t> b(n);
    got = 0;
    while (got < n) {
        ssize_t r = recv(fd, b.data() + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    b.resize(n - 4);
    *payload = b;
    return true;
}

// The plain client.
bool reference(int port, uint32_t size, const std::string &out_path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return false;
    std::vector<uint8_t> a;
    // ok carries through the chain: after a failure no further request is sent, but the file and
    // the socket are still closed below.
    bool ok = send_frame(fd, 0xF0, {'R', 'E', 'A', 'D', 'Y', 8, 7}) && recv_frame(fd, &a);
    std::vector<uint8_t> auth(70, 0);
    // 8000 as two bytes, 0x1F and 0x40. It has to agree with the step of the offset loop below.
    auth[20] = 8000 >> 8;
    auth[21] = 8000 & 0xFF;
    ok = ok && send_frame(fd, 0x37, auth) && recv_frame(fd, &a);
    ok = ok && send_frame(fd, 0x3C, std::vector<uint8_t>(12, 0)) && recv_frame(fd, &a);
    FILE *f = fopen(out_path.c_str(), "wb");
    // 10 MiB takes 1,311 requests: the last one, at offset 10,480,000, has 5,760 bytes left to
    // fetch.
    for (uint32_t off = 0; ok && off < size; off += 8000) {
        std::vector<uint8_t> r(39, 0);
        r[32] = 1;
        for (int i = 0; i < 4; i++) r[34 + i] = static_cast<uint8_t>(off >> (24 - 8 * i));
        r[38] = 1;
        // File data starts after nine leading bytes, so an answer of nine or fewer has none and
        // counts as a failure.
        ok = send_frame(fd, 0x36, r) && recv_frame(fd, &a) && a.size() > 9;
        if (ok) fwrite(a.data() + 9, 1, a.size() - 9, f);
    }
    fclose(f);
    send_frame(fd, 0x3A, std::vector<uint8_t>(23, 0));
    close(fd);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    bool smoke = false;
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && atof(argv[i] + 21) < 0.1) smoke = true;
    setenv("TZ", "UTC", 1);
    simtest::Terminal term;
    term.use_here();
    property_client_dtor();
    property_client_ctor();
    term.ctl("time rate 200");  // the session's two 500-ms pauses: 5 ms
    term.ctl("prop set persist.sys.tm.sn TMSN000001");
    std::filesystem::create_directories(term.path("/data/public"));
    // The authentication keys of the terminal and of the peer (which reads the same file).
    std::ofstream(term.path("/data/KestrumKeys.cfg")) << "auxk_tvr7=9C0O3R9D0Z2I7820\nnwpa_goe6=1443U1P1S0G3G4H2\n";
    const uint32_t size = smoke ? (1u << 20) : (10u << 20);
    // The fixed seed gives the same content in every run, so runs can be compared.
    std::mt19937 g(1);
    mgmtsrv::Task t;
    t.type = 12;
    t.id = 1;
    t.app = "pay";
    t.version = "1.1";
    t.content.resize(size);
    for (auto &b : t.content) b = static_cast<uint8_t>(g());
    mgmtsrv::Script s;
    s.tasks.push_back(t);
    mgmtsrv::Server peer(term.root(), s);
    double best_r = 1e18, best_t = 1e18;
    // Running both sides in each round exposes them to similar machine load, and keeping the
    // minimum drops rounds slowed by something else.
    for (int round = 0; round < 3; round++) {
        double t0 = now_ms();
        if (!reference(peer.port(), size, term.path("/data/public/ref.bin"))) {
            fprintf(stderr, "tms_download: reference exchange failed\n");
            return 1;
        }
        best_r = std::min(best_r, now_ms() - t0);
        char host[32] = "127.0.0.1";
        TmsConnectParams b;
        memset(&b, 0, sizeof b);
        b.ucCommType = TMS_LINK_LAN;
        b.pszAppName = "";
        b.pszTermID = "12345678";
        b.tUnion.tTcp.psHost = host;
        b.tUnion.tTcp.usPort = static_cast<uint16_t>(peer.port());
        b.tUnion.tTcp.psLocalIP = b.tUnion.tTcp.psMask = b.tUnion.tTcp.psGateway = "";
        // Restarted here so that filling in the parameters is not counted.
        t0 = now_ms();
        int r = KestrumRemoteLoadApp(&b);
        best_t = std::min(best_t, now_ms() - t0);
        if (r != 0) {
            fprintf(stderr, "tms_download: session gave %d\n", r);
            return 1;
        }
    }
    double ratio = best_t / best_r;
    printf("tms_download: %u bytes; R (plain client) %.1f ms, T (KestrumRemoteLoadApp) %.1f ms, "
           "T/R %.2f (target <= 2)\n", size, best_r, best_t, ratio);
    bool miss = ratio > 2.0;
    if (miss) printf(smoke ? "tms_download: target missed (not judged in a smoke run)\n"
                           : "tms_download: TARGET MISSED\n");
    // A ratio of exactly 2.0 passes. A miss in a smoke run is printed but still exits with 0.
    return miss && !smoke ? 1 : 0;
}
