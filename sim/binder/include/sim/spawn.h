// Simulator processes that a hub module starts next to the hub: a program of the build's bin
// folder, run with TERMINAL_ROOT set to the hub's root, ended when the hub stops.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

// Starts "<folder of the running program>/<name>" with args; its pid, or -1.
pid_t spawn_sibling(const std::string &root, const std::string &name,
                    const std::vector<std::string> &args);
// Waits (real time) until path exists or the child has ended (or never started: -1); true when
// it exists.
bool wait_for_path(const std::string &path, pid_t child, int timeout_ms);
// SIGTERM, then SIGKILL after timeout_ms, and reaps it.
void stop_child(pid_t pid, int timeout_ms = 2000);

// For the node processes themselves: a listening sequenced-packet socket at path (replacing a
// stale one, mode 0666), or -1. Also ignores SIGPIPE and makes SIGTERM and SIGINT set *stop.
int serve_node(const std::string &path, volatile sig_atomic_t *stop);

}  // namespace sim
