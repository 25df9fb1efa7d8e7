// __android_log_print of a 100-character message against a raw writev of the same three pieces
// (priority, tag, message) to the same log node. The "ratio" counter is the logger's cost
// relative to the raw write (target: at most 1.5).
//
// The bench serves "/dev/log/*" itself under a private root and discards the records, so both
// sides pay the same kernel cost and nothing else.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "syscore/logger.h"
#include "syscore/termroot.h"

namespace {

const std::string kMessage(100, 'm');
// Filled by BM_RawWritev and read by BM_AndroidLogPrint, so the raw write has to be registered,
// and therefore run, first. While it is still 0, for example when a filter skips the raw case, no
// ratio is reported.
double g_reference_ns = 0;
std::string g_main_node;

// Call this only after the timed loop has ended: the iteration count is the divisor and t0 has to
// be taken just before the loop. 1,000,000 ns over 500 iterations gives 2000 ns per call.
double per_call_ns(benchmark::State &state, std::chrono::steady_clock::time_point t0) {
    auto dt = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::nano>(dt).count() / static_cast<double>(state.iterations());
}

void BM_RawWritev(benchmark::State &state) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", g_main_node.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        state.SkipWithError("no log node");
        return;
    }
    unsigned char prio = 4;
    const char *tag = "tessard";
    // The lengths include the terminating zeros: 1 priority byte, 8 for "tessard", 101 for the
    // message. On a datagram socket one writev makes one 110-byte record.
    struct iovec vec[3] = {{&prio, 1}, {const_cast<char *>(tag), 8},
                           {const_cast<char *>(kMessage.c_str()), kMessage.size() + 1}};
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(writev(fd, vec, 3));
    g_reference_ns = per_call_ns(state, t0);
    close(fd);
}
BENCHMARK(BM_RawWritev);

void BM_AndroidLogPrint(benchmark::State &state) {
    // One call ahead of the clock keeps any first-use cost out of the timed loop.
    __android_log_print(4, "tessard", "%s", kMessage.c_str());
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(__android_log_print(4, "tessard", "%s", kMessage.c_str()));
    double ns = per_call_ns(state, t0);
    if (g_reference_ns > 0) state.counters["ratio"] = ns / g_reference_ns;
}
BENCHMARK(BM_AndroidLogPrint);

}  // namespace

int main(int argc, char **argv) {
    char tmpl[256];
    const char *base = getenv("TMPDIR");
    snprintf(tmpl, sizeof tmpl, "%s/blog.XXXXXX", base && *base ? base : "/tmp");
    if (!mkdtemp(tmpl)) return 1;
    setenv("TERMINAL_ROOT", tmpl, 1);
    term_root_reload();
    std::string dir = std::string(tmpl) + "/dev/log";
    if (system(("mkdir -p " + dir).c_str()) != 0) return 1;
    std::vector<int> nodes;
    // "main" has to stay first, because the drain thread reads only nodes[0].
    for (const char *n : {"main", "ped", "events", "system", "blackbox"}) {
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::string path = dir + "/" + n;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 1;
        nodes.push_back(fd);
    }
    g_main_node = dir + "/main";
    std::atomic<bool> stop{false};
    // Without a reader the socket's queue would fill up and the blocking raw writev would stall.
    std::thread drain([&] {
        char buf[2048];
        // The 100,000 microsecond timeout makes recv return at least every 0.1 s when the node is
        // idle, so the loop notices stop and join() can finish.
        struct timeval tv = {0, 100000};
        setsockopt(nodes[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (!stop) (void)!recv(nodes[0], buf, sizeof buf, 0);
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The thread still uses nodes[0], so it is stopped and joined before the descriptors are
    // closed.
    stop = true;
    drain.join();
    log_close_all();
    for (int fd : nodes) close(fd);
    return system((std::string("rm -rf '") + tmpl + "'").c_str()) == 0 ? 0 : 1;
}
