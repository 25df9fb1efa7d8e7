// Stand-ins for the reversal store (see mhost/standins_core3.h).
#include "mhost/standins_core3.h"

#include <string.h>

#include <vector>

#include "core/records.h"
#include "device/vqfile.h"

namespace {

// Holds added reversals in memory, with counters that can make adds fail from a chosen call on.
std::vector<ReversalRecord> g_kept;
int g_calls = 0;
int g_fail_at = 0;

}  // namespace

int REV_AddReversal(ReversalRecord *rec) {
    ++g_calls;
    // Null records count as calls too. After StandinRev_FailAt(3), two calls can succeed; the
    // third and later ones return 255.
    if (!rec || (g_fail_at > 0 && g_calls >= g_fail_at)) return 255;
    // The tag goes into the caller's record as well as the kept copy.
    memcpy(rec->raw, REC_TAG_V2, REC_TAG_SIZE);
    g_kept.push_back(*rec);
    return 0;
}

int REV_Open_New(void) {
    int fd = Vqopen("F34V2.DAT", VQ_MODE_RW_CREATE);
    if (fd >= 0) Vqseek(fd, 0, 0);
    return fd;
}

int REV_Close_New(int fd) {
    return Vqclose(fd);
}

void StandinRev_Reset(void) {
    g_kept.clear();
    g_calls = 0;
    g_fail_at = 0;
}

void StandinRev_FailAt(int n) {
    g_calls = 0;
    g_fail_at = n;
}

int StandinRev_Count(void) {
    return static_cast<int>(g_kept.size());
}

// The pointer goes stale at the next add or reset.
const ReversalRecord *StandinRev_Record(int i) {
    return i >= 0 && i < StandinRev_Count() ? &g_kept[static_cast<size_t>(i)] : nullptr;
}
