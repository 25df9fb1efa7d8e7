// The key-injection frame readers on outside bytes over an in-memory line: the classic reader
// (modes 0 and 1) and the mode-2 reader, with the writer's acknowledgement wait. Byte 0 picks the
// reader and the buffer size; byte 1 splits the input into two arrivals with a silence between.
#include <stdlib.h>

#include <cstdint>
#include <vector>

#include "keyinj/ki_comm.h"
#include "../../keyinj/tests/ki_memline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 3 * KI_FRAME_MAX) return 0;
    const uint8_t pick = data[0];
    const size_t split = 2 + (size - 2) * data[1] / 256;
    kimem::Line line;
    line.arrive(kimem::Bytes(data + 2, data + split));
    if (pick & 0x10) line.silence();
    line.arrive(kimem::Bytes(data + split, data + size));
    kimem::attach(&line);
    const int mode = pick % 3;
    ki_set_mode(mode);
    // Exact capacity: ASan sees an overrun.
    const int cap = (pick & 0x20) ? 64 : KI_FRAME_MAX;
    std::vector<uint8_t> buf(static_cast<size_t>(cap));
    for (int round = 0; round < 4 && !line.arrivals.empty(); ++round) {
        int len = -1;
        const int r = ki_frame_read(buf.data(), cap, &len);
        if (r == 0 && (len < 0 || len > cap)) abort();
        if (r != 0 && r != -2 && r != -3) abort();
        if (pick & 0x40) {
            uint8_t ack = 0;
            if (ki_frame_rdack(&ack) == 0 && ack != KI_ACK && ack != KI_NAK && ack != KI_V2_NAK) abort();
        }
    }
    // Every answer the service gave is a single acknowledgement byte.
    for (const auto &s : line.sends) {
        if (s.size() != 1) abort();
    }
    ki_comm_detach();
    ki_set_mode(0);
    return 0;
}
