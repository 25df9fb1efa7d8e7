// The hub's smart-card facility: starts the reader process (simiccreader, beside simhub) for the
// root, forwards "icc ..." requests to it, and stops it with the hub.
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/client.h"
#include "sim/hub.h"

namespace {

pid_t g_reader = -1;

std::string reader_socket(sim::Hub &h) { return h.root() + "/sim/iccreader.sock"; }

void wait_for_reader(sim::Hub &h, pid_t pid);

// The reader's path comes from the hub's own executable: /opt/bin/simhub gives
// /opt/bin/simiccreader. Each early return leaves the hub running without the "icc" verb.
void init_icc(sim::Hub &h) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    // readlink writes no terminating zero, which is why one byte of the buffer was held back.
    exe[n] = 0;
    std::string prog = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/simiccreader";
    if (access(prog.c_str(), X_OK) != 0) return;  // a build without the reader
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        // Covers a hub that dies without running its shutdown hook: the kernel then sends the
        // reader SIGTERM.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl(prog.c_str(), "simiccreader", "--root", h.root().c_str(), static_cast<char *>(nullptr));
        // _exit skips the exit handlers and stdio buffers that the child copied from the hub.
        _exit(127);
    }
    g_reader = pid;
    // The reader starts while the other modules set up; the hub answers once it serves.
    h.when_started([&h, pid] { wait_for_reader(h, pid); });
}

// Polls for up to 2000 sleeps of 2 ms, about 4 s plus the time the pings take. A reader that exits
// early is reaped here and nothing is registered; one that is merely slow still gets its verb
// after the last try.
void wait_for_reader(sim::Hub &h, pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        if (sim::hub_request_at(reader_socket(h), {"ping"}) == 0) break;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            g_reader = -1;
            return;
        }
        usleep(2000);
    }
    h.record("card reader started pid=" + std::to_string(pid));
    h.add_verb("icc",
               "icc insert SLOT FILE|remove SLOT|transcript SLOT [clear]|params SLOT|violations - "
               "the smart-card reader (slot 0 user card, 2..5 SAM 1..4)",
               [](sim::Hub &hub, const sim::Request &r) {
                   // Drops the leading "icc", so "icc remove 2" reaches the reader as "remove 2".
                   std::vector<std::string> words(r.words.begin() + 1, r.words.end());
                   std::string body;
                   int rc = sim::hub_request_at(reader_socket(hub), words, &body);
                   if (rc < 0) return sim::Reply::error("the card reader does not answer");
                   if (words.size() >= 2 && (words[0] == "insert" || words[0] == "remove"))
                       hub.record("icc " + words[0] + " slot " + words[1]);
                   return rc == 0 ? sim::Reply::text(body) : sim::Reply::error(body);
               });
    h.add_status([](sim::Hub &) { return "icc-reader " + std::to_string(g_reader) + "\n"; });
    h.on_shutdown([] {
        // The test matters: kill with pid -1 would signal every process the hub is allowed to
        // signal.
        if (g_reader > 0) {
            kill(g_reader, SIGTERM);
            waitpid(g_reader, nullptr, 0);
            g_reader = -1;
        }
    });
}

}  // namespace

SIM_HUB_MODULE(icc, init_icc);
