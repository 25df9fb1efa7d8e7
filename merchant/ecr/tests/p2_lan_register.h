// The protocol-2 family's LAN register for the tests: a terminal with terminal id "12345678",
// merchant "Test Shop" and the card's track 2 under protocol 2 on the LAN, whose iLANSocket is one
// end of a socket pair; the register's side is the other end (take, send).
#pragma once

#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "devfixture.h"
#include "ecr/protocol2.h"
#include "mui/cardtrack.h"
#include "p2_register.h"

namespace p2test {

class LanRegister : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time rate 1");
        memcpy(_TermConfig->terminalId, "12345678", 8);
        _TermConfig->PcPosProtocol = 2;
        _TermConfig->PcPosMedium = 1;
        memset(&_PosAuth, 0, sizeof _PosAuth);
        memcpy(_PosAuth.bytes + 20, "Test Shop", 9);
        strcpy(Track2, "6037991234567890=2912101123456789");
        Cancelable = 0;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
        iLANSocket = fd_[0];
    }
    void TearDown() override {
        // A connection the terminal dialled itself replaced the pair's end.
        if (iLANSocket >= 0 && iLANSocket != fd_[0]) close(iLANSocket);
        iLANSocket = -1;
        close(fd_[0]);
        close(fd_[1]);
        DeviceTerminal::TearDown();
    }

    // Exactly n bytes from the terminal within ms of real time (fewer when they do not come).
    Bytes take(size_t n, int ms = 10000) {
        Bytes b;
        struct pollfd p = {fd_[1], POLLIN, 0};
        while (b.size() < n && poll(&p, 1, ms) > 0) {
            uint8_t c[256];
            const ssize_t got = recv(fd_[1], c, n - b.size() < sizeof c ? n - b.size() : sizeof c, 0);
            if (got <= 0) break;
            b.insert(b.end(), c, c + got);
        }
        return b;
    }
    // The register's bytes in one write.
    void send(const Bytes &b) { ASSERT_EQ(::send(fd_[1], b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }

    int fd_[2] = {-1, -1};
};

}  // namespace p2test
