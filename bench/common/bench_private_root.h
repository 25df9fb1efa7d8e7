// A terminal root of a benchmark's own that needs no hub: a fresh folder under TMPDIR (or /tmp),
// set as TERMINAL_ROOT for the whole program, and removed with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "sim/client.h"
#include "syscore/termroot.h"

struct BenchPrivateRoot {
    std::string path;  // empty when the folder could not be made
    explicit BenchPrivateRoot(const char *name) {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
        if (!mkdtemp(tmpl.data())) return;
        path = tmpl;
        setenv("TERMINAL_ROOT", path.c_str(), 1);
        term_root_reload();
        sim::client_reset();
    }
    ~BenchPrivateRoot() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    BenchPrivateRoot(const BenchPrivateRoot &) = delete;
    BenchPrivateRoot &operator=(const BenchPrivateRoot &) = delete;
};
