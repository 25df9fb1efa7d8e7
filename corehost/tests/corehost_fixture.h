// A simulated terminal running corehostd, and its clients (separate processes under pretend
// uids).
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "simtest/terminal.h"

namespace chtest {

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string &path, const std::string &data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Tries f about every 2 ms, ms / 2 times: 10000 gives 5000 tries. The time f itself takes is not
// counted, so a slow f stretches the wait beyond ms.
inline bool wait_until(const std::function<bool()> &f, int ms = 10000) {
    for (int i = 0; i < ms / 2; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last try after the final sleep, and the only one when ms is below 2.
    return f();
}

inline std::string main_log(simtest::Terminal &term) {
    term.ctl("log flush");
    return slurp(term.root() + "/sim/log/main.log");
}

// The files every corehostd run needs.
inline void prepare_root(simtest::Terminal &term) {
    for (const char *d : {"/tmp", "/data", "/startup", "/dev/snd"})
        std::filesystem::create_directories(term.path(d));
    spit(term.path("/dev/snd/pcmC0D0c"), "");
}

// Keeps a reference to the terminal, which must outlive it. Destroying a Daemon does not end its
// process; a test that restarts corehostd ends the old one first.
class Daemon {
  public:
    explicit Daemon(simtest::Terminal &term, bool wait_ready = true,
                    const std::map<std::string, std::string> &env = {})
        : term_(term) {
        prepare_root(term);
        pid_ = term.spawn({simtest::bin("simctl"), "run", "--uid", "0", "--",
                           simtest::bin("corehostd")},
                          env);
        if (wait_ready) {
            // multi is the last service corehostd registers, so its answer means the others are
            // registered too. A timeout is recorded as a failure, but the constructor still
            // completes.
            EXPECT_TRUE(wait_until([&] {
                return call(0, {"drovak.system.multi", "3"}).find("reply:") == 0;
            })) << "corehostd did not come up";
        }
    }
    pid_t pid() const { return pid_; }
    // Exit status, -1 while running.
    int wait(int ms) { return term_.wait(pid_, ms); }
    // Signal 0 only tests that the pid exists, which an exited but unreaped child still passes,
    // hence the second check.
    bool alive() { return kill(pid_, 0) == 0 && term_.wait(pid_, 0) == -1; }

    // bindercall under uid: its first output line.
    std::string call(int uid, const std::vector<std::string> &args) {
        auto r = run_client(uid, args);
        return r.out.substr(0, r.out.find('\n'));
    }
    simtest::RunResult run_client(int uid, const std::vector<std::string> &args,
                                  const std::string &input = "") {
        std::vector<std::string> argv{simtest::bin("simctl"), "run", "--uid",
                                      std::to_string(uid), "--", simtest::bin("bindercall")};
        argv.insert(argv.end(), args.begin(), args.end());
        return term_.run(argv, {}, 60000, input);
    }
    // A script client in the background.
    pid_t spawn_script(int uid, const std::string &script) {
        std::string path = term_.root() + "/script." + std::to_string(++scripts_);
        spit(path, script);
        // The path stands unquoted in the shell line, so the terminal's root must hold no spaces.
        return term_.spawn({"/bin/sh", "-c",
                            simtest::bin("simctl") + " run --uid " + std::to_string(uid) + " -- " +
                                simtest::bin("bindercall") + " --script " + path + " > " + path +
                                ".out 2>&1"});
    }
    // n counts from 1 in the order of the spawn_script calls; a script still running gives only
    // its output so far.
    std::string script_out(int n) {
        return slurp(term_.root() + "/script." + std::to_string(n) + ".out");
    }

  private:
    simtest::Terminal &term_;
    pid_t pid_;
    // Counted per Daemon while the files lie in the terminal's root: a second Daemon there starts
    // at script.1 again and overwrites it.
    int scripts_ = 0;
};

}  // namespace chtest
