// One power event to 255 connected listeners (pm_broadcast_event, its log line included),
// beside 255 plain sends of the same 6 bytes to 255 local stream sockets in the same run.
// Prints the medians and their ratio; target: at most 2 times the plain sends.
// "--benchmark_min_time=..." (the CTest smoke run) makes the run short.
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/bench_timing.h"
#include "corehost/pm_service.h"
#include "simtest/terminal.h"

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void drain(const std::vector<int> &fds) {
    char buf[4096];
    for (int fd : fds)
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
}

}  // namespace

int main(int argc, char **argv) {
    bool smoke = smoke_run(argc, argv);
    int rounds = smoke ? 20 : 2000;
    const int n = corehost::kPmMaxClients;

    simtest::Terminal term({.start_hub = true, .calllog = false});
    term.use_here();
    std::filesystem::create_directories(term.path("/tmp"));
    if (corehost::pm_service_start() != 0) return 1;
    std::string path = term.path("/tmp/pm_socket");
    for (int i = 0; i < 2000 && access(path.c_str(), F_OK) != 0; ++i) usleep(1000);

    std::vector<int> listeners;
    for (int i = 0; i < n; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 1;
        if (write(fd, "@request_broadcast", 18) != 18) return 1;
        listeners.push_back(fd);
    }
    for (int i = 0; i < 5000 && corehost::pm_client_count() < n; ++i) usleep(1000);
    if (corehost::pm_client_count() != n) return 1;
    usleep(300000);  // every client's command has been read

    // The reference: the same 6 bytes to 255 sockets, one send each.
    std::vector<int> tx, rx;
    for (int i = 0; i < n; ++i) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
        tx.push_back(sv[0]);
        rx.push_back(sv[1]);
    }
    static const char kMsg[6] = {'@', 'P', 'M', '=', '3', '\0'};

    std::vector<double> bc, plain;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now_s();
        corehost::pm_broadcast_event(3);
        bc.push_back((now_s() - t0) * 1e6);
        drain(listeners);
        t0 = now_s();
        for (int fd : tx) (void)!send(fd, kMsg, sizeof kMsg, MSG_NOSIGNAL | MSG_DONTWAIT);
        plain.push_back((now_s() - t0) * 1e6);
        drain(rx);
    }
    double mb = median(bc), mp = median(plain);
    printf("%-40s %10s\n", "", "median us");
    printf("%-40s %10.2f\n", "255 plain sends of 6 bytes", mp);
    printf("%-40s %10.2f\n", "pm_broadcast_event to 255 listeners", mb);
    double ratio = mp > 0 ? mb / mp : 0;
    printf("ratio %.2f (target <= 2)\n", ratio);
    return 0;
}
