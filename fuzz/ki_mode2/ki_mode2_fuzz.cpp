// The mode-2 command processor on arbitrary frames, with the PED calls and the key-injection
// client's calls standing in process: each library call fills every byte of the room it is given
// (ASan sees a room larger than the area) and reports a length that byte 0 of the input picks,
// true or a lie. Every request gets exactly one answer frame within the frame limit, whose length
// field matches; every key-write block the PED is handed is format 3 with a key that fits.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "keyinj/ki_cmd.h"
#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"
#include "kinja.h"
#include "../../keyinj/tests/fakeped.h"
#include "../../keyinj/tests/ki_memline.h"
#include "../../keyinj/tests/libfill.h"

using namespace libfill;

extern "C" {
int RkiGetDevId(unsigned short limit, unsigned char *out) {
    fill(out, limit);
    return (g_pick & 4) ? -1 : reported(limit);
}
int RkiReadPuk(unsigned char, int *length, unsigned char *out) { return out_call(length, out); }
int RkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    touch(token, length);
    return result();
}
int LkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    return RkiVerifyDevAuthToken(length, token);
}
int RkiWriteDevAuthKey(unsigned char, unsigned short l1, const unsigned char *d1, unsigned short l2,
                       const unsigned char *d2) {
    touch(d1, l1);
    touch(d2, l2);
    return result();
}
int RkiGetStatus(void) { return (g_pick >> 5) - 2; }
int RkiGenDevKey(void) { return 0; }
int RkiGetLkiAuthDevData(unsigned short l1, const unsigned char *d1, unsigned short l2, const unsigned char *d2,
                         int *out_length, unsigned char *out) {
    touch(d1, l1);
    touch(d2, l2);
    return out_call(out_length, out);
}
int LkiGetLkiAuthDevData(unsigned short l1, const unsigned char *d1, unsigned short l2, const unsigned char *d2,
                         int *out_length, unsigned char *out) {
    return RkiGetLkiAuthDevData(l1, d1, l2, d2, out_length, out);
}
int LkiInjectKey(unsigned short length, const unsigned char *data, int, int *out_length, unsigned char *out) {
    touch(data, length);
    return out_call(out_length, out);
}
int LkiGenMacKey(unsigned short length, const unsigned char *data, int *out_length, unsigned char *out) {
    touch(data, length);
    return out_call(out_length, out);
}
int LkiGenEcdhDevKey(int *out_length, unsigned char *out) { return out_call(out_length, out); }
int LkiMakeEcdhKey(unsigned short length, const unsigned char *data) {
    touch(data, length);
    return result();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > KI_FRAME_MAX + 1) return 0;
    g_pick = data[0];
    std::vector<uint8_t> frame(data + 1, data + size);  // exact size: ASan sees overruns
    fakeped::reset();
    if (g_pick & 0x10) fakeped::g_results["OsPedWriteKey"] = -3814;
    kimem::Line line;
    int answers = 0;
    line.tool = [&](kimem::Line &l, const kimem::Bytes &b) {
        if (b.size() <= 1) return;
        ++answers;
        if (b.size() < 10 || b.size() > KI_FRAME_MAX) abort();
        if (ki_get_u16_be(b.data() + 3) != b.size() - 6) abort();
        if (b.back() != ki_calc_lrc(b.data() + 1, static_cast<int>(b.size()) - 2)) abort();
        if (memcmp(b.data(), frame.data(), 3) != 0) abort();
        // A failure carries no data.
        if (ki_get_u32_be(b.data() + 5) != 0 && b.size() != 10) abort();
        l.arrive({KI_ACK});
    };
    kimem::attach(&line);
    ki_set_mode(2);
    const int r = lki_v2_cmd_process(frame.empty() ? nullptr : frame.data(), static_cast<int>(frame.size()));
    if (frame.size() < 6) {
        if (r != -1 || answers != 0) abort();
    } else {
        if (answers != 1) abort();
        if ((r == -1) != (frame[1] != 0)) abort();
    }
    for (const auto &c : fakeped::g_calls) {
        if (!c.data.empty() && (c.data.size() != OS_PED_KEY_BLOCK_LEN || c.data[0] != 3 || c.data[12] > 24)) abort();
    }
    ki_comm_detach();
    ki_set_mode(0);
    return 0;
}
