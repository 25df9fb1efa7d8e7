// A simulated terminal for tests: a fresh root directory with its own hub.
//
//   simtest::Terminal term;                 // root made, hub started
//   term.ctl("time rate 10000");            // a simctl command; fails the test on an error
//   auto r = term.run({bin("probe"), "reboot"});
//   EXPECT_EQ(r.status, SIM_EXIT_REBOOT);
//   term.use_here();                        // this process now lives in the terminal too
//
// The root lives under $TERM_TEST_TMPDIR (else $TMPDIR, else the user's cache folder) and is
// removed at the end unless the test failed and SIMTEST_KEEP is set.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace simtest {

// A program built by this project ("<build>/bin/<name>").
std::string bin(const std::string &name);

// True when the test runs under user-mode emulation (the armhf build's tests under qemu-arm;
// CTest sets TERM_EMULATOR there). For the few things the emulator itself cannot do.
bool emulated();

// The step of a long sweep over kill points or rounds: 1 (every point) in the plain build, `slow`
// under user-mode emulation or a sanitizer, where each point costs several times as much and the
// run looks for what the emulator or the sanitizer sees rather than for one more interleaving.
unsigned sweep_stride(unsigned slow);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

class Terminal {
  public:
    struct Options {
        bool start_hub = true;
        bool calllog = true;
    };
    Terminal();
    explicit Terminal(const Options &opts);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    const std::string &root() const { return root_; }
    // A platform path under this root ("/data/x" -> "<root>/data/x").
    std::string path(std::string_view platform_path) const;

    // One simctl command (words split on spaces). ctl fails the current test on an error and
    // returns the body; try_ctl returns 0 / 1 (error) / -1 (no hub) and the body.
    std::string ctl(const std::string &command);
    int try_ctl(const std::vector<std::string> &words, std::string *body);

    // Runs a program with TERMINAL_ROOT set to this root (and the extra environment), waits at
    // most timeout_ms of real time, and collects its output.
    RunResult run(const std::vector<std::string> &argv,
                  const std::map<std::string, std::string> &env = {}, int timeout_ms = 30000,
                  const std::string &input = "");
    // Starts a program in the background; returns its pid (reaped by wait or at the end).
    pid_t spawn(const std::vector<std::string> &argv,
                const std::map<std::string, std::string> &env = {});
    // Waits for a spawned program; -1 when it is still running after timeout_ms.
    int wait(pid_t pid, int timeout_ms = 30000);

    // Makes this test process part of the terminal: TERMINAL_ROOT is set and the stand-in
    // libraries re-read it. Undone by the destructor.
    void use_here();

    // The call log, one entry per line, keeping lines whose call name starts with prefix.
    std::vector<std::string> calls(std::string_view prefix = "") const;
    // Just the call names with their arguments and results: "OsReboot() = 0".
    std::vector<std::string> call_sequence(std::string_view prefix = "") const;
    // The call of one call-log line "<time> <pid> <prog> <call>" (empty for a line without one).
    static std::string_view call_of(std::string_view line);
    // How often a timer of length_ms was checked with left_ms left, as logged between
    // "calllog timers" and "calllog cold": a loop seen reading its timer after a step of the
    // clock has taken that step in.
    size_t timer_reads(uint32_t length_ms, int32_t left_ms) const;
    // The hub's event log lines.
    std::vector<std::string> events() const;

    void stop_hub();
    void start_hub();

  private:
    // Starts argv with TERMINAL_ROOT and env set; fds (when given) become its 0, 1 and 2.
    pid_t start_child(const std::vector<std::string> &argv,
                      const std::map<std::string, std::string> &env, const int *fds);
    // In a forked child: sets the environment and becomes the program (never returns).
    [[noreturn]] void exec_in_child(const std::vector<std::string> &argv,
                                    const std::map<std::string, std::string> &env) const;

    std::string root_;
    pid_t hub_pid_ = -1;
    bool used_here_ = false;
    std::string saved_root_env_;
    bool had_root_env_ = false;
    std::vector<pid_t> children_;
};

}  // namespace simtest
