// Opens the UI library once for a fuzz target: a private terminal root (removed at exit), no
// display, no input.
#pragma once

#include <stdlib.h>

#include <string>

#include "fuzz_workdir.h"
#include "qel/qel.h"
#include "syscore/termroot.h"

inline bool qel_fuzz_open() {
    static bool open = [] {
        setenv("TERMINAL_ROOT", fuzz_private_dir("qf").c_str(), 1);
        term_root_reload();
        static char a0[] = "FB=NULL", a1[] = "INPUT=NULL";
        static char *args[] = {a0, a1, nullptr};
        return QelOpen(2, args) == 0;
    }();
    return open;
}
