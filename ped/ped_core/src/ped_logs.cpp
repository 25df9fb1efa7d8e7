// The daemon's log files under "/data/tmp/" and its "PED" log lines.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ped_alg/ped_util.h"
#include "ped_core/ped_state.h"
#include "ped_log.h"
#include "syscore/termroot.h"

namespace {

// Writes timestamped log lines as uppercase hex text and converts binary 16-byte log records to
// the same kind of text. The record functions build a line from the BCD clock and two 32-bit
// values, then pass it to append_line, which keeps the file bounded by dropping its oldest part.
// Failures to open or write a log are ignored, so logging cannot stop its caller. Only the
// converter reports success or failure.
constexpr off_t kLogLimit = 8157;
constexpr off_t kLogCut = 4096;

void hex(const uint8_t *p, int n, std::string *out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        out->push_back(kHex[p[i] >> 4]);
        out->push_back(kHex[p[i] & 15]);
    }
}

// Negative ints arrive cast to unsigned, so -1 is written as FFFFFFFF; nine bytes hold the eight
// digits and the terminator.
void hex32(uint32_t v, std::string *out) {
    char b[9];
    snprintf(b, sizeof b, "%08X", v);
    out->append(b);
}

// Appends one line, first cutting a file above the limit down to what follows its first 4 KB.
void append_line(const char *path, const std::string &line) {
    int fd = term_open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > kLogLimit) {
        // A file of 8200 bytes keeps its last 4104, so the first line left may begin in the middle
        // of a record.
        std::vector<char> tail(static_cast<size_t>(st.st_size - kLogCut));
        ssize_t n = pread(fd, tail.data(), tail.size(), kLogCut);
        // With O_APPEND the tail lands at offset 0 once the file is emptied, and the new line
        // follows it.
        if (n >= 0 && ftruncate(fd, 0) == 0) (void)!write(fd, tail.data(), static_cast<size_t>(n));
    }
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

std::string bcd_now() {
    uint8_t t[8];
    vGetSysTimeBcd(t);
    std::string s;
    hex(t, 8, &s);
    return s;
}

}  // namespace

extern "C" {

void vPedLog(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(4, "PED", fmt, ap);
    va_end(ap);
}

void vPedLogRecord(int kind, int value) {
    std::string line = bcd_now();
    hex32(static_cast<uint32_t>(kind), &line);
    hex32(static_cast<uint32_t>(value), &line);
    line += "\r\n";
    append_line(PED_LOG_FILE, line);
}

void s_PedTamperLog(int type, int info) {
    // Drops the first BCD byte, leaving 14 digits before the separator.
    std::string line = bcd_now().substr(2);
    line += "|";
    hex32(static_cast<uint32_t>(type), &line);
    hex32(static_cast<uint32_t>(info), &line);
    line += "\r\n";
    append_line(PED_TAMPER_LOG_FILE, line);
}

void s_PedTamperRegLog(uint32_t status, int index) {
    std::string line = bcd_now();
    hex32(status, &line);
    hex32(static_cast<uint32_t>(index), &line);
    line += "\r\n";
    append_line(PED_TAMPER_REG_LOG_FILE, line);
}

int iChangLogToTxt(const char *oldPath, const char *newPath) {
    if (!oldPath || !newPath) return -1;
    FILE *in = term_fopen(oldPath, "rb");
    if (!in) {
        PedLog("INFO: [iChangLogToTxt] fopen %s fail,errno = %d", oldPath, errno);
        return -1;
    }
    size_t len = strlen(oldPath);
    const char *attack = "ped_attack_log";
    // Compares only the end of the path, so any directory or prefix may precede the name.
    bool attack_log = len >= strlen(attack) && strcmp(oldPath + len - strlen(attack), attack) == 0;
    // Record by record, whatever the file's length; a partial last record is dropped.
    std::string text;
    uint8_t rec[16];
    while (fread(rec, sizeof rec, 1, in) == 1) {
        if (attack_log) {
            hex(rec, 7, &text);
            text += "|";
            // Byte 7 of an attack record is left out: bytes 0 to 6, a bar, then bytes 8 to 15.
            hex(rec + 8, 8, &text);
        } else {
            hex(rec, 16, &text);
        }
        text += "\r\n";
    }
    fclose(in);
    int fd = term_open(newPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        PedLog("INFO: [iChangLogToTxt] %s Creat file or directory fail, errno = %d", newPath, errno);
        return -1;
    }
    // A short write counts as failure, though the partial output file stays.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok ? 0 : -1;
}

}  // extern "C"
