// Round trips to the UI library's GUI thread, measured in one run beside a floor: a two-thread
// ping-pong of one byte over a socket pair. The "ratio" counters are against that floor:
//   target: empty synchronous call <= 3 x ping-pong; QelTextWidth of 10 Latin characters on a
//   warm cache <= 6 x ping-pong.
// The library runs on the "NULL" display with no input device, in a private terminal root.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "qel/qel_internal.h"
#include "syscore/termroot.h"

namespace {

namespace fs = std::filesystem;
double g_floor_ns = 0;
QelFont *g_font = nullptr;

double per_iter_ns(benchmark::State &state, std::chrono::steady_clock::duration dt) {
    return std::chrono::duration<double, std::nano>(dt).count() / (double)state.iterations();
}

void BM_SocketPingPong(benchmark::State &state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([fd = sv[1]] {
        char b;
        while (read(fd, &b, 1) == 1 && b != 'q')
            if (write(fd, &b, 1) != 1) break;
    });
    char b = '.';
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (write(sv[0], &b, 1) != 1 || read(sv[0], &b, 1) != 1) state.SkipWithError("io");
    }
    g_floor_ns = per_iter_ns(state, std::chrono::steady_clock::now() - t0);
    b = 'q';
    if (write(sv[0], &b, 1) != 1) {
    }
    echo.join();
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_SocketPingPong)->UseRealTime();

int nothing(void *) { return 1; }

void BM_SyncCallEmpty(benchmark::State &state) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        qel_lock();
        QelSyncCall(qel_call_queue(), nothing, nullptr);
        qel_unlock();
    }
    double ns = per_iter_ns(state, std::chrono::steady_clock::now() - t0);
    if (g_floor_ns > 0) state.counters["ratio"] = ns / g_floor_ns;
}
BENCHMARK(BM_SyncCallEmpty)->UseRealTime();

void BM_TextWidth10(benchmark::State &state) {
    QelTextWidth(g_font, 20, "Amount 123");  // warm the glyph cache
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(QelTextWidth(g_font, 20, "Amount 123"));
    double ns = per_iter_ns(state, std::chrono::steady_clock::now() - t0);
    if (g_floor_ns > 0) state.counters["ratio"] = ns / g_floor_ns;
}
BENCHMARK(BM_TextWidth10)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qb.XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    fs::create_directories(tmpl + "/usr/font");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", tmpl + "/usr/font/zunfont.ttf");
    setenv("TERMINAL_ROOT", tmpl.c_str(), 1);
    term_root_reload();
    char a0[] = "FB=NULL", a1[] = "INPUT=NULL";
    char *args[] = {a0, a1, nullptr};
    if (QelOpen(2, args) != 0) return 1;
    g_font = QelCreateFont("/usr/font/zunfont.ttf", 0, 0);
    if (!g_font) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QelDestroyFont(g_font);
    QelClose();
    fs::remove_all(tmpl);
    return 0;
}
