// The standard output of a shell command, for tests that check a tool's printout (openssl and the
// like). Empty when the command cannot be started.
#pragma once

#include <stdio.h>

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

}  // namespace simtest
