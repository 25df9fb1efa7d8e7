// The administrator logon and password change of component 68. Both password halves arrive as
// PIN tokens of the PIN-entry service and become digits only here. Three failed logons in a row
// lock the logon for a while, counted on the boot clock (after a restart from the stored time).
#include <string.h>
#include <time.h>

#include <atomic>

#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_api/gped.h"
#include "ped_api/gped_admin.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_log.h"
#include "syscore/plat.h"

namespace {

// Turns two PIN tokens into text, hashes each half and compares the hashes with the stored
// records. A successful logon sets the admin flag to 0, the value s_PedModifyAdminPwdEx demands
// before it writes a half, so a logon must come before a password change. The lock-out rests on
// the failure count in the state record plus g_lockStartMs, which is derived again from the stored
// time when it is 0. The logon and change paths wipe their password and hash buffers at a shared
// end.
constexpr int kHalfLen = 8;
constexpr int kTextCap = 33;
constexpr int kLockAfter = 3;
constexpr int kLogonKind = 0;
constexpr int kModifyKind = 5;

// Boot-clock millisecond at which the current lock-out began (0: none known in this run).
std::atomic<uint64_t> g_lockStartMs{0};

// The added 1 keeps the result above 0, because g_lockStartMs uses 0 for an unknown start.
uint64_t boot_ms() {
    struct timespec ts = {0, 0};
    plat_clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u + 1;
}

int64_t wall_seconds() {
    struct timespec ts = {0, 0};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// 1 while the logon is locked out, 0 when not, or a read error.
int locked_out(void) {
    PedStateRecord rec;
    int r = s_PedReadHeaderRaw(&rec);
    int failures = rec.ucLogonFailures;
    PedWipe(&rec, sizeof rec);
    if (r != 0) return r;
    // Below the limit any remembered start is stale; clearing it keeps it from being applied to a
    // later lock-out.
    if (failures < kLockAfter) {
        g_lockStartMs.store(0);
        return 0;
    }
    uint64_t now = boot_ms();
    uint64_t start = g_lockStartMs.load();
    if (start == 0) {
        // Locked in an earlier run: count from the stored time; a time ahead of the clock is now.
        uint8_t stamp[4] = {0};
        // Stays 0 if the stored time can't be read, so the lock-out then runs in full from now.
        int64_t elapsedMs = 0;
        if (iPedStorageRead(PED_CONFIG_FILE, PED_CONFIG_LOGON_TIME, 4, stamp) == 0) {
            int64_t stored = static_cast<int64_t>(GetU32BE(stamp));
            int64_t wall = wall_seconds();
            if (stored <= wall) elapsedMs = (wall - stored) * 1000;
        }
        // With now = 60001 and 20 s elapsed, start is 40001 and the difference below is 20000. A
        // lock older than this boot is clamped to 1, since the unsigned subtraction would wrap and
        // 0 would mean unknown.
        start = elapsedMs >= static_cast<int64_t>(now) ? 1 : now - static_cast<uint64_t>(elapsedMs);
        g_lockStartMs.store(start);
    }
    // Expiry leaves the failure count alone: the logon may be tried again, and a further failure
    // reported as ERR_PED_LOGON_REPEAT restarts the period.
    return now - start < GPED_ADMIN_LOCKOUT_MS ? 1 : 0;
}

void count_failure(void) {
    if (iPedUpdateStateInfo(255, 1) == ERR_PED_LOGON_REPEAT) g_lockStartMs.store(boot_ms());
}

int token_text(const uint8_t *token, char *out, const char *what, const char *fn) {
    int r = s_PedGetPlainPin(token, out, kTextCap);
    if (r != 0) PedLog("ERR: %s[s_PedGetPlainPin%s] iRet = %d", fn, what, r);
    return r;
}

}  // namespace

extern "C" {

int PedAdminTokenLogon(const uint8_t *tokenA, const uint8_t *tokenB) {
    // The zeroed byte beyond kTextCap keeps the text terminated even when all kTextCap bytes are
    // filled.
    char a[kTextCap + 1] = {0}, b[kTextCap + 1] = {0};
    int ret = 0;
    uint8_t storedA[36], storedB[36], def[36], hash[32];
    if (!tokenA || !tokenB) return ERR_PED_BAD_ARG;
    if (token_text(tokenA, a, "", "PedAdminTokenLogon") != 0) return ERR_PED_PIN_EMPTY;
    if (token_text(tokenB, b, " 2", "PedAdminTokenLogon") != 0) {
        PedWipe(a, sizeof a);
        return ERR_PED_PIN_EMPTY;
    }
    do {
        // Checked before the lock and the hashes, so a half of the wrong length is refused without
        // counting as a failure.
        if (strlen(a) != kHalfLen || strlen(b) != kHalfLen) {
            PedLog("ERR: PedAdminTokenLogon pwd a or b invalid len!");
            ret = ERR_PED_PIN_LENGTH;
            break;
        }
        int lock = locked_out();
        if (lock != 0) {
            ret = lock == 1 ? ERR_PED_LOGON_REPEAT : lock;
            break;
        }
        // Any nonzero result replaces both halves with the one default record, so the same text
        // then matches A and B.
        bool useDefault = iPedCheckupAdminPwd(storedA, storedB) != 0;
        if (useDefault) {
            PedDefaultAdminPwdRecord(def);
            memcpy(storedA, def, 36);
            memcpy(storedB, def, 36);
        }
        OsSHA(256, a, kHalfLen, hash);
        // Only the 32 hash bytes are compared; the last 4 of the 36-byte record hold its CRC.
        if (memcmp(hash, storedA, 32) != 0) {
            PedLog("ERR: PedAdminTokenLogon wrong password A!");
            if (!useDefault) count_failure();
            ret = ERR_PED_CHECK_MISMATCH;
            break;
        }
        OsSHA(256, b, kHalfLen, hash);
        if (memcmp(hash, storedB, 32) != 0) {
            PedLog("ERR: PedAdminTokenLogon wrong password B!");
            if (!useDefault) count_failure();
            ret = ERR_PED_CHECK_MISMATCH;
            break;
        }
        // Set before the default-password exit on purpose: that exit returns ERR_PED_UNIQUENESS,
        // yet the password can then be changed.
        PedSetAdminFlag(0);
        if (useDefault) {
            PedLog("ERR: ped adminstrator pwd need to be update!");
            ret = ERR_PED_UNIQUENESS;
            break;
        }
        iPedUpdateStateInfo(255, 0);
        g_lockStartMs.store(0);
        vPedLogRecord(kLogonKind, 0);
        ret = 0;
    } while (false);
    PedWipe(a, sizeof a);
    PedWipe(b, sizeof b);
    PedWipe(storedA, sizeof storedA);
    PedWipe(storedB, sizeof storedB);
    PedWipe(def, sizeof def);
    PedWipe(hash, sizeof hash);
    return ret;
}

int s_PedModifyAdminPwdEx(int half, const char *text) {
    if (half != 1 && half != 2) return ERR_PED_BAD_ARG;
    // Flag 0 means logged on; any other value refuses the change.
    if (PedAdminFlag() != 0) return ERR_PED_NEED_ADMIN;
    if (!text || strlen(text) != kHalfLen) return ERR_PED_PIN_LENGTH;
    uint8_t stored[72], rec[36];
    int r = iPedStorageRead(PED_CONFIG_FILE, 0, sizeof stored, stored);
    if (r != 0) {
        PedWipe(stored, sizeof stored);
        return r;
    }
    OsSHA(256, text, kHalfLen, rec);
    // The new half is compared with the other half as stored now, so equal halves are refused
    // whichever one is written.
    const uint8_t *other = half == 1 ? stored + PED_CONFIG_PWD_B : stored + PED_CONFIG_PWD_A;
    if (memcmp(rec, other, 32) == 0) {
        PedLog(half == 1 ? "ERR: s_PedModifyAdminPwdEx part1 is the same with part2"
                         : "ERR: s_PedModifyAdminPwdEx part2 is the same with part1");
        r = ERR_PED_CHECK_MISMATCH;
    } else {
        // Completes the record: 32 hash bytes, then the CRC over them in little-endian order, 36
        // in all.
        PedPutLe32(CalcCRC(rec, 32, AdminPwdCrcStart), rec + 32);
        r = iPedStorageWrite(PED_CONFIG_FILE, half == 1 ? PED_CONFIG_PWD_A : PED_CONFIG_PWD_B, 36, rec);
    }
    PedWipe(stored, sizeof stored);
    PedWipe(rec, sizeof rec);
    return r;
}

int PedAdminTokenModifyPwd(const uint8_t *tokenA, const uint8_t *tokenA2, const uint8_t *tokenB,
                           const uint8_t *tokenB2) {
    if (!tokenA || !tokenA2 || !tokenB || !tokenB2) return ERR_PED_BAD_ARG;
    char t[4][kTextCap + 1] = {};
    const uint8_t *tokens[4] = {tokenA, tokenA2, tokenB, tokenB2};
    const char *names[4] = {" PwdA", " PwdA2", " PwdB", " PwdB2"};
    int ret = 0;
    for (int i = 0; i < 4 && ret == 0; i++)
        if (token_text(tokens[i], t[i], names[i], "PedAdminTokenModifyPwd") != 0) ret = ERR_PED_PIN_EMPTY;
    if (ret == 0) {
        if (strcmp(t[0], t[1]) != 0 || strcmp(t[2], t[3]) != 0) ret = ERR_PED_CHECK_MISMATCH;
        else if (strcmp(t[0], t[2]) == 0) ret = ERR_PED_PASSWORD_HALVES;
        else if (strlen(t[0]) != kHalfLen || strlen(t[2]) != kHalfLen) {
            PedLog("ERR: PedAdminTokenModifyPwd pwd a or b invalid len!");
            ret = ERR_PED_PIN_LENGTH;
        }
    }
    if (ret == 0) {
        // A is checked against the old stored B, and B afterwards against the A just written; a
        // new A equal to the old B therefore stops the change here.
        ret = s_PedModifyAdminPwdEx(1, t[0]);
        if (ret != 0) PedLog("ERR: PedAdminTokenModifyPwd[s_PedModifyAdminPwd A]: %d", ret);
    }
    if (ret == 0) {
        ret = s_PedModifyAdminPwdEx(2, t[2]);
        if (ret != 0) PedLog("INFO: PedAdminTokenModifyPwd[s_PedModifyAdminPwd B]: %d", ret);
    }
    if (ret == 0) vPedLogRecord(kModifyKind, 0);
    PedWipe(t, sizeof t);
    return ret;
}

// 255 is nonzero, so password changes are refused until the next logon.
void PedAdminSessionEnd(void) { PedSetAdminFlag(255); }

// Drops only the remembered start; if the failure count still stands at the limit, locked_out
// works it out again from the stored time.
void PedAdminForget(void) { g_lockStartMs.store(0); }

}  // extern "C"
