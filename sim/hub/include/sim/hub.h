// The simulator hub: one process per terminal root that owns the simulated devices' state and
// answers simctl and the stand-in libraries over "<root>/sim/hub.sock".
//
// A facility joins the hub as a module: a static library with one SIM_HUB_MODULE whose init adds
// its verbs, status lines, shared-memory regions and shutdown hooks. sim_hub_module(<lib>) in
// CMake links it into simhub. The core never changes for a new facility.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/hubshm.h"

namespace sim {

struct Request {
    std::vector<std::string> words;  // words[0] is the verb
    pid_t pid = 0;                   // the caller, from the socket's peer credentials
    uid_t uid = 0;
    std::string prog;  // the caller's command name ("/proc/<pid>/comm")

    // Word i ("" past the end).
    std::string word(size_t i) const { return words.size() > i ? words[i] : std::string(); }
};

// A whole decimal number (an optional sign, then digits only) into *out; false for anything else.
bool whole_number(const std::string &s, long *out);

struct Reply {
    bool ok = true;
    std::string body;
    static Reply error(std::string text) { return Reply{false, std::move(text)}; }
    static Reply text(std::string text) { return Reply{true, std::move(text)}; }
};

class Hub {
  public:
    using Verb = std::function<Reply(Hub &, const Request &)>;

    // Adds a verb; help is one line "verb args - what it does".
    void add_verb(const std::string &verb, const std::string &help, Verb fn);
    // The verb's current handler (empty when there is none), so a module can extend a verb.
    Verb verb(const std::string &verb);
    // A provider of lines for "simctl status".
    void add_status(std::function<std::string(Hub &)> fn);
    // Runs when the hub stops (children to end, files to remove).
    void on_shutdown(std::function<void()> fn);
    // Runs once every module's init has run, before the hub publishes its page and answers, in
    // the order added: a module that starts a process waits for it here, so that the processes of
    // all modules start side by side instead of one after the other.
    void when_started(std::function<void()> fn);

    // The shared state page; write only while holding lock().
    HubShm &shm() { return *shm_; }
    // Allocates (or finds) a named region of the shared page; nullptr when the page is full.
    void *region(const char *name, uint32_t size);

    const std::string &root() const { return root_; }
    // A platform path under this terminal's root.
    std::string path(std::string_view platform_path) const;

    // Adds a line to the hub's event log "<root>/sim/hub.log".
    void record(const std::string &event);

    // Simulated clocks as seen by the hub.
    int64_t mono_ns() const;
    int64_t wall_ns() const;
    // Rewrites the clock under the sequence lock: fn gets the anchors re-based to now.
    void update_clock(const std::function<void(int64_t &anchor_sim, int64_t &rate_milli,
                                               int64_t &wall_minus_mono, int64_t &boot_sim)> &fn);

    // All verbs run under this lock, one at a time.
    std::recursive_mutex &lock() { return lock_; }

    // Runs one request (used by the socket server and by tests).
    Reply dispatch(const Request &req);
    // Stops the server loop (from a signal handler too).
    void stop();
    // Stops it once the answer to the current request has been sent.
    void stop_after_reply() { stop_after_reply_.store(true); }

    // Entry point of simhub: sets up the root and serves until stopped. Returns the exit status.
    int run(const std::string &root);

  private:
    struct VerbEntry {
        std::string name, help;
        Verb fn;
    };
    bool setup(const std::string &root);
    bool serve_connection(void *conn);
    void teardown();

    std::string root_;
    HubShm *shm_ = nullptr;
    std::vector<VerbEntry> verbs_;
    std::vector<std::function<std::string(Hub &)>> status_;
    std::vector<std::function<void()>> shutdown_;
    std::vector<std::function<void()>> started_;
    std::recursive_mutex lock_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    int log_fd_ = -1;
    std::atomic<bool> stop_after_reply_{false};
    // Set by stop(): a signal that comes while the modules still start, before the wake pipe
    // exists, is seen when the loop begins.
    std::atomic<bool> stop_requested_{false};
};

struct ModuleRegistrar {
    ModuleRegistrar(const char *name, void (*init)(Hub &));
};
// The modules linked into this hub, in registration order.
std::vector<std::pair<const char *, void (*)(Hub &)>> &hub_modules();

#define SIM_HUB_MODULE(name, init_fn) \
    static ::sim::ModuleRegistrar sim_hub_module_registrar_##name(#name, init_fn)

}  // namespace sim
