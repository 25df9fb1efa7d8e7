// Local-socket client: AF_LOCAL addresses built from a name and a namespace.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "syscore/logger.h"
#include "syscore/termroot.h"

// Builds AF_LOCAL addresses and connects stream or other sockets to them, returning the connected
// descriptor or -1. The client call creates a socket and passes it to the connect step, which has
// the address built from prefix and name, maps an absolute path through the terminal root and
// rebuilds the length. The length counts the path's terminator: "log" in the reserved namespace is
// 12 + 3 + 1 bytes after the sun_path offset.
extern "C" int local_socket_address(const char *name, int ns, struct sockaddr_un *addr,
                                    socklen_t *alen) {
    if (!name || !addr || !alen) return -1;
    memset(addr, 0, sizeof *addr);
    const char *prefix;
    switch (ns) {
        case LOCAL_NS_TMP: prefix = "/tmp/"; break;
        case LOCAL_NS_RESERVED: prefix = "/dev/socket/"; break;
        case LOCAL_NS_FILESYSTEM: prefix = ""; break;
        default: return -1;
    }
    size_t plen = strlen(prefix), nlen = strlen(name);
    if (plen + nlen > LOCAL_SOCKET_PATH_MAX) return -1;
    memcpy(addr->sun_path, prefix, plen);
    memcpy(addr->sun_path + plen, name, nlen + 1);
    addr->sun_family = AF_LOCAL;
    *alen = static_cast<socklen_t>(plen + nlen + offsetof(struct sockaddr_un, sun_path) + 1);
    return 0;
}

// Returns fd itself on success and leaves it open on failure; closing it is the caller's job.
extern "C" int local_socket_connect(int fd, const char *name, int ns) {
    struct sockaddr_un addr;
    socklen_t alen;
    if (local_socket_address(name, ns, &addr, &alen) != 0) return -1;
    // The platform path lives under the terminal root; it must still fit the socket address.
    std::string mapped = addr.sun_path[0] == '/' ? term::map_path(addr.sun_path) : addr.sun_path;
    if (mapped.empty() || mapped.size() > LOCAL_SOCKET_PATH_MAX) {
        __android_log_print(6, "local_socket", "socket path of %s does not fit (%zu > %d)",
                            addr.sun_path, mapped.size(), LOCAL_SOCKET_PATH_MAX);
        // Set after the log call, whose own system calls could change errno.
        errno = ENAMETOOLONG;
        return -1;
    }
    // The mapped path may be shorter than the old one, so the field is cleared before the copy.
    memset(addr.sun_path, 0, sizeof addr.sun_path);
    memcpy(addr.sun_path, mapped.c_str(), mapped.size() + 1);
    alen = static_cast<socklen_t>(mapped.size() + offsetof(struct sockaddr_un, sun_path) + 1);
    int r;
    do r = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), alen);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : fd;
}

extern "C" int local_socket_client(const char *name, int ns, int type) {
    int fd = socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (local_socket_connect(fd, name, ns) < 0) {
        // close may overwrite errno, so the reason for the failed connect is saved around it.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}
