// PED state, administrator password, key-feature flag and the PIN-entry interval rule.
#include "ped_core/ped_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_storage.h"
#include "ped_log.h"
#include "ped_storage_internal.h"
#include "syscore/plat.h"
#include "ped_core/ped_status.h"

namespace {
// Keeps the PED settings of this run in atomics, the saved state header with its failed-logon
// count, the check of the two administrator password records, and the limit on how often a PIN may
// be entered. For that limit, each kind has a ring of past entries: wall-clock stamps that are
// saved, and boot-clock stamps that last only for this run. iPedCheckPinInputInterval loads the
// ring, compares its oldest entry with the window, waits if needed and then overwrites that entry.
// The rings are read and changed under g_interval_lock, but the wait itself runs without it.
std::atomic<PedIntervalWait> g_interval_wait{nullptr};
}  // namespace

extern "C" void PedSetIntervalWait(PedIntervalWait fn) { g_interval_wait.store(fn); }

namespace {

// PedRuntimeState: each field is read and written by several threads.
struct RuntimeState {
    // These defaults are repeated in PedRuntimeStateReset, so change both together.
    std::atomic<uint32_t> window_ms{120000};
    std::atomic<int32_t> option1{-1};
    std::atomic<int32_t> option2{-1};
    std::atomic<uint8_t> admin{255};
    std::atomic<uint8_t> state{0};
    std::atomic<uint8_t> device_class{2};
    std::atomic<uint8_t> key_feature{0};
};
RuntimeState g_rt;

constexpr const char *kDefaultAdminPassword = "53174962";
constexpr const char *kStateTexts[] = {"PED BLANK", "PED NORMAL", "PED TAMPERED!"};

// Boot-clock stamps (ms since boot, 0 = none) of the entries made in this run: elapsed times
// come from them, so that setting the wall clock neither shortens nor lengthens a wait.
uint64_t g_boot_stamp[PIN_INTERVAL_KINDS][PIN_INTERVAL_ENTRIES];

uint64_t boot_ms() {
    struct timespec ts = {0, 0};
    plat_clock_gettime(CLOCK_BOOTTIME, &ts);
    // The added 1 keeps a stamp from ever being 0, which means no entry; 2 s and 500000000 ns give
    // 2501.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u + 1;
}

uint32_t wall_seconds() {
    struct timespec ts = {0, 0};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint32_t>(ts.tv_sec);
}

// Builds a 36-byte record: the SHA-256 of the digits in bytes 0..31, then the CRC of that hash in
// bytes 32..35, low byte first. iPedCheckupAdminPwd relies on this layout.
void admin_record(const char *digits, uint8_t *out36) {
    OsSHA(256, digits, static_cast<int>(strlen(digits)), out36);
    PedPutLe32(CalcCRC(out36, 32, AdminPwdCrcStart), out36 + 32);
}

}  // namespace

namespace ped_internal {
// Afterwards elapsed times come from the saved wall-clock stamps until new entries are made.
void ForgetBootStamps() { memset(g_boot_stamp, 0, sizeof g_boot_stamp); }
}  // namespace ped_internal

using ped_internal::g_interval;
using ped_internal::g_interval_lock;

extern "C" {

void PedRuntimeStateReset(void) {
    g_rt.window_ms.store(120000);
    g_rt.option1.store(-1);
    g_rt.option2.store(-1);
    g_rt.admin.store(255);
    g_rt.state.store(0);
    g_rt.device_class.store(2);
    g_rt.key_feature.store(0);
}
uint32_t PedPinIntervalWindowMs(void) { return g_rt.window_ms.load(); }
void PedSetPinIntervalWindowMs(uint32_t ms) { g_rt.window_ms.store(ms); }
// Any value of which other than 2 selects the first option.
int32_t PedPinOption(int which) { return which == 2 ? g_rt.option2.load() : g_rt.option1.load(); }
void PedSetPinOption(int which, int32_t value) {
    (which == 2 ? g_rt.option2 : g_rt.option1).store(value);
}
uint8_t PedAdminFlag(void) { return g_rt.admin.load(); }
void PedSetAdminFlag(uint8_t value) { g_rt.admin.store(value); }
uint8_t PedRuntimeState(void) { return g_rt.state.load(); }
void PedSetRuntimeState(uint8_t state) { g_rt.state.store(state); }
uint8_t PedDeviceClass(void) { return g_rt.device_class.load(); }
uint8_t PedKeyFeature(void) { return g_rt.key_feature.load(); }
void PedSetKeyFeature(uint8_t on) { g_rt.key_feature.store(on ? 1 : 0); }

// States count from 1 while the table counts from 0, so 3 gives "PED TAMPERED!"; other values give
// null.
const char *PedStateText(int state) {
    return state >= 1 && state <= 3 ? kStateTexts[state - 1] : nullptr;
}

// Changes the saved header in one read and write. A state of 1..3 replaces the state text and the
// runtime state, other values leave both alone; countOp 0 clears the failure count, 1 adds a
// failure and 255 leaves the count as it is.
int iPedUpdateStateInfo(int state, int countOp) {
    PedStateRecord rec;
    int r = s_PedReadHeaderRaw(&rec);
    if (r != 0) return r;
    int result = 0;
    if (state >= 1 && state <= 3) {
        // Clearing the whole field first leaves no tail of a longer text behind, as when "PED
        // BLANK" replaces "PED TAMPERED!".
        memset(rec.szState, 0, sizeof rec.szState);
        strcpy(rec.szState, kStateTexts[state - 1]);
        PedSetRuntimeState(static_cast<uint8_t>(state));
    } else if (countOp == 255) {
        PedWipe(&rec, sizeof rec);
        return 0;
    }
    if (countOp == 0) {
        // With a count already at 0 and no state to set, nothing would change, so the storage
        // write is spared.
        if (state == 255 && rec.ucLogonFailures == 0) {
            PedWipe(&rec, sizeof rec);
            return 0;
        }
        rec.ucLogonFailures = 0;
    } else if (countOp == 1) {
        rec.ucLogonFailures = static_cast<uint8_t>(rec.ucLogonFailures + 1);
        // The third failure in a row (2 becomes 3) also saves the time, high byte first, and
        // returns ERR_PED_LOGON_REPEAT. The header is still written below, so the count is kept.
        if (rec.ucLogonFailures > 2) {
            uint8_t stamp[4];
            PutU32BE(wall_seconds(), stamp);
            iPedStorageWrite(PED_CONFIG_FILE, PED_CONFIG_LOGON_TIME, 4, stamp);
            result = ERR_PED_LOGON_REPEAT;
        }
    } else if (state == 255) {
        PedWipe(&rec, sizeof rec);
        return 0;
    }
    r = s_PedWriteHeader(&rec);
    PedWipe(&rec, sizeof rec);
    // The repeated-logon error takes precedence over the result of the header write.
    return result != 0 ? result : r;
}

void PedDefaultAdminPwdRecord(uint8_t *out36) {
    char pwd[64];
    if (PedDeployValue("admin.default_password", pwd, sizeof pwd) < 0)
        snprintf(pwd, sizeof pwd, "%s", kDefaultAdminPassword);
    admin_record(pwd, out36);
    PedWipe(pwd, sizeof pwd);
}

// Reads both 36-byte records, A at offset 0 and B at 36, and checks the CRC of each before copying
// anything out. A file that can't be opened yields the default record for both.
// ERR_PED_DEFAULT_PASSWORD therefore still comes with filled outputs, unlike the other errors;
// either output may be null.
int iPedCheckupAdminPwd(uint8_t *outA, uint8_t *outB) {
    uint8_t buf[72];
    uint8_t def[36];
    PedDefaultAdminPwdRecord(def);
    int r = iPedStorageRead(PED_CONFIG_FILE, 0, sizeof buf, buf);
    if (r == ERR_STORAGE_OPEN) {
        if (outA) memcpy(outA, def, 36);
        if (outB) memcpy(outB, def, 36);
        return ERR_PED_DEFAULT_PASSWORD;
    }
    if (r != 0) {
        PedLog("ERR: iPedCheckupAdminPwd[iPedStorageRead]: %d", r);
        return r;
    }
    uint32_t crc = CalcCRC(buf, 32, AdminPwdCrcStart);
    if (crc != PedLe32(buf + 32)) {
        PedLog("ERR: memcmp(&uiCrc, pucBuf + 32, 4) != 0");
        PedLog("ERR: uiCrc=0x%08x, pucBufCrc=%02x %02x %02x %02x", crc, buf[32], buf[33], buf[34], buf[35]);
        return ERR_PED_STORAGE;
    }
    if (CalcCRC(buf + 36, 32, AdminPwdCrcStart) != PedLe32(buf + 68)) return ERR_PED_STORAGE;
    if (outA) memcpy(outA, buf, 36);
    if (outB) memcpy(outB, buf + 36, 36);
    // Both hashes must match the default; if just one password was changed, the result is 0.
    bool is_default = memcmp(buf, def, 32) == 0 && memcmp(buf + 36, def, 32) == 0;
    return is_default ? ERR_PED_DEFAULT_PASSWORD : 0;
}

// Leaves *out untouched when the header can't be read, so the caller must set it beforehand.
void s_PedGetKeyFeature(uint8_t *out) {
    if (!out) return;
    PedStateRecord rec;
    if (s_PedReadHeader(&rec) == 0) *out = rec.ucKeyFeature == 1 ? 1 : 0;
    PedWipe(&rec, sizeof rec);
}

// Only ever turns the feature on: once the runtime flag is set the property is no longer read, and
// a property other than '1' clears nothing.
void s_PedCheckKeyFeatureA(void) {
    if (PedKeyFeature()) return;
    char value[92] = {0};
    property_get("rt.app.key_feature_a", value, "");
    if (value[0] != '1') return;
    PedSetKeyFeature(1);
    PedStateRecord rec;
    if (s_PedReadHeader(&rec) == 0) {
        rec.ucKeyFeature = 1;
        s_PedWriteHeader(&rec);
    }
    PedWipe(&rec, sizeof rec);
}

// Allows at most PIN_INTERVAL_ENTRIES entries of one kind per window. The slot at aucIndex holds
// the oldest entry, so only that one needs comparing: with the default 120 s window and an oldest
// entry 100 s ago, the wait is 20 s.
int iPedCheckPinInputInterval(int kind) {
    if (kind < 0 || kind > 5) return ERR_PED_CANCELLED;
    uint32_t window_s = (kind == 5 ? 5000u : PedPinIntervalWindowMs()) / 1000u;
    int r = s_PedLoadPinInterval();
    if (r != 0) return r;
    uint32_t elapsed = 0;
    bool free_slot = false;
    {
        std::lock_guard<std::mutex> l(g_interval_lock);
        // A kind marked fresh starts with an empty ring, so its first entries find free slots and
        // don't wait.
        if (g_interval.aucMarker[kind] == PIN_INTERVAL_FRESH) {
            memset(g_interval.aucStamps[kind], 0, sizeof g_interval.aucStamps[kind]);
            memset(g_boot_stamp[kind], 0, sizeof g_boot_stamp[kind]);
            g_interval.aucMarker[kind] = 0;
            g_interval.aucIndex[kind] = 0;
        }
        int idx = g_interval.aucIndex[kind] % PIN_INTERVAL_ENTRIES;
        uint32_t stamp = PedLe32(g_interval.aucStamps[kind][idx]);
        // The boot stamp is preferred; the saved wall-clock stamp serves entries made before this
        // run.
        if (g_boot_stamp[kind][idx] != 0) {
            elapsed = static_cast<uint32_t>((boot_ms() - g_boot_stamp[kind][idx]) / 1000u);
        } else if (stamp == 0) {
            free_slot = true;
        } else {
            uint32_t now = wall_seconds();
            // A stamp in the future (the clock was set back) counts as just made.
            elapsed = now >= stamp ? now - stamp : 0;
        }
    }
    if (!free_slot && elapsed < window_s) {
        // Kind 5 has a fixed window of 5 s and is refused at once instead of waiting.
        if (kind == 5) return ERR_PED_INTERVAL;
        PedIntervalWait wait = g_interval_wait.load();
        int w = (wait ? wait : iPedWaitInterval)(static_cast<int>(window_s - elapsed));
        // A cancelled or failed wait returns before the stamp is written, so it doesn't count as
        // an entry.
        if (w != 0) return w;
    }
    std::lock_guard<std::mutex> l(g_interval_lock);
    // The index is read again because the lock was released during the wait and another thread may
    // have moved it.
    int idx = g_interval.aucIndex[kind] % PIN_INTERVAL_ENTRIES;
    PedPutLe32(wall_seconds(), g_interval.aucStamps[kind][idx]);
    g_boot_stamp[kind][idx] = boot_ms();
    g_interval.aucIndex[kind] = static_cast<uint8_t>((idx + 1) % PIN_INTERVAL_ENTRIES);
    return ped_internal::SavePinIntervalLocked();
}

// Shifts the saved wall-clock stamps by a signed number of seconds given as decimal text. Boot
// stamps stay as they are, since they don't depend on the wall clock.
int s_PedAdjustPinIntervalTime(const char *deltaText) {
    if (!deltaText) return ERR_PED_BAD_ARG;
    int r = s_PedLoadPinInterval();
    if (r != 0) return r;
    long long delta = strtoll(deltaText, nullptr, 10);
    std::lock_guard<std::mutex> l(g_interval_lock);
    for (int k = 0; k < PIN_INTERVAL_KINDS; ++k) {
        if (g_interval.aucMarker[k] == PIN_INTERVAL_FRESH) {
            memset(g_interval.aucStamps[k], 0, sizeof g_interval.aucStamps[k]);
            g_interval.aucMarker[k] = 0;
            g_interval.aucIndex[k] = 0;
            continue;
        }
        for (int e = 0; e < PIN_INTERVAL_ENTRIES; ++e) {
            long long s = PedLe32(g_interval.aucStamps[k][e]);
            // Zero marks an unused slot and must not turn into a time.
            if (s == 0) continue;
            long long v = delta < 0 && -delta > s ? 0 : s + delta;
            // Caps the sum at what 32 bits hold, so it can't wrap round to an early time:
            // 0xFFFFFFF0 plus 100 is stored as 0xFFFFFFFF.
            if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;
            PedPutLe32(static_cast<uint32_t>(v), g_interval.aucStamps[k][e]);
        }
    }
    ped_internal::SavePinIntervalLocked();
    return 0;
}

}  // extern "C"
