// The key-injection command processor on outside command texts, in modes 0 and 1, with the PED
// and inventory calls standing in process (byte 0 picks the mode, the write result and the
// inventory) and a tool that acknowledges every answer. Every block and record the PED is handed
// is checked for its length; answers are single frames.
#include <stdlib.h>

#include <cstdint>
#include <vector>

#include "keyinj/ki_cmd.h"
#include "keyinj/ki_comm.h"
#include "../../keyinj/tests/fakeped.h"
#include "../../keyinj/tests/ki_memline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > KI_FRAME_MAX) return 0;
    const uint8_t pick = data[0];
    std::vector<uint8_t> payload(data + 1, data + size);  // exact size: ASan sees overruns
    fakeped::reset();
    if (pick & 0x02) fakeped::g_results["OsPedWriteKey"] = -3814;
    if (pick & 0x04) fakeped::g_results["GPedQueryKeyInfo"] = -3851;
    if (pick & 0x08) {
        fakeped::g_inventory = {fakeped::key(7, 1, 0), fakeped::key(2, 3, 0xD5D44F), fakeped::key(16, 4, 1),
                                fakeped::key(33, 2, 2)};
    }
    kimem::Line line;
    int answers = 0;
    line.tool = [&](kimem::Line &l, const kimem::Bytes &b) {
        if (b.size() > 1) {
            ++answers;
            l.arrive({KI_ACK});
        }
    };
    kimem::attach(&line);
    ki_set_mode(pick & 1);
    const int r = ki_cmd_process(payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()));
    if (r != 0 && r != -1) abort();
    if (r == -1 && answers != 0) abort();
    if (answers > 1) abort();
    for (const auto &c : fakeped::g_calls) {
        if (!c.data.empty() && c.data.size() != OS_PED_KEY_BLOCK_LEN && c.data.size() != OS_PED_RSA_RECORD_LEN) abort();
        // Every key block is format 3 with a key length that fits its field.
        if (c.data.size() == OS_PED_KEY_BLOCK_LEN && (c.data[0] != 3 || c.data[12] > 32)) abort();
    }
    // Mode 1 never reaches a key write.
    if ((pick & 1) && !fakeped::g_calls.empty()) abort();
    ki_comm_detach();
    ki_set_mode(0);
    return 0;
}
