// The worker's request assembly over arbitrary bytes arriving in arbitrary pieces. The first byte
// of the input picks the piece sizes; the rest is the byte stream. Checks the assembler against a
// plain reading of the header.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_daemon/ped_ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    unsigned piece = data[0] % 17 + 1;
    const uint8_t *stream = data + 1;
    size_t left = size - 1;
    static uint8_t buf[PED_IPC_BUF_LEN];
    PedFrame f;
    PedFrameReset(&f);
    size_t off = 0;
    while (off < left) {
        uint32_t room = PED_IPC_BUF_LEN - f.uiReceived;
        if (room == 0) abort();  // the assembler must have decided before the buffer is full
        size_t n =
            std::min<size_t>({static_cast<size_t>(piece), left - off, static_cast<size_t>(room)});
        memcpy(buf + f.uiReceived, stream + off, n);
        off += n;
        int st = PedFrameAdd(&f, buf, static_cast<uint32_t>(n));
        if (st == PED_FRAME_MORE) continue;
        uint32_t len = PedGetU32(buf + 8);
        if (st == PED_FRAME_OVERSIZE) {
            if (len <= PED_IPC_MAX_PAYLOAD) abort();
        } else {
            if (len > PED_IPC_MAX_PAYLOAD || f.uiExpected != PED_IPC_HDR_LEN + len) abort();
            if (st == PED_FRAME_DONE && f.uiReceived != f.uiExpected) abort();
            if (st == PED_FRAME_SURPLUS && f.uiReceived <= f.uiExpected) abort();
        }
        // A worker starts over after an answer (or closes): so does this loop.
        PedFrameReset(&f);
    }
    return 0;
}
