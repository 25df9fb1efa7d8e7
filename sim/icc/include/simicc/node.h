// The slot devices as socket-served nodes of the device-access seam (syscore/devio.h): the reader
// process answers every message of a slot connection (ioctl with the driver's own argument
// records, read, write, and the notice settings) in the seam's message format.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "simicc/reader.h"
#include "syscore/devio.h"

namespace simicc {

// One connection to a slot device.
struct NodeConn {
    int index = 0;  // slot table index
    int id = 0;     // the reader's connection number (SAM channel, notices)
    pid_t owner = 0;  // F_SETOWN
    int sig = 0;      // F_SETSIG (0: SIGIO)
    bool async = false;  // O_ASYNC
};

// Room for the longest message each way.
constexpr size_t kNodeMessageMax = sizeof(devio_ioctl_req) + DEVIO_IOCTL_MAX;
constexpr size_t kNodeAnswerMax = sizeof(devio_ioctl_ans) + DEVIO_IOCTL_MAX;

// Answers one message (n bytes at msg) into ans (kNodeAnswerMax bytes); returns the answer's
// length. A malformed message is answered EINVAL.
size_t node_answer(Reader &reader, NodeConn &conn, const uint8_t *msg, size_t n, uint8_t *ans);

}  // namespace simicc
