// Battery-backed registers and the storage encryption key (see ped_bbl.h).
#include "ped_core/ped_bbl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_security.h"
#include "ped_log.h"
#include "ped_core/ped_neighbours.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

// Guards the seek and the transfer as one step, because the descriptor and its file position are
// shared. ReadBpk and WriteBpk take this lock first and g_open_lock inside it, through open_bpk;
// taking them in the opposite order could deadlock.
std::mutex g_bpk_lock;   // BpkLock: one register access at a time
std::mutex g_open_lock;  // guards the lazy open of the shared descriptor
int g_bpk_fd = -1;
PedSekRecord s_sek_for_init;
std::mutex g_sek_init_lock;

constexpr int kPasses = 5;

// Both ends are inclusive: a zero-length access at offset PED_BPK_SIZE passes, while one byte
// there is refused.
bool range_ok(int offset, int len) {
    return offset >= 0 && offset <= PED_BPK_SIZE && len >= 0 && offset + len <= PED_BPK_SIZE;
}

// Opens the device on first use and keeps the descriptor for later calls. A failed open leaves
// g_bpk_fd negative, so the next call tries again. err may be null and is written only when the
// open fails.
int open_bpk(int *err) {
    std::lock_guard<std::mutex> l(g_open_lock);
    if (g_bpk_fd < 0) {
        g_bpk_fd = dev_open(PED_BBL_DEVICE, O_RDWR | O_CLOEXEC);
        if (g_bpk_fd < 0 && err) *err = errno;
    }
    return g_bpk_fd;
}

int read_bpk(void *buf, int offset, int len, int attempts) {
    if (!range_ok(offset, len) || !buf) return ERR_BPK_RANGE;
    int err = 0;
    int fd = open_bpk(&err);
    if (fd < 0) {
        PedLog("ERR: open /dev/bbl error [%d]", err);
        return ERR_BPK_OPEN;
    }
    // Each attempt seeks again, since a failed or short read may have moved the position. A short
    // count is a failure too, so after an error buf may hold part of the data.
    for (int i = 0; i < attempts; ++i) {
        ssize_t n = -1;
        if (dev_lseek(fd, offset, SEEK_SET) == offset) n = dev_read(fd, buf, static_cast<size_t>(len));
        if (n == len) return 0;
        PedLog("ERR: read bbl error [%d], giBpkFd=%d, errno:[%s]", static_cast<int>(n), fd,
               strerror(errno));
    }
    return ERR_BPK_READ;
}

// Unlike read_bpk this makes a single attempt. After ERR_BPK_WRITE the range may be partly
// written, so its old content cannot be assumed intact.
int write_bpk(const void *buf, int offset, int len) {
    if (!range_ok(offset, len) || !buf) return ERR_BPK_RANGE;
    int err = 0;
    int fd = open_bpk(&err);
    if (fd < 0) {
        PedLog("ERR: open dev/bbl error [%d]", err);
        return ERR_BPK_OPEN;
    }
    ssize_t n = -1;
    if (dev_lseek(fd, offset, SEEK_SET) == offset) n = dev_write(fd, buf, static_cast<size_t>(len));
    PedLog("INFO: write bbl = [%d]", static_cast<int>(n));
    if (n != len) {
        PedLog("ERR: write bbl error [%d]", static_cast<int>(n));
        return ERR_BPK_WRITE;
    }
    return 0;
}

// Covers the marker, the key length, the key and its spare bytes, which are bytes 0 to 27. The CRC
// itself sits in bytes 28 to 31 and stays outside the sum.
uint32_t sek_crc(const PedSekRecord *rec) {
    return CalcCRC(reinterpret_cast<const unsigned char *>(rec), 28, SekCrcStart);
}

// Reads the 32 stored bytes: from the file at level 3, else from the registers. 1 when the level-3
// file cannot be opened, a register error code, or 0.
int read_stored(PedSekRecord *rec, bool *file_missing) {
    *file_missing = false;
    if (PedSecurityLevel() == 3) {
        FILE *f = term_fopen(PED_SEK_TMP_FILE, "rb");
        if (!f) {
            *file_missing = true;
            return 1;
        }
        // Cleared first so that a file that is too short leaves zeros behind its last byte. The
        // short read is only logged and still returns 0; judging the content is left to the checks
        // in iSekRead and iSekVerify.
        memset(rec, 0, sizeof *rec);
        if (fread(rec, 1, sizeof *rec, f) != sizeof *rec) PedLog("ERR: iSekRead[fread]: %s!", strerror(errno));
        fclose(f);
        return 0;
    }
    return ReadBpk(rec, 0, static_cast<int>(sizeof *rec));
}

int sek_cipher(const PedSekRecord *sek, int len, const uint8_t *in, uint8_t *out, unsigned char mode) {
    // The length byte comes from storage, so it is capped at the 24 bytes the key field holds: a
    // stored 32 is used as 24.
    int klen = sek->ucKeyLen > 24 ? 24 : sek->ucKeyLen;
    uint8_t iv[16] = {0};
    // The chain starts from the first 16 key bytes on each call. Data enciphered in one call must
    // therefore be deciphered from its first block; a later piece decoded alone would get a wrong
    // first block.
    memcpy(iv, sek->aucKey, 16);
    int r = iCBC(iv, in, out, len, sek->aucKey, klen, mode);
    PedWipe(iv, sizeof iv);
    return r;
}

// Reads the key record from storage for each call and releases it afterwards. When iSekRead fails,
// out is left untouched and that error is returned; the read may also have started the tamper
// response.
int sek_code(int len, const uint8_t *in, uint8_t *out, unsigned char mode, const char *who) {
    if (len <= 0 || len % 16 || !in || !out) return ERR_PED_BAD_ARG;
    auto *sek = static_cast<PedSekRecord *>(PedMalloc(sizeof(PedSekRecord), 0));
    if (!sek) return ERR_PED_NO_MORE_BUF;
    int r = iSekRead(sek);
    if (r != 0) {
        PedLog("ERR: %s[iSekRead]: %d", who, r);
    } else {
        r = sek_cipher(sek, len, in, out, mode);
    }
    PedFree(sek, sizeof *sek);
    return r;
}

// The start-up record's file: created with its folder when missing.
constexpr const char *kStartupDir = "/data/tmp/pedlogcat/";
constexpr const char *kStartupFile = "/data/tmp/pedlogcat/ped_startup_rec.txt";
// Length of one line without its NUL: 16 time digits, 96 register digits, two digests of 8, three
// colons and CR LF, so 16 + 96 + 16 + 3 + 2 = 133. PedStartupRecord finds the last line by this
// size, so it must change together with the format.
constexpr int kStartupLine = 133;

// out needs 2 * n + 1 bytes for the digits and the NUL; the byte 0x3A becomes "3A".
void to_hex(const uint8_t *p, int n, char *out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        out[2 * i] = kHex[p[i] >> 4];
        out[2 * i + 1] = kHex[p[i] & 15];
    }
    out[2 * n] = '\0';
}

void make_dirs(const char *platform_dir) {
    std::string mapped = term::map_path(platform_dir);
    if (mapped.empty()) return;
    // Cuts the path at each slash in turn and creates that prefix, parents before children.
    // Starting at 1 skips the leading slash. The mkdir results are ignored because existing
    // folders fail as well.
    for (size_t i = 1; i < mapped.size(); ++i) {
        if (mapped[i] != '/') continue;
        mapped[i] = '\0';
        mkdir(mapped.c_str(), 0755);
        mapped[i] = '/';
    }
    mkdir(mapped.c_str(), 0755);
}

}  // namespace

extern "C" {

int ReadBpk(void *buf, int offset, int len) {
    if (!range_ok(offset, len)) return ERR_BPK_RANGE;
    std::lock_guard<std::mutex> l(g_bpk_lock);
    return read_bpk(buf, offset, len, 5);
}

// Tries once and does not take g_bpk_lock. The caller must keep other register accesses out, or
// another thread's seek may fall between this seek and its read.
int ReadBpkNoLock(void *buf, int offset, int len) {
    PedLog("INFO: Welcome to ReadBpkNoLock");
    return read_bpk(buf, offset, len, 1);
}

int WriteBpk(const void *buf, int offset, int len) {
    PedLog("INFO: Welcome to WriteBpk");
    if (!range_ok(offset, len)) return ERR_BPK_RANGE;
    std::lock_guard<std::mutex> l(g_bpk_lock);
    return write_bpk(buf, offset, len);
}

// Has the same precondition as ReadBpkNoLock: nothing else may use the shared descriptor during
// the call.
int WriteBpkNoLock(const void *buf, int offset, int len) {
    PedLog("INFO: Welcome to WriteBpkNoLock");
    return write_bpk(buf, offset, len);
}

// The descriptor stays owned by this code: a caller must not close it, and moving its position is
// harmless only between register accesses. Negative when the device cannot be opened.
int PedBblFd(void) { return open_bpk(nullptr); }

// Takes g_open_lock but not g_bpk_lock, so it must not run while a register access is under way.
// The next access opens the device again.
void PedBblForget(void) {
    std::lock_guard<std::mutex> l(g_open_lock);
    if (g_bpk_fd >= 0) dev_close(g_bpk_fd);
    g_bpk_fd = -1;
}

void PedSekRecordMake(PedSekRecord *rec, const uint8_t *key, int len) {
    // Zeroing first matters for short keys, because the CRC also covers the unused bytes. With len
    // 16 the key fills bytes 2 to 17, bytes 18 to 27 stay zero, and the CRC is computed last over
    // all of them.
    memset(rec, 0, sizeof *rec);
    if (len < 0) len = 0;
    if (len > 24) len = 24;
    rec->ucValid = 0;
    rec->ucKeyLen = static_cast<uint8_t>(len);
    memcpy(rec->aucKey, key, static_cast<size_t>(len));
    PedPutLe32(sek_crc(rec), rec->aucCrc);
}

// Returns 0 only for a record whose marker is 0 and whose CRC matches; otherwise the record is
// wiped and ERR_PED_STORAGE returned. A register error ends the call without a tamper response, as
// ReadBpk has already retried. A missing level 3 file triggers the response at once.
int iSekRead(PedSekRecord *rec) {
    if (!rec) return ERR_PED_STORAGE;
    bool marker_failed = false;
    for (int pass = 0; pass < kPasses; ++pass) {
        bool missing = false;
        int r = read_stored(rec, &missing);
        if (missing) {
            vAttackTrigger(1, 3);
            PedWipe(rec, sizeof *rec);
            return ERR_PED_STORAGE;
        }
        if (r != 0) {
            PedLog("ERR: iSekRead[ReadBpk]: %d", r);
            PedWipe(rec, sizeof *rec);
            return ERR_PED_STORAGE;
        }
        if (rec->ucValid != 0) {
            PedLog("ERR: iSekRead[ucValid ERROR]: %d, i=%d", rec->ucValid, pass);
            // Remembers the kind of the latest failure only. Four bad markers followed by a CRC
            // mismatch on the fifth pass report 4 to vAttackTrigger; a bad marker on the last pass
            // reports 3.
            marker_failed = true;
            continue;
        }
        uint32_t crc = sek_crc(rec);
        if (crc == PedLe32(rec->aucCrc)) return 0;
        PedLog("ERR: [iSekRead]CalcCRC=[%08x],i=%d", crc, pass);
        PedLog("ERR: iSekRead[CRC ERROR]");
        marker_failed = false;
    }
    PedWipe(rec, sizeof *rec);
    vAttackTrigger(1, marker_failed ? 3 : 4);
    return ERR_PED_STORAGE;
}

// Stores the record as given, without checking it. It should come from PedSekRecordMake, since a
// wrong marker or CRC makes the next iSekRead start the tamper response.
int iSekWrite(const PedSekRecord *rec) {
    if (!rec) return ERR_PED_BAD_ARG;
    if (PedSecurityLevel() == 3) {
        // Only the daemon reads the file: created for its owner alone.
        int fd = term_open(PED_SEK_TMP_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            PedLog("ERR: SEK file open error [%s!]", strerror(errno));
            return -1;
        }
        ssize_t n = write(fd, rec, sizeof *rec);
        bool ok = n == static_cast<ssize_t>(sizeof *rec) && fsync(fd) == 0;
        // Saved before close, which may overwrite errno.
        int err = errno;
        close(fd);
        if (!ok) {
            // A key that never reached storage must stop the caller: every key enciphered under
            // it would be lost.
            PedLog("ERR: iSekWrite[fwrite]: %s!", strerror(err));
            return -1;
        }
        return 0;
    }
    int r = WriteBpk(rec, 0, static_cast<int>(sizeof *rec));
    if (r != 0) PedLog("ERR: iSekWrite[WriteBpk]: %d", r);
    return r;
}

// Reads the record once and, unlike iSekRead, treats a register error as a reason for the tamper
// response. After a failed check the result is that of vAttackTrigger, so 0 means either a good
// record or a completed response.
int iSekVerify(void) {
    auto *rec = static_cast<PedSekRecord *>(PedMalloc(sizeof(PedSekRecord), 0));
    if (!rec) return ERR_PED_NO_MORE_BUF;
    memset(rec, 0, sizeof *rec);
    int result = 0;
    bool missing = false;
    int r = read_stored(rec, &missing);
    if (missing) {
        PedLog("ERR: iSekVerify[fopen]: %s!", strerror(ENOENT));
        result = vAttackTrigger(1, 5);
        PedLog("ERR: iSekVerify[vAttackTrigger2]: %d", result);
    } else if (r != 0) {
        PedLog("ERR: iSekVerify[ReadBpk]: %d", r);
        result = vAttackTrigger(1, 5);
        PedLog("ERR: iSekVerify[vAttackTrigger1]: %d", result);
    } else {
        static const uint8_t kZero[sizeof(PedSekRecord)] = {0};
        // Tested before the CRC so that an erased record is reported with code 5 rather than as a
        // CRC mismatch with code 4.
        if (memcmp(rec, kZero, sizeof kZero) == 0) {
            PedLog("ERR: iSekVerify[STSEK_LEN]= NULL");
            result = vAttackTrigger(1, 5);
            PedLog("ERR: iSekVerify[vAttackTrigger3]: %d", result);
        } else if (sek_crc(rec) != PedLe32(rec->aucCrc)) {
            PedLog("ERR: iSekVerify[aucKBCV]= %d", static_cast<int>(PedLe32(rec->aucCrc)));
            result = vAttackTrigger(1, 4);
            PedLog("ERR: iSekVerify[vAttackTrigger4]: %d", result);
        }
    }
    PedFree(rec, sizeof *rec);
    return result;
}

int iSekEncode(int len, const uint8_t *in, uint8_t *out) {
    return sek_code(len, in, out, PED_MODE_AES_ENC, "iSekEncode");
}

int iSekDecode(int len, const uint8_t *in, uint8_t *out) {
    return sek_code(len, in, out, PED_MODE_AES_DEC, "iSekDecode");
}

// Works with a record the caller holds, so it neither reads storage nor checks the marker and CRC.
int iSekCodeWith(const PedSekRecord *sek, int len, const uint8_t *in, uint8_t *out, int encode) {
    if (!sek || len <= 0 || len % 16 || !in || !out) return ERR_PED_BAD_ARG;
    return sek_cipher(sek, len, in, out, encode ? PED_MODE_AES_ENC : PED_MODE_AES_DEC);
}

// Loads the key once for the iSekEncodeForInit calls that follow, sparing them a storage read
// each. It must have returned 0 before they run: a failed read leaves the kept record wiped.
int iReadSekForInit(void) {
    std::lock_guard<std::mutex> l(g_sek_init_lock);
    int r = iSekRead(&s_sek_for_init);
    if (r != 0) {
        PedLog("ERR: iReadSekForInit[iSekRead]: %d", r);
        return r;
    }
    PedLog("INFO: sSekForInit.ucKeyLen: %d", s_sek_for_init.ucKeyLen);
    return 0;
}

int iSekEncodeForInit(int len, const uint8_t *in, uint8_t *out) {
    if (len <= 0 || len % 16 || !in || !out) return ERR_PED_BAD_ARG;
    // Held through the whole operation so that iReadSekForInit cannot replace the key halfway.
    std::lock_guard<std::mutex> l(g_sek_init_lock);
    return sek_cipher(&s_sek_for_init, len, in, out, PED_MODE_AES_ENC);
}

void PedStartupRecord(void) {
    make_dirs(kStartupDir);
    uint8_t area[48];
    int r = ReadBpk(area, 0, 48);
    if (r != 0) {
        PedLog("ERR: PedStartupRecord [ReadBpk] ret = %d", r);
        return;
    }
    // Nothing derived from the key goes into this world-readable file: the key, its spare bytes
    // and its CRC are zeroed, and A and B are digests (first 4 bytes of SHA-256) of the record
    // and of the key.
    uint8_t digest[32];
    uint8_t a[4], b[4];
    OsSHA(256, area, 32, digest);
    memcpy(a, digest, 4);
    OsSHA(256, area + 2, 24, digest);
    memcpy(b, digest, 4);
    PedWipe(digest, sizeof digest);
    // Must come after both digests, which need the original bytes. The marker, the key length and
    // bytes 32 to 47 remain in the line.
    memset(area + 2, 0, 30);

    uint8_t now[8];
    vGetSysTimeBcd(now);
    char t[17], hex_area[97], ha[9], hb[9];
    to_hex(now, 8, t);
    to_hex(area, 48, hex_area);
    to_hex(a, 4, ha);
    to_hex(b, 4, hb);
    char line[kStartupLine + 1];
    snprintf(line, sizeof line, "%s:%s:%s:%s\r\n", t, hex_area, ha, hb);

    int fd = term_open(kStartupFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        PedLog("ERR: PedStartupRecord fopen %s : %s", kStartupFile, strerror(errno));
        return;
    }
    off_t end = lseek(fd, 0, SEEK_END);
    off_t at = end;
    char last[kStartupLine];
    // Compares the 114 characters after the time and its colon, leaving out CR LF. If only the
    // time differs, the last line is overwritten, so unchanged restarts do not grow the file: with
    // 266 bytes the write goes to 133, otherwise to 266.
    if (end >= kStartupLine && pread(fd, last, kStartupLine, end - kStartupLine) == kStartupLine &&
        memcmp(last + 17, line + 17, 114) == 0) {
        at = end - kStartupLine;
        PedLog("INFO: PedStartupRecord overwrite file");
    }
    if (pwrite(fd, line, kStartupLine, at) != kStartupLine)
        PedLog("ERR: PedStartupRecord [fwrite] : %s", strerror(errno));
    else
        fsync(fd);
    close(fd);
}

int iBblInit(void) {
    int err = 0;
    int fd = open_bpk(&err);
    if (fd < 0) {
        PedLog("ERR: [iBblInit]open dev/bbl error [%d]", err);
        return ERR_BPK_OPEN;
    }
    uint32_t status = 0;
    int r = dev_ioctl(fd, PED_BBL_IOCTL_STATUS, &status);
    if (r < 0) PedLog("ERR: iBblInit ioctl()=%d", r);
    // Runs even when the status request failed. Its own failures are only logged, and the result
    // stays that of the ioctl.
    PedStartupRecord();
    return r;
}

int iBblWriteLockFlag(void) {
    char mode[92] = {0}, level[92] = {0};
    property_get("ro.fac.security_mode", mode, "0");
    property_get("ro.fac.security_level", level, "0");
    // A security mode above 1 or a level of 0 or less writes nothing and returns 0. Level 1 sets
    // the flag at PED_BPK_LOCK_L1, and 2 or more the one at PED_BPK_LOCK_L2. Text that is not a
    // number counts as 0.
    if (atoi(mode) > 1) return 0;
    int lv = atoi(level);
    if (lv <= 0) return 0;
    static const uint8_t kFlag[8] = {0x08, 0, 0, 0, 0, 0, 0, 0};
    int r = WriteBpkNoLock(kFlag, lv == 1 ? PED_BPK_LOCK_L1 : PED_BPK_LOCK_L2, 8);
    if (r != 0) PedLog("ERR: iBblWriteLockFlag[WriteBpk]: %d\n", r);
    return r;
}

int s_BblClearLockFlag(int attackInfo) {
    (void)attackInfo;
    char value[92] = {0};
    property_get("persist.sys.enable.debug", value, "0");
    if (strcmp(value, "1") == 0) property_set("persist.sys.vzt.enable", "1");
    char mode[92] = {0}, level[92] = {0};
    property_get("ro.fac.security_mode", mode, "0");
    property_get("ro.fac.security_level", level, "0");
    PedLog("INFO: security_mode=%d write lock flag", atoi(mode));
    // Clears the level 1 flag alone. At other levels the registers stay as they are, including a
    // flag that iBblWriteLockFlag set at PED_BPK_LOCK_L2, and the result is still 0.
    if (atoi(level) != 1) return 0;
    static const uint8_t kZero[8] = {0};
    int r = WriteBpkNoLock(kZero, PED_BPK_LOCK_L1, 8);
    if (r != 0) PedLog("ERR: iBblWriteLockFlag[WriteBpk]: %d", r);
    return r;
}

}  // extern "C"
