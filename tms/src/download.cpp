// Task download: which tasks need their file, and the block-by-block fetch into the task's
// temporary file, resumed from its length.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "korva_install.h"
#include "platform_os/os_fs.h"
#include "oslog.h"
#include "session.h"
#include "syscore/termroot.h"

namespace tms {

namespace {

// Fetches the files of the task table one after another into temporary files that survive a break
// and resume from their length. download_tasks decides per task whether a file is needed, and
// records each state change before going on. KesTRUMLoadFileEx adds reconnects on some link types,
// and KesTRUMLoadFile asks for the blocks. A received block waits in g_pending and is written
// after the next request has gone out, so disk work overlaps with the server's answer. The
// progress counters live in g_tasks and carry over from task to task.
constexpr uint64_t kKeepFree = 5242880;

// Name of the file whose existing bytes were last added to done_bytes; it stops a resumed call
// from counting them twice.
std::string g_prev_name;
uint8_t g_pending[kFrameBuf];
int g_pending_len = -1;  // -1: nothing pending

bool exists(const std::string &platform_path) {
    struct stat st;
    return stat(term::map_path(platform_path.c_str()).c_str(), &st) == 0;
}

// A total of 0 gives 0 instead of a division by zero. The 64-bit product leaves room for large
// files: 3,000,000 of 4,000,000 gives 75.
int percent(uint64_t done, uint64_t total) {
    return total ? static_cast<int>(done * 100 / total) : 0;
}

// Writes the pending block: 0, -981 (inconsistent compressed block) or -957.
int WriteRecvData(int fd, int *written) {
    *written = 0;
    if (g_pending_len < 0) return 0;
    // The first 8 bytes are the block's head: 7 echoed from the request, then a flag that is 1 for
    // compressed data.
    int len = g_pending_len - 8;
    // Marked as taken before the write, so no path can append the same block twice.
    g_pending_len = -1;
    if (len <= 0) return 0;
    const uint8_t *data = g_pending + 8;
    if (g_pending[7] == 1) {
        if (len < 6) return -981;
        uint32_t l16 = static_cast<uint32_t>(data[0] << 8 | data[1]);
        uint32_t l32 = static_cast<uint32_t>(data[2]) << 24 | static_cast<uint32_t>(data[3]) << 16 |
                       static_cast<uint32_t>(data[4]) << 8 | data[5];
        // The plain length comes twice, in 16 and in 32 bits. Requiring both to agree also limits
        // it to 65,535, which fits the buffer. Bytes 01 00 and 00 00 01 00 agree on 256.
        if (l16 != l32) return -981;
        static uint8_t plain[65536];
        if (lzari_decode(data + 6, static_cast<size_t>(len - 6), plain, l32) != 0) return -981;
        if (write(fd, plain, l32) != static_cast<ssize_t>(l32)) return -957;
        *written = static_cast<int>(l32);
        return 0;
    }
    if (write(fd, data, static_cast<size_t>(len)) != len) return -957;
    *written = len;
    return 0;
}

// Without an application name in the parameters nothing is filtered.
bool filtered_out(const TmsConnectParams *p, const RemoteTask &t) {
    return p->pszAppName && p->pszAppName[0] && strcmp(p->pszAppName, t.app_name) != 0;
}

// Compares the first two parts of the firmware version, split at '-' or 'r', with the task's
// version. "2-5r81" splits into 2, 5 and 81 and matches the task version "2.5". An unreadable
// version, or one with a single part, counts as not installed.
bool s_checkOSExist(const RemoteTask &t) {
    char fw[128] = {};
    if (OsFirmwareGetVersion(fw) != 0) return false;
    fw[sizeof fw - 1] = 0;
    std::vector<std::string> parts;
    std::string cur;
    for (const char *c = fw; *c; c++) {
        if (*c == '-' || *c == 'r') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += *c;
        }
    }
    parts.push_back(cur);
    if (parts.size() < 2) return false;
    return parts[0] + "." + parts[1] == t.version;
}

bool s_checkOptExist(const RemoteTask &t) {
    std::string name, version;
    opt_split(t.app_name, &name, &version);
    for (const auto &o : g_opt_info)
        if (name == o.szName && version == o.szVersion) return true;
    return false;
}

// A task type without a label shows nothing. The size is in units of 1,024 bytes, rounded down, so
// 2,048,000 bytes appear as 2000K.
void show_task(const RemoteTask &t) {
    char l1[100], l2[100];
    int k = static_cast<int>(task_size(t) / 1024);
    const char *kind = nullptr;
    switch (t.type) {
    case 5: case 23: kind = "Para"; break;
    case 12: kind = "AIP"; break;
    case 13: kind = "AUP"; break;
    case 14: kind = "OS"; break;
    case 15: kind = "FWP"; break;
    case 16: kind = "USPUK"; break;
    case 22: kind = "OPT"; break;
    case 24: kind = "Boot"; break;
    default: return;
    }
    snprintf(l1, sizeof l1, "%s%12dK", kind, k);
    if (t.type == 5 || t.type == 23) snprintf(l2, sizeof l2, "%s(%s)", t.file_name, t.app_name);
    else snprintf(l2, sizeof l2, "%s", t.type == 24 ? t.file_name : t.app_name);
    show_text(6, 1, l1);
    show_text(6, 2, l2);
}

// A type 7 task counts for any application, a type 3 task just for the one it names.
bool deletes_app(int count, const char *app) {
    for (int i = 0; i < count; i++) {
        const RemoteTask &t = g_tasks.table[i];
        if (t.type == 7 || (t.type == 3 && strcmp(t.app_name, app) == 0)) return true;
    }
    return false;
}

bool needs_download(const TmsConnectParams *p, const RemoteTask &t, int count, bool check_ver) {
    switch (t.type) {
    case 5: case 23: {
        if (filtered_out(p, t)) return false;
        // If the table also deletes this application, its present file proves nothing, so the
        // checks below are skipped and the file is fetched.
        if (deletes_app(count, t.app_name)) return true;
        char path[256];
        snprintf(path, sizeof path, "/data/app/%s/data/%s", t.app_name, t.file_name);
        if (!exists(path)) return true;
        // The file being there is not enough: FindInstalledFile must also return 1 for this name,
        // application and version.
        return FindInstalledFile(t.file_name, t.app_name, t.version) != 1;
    }
    case 12: return !filtered_out(p, t) && !s_checkAppExist(t);
    case 13: return !filtered_out(p, t);
    // With check_ver off, OS tasks are fetched even if that version is installed; the same holds
    // for type 22 below.
    case 14: return !(check_ver && s_checkOSExist(t));
    case 22: return !(check_ver && s_checkOptExist(t));
    default: return true;
    }
}

// Whether the task's temporary file has the task's length (the table has no digest).
bool tmp_file_holds(const RemoteTask &t) {
    struct stat st;
    return stat(term::map_path(GenTmpFileName(t.id).c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) == task_size(t);
}

}  // namespace

// Returns 0 once the file is complete and flushed, otherwise the code of the step that failed. A
// partial file stays on the disk, and its length is the offset of the next try.
int KesTRUMLoadFile(int h, int id, uint32_t size) {
    std::string name = GenTmpFileName(id);
    std::string path = term::map_path(name.c_str());
    // Slows the turning character on these link types to one step per four blocks: after 9 blocks,
    // 9 / 4 = 2 selects '|'.
    int divisor = (g_link.type == 0 || g_link.type == 2 || g_link.type == 8) ? 4 : 1;
    uint32_t offset = 0;
    int fd;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) {
            tms_log(3, "KESTRUM_CREATE_FILE_ERROR");
            return -1011;
        }
    } else {
        // A file longer than the task is not the task's: fetched afresh; a shorter one resumes.
        bool afresh = static_cast<uint64_t>(st.st_size) > size;
        // O_APPEND puts each block at the end of the file, so the length on the disk matches the
        // offset to resume from.
        fd = open(path.c_str(), O_WRONLY | O_APPEND | (afresh ? O_TRUNC : 0));
        if (fd < 0) {
            tms_log(3, "KESTRUM_OPEN_FILE_FAILED");
            return -955;
        }
        offset = afresh ? 0 : static_cast<uint32_t>(st.st_size);
    }
    // Bytes from an earlier session are counted once per file. A retry after a reconnect has the
    // same name, and its written blocks were counted when they were written.
    if (name != g_prev_name) g_tasks.done_bytes += offset;
    g_prev_name = name;
    TimerSet(2, 600);
    // A block left over from a broken call is dropped. It was neither written nor counted, so the
    // offset taken from the file length asks for it again.
    g_pending_len = -1;
    if (offset < size) {
        uint64_t free_bytes = 0;
        if (OsFreeSpace("/data", &free_bytes) == 0) {
            // Room is needed for the rest of the file plus a reserve of 5,242,880 bytes. If the
            // free space cannot be read, the download goes on.
            if (free_bytes < static_cast<uint64_t>(size - offset) + kKeepFree) {
                close(fd);
                return -989;
            }
        }
    }
    uint16_t block = g_sess.block_size ? g_sess.block_size : 8000;
    int blocks = 0, send_fail = 0, mismatch = 0, recv_fail = 0;
    while (offset < size) {
        // Bytes 10 to 22 stay zero. Bytes 31 to 37 hold the task id, the percentage and the
        // offset, high byte first; the answer has to repeat these seven.
        uint8_t req[39] = {};
        memcpy(req, g_sess.serial, 10);
        memcpy(req + 23, g_sess.proof + 4, 4);
        memcpy(req + 27, g_sess.session_key + 4, 4);
        req[31] = static_cast<uint8_t>(id >> 8);
        req[32] = static_cast<uint8_t>(id);
        req[33] = static_cast<uint8_t>(percent(g_tasks.done_bytes, g_tasks.total));
        for (int i = 0; i < 4; i++) req[34 + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
        req[38] = 1;
        char line[100];
        snprintf(line, sizeof line, "Download  %3d%%", req[33]);
        show_text(6, 0, line);
        snprintf(line, sizeof line, "Cur File   %c  %3d%%", "-\\|/"[(blocks / divisor) % 4],
                 percent(offset, size));
        show_text(6, 3, line);
        g_ops.pReset(h);
        int s = KesTRUMSendPack(h, kCmdDownload, req, 39);
        if (s == 600 || s == -997) {
            close(fd);
            return s;
        }
        if (s != 0) {
            // Two failed sends are repeated while timer 2 still runs; the third ends the call. The
            // count starts again after an accepted block.
            if (++send_fail < 3 && TimerCheck(2) > 0) continue;
            close(fd);
            return s;
        }
        // Writes the block before this one while its successor is on the way. It is done before
        // receiving, so a failed or repeated answer cannot lose it.
        if (g_pending_len >= 0) {
            int w = 0;
            int r = WriteRecvData(fd, &w);
            if (r != 0) {
                close(fd);
                return r;
            }
            g_tasks.done_bytes += block;
        }
        int len = 0;
        int r = KesTRUMRecvPack(h, kCmdDownload, &len);
        if (r != 0) {
            // Just link types 0, 1 and 7 ask again here, at most twice in a row. The others return
            // at once, and KesTRUMLoadFileEx reconnects for types 3 to 6.
            if (r == 600 || !(g_link.type == 0 || g_link.type == 1 || g_link.type == 7) ||
                ++recv_fail > 2) {
                close(fd);
                return r;
            }
            OsSleep(80);
            continue;
        }
        recv_fail = 0;
        // An answer for another block, or one without data (asked again for the same offset):
        // the fourth in a row ends the download, so a server that never sends data cannot hold
        // the terminal forever.
        if (len <= 8 || memcmp(g_answer, req + 31, 7) != 0) {
            if (++mismatch >= 4) {
                close(fd);
                tms_log(3, "KESTRUM_COMM_FAILED");
                return -952;
            }
            continue;
        }
        // Copied out of g_answer because the next answer will overwrite that buffer.
        memcpy(g_pending, g_answer, static_cast<size_t>(len));
        g_pending_len = len;
        blocks++;
        // The last block has no later request to wait for, so it is written here. With size 20,000
        // and blocks of 8,000 the offsets are 0, 8,000 and 16,000, and 16,000 + 8,000 passes the
        // size.
        if (offset + block >= size) {
            int w = 0;
            r = WriteRecvData(fd, &w);
            g_tasks.done_bytes += static_cast<uint32_t>(w);
            // On the disk before the task log says "downloaded".
            if (r == 0 && fsync(fd) != 0) r = -957;
            if (close(fd) != 0 && r == 0) r = -957;
            return r;
        }
        if (g_link.type != 3 && g_link.type != 4) TimerSet(2, 600);
        offset += block;
        send_fail = mismatch = 0;
    }
    // Complete from an earlier session: on the disk before the task log says "downloaded".
    int r = fsync(fd) == 0 ? 0 : -957;
    if (close(fd) != 0) r = -957;
    return r;
}

// Link types 3 to 6 get up to ten rounds with a reconnect between them; each new download resumes
// from the file length. Other types get one call.
static int KesTRUMLoadFileEx(int h, TmsConnectParams *p, int id, uint32_t size) {
    int t = g_link.type;
    if (t < 3 || t > 6) return KesTRUMLoadFile(h, id, size);
    int result = -1;
    bool run = true;
    for (int round = 0; round < 10; round++) {
        if (run) {
            // Uses g_handle rather than h, because ReconnectSession is given its address and may
            // change it.
            result = KesTRUMLoadFile(g_handle, id, size);
            // Success, 600 and the two storage errors end the rounds: a new connection would not
            // free any disk space.
            if (result == 0 || result == 600 || result == -989 || result == -957) return result;
        }
        if (round == 9) break;
        int r = ReconnectSession(p, &g_handle);
        if (r == -995 || r == 600) return r;
        // After a failed reconnect the next round skips the download and goes straight to another
        // reconnect.
        run = r == 0;
    }
    return result;
}

// In the task log, done is 1 for started, 2 for downloaded and 3 for not needed. Stops at the
// first failure, returning -984 for a failed download or -957 for a failed log write.
int download_tasks(int h, TmsConnectParams *p) {
    auto &g = g_tasks;
    int count = 0;
    while (count < kMaxTasks && g.table[count].type) count++;
    // Three bytes leave room for two characters, so a setting of "10" is not cut down to "1".
    bool check_ver = cfg_read("Para.Check.Version", 3) == "1";
    g_prev_name.clear();
    for (int i = 0; i < count; i++) {
        RemoteTask &t = g.table[i];
        if (t.type == 3 || t.type == 7) continue;
        if (t.done >= 3 || (t.done == 2 && tmp_file_holds(t))) {
            // Not needed, or downloaded in an earlier session of the same table.
            g.done_bytes += task_size(t);
            continue;
        }
        // A "downloaded" file that is not the task's length (cut by a power cut, or grown) is
        // fetched again: resumed when shorter, afresh when longer.
        if (!needs_download(p, t, count, check_ver)) {
            g.done_bytes += task_size(t);
            t.done = 3;
            if (s_WriteDoneFlag() != 0) return -957;
            continue;
        }
        show_task(t);
        t.done = 1;
        if (s_WriteDoneFlag() != 0) return -957;
        int r = KesTRUMLoadFileEx(h, p, t.id, task_size(t));
        // set_error returns the detail, so the comma puts -984 in its place; the cause stays
        // readable as the detail.
        if (r != 0) return set_error(-984, r), -984;
        g.loaded++;
        char num[12];
        snprintf(num, sizeof num, "%u", g.loaded);
        cfg_write("kestrum.curTask.num", num);
        t.done = 2;
        if (s_WriteDoneFlag() != 0) return -957;
    }
    return 0;
}

}  // namespace tms
