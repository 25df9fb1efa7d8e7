// The charge drivers' cash register: the register's end of an SSP1126 LAN link in the driver's own
// process (a socket pair as the link's connection).
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "ssp1126_register.h"

// Protocol SSP1126 on the LAN with the register's end here.
inline ssp1126test::RegisterEnd *drv_register_link() {
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 1;
    is_block_RS232 = 0;
    auto *reg = new ssp1126test::RegisterEnd();
    // The read time-out the listener gives an accepted connection.
    struct timeval tv = {1, 0};
    setsockopt(reg->terminal_fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(reg->terminal_fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return reg;
}

// The register answers the terminal's next message with its control message `code` ("000004"
// acknowledges, "000005" ends the session), sent once that message has arrived (the terminal drops
// what came before it sent).
inline void drv_register_answers_next(ssp1126test::RegisterEnd *reg, const std::string &code) {
    int before = 0;
    ioctl(reg->register_fd(), FIONREAD, &before);
    std::thread([reg, before, code] {
        for (int i = 0; i < 3000; ++i) {
            int now = 0;
            ioctl(reg->register_fd(), FIONREAD, &now);
            if (now > before) break;
            usleep(5000);
        }
        usleep(20000);
        reg->send({{3, code}});
    }).detach();
}
