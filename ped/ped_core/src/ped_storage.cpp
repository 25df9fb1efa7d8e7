// Key-file storage and the PED configuration file (see ped_storage.h).
#include "ped_core/ped_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"
#include "ped_storage_internal.h"
#include "platform_os/os_fs.h"
#include "syscore/termroot.h"

namespace {

// Flushes the folder of a platform path, so that a new file's name survives a power cut.
void fsync_dir(const char *path) {
    // The path is cut at its last slash: "/data/a/b" gives "/data/a" and "/b" gives "/". A path
    // without a slash is left alone. The flush is best effort, since the caller hears nothing of a
    // folder that cannot be opened.
    std::string p(path);
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return;
    std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    int fd = term_open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Reads (write false) or writes len bytes at offset, the whole of them: false on an error or,
// for a read, the end of the file before len bytes.
bool transfer(int fd, uint8_t *p, int len, int offset, bool write) {
    // A single pread or pwrite may move fewer bytes than asked, so done counts what has moved and
    // each pass asks for the rest. With 184 bytes at offset 200 and 100 already moved, the next
    // pass asks for 84 at 300.
    size_t done = 0, want = static_cast<size_t>(len);
    while (done < want) {
        const off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
        ssize_t n = write ? pwrite(fd, p + done, want - done, at) : pread(fd, p + done, want - done, at);
        // A signal that arrives before anything moved is no failure; done is unchanged, so the
        // same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of zero sets no errno, so one is supplied here for the callers, which print
            // strerror(errno) in their log lines.
            if (n == 0) errno = write ? EIO : ENODATA;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace ped_internal {
std::mutex g_interval_lock;
PinIntervalTable g_interval;
// Also set when the load fell back to an empty table, so the file is not read again until
// s_PedPinIntervalForget clears it.
bool g_interval_loaded = false;
}  // namespace ped_internal

using ped_internal::g_interval;
using ped_internal::g_interval_loaded;
using ped_internal::g_interval_lock;

extern "C" {

// Mode 0 only proves that the file opens for reading, mode 1 creates or empties it, and other
// modes are refused as an open error.
int iPedStorageInit(const char *path, int mode) {
    if (!path) return mode == 1 ? ERR_STORAGE_CREATE : ERR_STORAGE_OPEN;
    if (mode == 0) {
        FILE *f = term_fopen(path, "rb");
        if (!f) return ERR_STORAGE_OPEN;
        fclose(f);
        return 0;
    }
    if (mode == 1) {
        // An existing file loses its contents here but keeps its permissions, as 0600 applies only
        // to a file being created.
        int fd = term_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return ERR_STORAGE_CREATE;
        fsync(fd);
        close(fd);
        fsync_dir(path);
        return 0;
    }
    return ERR_STORAGE_OPEN;
}

int iPedStorageRead(const char *path, int offset, int len, void *buf) {
    if (!path || !buf || offset < 0 || len < 0) return ERR_PED_FILE_OP;
    // The record alone is read (no buffered block around it); the file is opened for reading and
    // writing, so that a key file that cannot be written is not read either.
    int fd = term_open(path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        PedLog("ERR: iPedStorageRead [fopen: %s]: %s!", path, strerror(errno));
        return ERR_STORAGE_OPEN;
    }
    int r = 0;
    // A length of 0 succeeds once the file has opened. A file that ends early is an error, and buf
    // may then be partly filled.
    if (len > 0 && !transfer(fd, static_cast<uint8_t *>(buf), len, offset, false)) {
        PedLog("ERR: iPedStorageRead [fread: %s]: %s!", path, strerror(errno));
        r = ERR_PED_FILE_OP;
    }
    close(fd);
    return r;
}

int iPedStorageWrite(const char *path, int offset, int len, const void *buf) {
    if (!path || !buf || offset < 0 || len < 0) return ERR_PED_FILE_OP;
    uint64_t free_bytes = 0;
    // This test comes before the file is opened, so a refusal leaves the key file untouched. Free
    // space that cannot be determined counts as too little.
    if (OsFreeSpace(PED_SECURITY_DIR, &free_bytes) != 0 || free_bytes < PED_STORAGE_MIN_FREE) {
        PedLog("ERR: iPedStorageWrite [ %s]: ERR_PED_NO_FREE_FLASH!", path);
        return ERR_PED_NO_FREE_FLASH;
    }
    // The file must exist. The bytes go in place with one write (nothing around them is read or
    // rewritten), then the file alone is flushed (a global sync would flush every disk of the
    // machine).
    int fd = term_open(path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        PedLog("ERR: iPedStorageWrite [fopen: %s]: %s!", path, strerror(errno));
        return ERR_STORAGE_OPEN;
    }
    int r = 0;
    if (len > 0 && !transfer(fd, static_cast<uint8_t *>(const_cast<void *>(buf)), len, offset, true)) {
        PedLog("ERR: iPedStorageWrite [fwrite: %s]: %s!", path, strerror(errno));
        r = ERR_PED_FILE_OP;
    }
    // The flush runs even after a failed transfer, but its own error is reported only when there
    // is no earlier one to keep.
    if (fsync(fd) != 0 && r == 0) {
        PedLog("ERR: iPedStorageWrite [fwrite: %s]: %s!", path, strerror(errno));
        r = ERR_PED_FILE_OP;
    }
    close(fd);
    return r;
}

// Copies each source to its target or, when sources is null, fills the targets with 0xFF. The
// targets must exist, because iPedStorageWrite does not create files. The first failure ends the
// loop, and targets already written stay changed.
int iCopyKeyFile(const char *const *sources, const char *const *targets, const int *sizes,
                 int count) {
    if (!targets || !sizes || count < 0) return ERR_PED_BAD_ARG;
    int largest = 0;
    for (int i = 0; i < count; ++i)
        if (sizes[i] > largest) largest = sizes[i];
    // One buffer serves every file, so it takes the largest size: sizes of 16, 184 and 32 need 184
    // bytes.
    auto *buf = static_cast<uint8_t *>(PedMalloc(static_cast<size_t>(largest), 0));
    if (!buf) {
        PedLog("ERR: iCopyKeyFile: no so much memory [%d]", largest);
        return ERR_PED_NO_MORE_BUF;
    }
    int r = 0;
    for (int i = 0; i < count && r == 0; ++i) {
        if (sources) {
            r = iPedStorageRead(sources[i], 0, sizes[i], buf);
            if (r != 0) {
                PedLog("ERR: [iCopyKeyFile]iPedStorageRead(%s, %d)=%d\n", sources[i], sizes[i], r);
                break;
            }
        } else {
            memset(buf, 0xFF, static_cast<size_t>(sizes[i]));
        }
        r = iPedStorageWrite(targets[i], 0, sizes[i], buf);
        if (r != 0) PedLog("ERR: [iCopyKeyFile]iPedStorageWrite(%s, %d)=%d\n", targets[i], sizes[i], r);
    }
    PedFree(buf, static_cast<size_t>(largest));
    return r;
}

// Deciphers the record without checking its CRC, so that s_PedReadLastSn can still fetch a serial
// number from a record that s_PedReadHeader would reject.
int s_PedReadHeaderRaw(PedStateRecord *rec) {
    if (!rec) return ERR_PED_BAD_ARG;
    uint8_t enc[sizeof(PedStateRecord)];
    int r = iPedStorageRead(PED_CONFIG_FILE, PED_CONFIG_HEADER, sizeof enc, enc);
    if (r == 0) r = iSekDecode(sizeof enc, enc, reinterpret_cast<uint8_t *>(rec));
    return r;
}

int s_PedReadHeader(PedStateRecord *rec) {
    int r = s_PedReadHeaderRaw(rec);
    if (r != 0) return r;
    // The CRC covers the first 124 bytes, the same range s_PedWriteHeader uses; the two must
    // change together. On a mismatch rec is already filled, so callers must go by the return code.
    uint32_t crc = CalcCRC(reinterpret_cast<const unsigned char *>(rec), 124, 0);
    return crc == PedLe32(rec->aucCrc) ? 0 : ERR_PED_CRC;
}

// Changes the caller's record by storing the new CRC in it. The enciphered copy goes to a separate
// buffer, so rec stays readable afterwards.
int s_PedWriteHeader(PedStateRecord *rec) {
    if (!rec) return ERR_PED_BAD_ARG;
    PedPutLe32(CalcCRC(reinterpret_cast<const unsigned char *>(rec), 124, 0), rec->aucCrc);
    uint8_t enc[sizeof(PedStateRecord)];
    int r = iSekEncode(sizeof enc, reinterpret_cast<const uint8_t *>(rec), enc);
    if (r == 0) r = iPedStorageWrite(PED_CONFIG_FILE, PED_CONFIG_HEADER, sizeof enc, enc);
    return r;
}

// Compares with version 1.3: 0 for equal, 1 for newer, -1 for older or unreadable. The parts are
// compared as numbers, so "1.10" is newer than "1.3".
int s_PedCheckVersion(const char *text) {
    int major = 0, minor = 0;
    char tail = 0;
    // The extra %c catches trailing text: "1.3" fills two fields and passes, while "1.3a" fills
    // three and "1" only one, and both give -1.
    if (!text || sscanf(text, "%d.%d%c", &major, &minor, &tail) != 2) return -1;
    if (major != 1) return major > 1 ? 1 : -1;
    if (minor == 3) return 0;
    return minor > 3 ? 1 : -1;
}

// A null out only tests whether the header can be read and deciphered. Otherwise out needs room
// for the whole szSn field.
int s_PedReadLastSn(char *out) {
    auto *rec = static_cast<PedStateRecord *>(PedMalloc(sizeof(PedStateRecord), 0));
    if (!rec) return ERR_PED_NO_MORE_BUF;
    int r = s_PedReadHeaderRaw(rec);
    if (r == 0 && out) {
        memcpy(out, rec->szSn, sizeof rec->szSn);
        // A serial number that fills the field has no terminator, so the last byte is given up for
        // one.
        out[sizeof rec->szSn - 1] = '\0';
    }
    PedFree(rec, sizeof *rec);
    return r;
}

int s_PedSaveCurSn(const char *serialNumber) {
    if (!serialNumber) return ERR_PED_BAD_ARG;
    PedStateRecord rec;
    int r = s_PedReadHeader(&rec);
    // Only a header that passed its CRC is changed and written back; otherwise a new CRC would
    // make a damaged record look valid.
    if (r == 0) {
        memset(rec.szSn, 0, sizeof rec.szSn);
        // A longer number is cut to the field, and one that fills it is stored without a
        // terminator. Shorter ones are padded by the zeros set just before.
        memcpy(rec.szSn, serialNumber, strnlen(serialNumber, sizeof rec.szSn));
        r = s_PedWriteHeader(&rec);
    }
    PedWipe(&rec, sizeof rec);
    return r;
}

int s_PedLoadPinInterval(void) {
    std::lock_guard<std::mutex> l(g_interval_lock);
    if (g_interval_loaded) return 0;
    // The file holds only the first part of the enciphered table, so the tail stays zero here. The
    // CRC below covers just the first 112 deciphered bytes.
    uint8_t enc[sizeof(PinIntervalTable)] = {0};
    int rr = iPedStorageRead(PED_CONFIG_FILE, PED_CONFIG_INTERVAL, PED_CONFIG_INTERVAL_STORED, enc);
    auto *t = reinterpret_cast<uint8_t *>(&g_interval);
    bool reset = rr != 0;
    if (!reset) {
        int r = iSekDecode(sizeof enc, enc, t);
        // A decipher error leaves g_interval_loaded false, so the next call tries again. A failed
        // read or a wrong CRC instead starts an empty table and counts as loaded.
        if (r != 0) return r;
        reset = CalcCRC(t, 112, 0) != PedLe32(g_interval.aucCrc);
    }
    if (reset) {
        memset(&g_interval, 0, sizeof g_interval);
        memset(g_interval.aucMarker, PIN_INTERVAL_FRESH, sizeof g_interval.aucMarker);
    }
    g_interval_loaded = true;
    return 0;
}

void s_PedPinIntervalForget(void) {
    // The flag and the boot stamps are dropped under one lock, so that no load can come between
    // them.
    std::lock_guard<std::mutex> l(g_interval_lock);
    g_interval_loaded = false;
    ped_internal::ForgetBootStamps();
}

}  // extern "C"

namespace ped_internal {

int SavePinIntervalLocked() {
    // The CRC goes into the shared table before it is enciphered, so that the stored copy passes
    // the check in s_PedLoadPinInterval. If the write fails, the table in memory keeps its new
    // contents.
    PedPutLe32(CalcCRC(reinterpret_cast<const unsigned char *>(&g_interval), 112, 0), g_interval.aucCrc);
    uint8_t enc[sizeof(PinIntervalTable)];
    int r = iSekEncode(sizeof enc, reinterpret_cast<const uint8_t *>(&g_interval), enc);
    if (r == 0) r = iPedStorageWrite(PED_CONFIG_FILE, PED_CONFIG_INTERVAL, PED_CONFIG_INTERVAL_STORED, enc);
    return r;
}

}  // namespace ped_internal
