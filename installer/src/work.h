// What the handlers share for a package in hand: the mapped signed payload of a file and a
// working directory of the run that is removed at the end.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/sign.h"
#include "installer/toolbox.h"
#include "syscore/termroot.h"

namespace installer_work {

// A mapped package payload (the file without its signature trailer).
struct Payload {
    int fd = -1;
    void *data = MAP_FAILED;
    size_t length = 0;
    int error = 0;  // errno of the failing step
    Payload() = default;
    Payload(const Payload &) = delete;
    Payload &operator=(const Payload &) = delete;
    ~Payload() {
        if (data != MAP_FAILED && length) munmap(data, length);
        if (fd >= 0) close(fd);
    }
    int open(const char *path) {
        fd = ::open(term::map_path(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            perror("open");
            return -1;
        }
        int64_t n = signed_payload_length(fd);
        if (n <= 0) {
            error = n < 0 ? errno : EINVAL;
            return -1;
        }
        length = static_cast<size_t>(n);
        data = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            error = errno;
            perror("mmap");
            return -1;
        }
        return 0;
    }
};

// A working directory of the run, removed at the end.
struct WorkDir {
    std::string path;  // terminal path
    WorkDir() = default;
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    ~WorkDir() {
        if (!path.empty()) remove_file(path.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
    }
    bool make(const char *base, const char *prefix, mode_t mode) {
        makepath(base, 0755);
        std::string tmpl = term::map_path(std::string(base) + "/" + prefix + "XXXXXX");
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) {
            perror("mkdtemp");
            return false;
        }
        chmod(buf.data(), mode);
        std::string root = term_root();
        std::string m = buf.data();
        path = !root.empty() && m.rfind(root + "/", 0) == 0 ? m.substr(root.size()) : m;
        return true;
    }
};

}  // namespace installer_work
