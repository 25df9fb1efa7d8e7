// Side file of planned in-place writes: see core/redo.h.
//
// Layout (little-endian): "VQRD", part count (4), then per part offset (4), length (4) and the
// bytes, then the CRC-32 (zlib) of everything before it.
#include "core/redo.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/le.h"
#include "device/vqfile.h"

namespace {

constexpr char kMagic[4] = {'V', 'Q', 'R', 'D'};
constexpr uint32_t kMaxRedo = 1u << 24;  // far above any ring record

// Files whose last side file was deleted without a directory sync yet.
std::mutex g_unsynced_lock;
std::set<std::string> g_unsynced;

void mark_unsynced(const char *name, bool unsynced) {
    std::lock_guard<std::mutex> l(g_unsynced_lock);
    if (unsynced)
        g_unsynced.insert(name);
    else
        g_unsynced.erase(name);
}

bool redo_name(const char *name, char (&out)[VQ_PATH_SIZE]) {
    return name && snprintf(out, sizeof out, "%s.redo", name) < static_cast<int>(sizeof out);
}

bool write_at(int fd, uint32_t off, const void *data, uint32_t len) {
    if (Vqseek(fd, static_cast<int32_t>(off), 0) != static_cast<int>(off)) return false;
    return Vqwrite(fd, data, len) == static_cast<int>(len);
}

// Applies a verified side file's parts to fd and syncs it.
bool apply_parts(int fd, const std::vector<uint8_t> &buf) {
    uint32_t n = rd_le32(&buf[4]);
    size_t pos = 8;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t off = rd_le32(&buf[pos]), len = rd_le32(&buf[pos + 4]);
        if (!write_at(fd, off, &buf[pos + 8], len)) return false;
        pos += 8 + len;
    }
    return Vqfdatasync(fd) == 0;
}

// Checks a side file's framing and CRC.
bool complete(const std::vector<uint8_t> &buf) {
    if (buf.size() < 12 || memcmp(buf.data(), kMagic, 4) != 0) return false;
    size_t body = buf.size() - 4;
    uint32_t crc = static_cast<uint32_t>(crc32(0L, buf.data(), static_cast<uInt>(body)));
    if (crc != rd_le32(&buf[body])) return false;
    uint32_t n = rd_le32(&buf[4]);
    size_t pos = 8;
    for (uint32_t i = 0; i < n; ++i) {
        if (pos + 8 > body) return false;
        uint32_t len = rd_le32(&buf[pos + 4]);
        if (len > body - pos - 8) return false;
        pos += 8 + len;
    }
    return pos == body;
}

}  // namespace

extern "C" int Redo_Write(const char *name, int fd, const RedoPart *parts, int count) {
    char rn[VQ_PATH_SIZE];
    if (!redo_name(name, rn) || fd < 0 || !parts || count <= 0) return -1;
    std::vector<uint8_t> buf(8);
    memcpy(buf.data(), kMagic, 4);
    wr_le32(&buf[4], static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        const RedoPart &p = parts[i];
        if (!p.data && p.len) return -1;
        size_t at = buf.size();
        buf.resize(at + 8 + p.len);
        wr_le32(&buf[at], p.offset);
        wr_le32(&buf[at + 4], p.len);
        if (p.len) memcpy(&buf[at + 8], p.data, p.len);
    }
    if (buf.size() > kMaxRedo) return -1;
    uint8_t crc[4];
    wr_le32(crc, static_cast<uint32_t>(crc32(0L, buf.data(), static_cast<uInt>(buf.size()))));
    buf.insert(buf.end(), crc, crc + 4);

    int rfd = Vqopen(rn, VQ_MODE_RW_CREATE);
    if (rfd < 0) return -1;
    bool ok = Vqftruncate(rfd, 0) == 0 &&
              Vqwrite(rfd, buf.data(), static_cast<uint32_t>(buf.size())) ==
                  static_cast<int>(buf.size()) &&
              Vqfdatasync(rfd) == 0;
    Vqclose(rfd);
    if (!ok || VqSyncDirOf(rn) != 0) {
        Vqremove(rn);
        return -1;
    }
    mark_unsynced(name, false);  // that directory sync also carried the last deletion
    // The side file is stored: from here a stop leaves it for the next open to complete.
    bool done = true;
    for (int i = 0; i < count && done; ++i)
        done = write_at(fd, parts[i].offset, parts[i].data, parts[i].len);
    if (!done || Vqfdatasync(fd) != 0) return -2;
    Vqremove(rn);
    mark_unsynced(name, true);
    return 0;
}

extern "C" void Redo_Settle(const char *name) {
    if (!name) return;
    {
        std::lock_guard<std::mutex> l(g_unsynced_lock);
        if (g_unsynced.erase(name) == 0) return;
    }
    VqSyncDirOf(name);
}

extern "C" int Redo_Replay(const char *name, int fd) {
    char rn[VQ_PATH_SIZE];
    if (!redo_name(name, rn)) return -1;
    if (Vqfexist(rn) != 0) return 0;
    int rfd = Vqopen(rn, VQ_MODE_RW);
    if (rfd < 0) return -1;
    int size = Vqseek(rfd, 0, 2);
    std::vector<uint8_t> buf(size > 0 && static_cast<uint32_t>(size) <= kMaxRedo + 4
                                 ? static_cast<size_t>(size)
                                 : 0);
    bool read_ok = Vqseek(rfd, 0, 0) == 0 &&
                   (buf.empty() || Vqread(rfd, buf.data(), static_cast<uint32_t>(buf.size())) ==
                                       static_cast<int>(buf.size()));
    Vqclose(rfd);
    if (!read_ok) return -1;
    // An incomplete side file was cut short before any in-place write began: drop it.
    if (complete(buf) && !apply_parts(fd, buf)) return -1;
    Vqremove(rn);
    VqSyncDirOf(rn);
    return 0;
}

extern "C" int Redo_ReplayFile(const char *name) {
    char rn[VQ_PATH_SIZE];
    if (!redo_name(name, rn)) return -1;
    if (Vqfexist(rn) != 0) return 0;
    if (Vqfexist(name) != 0) {
        Vqremove(rn);
        VqSyncDirOf(rn);
        return 0;
    }
    int fd = Vqopen(name, VQ_MODE_RW);
    if (fd < 0) return -1;
    int r = Redo_Replay(name, fd);
    Vqclose(fd);
    return r;
}

extern "C" int Redo_RemoveFile(const char *name) {
    char rn[VQ_PATH_SIZE];
    int r = Vqremove(name);
    if (redo_name(name, rn)) Vqremove(rn);
    return r;
}
