// The check FIFO's records (event, length, text) as any local process may write them, and the
// time-change rule applied to their text. Checks that the text stays inside the bytes read and the
// buffer, is terminated, and that an accepted delta matches the clock change within 2 s.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ped_daemon_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 256) size = 256;  // one read of the FIFO
    int capacity = size > 0 ? data[0] % 300 + 1 : 1;
    char *text = static_cast<char *>(malloc(static_cast<size_t>(capacity)));
    int event = -1;
    int r = PedParseCheckRecord(data, static_cast<int>(size), &event, text, capacity);
    if (r == 0) {
        size_t len = strlen(text);
        if (static_cast<int>(len) >= capacity || len > size - 2 || event != data[0]) abort();
        if (len > data[1] || (len < data[1] && len < static_cast<size_t>(capacity - 1) &&
                              memchr(data + 2, 0, len + 1) == nullptr))
            abort();
        PedClockWatch w;
        PedClockWatchInit(&w, 1000);
        int64_t now = 1000 + static_cast<int64_t>(static_cast<int8_t>(data[size - 1])) * 60;
        if (PedClockWatchAccept(&w, now, text)) {
            long long delta = strtoll(text, nullptr, 10);
            long long diff = (now - 1000) - delta;
            if (diff < -2 || diff > 2 || w.offset != now) abort();
        }
    } else if (size >= 2 && data[1] <= size - 2) {
        abort();  // a complete record is never refused
    }
    free(text);
    return 0;
}
