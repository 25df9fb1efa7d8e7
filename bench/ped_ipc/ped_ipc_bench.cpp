// Round trips of {65, 0, 0} (a 16-byte answer) against the PIN-entry daemon, with 1 and with 6
// client threads, beside the same exchange against a plain AF_UNIX echo server that answers in the
// same framing (one thread per connection, no buffer clearing). Prints median and p95 round trips
// and the aggregate rates, and the ratios against the echo server:
//   target: median <= 1.2 x echo; rate with 6 clients >= 1/3 of echo. A miss exits non-zero;
// "--benchmark_min_time=..." (the smoke run) makes the run short and does not judge the ratios.
// For reading the ratio, not judged: the same echo server in a process of its own (the daemon is
// one), 1 client.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_timing.h"
#include "pedclient/pedclient.h"
#include "sim/client.h"
#include "simtest/ped.h"
#include "simtest/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
    double median_us, p95_us, rate_per_s;
};

Stats run_clients(const std::string &platform_path, int threads, int per_thread) {
    std::vector<std::vector<double>> lat(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            pedclient::Client c;
            if (c.connect(platform_path) != 0) return;
            ready.fetch_add(1);
            while (ready.load() < threads)
                std::this_thread::yield();
            auto req = pedclient::request_bytes(65, 0, {});
            for (int i = 0; i < per_thread; ++i) {
                auto s = Clock::now();
                pedclient::Answer a;
                if (c.send_raw(req) != 0 || c.receive(&a, 5000) != pedclient::kAnswer) break;
                lat[static_cast<size_t>(t)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - s).count());
            }
        });
    }
    for (auto &t : ts)
        t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> all;
    for (auto &v : lat)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) return {0, 0, 0};
    return {all[all.size() / 2], all[all.size() * 95 / 100],
            static_cast<double>(all.size()) / secs};
}

// The reference: same framing, answered by a thread per connection without clearing buffers.
void echo_server(int lfd) {
    for (;;) {
        int c = accept(lfd, nullptr, nullptr);
        if (c < 0) return;
        std::thread([c] {
            uint8_t buf[16];
            for (;;) {
                size_t got = 0;
                while (got < 12) {
                    ssize_t r = recv(c, buf + got, 12 - got, 0);
                    if (r <= 0) {
                        close(c);
                        return;
                    }
                    got += static_cast<size_t>(r);
                }
                uint8_t ans[16] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x09, 0xfc, 0xff, 0xff};
                if (send(c, ans, sizeof ans, MSG_NOSIGNAL) != sizeof ans) {
                    close(c);
                    return;
                }
            }
        }).detach();
    }
}

}  // namespace

// The echo server in a child process, listening at a folder of its own (made before any thread
// starts, so the child forks a single-threaded program); the socket's path, or "" on failure.
std::string start_echo_process(pid_t *child) {
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ped_ipc_echo.XXXXXX";
    if (!mkdtemp(dir.data())) return "";
    std::string path = dir + "/echo";
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return "";
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 16) != 0)
        return "";
    *child = fork();
    if (*child == 0) {
        echo_server(lfd);
        _exit(0);
    }
    close(lfd);
    return *child > 0 ? path : "";
}

int main(int argc, char **argv) {
    bool smoke = smoke_run(argc, argv);
    int n = smoke ? 200 : 20000;
    pid_t echo_child = -1;
    std::string echo_proc = start_echo_process(&echo_child);

    simtest::Terminal term;
    term.use_here();
    const std::string &root = term.root();
    std::filesystem::create_directories(root + "/tmp/run");
    simtest::provisionPed(term);
    term.spawn({simtest::bin("tessard")});
    // The socket's name appears at bind, before listen: wait for an answered request.
    for (int i = 0; i < 2000; ++i) {
        pedclient::Client probe;
        pedclient::Answer a;
        if (probe.connect() == 0 && probe.exchange(65, 0, {}, &a, 2000) == pedclient::kAnswer) break;
        usleep(2000);
    }

    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::string echo = root + "/echo";
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", echo.c_str());
    if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 16) != 0)
        return 1;
    std::thread(echo_server, lfd).detach();

    int status = 0;
    printf("%-28s %10s %10s %12s\n", "", "median us", "p95 us", "rate /s");
    Stats res[2][2];
    for (int k = 0; k < 2; ++k) {
        int threads = k == 0 ? 1 : 6;
        res[k][0] = run_clients("/tmp/PED_DAEMON_SERVER", threads, n / threads);
        res[k][1] = run_clients("/echo", threads, n / threads);
        printf("daemon, %d client(s)          %10.1f %10.1f %12.0f\n", threads, res[k][0].median_us,
               res[k][0].p95_us, res[k][0].rate_per_s);
        printf("echo server, %d client(s)     %10.1f %10.1f %12.0f\n", threads, res[k][1].median_us,
               res[k][1].p95_us, res[k][1].rate_per_s);
    }
    // The process-bound echo, reached through a link under the terminal root.
    if (!echo_proc.empty() && symlink(echo_proc.c_str(), (root + "/echo_proc").c_str()) == 0) {
        Stats p = run_clients("/echo_proc", 1, n / 2);
        printf("echo in a process, 1 client    %10.1f %10.1f %12.0f  (%.2fx the echo thread; not judged)\n",
               p.median_us, p.p95_us, p.rate_per_s, p.median_us / res[0][1].median_us);
    }
    if (echo_child > 0) {
        kill(echo_child, SIGTERM);
        waitpid(echo_child, nullptr, 0);
    }
    if (!echo_proc.empty()) {
        unlink(echo_proc.c_str());
        rmdir(echo_proc.substr(0, echo_proc.rfind('/')).c_str());
    }
    double median_ratio = res[0][0].median_us / res[0][1].median_us;
    double rate_ratio = res[1][0].rate_per_s / res[1][1].rate_per_s;
    constexpr double kMedianTarget = 1.2, kRateTarget = 0.33;
    printf("median ratio (1 client): %.2f (target <= %.1f)\n", median_ratio, kMedianTarget);
    printf("rate ratio (6 clients): %.2f (target >= %.2f)\n", rate_ratio, kRateTarget);
    if (res[0][0].rate_per_s == 0) status = 1;
    if (median_ratio > kMedianTarget || rate_ratio < kRateTarget) {
        printf(smoke ? "ped_ipc: target missed (not judged in a smoke run)\n" : "ped_ipc: TARGET MISSED\n");
        if (!smoke) status = 1;
    }

    return status;
}
