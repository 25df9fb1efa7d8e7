/*
 * Counts a request's bytes as pieces arrive, reading the payload length at offset 8 once the
 * header is in; buf must therefore point at the request's start, not the new piece.
 */
#include "ped_daemon/ped_ipc.h"

extern "C" void PedFrameReset(PedFrame *f) {
    f->uiReceived = 0;
    f->uiExpected = 0;
}

extern "C" int PedFrameAdd(PedFrame *f, const uint8_t *buf, uint32_t n) {
    f->uiReceived += n;
    if (f->uiReceived < PED_IPC_HDR_LEN) return PED_FRAME_MORE;
    if (f->uiExpected == 0) {
        uint32_t len = PedGetU32(buf + 8);
        if (len > PED_IPC_MAX_PAYLOAD) return PED_FRAME_OVERSIZE;
        f->uiExpected = PED_IPC_HDR_LEN + len;
    }
    if (f->uiReceived < f->uiExpected) return PED_FRAME_MORE;
    if (f->uiReceived > f->uiExpected) return PED_FRAME_SURPLUS;
    return PED_FRAME_DONE;
}
