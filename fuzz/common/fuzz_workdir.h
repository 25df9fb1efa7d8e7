// Moves a fuzz target into a private working folder under the test temporary folder
// (TERM_TEST_TMPDIR, else TMPDIR, else the current folder; never the PC's /tmp itself), made on
// the first call and removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Returns true on the first call only, so that a target can do its own one-time setup after it.
// `prefix` names the folder: <prefix>.XXXXXX.
inline bool fuzz_enter_workdir(const char *prefix) {
    static bool done = false;
    if (done) return false;
    done = true;
    const char *base = getenv("TERM_TEST_TMPDIR");
    if (!base || !*base) base = getenv("TMPDIR");
    static std::string dir = std::string(base && *base ? base : ".") + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    dir = std::filesystem::absolute(dir).string();  // removed at exit from inside it
    if (chdir(dir.c_str()) != 0) abort();
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    return true;
}
