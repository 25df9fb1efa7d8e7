// A fuzz target's private terminal root: its own working folder (fuzz_workdir.h), made the
// terminal root of the process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include "syscore/termroot.h"
#include "fuzz_workdir.h"

// True on the first call only (as fuzz_enter_workdir), so that a target can fill its root after it.
inline bool fuzz_enter_terminal_root(const char *prefix) {
    if (!fuzz_enter_workdir(prefix)) return false;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) abort();
    setenv("TERMINAL_ROOT", cwd, 1);
    term_root_reload();
    return true;
}
