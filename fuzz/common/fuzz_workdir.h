// Private folders of a fuzz target under the test temporary folder (TERM_TEST_TMPDIR, else TMPDIR,
// else the current folder; never the PC's /tmp itself), each removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <forward_list>
#include <string>

// Makes a new folder <prefix>.XXXXXX and returns its absolute path; it is removed, with what it
// holds, when the process exits normally.
inline std::string fuzz_private_dir(const char *prefix) {
    // Kept for the exit handler; a forward_list never moves its elements.
    static std::forward_list<std::string> made;
    const char *base = getenv("TERM_TEST_TMPDIR");
    if (!base || !*base) base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : ".") + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    dir = std::filesystem::absolute(dir).string();  // removed at exit from wherever the process is
    if (made.empty()) {
        atexit([] {
            for (const std::string &d : made) {
                std::error_code ec;
                std::filesystem::remove_all(d, ec);
            }
        });
    }
    made.push_front(dir);
    return dir;
}

// Moves the process into a private working folder. Returns true on the first call only, so that a
// target can do its own one-time setup after it. `prefix` names the folder: <prefix>.XXXXXX.
inline bool fuzz_enter_workdir(const char *prefix) {
    static bool done = false;
    if (done) return false;
    done = true;
    if (chdir(fuzz_private_dir(prefix).c_str()) != 0) abort();
    return true;
}
