// Round trip of an empty binder_call through the simulated driver to a service in another
// process, beside a ping-pong of 4 bytes over a Unix socket pair between two processes in the same
// run. Prints the medians and their ratio; target: at most 3 times the socket round trip. A miss
// exits non-zero; "--benchmark_min_time=..." (the smoke run) makes the run short and does not
// judge the ratio. For reading the ratio, not judged: the same 4-byte exchange relayed through a
// third process that waits in epoll (a call's four hops through the simulated driver, without the
// driver's work), the floor of a driver process in the middle on this machine.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../common/bench_timing.h"
#include "sim/client.h"
#include "simtest/terminal.h"
#include "syscore/binder.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<double> socket_pingpong(int n) {
    int sv[2];
    std::vector<double> lat;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return lat;
    pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        char b[4];
        while (recv(sv[1], b, 4, MSG_WAITALL) == 4)
            if (send(sv[1], b, 4, 0) != 4) break;
        _exit(0);
    }
    close(sv[1]);
    char b[4] = {1, 2, 3, 4};
    for (int i = 0; i < n; ++i) {
        auto s = Clock::now();
        if (send(sv[0], b, 4, 0) != 4 || recv(sv[0], b, 4, MSG_WAITALL) != 4) break;
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    close(sv[0]);
    waitpid(child, nullptr, 0);
    return lat;
}

// Client -> relay -> echo -> relay -> client over sequenced-packet pairs, the relay in epoll as
// the driver is.
std::vector<double> relay_roundtrips(int n) {
    std::vector<double> lat;
    int c[2], e[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, c) != 0) return lat;
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, e) != 0) {
        close(c[0]);
        close(c[1]);
        return lat;
    }
    pid_t relay = fork();
    if (relay == 0) {
        close(c[0]);
        close(e[0]);
        int ep = epoll_create1(0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = c[1];
        epoll_ctl(ep, EPOLL_CTL_ADD, c[1], &ev);
        ev.data.fd = e[1];
        epoll_ctl(ep, EPOLL_CTL_ADD, e[1], &ev);
        char b[64];
        for (;;) {
            epoll_event got[2];
            int r = epoll_wait(ep, got, 2, -1);
            for (int i = 0; i < r; ++i) {
                int from = got[i].data.fd, to = from == c[1] ? e[1] : c[1];
                ssize_t m = recv(from, b, sizeof b, MSG_DONTWAIT);
                if (m == 0) _exit(0);
                if (m > 0) send(to, b, static_cast<size_t>(m), MSG_DONTWAIT);
            }
        }
    }
    pid_t echo = fork();
    if (echo == 0) {
        close(c[0]);
        close(c[1]);
        close(e[1]);
        char b[64];
        ssize_t m;
        while ((m = recv(e[0], b, sizeof b, 0)) > 0)
            if (send(e[0], b, static_cast<size_t>(m), 0) != m) break;
        _exit(0);
    }
    close(c[1]);
    close(e[0]);
    close(e[1]);
    char b[4] = {1, 2, 3, 4};
    for (int i = 0; relay > 0 && echo > 0 && i < n; ++i) {
        auto s = Clock::now();
        if (send(c[0], b, 4, 0) != 4 || recv(c[0], b, 4, 0) != 4) break;
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    close(c[0]);
    if (relay > 0) waitpid(relay, nullptr, 0);
    if (echo > 0) waitpid(echo, nullptr, 0);
    return lat;
}

std::vector<double> binder_roundtrips(int n) {
    std::vector<double> lat;
    BinderState *bs = binder_start(1);
    if (!bs) return lat;
    uint32_t h = 0;
    for (int i = 0; i < 2000 && !(h = svcmgr_lookup(bs, 0, "bench.empty")); ++i) usleep(2000);
    alignas(8) char data[64];
    for (int i = 0; h && i < n; ++i) {
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 0);
        auto s = Clock::now();
        if (binder_call(bs, &msg, &reply, h, 1) != 0) break;
        binder_done(bs, &msg, &reply);
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    binder_stop(bs);
    return lat;
}

}  // namespace

int main(int argc, char **argv) {
    bool smoke = smoke_run(argc, argv);
    int n = smoke ? 200 : 20000;

    simtest::Terminal term({.start_hub = true, .calllog = false});
    term.use_here();
    term.spawn({simtest::bin("sim-binder-svc"), "--quiet", "bench.empty"});

    // Interleaved halves, so that a change of machine load hits both sides.
    std::vector<double> sock, bind, relay;
    for (int round = 0; round < 2; ++round) {
        auto s = socket_pingpong(n / 2);
        auto b = binder_roundtrips(n / 2);
        auto r = relay_roundtrips(n / 4);
        sock.insert(sock.end(), s.begin(), s.end());
        bind.insert(bind.end(), b.begin(), b.end());
        relay.insert(relay.end(), r.begin(), r.end());
    }
    double ms = median(sock), mb = median(bind), mr = median(relay);
    printf("%-34s %10s\n", "", "median us");
    printf("%-34s %10.2f\n", "socket pair ping-pong (4 bytes)", ms);
    printf("%-34s %10.2f\n", "empty binder_call round trip", mb);
    printf("%-34s %10.2f  (%.2fx the pair; not judged)\n", "relay through a third process", mr,
           ms > 0 ? mr / ms : 0);
    constexpr double kTarget = 3;
    double ratio = ms > 0 ? mb / ms : 0;
    printf("ratio %.2f (target <= %.0f)\n", ratio, kTarget);

    if (bind.size() != static_cast<size_t>(n) / 2 * 2 || sock.empty()) return 1;
    if (ratio > kTarget) {
        printf(smoke ? "binder: target missed (not judged in a smoke run)\n" : "binder: TARGET MISSED\n");
        if (!smoke) return 1;
    }
    return 0;
}
