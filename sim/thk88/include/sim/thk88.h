// The THK88 cipher chip behind "/dev/thk88": the simulated chip that serves it on a PC. The driver's
// request numbers and blocks are the platform's (syscore/thk88.h).
//
// The simulated chip (this folder, library simthk88, hub module "thk88") is an in-process handler
// of the device-access seam (syscore/devio.h, listed by sim/devnodes): dev_open of "/dev/thk88"
// opens the node under the terminal root, dev_ioctl on it computes the request with OpenSSL (SM2
// with the block's identity, SM3, SM4) and writes a "thk88_ioctl" line with the operation and
// its lengths to the call log. The node is absent unless a test makes it. simctl:
//   thk88                         the settings
//   thk88 present | absent        creates or removes "<root>/dev/thk88"
//   thk88 refuse OP ANSWER        answers request OP (1..6) with ANSWER (0: serve it again)
//   thk88 longsig on|off          reports a 65-byte signature for request 2
//   thk88 longout on|off          reports an output of 1,025 bytes for request 4
//   thk88 reset                   serves everything again
//   thk88 log                     the chip's requests ("thk88_ioctl" lines of the call log)
#pragma once

#include "syscore/thk88.h"

#ifdef __cplusplus
#include <atomic>

namespace sim {

// Settings of the simulated chip in the hub's shared page.
struct Thk88Shm {
    std::atomic<int32_t> refuse[7];  // by operation 1..6: non-zero answer
    std::atomic<uint32_t> long_sig;
    std::atomic<uint32_t> long_out;
};
constexpr const char *kThk88Region = "thk88";

}  // namespace sim
#endif
