// The serial lines in the merchant tests: the cash register's line (port 0 on RS232 opened as the
// register link opens it, its pty relayed to "/dev/socket/ecr", a serial peer there playing the
// register), and a bounded wait for what a peer sent. Tests that include it link serialpeer.
#pragma once

#include <stdint.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "core/termconfig.h"
#include "mdevice/vqport.h"
#include "os/serial.h"
#include "serialpeer/serialpeer.h"
#include "simtest/terminal.h"

namespace devtest {

// The register link set to the protocol on RS232, the pipe opened (VqPipeLInit) and the peer
// connected. Fatal failures stop the caller's set-up: call it through ASSERT_NO_FATAL_FAILURE.
inline void open_register_line(simtest::Terminal &term, serialpeer::Peer &peer, int protocol = 1) {
    _TermConfig->PcPosProtocol = static_cast<uint8_t>(protocol);
    _TermConfig->PcPosMedium = 3;
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ecr");
    ASSERT_EQ(VqPipeLInit(), 0);
    ASSERT_TRUE(peer.connect("/dev/socket/ecr"));
}

// Waits (at most timeout_ms of real time) until the terminal's side of the open port holds n
// unread bytes (n below the pty's 4096), i.e. what the peer sent has crossed the relay. False
// when they did not come.
inline bool bytes_waiting(int port, size_t n, int timeout_ms = 10000) {
    const int fd = serial_port_fd(port);
    if (fd < 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) == 0 && queued >= 0 && static_cast<size_t>(queued) >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        usleep(1000);
    }
}

}  // namespace devtest
