// The cash register's serial line in the merchant tests: port 0 on RS232 opened as the register
// link opens it, its pty relayed to "/dev/socket/ecr", and a serial peer there playing the
// register. Tests that include it link serialpeer.
#pragma once

#include <stdint.h>

#include <gtest/gtest.h>

#include "core/termconfig.h"
#include "mdevice/vqport.h"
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

}  // namespace devtest
