// Start-up of the merchant program on a configured terminal (the data set "configured"), against
// a reference started side by side in the same terminal root:
//   T   exec of merchantapp to its first idle-screen frame (the idle screen's end in the call log)
//   R   exec of bench_app_start_frame, linking the same libraries, to its one frame
// Target: median T <= 3 R. Then merchantapp's resident memory at idle: target < 16 MB.
// The start-up's deliberate waits (the contactless reader's light dance) run on the terminal's
// clock, 1000 times faster here, so that T measures the work of the start-up.
// Every figure is printed; a miss exits non-zero (not in CTest's smoke run or a sanitizer build).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/bench_timing.h"
#include "ftk/testkit.h"
#include "simtest/models.h"
#include "simtest/terminal.h"

namespace {

simtest::Terminal *g_term;
std::string g_data;
std::streamoff g_seen = 0;  // how much of the call log was read
std::string g_unread;       // read, not yet consumed by a wait

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Waits (60 s at most) until the call log, past what earlier waits consumed, holds mark.
bool wait_mark(const std::string &mark) {
    const std::string path = g_term->path("/sim/calls.log");
    for (int i = 0; i < 60000; ++i) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(g_seen);
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        g_seen += static_cast<std::streamoff>(more.size());
        g_unread += more;
        if (size_t at = g_unread.find(mark); at != std::string::npos) {
            g_unread.erase(0, at + mark.size());
            return true;
        }
        if (size_t nl = g_unread.rfind('\n'); nl != std::string::npos) g_unread.erase(0, nl + 1);
        usleep(1000);
    }
    return false;
}

// Seconds from exec of the program (in the working directory "/data") to the mark; the program
// is left running in *pid.
double run_to(const std::string &program, const std::string &mark, pid_t *pid) {
    std::error_code ec;  // what is already there is skipped
    g_seen = static_cast<std::streamoff>(std::filesystem::file_size(g_term->path("/sim/calls.log"), ec));
    if (ec) g_seen = 0;
    g_unread.clear();
    const double t0 = now_s();
    *pid = g_term->spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", g_data, simtest::bin(program)});
    if (!wait_mark(mark)) {
        fprintf(stderr, "app_start: %s drew no frame\n", program.c_str());
        exit(1);
    }
    return now_s() - t0;
}

void end(pid_t pid) {
    kill(pid, SIGKILL);
    g_term->wait(pid, 10000);
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    bool smoke = smoke_run(argc, argv);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    smoke = true;
#endif
    g_term = new simtest::Terminal();
    if (!simtest::apply_model(*g_term, "v480")) return 1;
    ftktest::install_fonts(*g_term);
    g_term->ctl("time rate 1000");
    g_data = g_term->path("/data");
    std::string make = "python3 '" TERM_REPO "/scripts/make_dataset.py' configured '" + g_data + "'";
    if (system(make.c_str()) != 0) return 1;

    // One start of each first: the files the first start writes, the page cache.
    pid_t pid;
    run_to("merchantapp", "FN_Show_App_Idle(", &pid);
    end(pid);
    run_to("bench_app_start_frame", "bench_frame(", &pid);
    end(pid);

    std::vector<double> r, t;
    long rss = 0;
    for (int i = 0; i < (smoke ? 2 : 15); ++i) {
        r.push_back(run_to("bench_app_start_frame", "bench_frame(", &pid));
        end(pid);
        t.push_back(run_to("merchantapp", "FN_Show_App_Idle(", &pid));
        // At idle: the first loop step has run.
        wait_mark("state(");
        rss = std::max(rss, rss_kb(pid));
        end(pid);
    }
    const double mr = median(r) * 1e3, mt = median(t) * 1e3;
    printf("R one frame %.1f ms, T merchantapp to its idle screen %.1f ms, T/R = %.2f (target <= 3)\n", mr, mt, mt / mr);
    printf("merchantapp resident at idle: %.1f MB (target < 16)\n", static_cast<double>(rss) / 1024.0);
    const bool miss = mt > 3 * mr || rss <= 0 || rss >= 16 * 1024;
    if (miss) printf(smoke ? "app_start: target missed (not judged in a smoke or sanitizer run)\n" : "app_start: TARGET MISSED\n");
    delete g_term;
    return miss && !smoke ? 1 : 0;
}
