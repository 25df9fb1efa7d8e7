// The task table: fetch in parts, parse, filter (installed applications, upgrade paths), the task
// log that lets a broken session resume, and the clock from the table's header.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oslog.h"
#include "session.h"
#include "syscore/termroot.h"
#include "tms/ini.h"

namespace tms {

// Turns the server's task table into the list of tasks a session works through, and stores that
// list so it can be read back later. KestrumGetMultTask joins the parts of the table,
// KestrumParseRemoteTaskTable unpacks the records into g_tasks.parsed, and
// KestrumParseRemoteTaskTable2 selects from those into g_tasks.table. The selection compares
// packages with installed versions, so g_tasks.apps and g_tasks.app_num must be filled before it
// runs. s_WriteDoneFlag saves g_tasks.table and s_ReadKestrumLog loads the same layout back.
// Nothing here locks g_tasks, so these calls must not overlap.
TaskState g_tasks;

namespace {

// Direct system calls in this unit (unlink, stat, opendir) take a mapped path, while term_fopen,
// IniReadString and store_ini_file are given the plain terminal path.
std::string mapped(const std::string &p) { return term::map_path(p.c_str()); }

// Returns 0 or -907. The result of fclose counts too, because buffered data may reach the disk
// only then and a full disk would otherwise go unnoticed.
int write_file(const std::string &path, const void *data, size_t len, bool append) {
    FILE *f = term_fopen(path.c_str(), append ? "ab" : "wb");
    if (!f) return -907;
    size_t w = len ? fwrite(data, 1, len, f) : 0;
    int c = fclose(f);
    return (w != len || c != 0) ? -907 : 0;
}

// Reads at most max bytes and shrinks the vector to what was read; a longer file is cut without
// notice. False means only that the file could not be opened, so callers that need an exact length
// must compare the size.
bool read_file(const std::string &path, std::vector<uint8_t> *out, size_t max) {
    FILE *f = term_fopen(path.c_str(), "rb");
    if (!f) return false;
    out->resize(max);
    size_t n = fread(out->data(), 1, max, f);
    fclose(f);
    out->resize(n);
    return true;
}

// A name from the server that becomes part of a path: not empty, no "/", not "." or "..".
bool safe_name(const char *n) {
    return n[0] && !strchr(n, '/') && strcmp(n, ".") != 0 && strcmp(n, "..") != 0;
}

// Table fields have a fixed width and may fill it without a terminator, so at most dst_size - 1
// bytes are copied and a zero is added.
void copy_text(char *dst, size_t dst_size, const uint8_t *src, size_t n) {
    size_t k = std::min(n, dst_size - 1);
    memcpy(dst, src, k);
    dst[k] = 0;
    dst[strnlen(dst, k)] = 0;
}

// Sizes arrive big-endian and are stored little-endian by set_task_size: the bytes 00 01 00 00 are
// 65,536 and become 00 00 01 00 in size_le.
uint32_t rd_be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Tells whether the installed copy of app is about to go: type 7 removes every application, type 3
// the named one. Deletions dropped by the load flags never reach the parsed table and so do not
// count here.
bool is_deleting(const RemoteTask *tab, int n, const char *app) {
    for (int i = 0; i < n; i++) {
        if (tab[i].type == 7) return true;
        if (tab[i].type == 3 && strcmp(tab[i].app_name, app) == 0) return true;
    }
    return false;
}

void to_item(const RemoteTask &t, AupPathItem *it) {
    memset(it, 0, sizeof *it);
    memcpy(it->size_le, t.size_le, 4);
    it->id = t.id;
    it->type = t.type;
    snprintf(it->file_name, sizeof it->file_name, "%s", t.file_name);
    snprintf(it->app_name, sizeof it->app_name, "%s", t.app_name);
    snprintf(it->src_ver, sizeof it->src_ver, "%s", t.version);
    snprintf(it->des_ver, sizeof it->des_ver, "%s", t.des_ver);
    it->done = t.done;
}

uint32_t item_size(const AupPathItem &i) {
    return static_cast<uint32_t>(i.size_le[0]) | static_cast<uint32_t>(i.size_le[1]) << 8 |
           static_cast<uint32_t>(i.size_le[2]) << 16 | static_cast<uint32_t>(i.size_le[3]) << 24;
}

// Depth-first search over upgrade packages, each an edge from src_ver to des_ver weighted by its
// size. Only the first depth entries of chain are valid, and cost is their sum. With 1.0->1.1 (10
// bytes), 1.1->1.2 (20) and 1.0->1.2 (50) in that order, a search from 1.0 to 1.2 first records
// the two-step chain at 30, and the direct package at 50 does not replace it.
struct PathSearch {
    const AupPathItem *items;
    int count;
    const char *target;
    int chain[kMaxAup];
    int depth = 0;
    uint32_t cost = 0;
    int best[kMaxAup];
    int best_len = 0;
    uint32_t best_cost = 0;

    void run(const char *current) {
        for (int i = 0; i < count; i++) {
            const AupPathItem &it = items[i];
            if (strcmp(it.src_ver, current) != 0) continue;
            if (strcmp(it.des_ver, target) == 0) {
                uint32_t c = cost + item_size(it);
                // best_len == 0 stands for "nothing found yet", since best_cost starts at 0 and no
                // cost could be below it. On equal cost the chain found first stays.
                if (depth + 1 <= kMaxAup && (best_len == 0 || c < best_cost)) {
                    memcpy(best, chain, sizeof(int) * static_cast<size_t>(depth));
                    best[depth] = i;
                    best_len = depth + 1;
                    best_cost = c;
                }
                return;  // later items at this depth are not looked at
            }
            bool on_chain = false;
            for (int k = 0; k < depth; k++) on_chain |= chain[k] == i;
            // An item may appear once in a chain, which ends the recursion when versions form a
            // loop. Stopping at kMaxAup - 1 leaves one slot for the final item, so chain and best
            // never overflow.
            if (on_chain || depth >= kMaxAup - 1) continue;
            chain[depth++] = i;
            cost += item_size(it);
            run(it.des_ver);
            // Undo the step before trying the next item; cost and depth must again describe the
            // chain of this level.
            cost -= item_size(it);
            depth--;
        }
    }
};

}  // namespace

uint32_t task_size(const RemoteTask &t) {
    return static_cast<uint32_t>(t.size_le[0]) | static_cast<uint32_t>(t.size_le[1]) << 8 |
           static_cast<uint32_t>(t.size_le[2]) << 16 | static_cast<uint32_t>(t.size_le[3]) << 24;
}
void set_task_size(RemoteTask *t, uint32_t v) {
    for (int i = 0; i < 4; i++) t->size_le[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string pub_path(const std::string &name) { return "/data/public/" + name; }

// Task id 5 gives /data/public/KESTRUM_5.TMP. The name depends on the id alone, so tasks with
// equal ids share one temporary file.
std::string GenTmpFileName(int id) {
    char buf[64];
    snprintf(buf, sizeof buf, "%sKESTRUM_%d.TMP", "/data/public/", id);
    return buf;
}

// Collects the parts in the file REC_TMP and then builds one table in out, which needs room for
// kTableBuf bytes. Only the first part keeps its 8 leading bytes; later parts lose theirs, so
// their records follow on directly. Returns 0, the error of the exchange, 704 for a short answer
// or a file problem, or -983 when the table is too large.
int KestrumGetMultTask(int h, uint8_t *out, uint8_t call_mode) {
    const std::string rec = pub_path("REC_TMP");
    uint8_t req[12] = {};
    // Request layout: byte 0 is zero, 1 to 8 the session key, 9 the call mode, 10 the number of
    // parts and 11 the part wanted. The last two are zero in the first request, as the count is
    // not known yet.
    memcpy(req + 1, g_sess.session_key, 8);
    req[9] = call_mode;
    int len = 0;
    int r = KesTRUMSendRecv(h, kCmdTaskTable, req, 12, &len);
    if (r != 0) return r;
    if (len < 8) return set_error(704, 704), 704;
    if (write_file(rec, g_answer, static_cast<size_t>(len), false) != 0) return set_error(704, 704), 704;
    size_t total = static_cast<size_t>(len);
    uint8_t parts = g_answer[6], index = g_answer[7];
    // Byte 6 of an answer is the number of parts and byte 7 the index of this one, from 0. With 3
    // parts the loop asks for indexes 1 and 2 and stops when the answer carries index 2.
    while (parts != static_cast<uint8_t>(index + 1)) {
        memset(g_answer, 0, sizeof g_answer);
        req[10] = parts;
        req[11] = static_cast<uint8_t>(index + 1);
        if ((r = KesTRUMSendRecv(h, kCmdTaskTable, req, 12, &len)) != 0) return r;
        if (len < 8) return set_error(704, 704), 704;
        total += static_cast<size_t>(len - 8);
        // The collected table lives in a buffer of 20,480 bytes: at most 20,476 bytes of data.
        if (total > kTableBuf - 4) {
            unlink(mapped(rec).c_str());
            return -983;
        }
        // A failed append is not reported here; it shows below, when the size of the file differs
        // from total.
        write_file(rec, g_answer + 8, static_cast<size_t>(len - 8), true);
        parts = g_answer[6];
        index = g_answer[7];
    }
    // A table of one part never enters the loop, and g_answer is larger than the table buffer, so
    // the limit is needed here as well.
    if (total > kTableBuf - 4) {
        unlink(mapped(rec).c_str());
        return -983;
    }
    std::vector<uint8_t> data;
    if (!read_file(rec, &data, kTableBuf - 4) || data.size() != total) {
        set_error(704, 704);
        return 704;
    }
    out[0] = kCmdTaskTable;
    // The length counts the zero byte at out[3] too: 67 bytes of data give 68, stored as 00 44.
    // The parser takes that 1 off again.
    out[1] = static_cast<uint8_t>((total + 1) >> 8);
    out[2] = static_cast<uint8_t>(total + 1);
    out[3] = 0;
    memcpy(out + 4, data.data(), total);
    unlink(mapped(rec).c_str());
    return 0;
}

// The name the library logs for each task type as it reads the record; type 16 (the user public
// key package) is read without a line.
static const char *task_type_name(uint8_t type) {
    switch (type) {
    case 1: return "KESTRUM_CREATE_FILE_SYSTEM";
    case 3: return "KESTRUM_DELETE_APPLICATION";
    case 5: return "KESTRUM_DOWNLOAD_PARA_FILE";
    case 7: return "KESTRUM_DELETE_ALL_APPLICATION";
    case 12: return "KESTRUM_DOWNLOAD_AIP";
    case 13: return "KESTRUM_DOWNLOAD_AUP";
    case 14: return "KESTRUM_DOWNLOAD_OPK";
    case 15: return "KESTRUM_DOWNLOAD_FIRMWARE_PACKAGE";
    case 22: return "KESTRUM_DOWNLOAD_DROVAK_SYS_LIB";
    case 23: return "KESTRUM_DOWNLOAD_DROVAK_PARA";
    case 24: return "KESTRUM_DOWNLOAD_UBOOT";
    default: return nullptr;
    }
}

// Unpacks the collected table into g_tasks.parsed, which starts zeroed, so fields a type does not
// carry stay empty and done is 0. A malformed record ends the parse with -1 even if earlier ones
// were good. Records switched off by ucLoadFlag are checked for type and length, then skipped
// without taking a slot.
int KestrumParseRemoteTaskTable(const TmsConnectParams *p, const uint8_t *table, int table_len) {
    auto &g = g_tasks;
    memset(g.parsed, 0, sizeof g.parsed);
    g.aip_num = g.aup_num = 0;
    int total = (table[1] << 8 | table[2]) - 1;
    // The smaller of the declared and the real length bounds every read. For 67 data bytes the end
    // is 71.
    int end = std::min(total + 4, table_len);
    // Records start after the 4-byte table header and the first part's 8 leading bytes. One type
    // 12 record of 59 bytes then runs from 12 to 71.
    int off = 12, n = 0;
    uint8_t flags = p->ucLoadFlag;
    while (off < end) {
        if (off + 3 > end) return -1;  // a record cut by the table's end
        const uint8_t *r = table + off;
        uint8_t id = r[1], type = r[2];
        const uint8_t *f = r + 3;
        int rec_len;
        switch (type) {
        case 1: case 7: rec_len = 3; break;
        case 3: rec_len = 55; break;
        case 5: rec_len = 89; break;
        case 23: {
            // The name length lies in the record itself, so the bytes up to and including it must
            // be inside the table before f[36] is read.
            if (off + 3 + 4 + 32 + 1 > end) return -1;
            int nlen = std::min<int>(f[36], 128);
            // 3 bytes of record head, 4 of size, 32 of application name, 1 of length, the name and
            // 20 of version: a name of 10 bytes makes a record of 70.
            rec_len = 60 + nlen;
            break;
        }
        case 12: case 14: case 15: case 16: case 22: rec_len = 59; break;
        case 13: rec_len = 79; break;
        case 24: rec_len = 155; break;
        default: return -1;
        }
        if (off + rec_len > end) return -1;
        // Step on before the filter below, so that a skipped record does not stall the loop.
        off += rec_len;
        if (const char *name = task_type_name(type)) tms_log(1, "%s", name);
        bool keep = true;
        if (type == 1 || type == 3 || type == 7) keep = flags & 0x20;
        if (type == 5 || type == 23) keep = flags & 0x04;
        if (!keep) continue;
        RemoteTask &t = g.parsed[n];
        t.id = id;
        t.type = type;
        switch (type) {
        case 3:
            copy_text(t.version, sizeof t.version, f, 20);
            copy_text(t.app_name, sizeof t.app_name, f + 20, 32);
            break;
        case 5:
            set_task_size(&t, rd_be32(f));
            copy_text(t.app_name, sizeof t.app_name, f + 4, 32);
            copy_text(t.file_name, sizeof t.file_name, f + 36, 16);
            copy_text(t.version, sizeof t.version, f + 66, 20);
            break;
        case 23: {
            int nlen = std::min<int>(f[36], 128);
            set_task_size(&t, rd_be32(f));
            copy_text(t.app_name, sizeof t.app_name, f + 4, 32);
            copy_text(t.file_name, sizeof t.file_name, f + 37, static_cast<size_t>(nlen));
            copy_text(t.version, sizeof t.version, f + 37 + nlen, 20);
            break;
        }
        case 12: case 14: case 15: case 16: case 22:
            copy_text(t.version, sizeof t.version, f, 20);
            set_task_size(&t, rd_be32(f + 20));
            copy_text(t.app_name, sizeof t.app_name, f + 24, 32);
            break;
        case 13:
            copy_text(t.version, sizeof t.version, f, 20);
            copy_text(t.des_ver, sizeof t.des_ver, f + 20, 20);
            set_task_size(&t, rd_be32(f + 40));
            copy_text(t.app_name, sizeof t.app_name, f + 44, 32);
            break;
        case 24:
            copy_text(t.version, sizeof t.version, f, 20);
            set_task_size(&t, rd_be32(f + 20));
            copy_text(t.file_name, sizeof t.file_name, f + 24, 128);
            break;
        default: break;
        }
        // Names that become paths: /data/public/<name> and /data/app/<app>/data/<file>.
        if ((type == 5 || type == 23) && (!safe_name(t.file_name) || !safe_name(t.app_name)))
            return -1;
        if (type == 24 && !safe_name(t.file_name)) return -1;
        if ((type == 12 || type == 13 || type == 14 || type == 15 || type == 16 || type == 22) &&
            !safe_name(t.app_name))
            return -1;
        // The index lists hold positions in parsed, so they must be taken before n moves on.
        if (type == 12) g.aip[g.aip_num++] = n;
        if (type == 13) g.aup[g.aup_num++] = n;
        if (++n >= kMaxTasks) return kMaxTasks;
    }
    return n;
}

// Looks an application up by its id and copies its version; version needs room for 16 bytes and is
// left untouched when 0 is returned.
int FindLocalAip(const char *name, char *version) {
    for (int i = 0; i < g_tasks.app_num; i++)
        if (strcmp(g_tasks.apps[i].id, name) == 0) {
            strcpy(version, g_tasks.apps[i].version);
            return 1;
        }
    return 0;
}

// Compares the name field, not the id that FindLocalAip uses, and needs the same version as well.
int s_checkAppExist(const RemoteTask &t) {
    for (int i = 0; i < g_tasks.app_num; i++)
        if (strcmp(g_tasks.apps[i].name, t.app_name) == 0 &&
            strcmp(g_tasks.apps[i].version, t.version) == 0)
            return 1;
    return 0;
}

// Fills path with the steps in the order they apply and returns their number, 0 when no chain
// leads from one version to the other. Path needs room for kMaxAup entries; items beyond the first
// 64 are ignored. The result is the cheapest of the chains that PathSearch visits, and cost is 0
// when there is none.
int findBestPath(const AupPathItem *items, int count, const char *from, const char *to,
                 AupPathItem *path, uint32_t *cost) {
    PathSearch s;
    s.items = items;
    s.count = std::min(count, kMaxAup);
    s.target = to;
    s.run(from);
    for (int i = 0; i < s.best_len; i++) path[i] = items[s.best[i]];
    if (cost) *cost = s.best_cost;
    if (s.best_len) {
        std::string line;
        for (int i = 0; i < s.best_len; i++) {
            line += path[i].src_ver;
            line += " ->";
        }
        line += path[s.best_len - 1].des_ver;
        tms_log(1, "%s", line.c_str());
    }
    return s.best_len;
}

// Builds g_tasks.table from the first n parsed records and returns the number of tasks kept.
// Deletions, parameter files and the other directly kept types come first in server order,
// followed by the choice made for each install package: the full package, a chain of upgrades, or
// nothing when the installed version already matches.
int KestrumParseRemoteTaskTable2(int n) {
    auto &g = g_tasks;
    // Built aside and copied at the end; static because 256 records of 217 bytes are a lot for a
    // stack.
    static RemoteTask out[kMaxTasks];
    memset(out, 0, sizeof out);
    int m = 0;
    auto has_aip = [&](const char *app) {
        for (int k = 0; k < g.aip_num; k++)
            if (strcmp(g.parsed[g.aip[k]].app_name, app) == 0) return true;
        return false;
    };
    for (int i = 0; i < n && m < kMaxTasks; i++) {
        const RemoteTask &t = g.parsed[i];
        switch (t.type) {
        case 3: case 5: case 7: case 14: case 15: case 16: case 22: case 23: case 24:
            out[m++] = t;
            break;
        case 13:
            // Upgrades of applications offered only as upgrades are kept; the others are
            // decided with their application's install package below.
            if (!has_aip(t.app_name)) out[m++] = t;
            break;
        default: break;
        }
    }
    for (int k = 0; k < g.aip_num && m < kMaxTasks; k++) {
        const RemoteTask &aip = g.parsed[g.aip[k]];
        char installed[32] = {};
        // An application that is absent or about to be deleted has no version to upgrade from, so
        // only the full package will do.
        if (is_deleting(g.parsed, n, aip.app_name) || !FindLocalAip(aip.app_name, installed)) {
            out[m++] = aip;
            continue;
        }
        AupPathItem items[kMaxAup];
        int idx[kMaxAup];
        int cnt = 0;
        for (int a = 0; a < g.aup_num && cnt < kMaxAup; a++) {
            const RemoteTask &u = g.parsed[g.aup[a]];
            if (strcmp(u.app_name, aip.app_name) != 0) continue;
            // idx remembers where each item came from in parsed, because AupPathItem has shorter
            // fields and the full record is what goes into the table.
            idx[cnt] = g.aup[a];
            to_item(u, &items[cnt++]);
        }
        if (cnt == 0) {
            if (strcmp(aip.version, installed) != 0) out[m++] = aip;
            continue;
        }
        AupPathItem path[kMaxAup];
        uint32_t cost = 0;
        int len = findBestPath(items, cnt, installed, aip.version, path, &cost);
        if (len > 0) {
            for (int s = 0; s < len && m < kMaxTasks; s++)
                for (int c = 0; c < cnt; c++)
                    if (items[c].id == path[s].id && strcmp(items[c].src_ver, path[s].src_ver) == 0) {
                        out[m++] = g.parsed[idx[c]];
                        break;
                    }
        } else if (strcmp(aip.version, installed) != 0) {
            out[m++] = aip;
        } else {
            tms_log(1, "ignore aup files only download aip");
        }
    }
    // Copies all 256 records, so slots past the returned count are zero and no task of an earlier
    // table survives.
    memcpy(g.table, out, sizeof out);
    return m;
}

// Reads one appinfo file per directory under /data/appinfo and returns how many applications were
// stored. A missing root gives 0; directories without a regular appinfo file are passed over.
int LoadLocalApps(LocalAppInfo *list, int max) {
    int n = 0;
    std::string root = "/data/appinfo";
    DIR *d = opendir(mapped(root).c_str());
    if (!d) return 0;
    std::vector<std::string> dirs;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        dirs.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives no fixed order; sorting makes the list, and which applications fit into max,
    // the same on every run.
    std::sort(dirs.begin(), dirs.end());
    for (const auto &name : dirs) {
        if (n >= max) break;  // room for max applications: the rest are not collected
        std::string file = root + "/" + name + "/appinfo";
        if (file.size() > 127) continue;
        struct stat st;
        if (stat(mapped(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        LocalAppInfo &a = list[n];
        memset(&a, 0, sizeof a);
        struct K {
            const char *key;
            char *buf;
            int size;
        } keys[] = {{"id", a.id, 16},           {"name", a.name, 32},   {"bin", a.bin, 32},
                    {"artwork", a.artwork, 32}, {"desc", a.desc, 64},   {"vender", a.vender, 32},
                    {"version", a.version, 16}};
        for (auto &k : keys) IniReadString("app", k.key, k.buf, k.size, "", file.c_str());
        n++;
    }
    return n;
}

// Takes six BCD bytes from year to second; 0x25 is 5 + 10 * 2 = 25, hence 2025. Two-digit years 70
// to 99 mean 1970 to 1999 and 0 to 37 mean 2000 to 2037; with another year the clock stays as it
// is.
void SetClockFromBcd(const uint8_t *bcd) {
    int v[6];
    for (int i = 0; i < 6; i++) v[i] = (bcd[i] & 0x0F) + 10 * (bcd[i] >> 4);
    int year;
    if (v[0] >= 70 && v[0] <= 99) year = 1900 + v[0];
    else if (v[0] <= 37) year = 2000 + v[0];
    else return;
    ST_TIME t{year, v[1], v[2], v[3], v[4], v[5], 0};
    int r = OsSetTime(&t);
    tms_log(1, "OsSetTime %04d-%02d-%02d %02d:%02d:%02d = %d", year, v[1], v[2], v[3], v[4], v[5], r);
}

// table must hold kMaxTasks records. It is zeroed first, so a missing log reads as an empty table,
// and 0 is returned either way.
int s_ReadKestrumLog(RemoteTask *table) {
    memset(table, 0, sizeof(RemoteTask) * kMaxTasks);
    std::vector<uint8_t> data;
    if (read_file(pub_path("KESTRUMLOG.TMP"), &data, kTaskLogSize))
        memcpy(table, data.data(), data.size());
    return 0;
}

// The task log replaces the old one whole (a new file, synced, renamed over it): a power cut
// leaves one of the two, never a mix.
int s_WriteDoneFlag() {
    // The length is given explicitly because the records are full of zero bytes, at which a plain
    // C string would end.
    std::string bytes(reinterpret_cast<const char *>(g_tasks.table), kTaskLogSize);
    return store_ini_file(pub_path("KESTRUMLOG.TMP").c_str(), bytes) == 0 ? 0 : -907;
}

// Goes through all 256 slots, so table must be full size; empty slots have id 0 and remove
// KESTRUM_0.TMP. A file that does not exist is no error.
int s_DeleteOldTmpFile(const RemoteTask *table) {
    for (int i = 0; i < kMaxTasks; i++) unlink(mapped(GenTmpFileName(table[i].id)).c_str());
    return 0;
}

// "foo-1.2.3.tar.gz" gives "foo" and "1.2.3"; "foo.opk" has no version and gives "foo" and an
// empty text. The version starts after the first dash followed by a digit, so "lib-x-1.0" keeps
// "lib-x" as its name.
void opt_split(const char *app, std::string *name, std::string *version) {
    std::string s(app);
    size_t dash = std::string::npos;
    for (size_t i = 0; i + 1 < s.size(); i++)
        if (s[i] == '-' && isdigit(static_cast<unsigned char>(s[i + 1]))) {
            dash = i;
            break;
        }
    // The extension starts at the last dot not followed by a digit, which keeps the dots of a
    // version out: "foo-2.0" has no extension.
    size_t ext = std::string::npos;
    for (size_t i = s.size(); i-- > 0;)
        if (s[i] == '.' && !(i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])))) {
            ext = i;
            break;
        }
    if (ext != std::string::npos) {
        std::string before = s.substr(0, ext);
        auto ends_with = [&](const char *suf, bool any_case) {
            size_t n = strlen(suf);
            if (before.size() < n) return false;
            const char *b = before.c_str() + before.size() - n;
            return any_case ? strcasecmp(b, suf) == 0 : strcmp(b, suf) == 0;
        };
        if (ends_with(".tar", false)) ext -= 4;
        else if (ends_with(".tar_sig", true)) ext -= 8;
    }
    size_t stop = ext == std::string::npos ? s.size() : ext;
    // A dash behind the start of the extension belongs to the extension and does not mark a
    // version.
    if (dash != std::string::npos && dash < stop) {
        *name = s.substr(0, dash);
        *version = s.substr(dash + 1, stop - dash - 1);
    } else {
        *name = s.substr(0, stop);
        version->clear();
    }
}

}  // namespace tms
