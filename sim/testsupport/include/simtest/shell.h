// The standard output of a shell command, for tests that check a tool's printout (openssl and the
// like). Empty when the command cannot be started.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace simtest {

inline std::string shell_output(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Runs "<script> DIR 2>&1; echo rc=$?" once per test program (a folder of test keys whose RSA keys
// take seconds to make) and gives every caller its own copy of what it made in dir; the output is
// the first run's (without "rc=0" when the copy failed). The made folder sits beside the test program's working folder and is removed
// when the program ends.
inline std::string made_once(const std::string &script, const std::string &dir) {
    struct Made {
        std::string dir, out;
    };
    static std::map<std::string, Made> made;
    auto it = made.find(script);
    if (it == made.end()) {
        static int serial = 0;
        Made m;
        m.dir = (std::filesystem::current_path() /
                 ("made." + std::to_string(getpid()) + "." + std::to_string(++serial)))
                    .string();
        m.out = shell_output(script + " " + m.dir + " 2>&1; echo rc=$?");
        it = made.emplace(script, m).first;
        static bool registered = false;
        if (!registered) {
            registered = true;
            atexit([] {
                std::error_code ec;
                for (auto &kv : made) std::filesystem::remove_all(kv.second.dir, ec);
            });
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::copy(it->second.dir, dir,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          ec);
    if (ec) return "copy of " + it->second.dir + " to " + dir + " failed: " + ec.message() + "\n";
    return it->second.out;
}

}  // namespace simtest
