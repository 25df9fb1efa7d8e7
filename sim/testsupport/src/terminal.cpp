/*
 * Makes a throwaway terminal root, runs a simhub process for it and starts programs against it.
 * Everything hangs on root_: the hub gets it as an argument, started programs as TERMINAL_ROOT,
 * and the control socket and both logs are files below it. Commands go to the hub over the socket,
 * while the logs are read straight from their files. The root is made before the hub starts; at
 * the end the spawned programs and the hub are stopped before the root is removed.
 */
#include "simtest/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "sim/client.h"
#include "simtest/until.h"
#include "syscore/termroot.h"

extern char **environ;

namespace simtest {

namespace {

// Reads the system's clock directly and not through plat_clock_gettime, so that a frozen or
// sped-up terminal clock does not change the timeout of run().
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::vector<std::string> split_words(const std::string &s) {
    std::vector<std::string> w;
    std::istringstream in(s);
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l))
        lines.push_back(l);
    return lines;
}

std::string temp_base() {
    for (const char *v : {"TERM_TEST_TMPDIR", "TMPDIR"}) {
        const char *e = getenv(v);
        if (e && *e) return e;
    }
    // Run by hand without either: the user's cache folder, never the machine's own /tmp.
    const char *xdg = getenv("XDG_CACHE_HOME");
    // Without XDG_CACHE_HOME this is $HOME/.cache, and without HOME ./.cache. The result of mkdir
    // is not needed: the folder usually exists, and mkdtemp reports a base that cannot be used.
    std::string base = xdg && *xdg ? xdg : std::string(getenv("HOME") ? getenv("HOME") : ".") + "/.cache";
    mkdir(base.c_str(), 0700);
    return base;
}

}  // namespace

std::string bin(const std::string &name) {
    return std::string(SIMTEST_BIN_DIR) + "/" + name;
}

bool emulated() {
    const char *e = getenv("TERM_EMULATOR");
    return e && *e;
}

// A sanitizer is known when this is compiled, emulation only when the test runs, hence one check
// by the preprocessor and one by the environment.
unsigned sweep_stride(unsigned slow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return slow;
#else
    return emulated() ? slow : 1;
#endif
}

Terminal::Terminal() : Terminal(Options{}) {}

Terminal::Terminal(const Options &opts) {
    std::string tmpl = temp_base() + "/tr.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy that ends in a null
    // byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    root_ = buf.data();
    if (opts.start_hub) start_hub();
    // Switching the call log off is itself a hub command, so it can only follow the start of the
    // hub.
    if (opts.start_hub && !opts.calllog) ctl("calllog off");
}

Terminal::~Terminal() {
    for (pid_t p : children_) {
        // Signal 0 only asks whether the pid exists. wait() leaves its pid in children_, so one
        // already reaped is skipped here; a program that ended without being waited for still
        // counts as existing and is reaped.
        if (kill(p, 0) == 0) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
    stop_hub();
    // The variable is put back first, because the two calls after it make the libraries look at
    // the root again.
    if (used_here_) {
        if (had_root_env_)
            setenv("TERMINAL_ROOT", saved_root_env_.c_str(), 1);
        else
            unsetenv("TERMINAL_ROOT");
        term_root_reload();
        sim::client_reset();
    }
    // There is no current test outside a running one; the root then counts as not failed and is
    // removed.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    bool failed = info && info->result() && info->result()->Failed();
    if (failed && getenv("SIMTEST_KEEP")) {
        fprintf(stderr, "simtest: kept terminal root %s\n", root_.c_str());
        return;
    }
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string Terminal::path(std::string_view p) const {
    return root_ + std::string(p);
}

void Terminal::start_hub() {
    // A second start while a hub is known is a no-op; stop_hub() sets the pid back to -1, which
    // allows a restart on the same root.
    if (hub_pid_ > 0) return;
    std::string hub = bin("simhub");
    char *argv[] = {const_cast<char *>("simhub"), const_cast<char *>("--root"),
                    const_cast<char *>(root_.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, hub.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("simhub did not start: " + std::string(strerror(rc)));
    hub_pid_ = pid;
    std::string sock = root_ + "/sim/hub.sock";
    bool up = false, exited = false;
    // Each round pings the hub and, only when that fails, asks whether the process has ended, so a
    // hub that dies at start is noticed at once and not after 60 s. That waitpid also reaps it,
    // which is why hub_pid_ must be cleared below: stop_hub() would otherwise signal a pid that is
    // no longer the hub's.
    until([&] {
        up = sim::hub_request_at(sock, {"ping"}) == 0;
        int st;
        exited = !up && waitpid(pid, &st, WNOHANG) == pid;
        return up || exited;
    }, std::chrono::seconds(60), std::chrono::milliseconds(1));
    if (exited) {
        hub_pid_ = -1;
        throw std::runtime_error("simhub exited at start for root " + root_);
    }
    if (!up) throw std::runtime_error("simhub did not answer within 60 s");
    // This process may have looked for the page before the hub was up: map it now, so calls made
    // right after the start are already in the call log.
    if (used_here_) sim::client_retry_now();
}

void Terminal::stop_hub() {
    if (hub_pid_ <= 0) return;
    kill(hub_pid_, SIGTERM);
    int st;
    // Only 0 means still running; the pid or an error ends the wait. After 5 s SIGKILL follows,
    // and the blocking waitpid then leaves no zombie.
    if (!until([&] { return waitpid(hub_pid_, &st, WNOHANG) != 0; }, std::chrono::seconds(5),
               std::chrono::milliseconds(2))) {
        kill(hub_pid_, SIGKILL);
        waitpid(hub_pid_, &st, 0);
    }
    hub_pid_ = -1;
}

int Terminal::try_ctl(const std::vector<std::string> &words, std::string *body) {
    return sim::hub_request_at(root_ + "/sim/hub.sock", words, body);
}

// Words are split at white space without any quoting, so an argument that contains a space has to
// go through try_ctl().
std::string Terminal::ctl(const std::string &command) {
    std::string body;
    int r = try_ctl(split_words(command), &body);
    if (r != 0) {
        ADD_FAILURE() << "simctl " << command << " failed (" << r << "): " << body;
    }
    return body;
}

void Terminal::exec_in_child(const std::vector<std::string> &argv,
                             const std::map<std::string, std::string> &env) const {
    setenv("TERMINAL_ROOT", root_.c_str(), 1);
    // Set after TERMINAL_ROOT, so an entry of env wins over it, as it does in start_child().
    for (auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH: argv[0] must be the path of the program, as bin() gives it.
    execv(args[0], args.data());
    fprintf(stderr, "exec %s failed: %s\n", args[0], strerror(errno));
    // The child is a copy of the test program: exit() would run the parent's atexit handlers in
    // it, such as the one with which made_once() removes its folders, and flush copied output a
    // second time.
    _exit(127);
}

pid_t Terminal::start_child(const std::vector<std::string> &argv,
                            const std::map<std::string, std::string> &env, const int *fds) {
    // A test program is large and often has threads: a fork copies its page tables and makes
    // every page it writes next a copy. posix_spawn starts the program without either; the fork
    // stays for what it cannot start (its exec error is then the child's, as before).
    std::map<std::string, std::string> vars;
    // The environment is built in layers: this process's own, then TERMINAL_ROOT, then env, a
    // later one replacing an earlier. Entries without "=" are dropped.
    for (char **e = environ; e && *e; ++e) {
        std::string kv(*e);
        size_t eq = kv.find('=');
        if (eq != std::string::npos) vars.emplace(kv.substr(0, eq), kv.substr(eq + 1));
    }
    vars["TERMINAL_ROOT"] = root_;
    for (auto &kv : env) vars[kv.first] = kv.second;
    std::vector<std::string> flat;
    flat.reserve(vars.size());
    for (auto &kv : vars) flat.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp, args;
    // Pointers are taken only once flat is complete, because strings that move as a vector grows
    // would leave them dangling.
    for (auto &kv : flat) envp.push_back(const_cast<char *>(kv.c_str()));
    envp.push_back(nullptr);
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0, 1 and 2 stay open in the new program, while the pipe ends they come from
    // close at exec.
    if (fds)
        for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, fds[i], i);
    pid_t pid = -1;
    int rc = args[0] ? posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) : EINVAL;
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) return pid;
    // Reached when posix_spawn gave an error, for example for a missing program. The forked child
    // then fails in execv and exits with 127, so the caller of run() sees that status and the
    // message in err.
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (fds)
            for (int i = 0; i < 3; ++i) dup2(fds[i], i);
        exec_in_child(argv, env);
    }
    return pid;
}

pid_t Terminal::spawn(const std::vector<std::string> &argv,
                      const std::map<std::string, std::string> &env) {
    // Without fds the program shares the test's own input and outputs.
    pid_t pid = start_child(argv, env, nullptr);
    children_.push_back(pid);
    return pid;
}

int Terminal::wait(pid_t pid, int timeout_ms) {
    int st = 0;
    pid_t r = 0;
    // The condition is looked at before the time, so a timeout of 0 still notices a program that
    // has already ended.
    until([&] { return (r = waitpid(pid, &st, WNOHANG)) != 0; }, std::chrono::milliseconds(timeout_ms),
          std::chrono::milliseconds(1));
    if (r != pid) return -1;
    // A program ended by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

RunResult Terminal::run(const std::vector<std::string> &argv,
                        const std::map<std::string, std::string> &env, int timeout_ms,
                        const std::string &input) {
    RunResult res;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec keeps the pipe ends out of other programs; a stray copy of a write end would
    // hold back the end of file awaited below.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    const int fds[3] = {in_pipe[0], out_pipe[1], err_pipe[1]};
    pid_t pid = start_child(argv, env, fds);
    // The parent's copies of the child's ends must go, or the reads below would never see the end
    // of the output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (!input.empty()) {
        ssize_t ignored = write(in_pipe[1], input.data(), input.size());
        (void)ignored;
    }
    // Closing gives the program its end of input, at once when input is empty.
    close(in_pipe[1]);
    int64_t deadline = now_ms() + timeout_ms;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // poll skips a negative descriptor, so a stream that has ended no longer wakes the loop.
        struct pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                                {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        int64_t left = deadline - now_ms();
        // The loop ends when both streams are closed, so a descendant that keeps one open also
        // runs into this limit. What was read until then stays in the result.
        if (left <= 0) {
            res.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as well: the reads first return what is left in the pipe, then 0,
            // which closes the stream.
            if (!fds[i].revents) continue;
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                (i == 0 ? out_open : err_open) = false;
            } else {
                (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(r));
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return res;
}

void Terminal::use_here() {
    // Saved on the first call only; a second one would store this terminal's own root as the value
    // to restore.
    if (!used_here_) {
        const char *e = getenv("TERMINAL_ROOT");
        had_root_env_ = e != nullptr;
        if (e) saved_root_env_ = e;
        used_here_ = true;
    }
    setenv("TERMINAL_ROOT", root_.c_str(), 1);
    term_root_reload();
    sim::client_reset();
}

// Steps over three spaces. In "12 34 probe OsReboot() = 0" they are at 2, 5 and 11, so the call
// starts at 12. The result points into line and is valid only as long as that text.
std::string_view Terminal::call_of(std::string_view line) {
    size_t p = 0;
    for (int i = 0; i < 3 && p != std::string_view::npos; ++i)
        p = line.find(' ', p + (i ? 1 : 0));
    return p == std::string_view::npos ? std::string_view() : line.substr(p + 1);
}

std::vector<std::string> Terminal::calls(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto &l : read_lines(root_ + "/sim/calls.log")) {
        const std::string_view call = call_of(l);
        // An empty prefix matches any call, but lines without a call are still left out.
        if (!call.empty() && call.substr(0, prefix.size()) == prefix) out.push_back(l);
    }
    return out;
}

std::vector<std::string> Terminal::call_sequence(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto &l : calls(prefix)) out.emplace_back(call_of(l));
    return out;
}

size_t Terminal::timer_reads(uint32_t length_ms, int32_t left_ms) const {
    // Compares whole entries: for 500 and 120 it counts "OsTimerCheck(500) = 120" and no other
    // remaining time.
    const std::string line = "OsTimerCheck(" + std::to_string(length_ms) + ") = " + std::to_string(left_ms);
    const auto c = call_sequence("OsTimerCheck");
    return static_cast<size_t>(std::count(c.begin(), c.end(), line));
}

std::vector<std::string> Terminal::events() const {
    return read_lines(root_ + "/sim/hub.log");
}

}  // namespace simtest
