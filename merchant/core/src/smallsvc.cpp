// Small services: frame checksum, receipt defaults, pending-charge test, video player.
#include "core/smallsvc.h"

#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>

#include "core/chargepin.h"
#include "core/filemng.h"
#include "syscore/termroot.h"

extern char **environ;

namespace {

constexpr uint16_t fcs_entry(uint8_t i) {
    uint16_t v = i;
    for (int k = 0; k < 8; ++k)
        v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ 0x8408) : static_cast<uint16_t>(v >> 1);
    return v;
}

struct FcsTable {
    uint16_t t[256];
    constexpr FcsTable() : t{} {
        for (int i = 0; i < 256; ++i)
            t[i] = fcs_entry(static_cast<uint8_t>(i));
    }
};
constexpr FcsTable kFcs;

}  // namespace

extern "C" uint16_t compute_fcs_1(const uint8_t *bytes, int start, int count) {
    uint16_t fcs = 0xFFFF;
    if (bytes && start >= 0)
        for (int i = 0; i < count; ++i)
            fcs = static_cast<uint16_t>((fcs >> 8) ^ kFcs.t[(fcs ^ bytes[start + i]) & 0xFF]);
    return static_cast<uint16_t>(~fcs);
}

extern "C" uint16_t compute_fcs(const uint8_t *bytes, int count) {
    return compute_fcs_1(bytes, 0, count);
}

extern "C" void getDefaultConfigForPrintTrnReceiptConfig(ReceiptPrintConfig *cfg) {
    if (!cfg) return;
    *cfg = ReceiptPrintConfig{1, 0, 0, 1};
}

extern "C" int checkExistencePreviousCharge(void) {
    char text[CHARGE_UNSENT_SIZE];
    return fileMng_ReadLastNotSendedChargeId(text, sizeof text) == 1 ? 0 : -1;
}

extern "C" int VqPlay_Video(const char *path) {
    char player[PATH_MAX];
    if (!path || term_map_path(VIDEO_PLAYER_PATH, player, sizeof player) < 0) return -1;
    char arg0[] = "player";
    char empty[] = "";
    char *argv[] = {arg0, const_cast<char *>(path), empty, nullptr};
    pid_t pid;
    // posix_spawn creates the child without copying this threaded process and reports a failed
    // exec itself: the player that could not be started counts as one that ended at once.
    int r = posix_spawn(&pid, player, nullptr, nullptr, argv, environ);
    if (r == EAGAIN || r == ENOMEM) return -1;
    if (r != 0) return 0;
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return 0;
}
