// A cash register (or central server) on the simulated LAN for tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/termconfig.h"
#include "simtest/terminal.h"

namespace devtest {

// A cash register (or central server) on the LAN: a loopback listener that the configured
// register address "192.168.001.050":"1197" (TerminalConfig bytes 462 and 478) is mapped to;
// its descriptor, -1 when it cannot listen.
inline int register_listener(simtest::Terminal &term) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    term.ctl("net map 192.168.1.50:1197 127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    snprintf(_TermConfig->pcposAddr, sizeof _TermConfig->pcposAddr, "%s", "192.168.001.050");
    snprintf(_TermConfig->pcposPort, sizeof _TermConfig->pcposPort, "%s", "1197");
    return fd;
}

}  // namespace devtest
