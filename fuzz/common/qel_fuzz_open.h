// Opens the UI library once for a fuzz target: a private terminal root, no display, no input.
#pragma once

#include <stdlib.h>

#include <string>

#include "qel/qel.h"
#include "syscore/termroot.h"

inline bool qel_fuzz_open() {
    static bool open = [] {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qf.XXXXXX";
        if (!mkdtemp(tmpl.data())) return false;
        setenv("TERMINAL_ROOT", tmpl.c_str(), 1);
        term_root_reload();
        static char a0[] = "FB=NULL", a1[] = "INPUT=NULL";
        static char *args[] = {a0, a1, nullptr};
        return QelOpen(2, args) == 0;
    }();
    return open;
}
