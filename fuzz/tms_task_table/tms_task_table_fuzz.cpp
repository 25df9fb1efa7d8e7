// The task-table parser and filter on arbitrary table data. Byte 0 is the load flags, byte 1
// how many applications count as installed (versions "1.0"); the rest follows the 8-byte header
// of the collected table.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size - 2 > tms::kTableBuf - 12) return 0;
    static uint8_t table[tms::kTableBuf];
    size_t total = 8 + size - 2;
    table[0] = 0x3C;
    table[1] = static_cast<uint8_t>((total + 1) >> 8);
    table[2] = static_cast<uint8_t>(total + 1);
    table[3] = 0;
    memset(table + 4, 0, 8);
    memcpy(table + 12, data + 2, size - 2);
    TmsConnectParams p;
    memset(&p, 0, sizeof p);
    p.ucLoadFlag = data[0];
    auto &g = tms::g_tasks;
    g.app_num = data[1] % (tms::kMaxLocalApps + 1);
    for (int i = 0; i < g.app_num; i++) {
        memset(&g.apps[i], 0, sizeof g.apps[i]);
        snprintf(g.apps[i].id, sizeof g.apps[i].id, "%c", 'a' + i % 26);
        snprintf(g.apps[i].version, sizeof g.apps[i].version, "1.0");
    }
    int n = tms::KestrumParseRemoteTaskTable(&p, table, static_cast<int>(12 + size - 2));
    if (n < -1 || n > 256) __builtin_trap();
    if (n > 0 && n < 256) {
        int m = tms::KestrumParseRemoteTaskTable2(n);
        if (m < 0 || m > 256) __builtin_trap();
    }
    return 0;
}
