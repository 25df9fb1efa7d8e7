// Private folders of a fuzz target under the test temporary folder (TERM_TEST_TMPDIR, else TMPDIR,
// else the current folder; never the PC's /tmp itself), each removed at exit.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <forward_list>
#include <string>
#include <vector>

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

// Writes a file of the working folder anew (created, or cut to the bytes given) with one write
// call: no stream buffer to allocate per input.
inline void fuzz_put_file(const char *name, const uint8_t *p, size_t n) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) abort();
        p += w;
        n -= static_cast<size_t>(w);
    }
    close(fd);
}

// Empties the current working folder, whatever an input left in it. The folder stays open for the
// process: each call reads it again from the start, without a new listing buffer per input.
inline void fuzz_clean_workdir() {
    static DIR *dir = opendir(".");
    if (!dir) abort();
    rewinddir(dir);
    // Names first, removals after: a folder changed while it is read may skip entries. Local, so
    // that what an input allocates here is freed within it (libFuzzer's leak check).
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    for (const std::string &n : names) {
        if (unlink(n.c_str()) == 0 || errno == ENOENT) continue;
        std::error_code ec;
        std::filesystem::remove_all(n, ec);  // a folder
    }
}
