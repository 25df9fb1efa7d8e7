// The nvram store. The record lives in the erase block at half the partition's size:
//   "FLSH", length, CRC-8 and three kept bytes, two kept words, then name=value texts each ended
//   by a zero byte, two to five zero bytes up to a multiple of 4, and 0xFF to the block's end.
// Entries are kept in 257 buckets; within a bucket the most recently set entry comes first, and a
// load inserts at the head, so a load followed by a commit reverses each bucket's order.
//
// A power cut must never take the only copy: a commit first saves the new record to the root-only
// file NVRAM_SAVED_COPY (written under a temporary name, synced, renamed), then erases and writes
// the block and reads it back. A load takes the flash record only when its magic, length and CRC
// hold; else a valid saved copy (written back to the block); an erased block without a saved copy
// is a virgin store; anything else fails.
#include "corehost/nvram.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "syscore/mtd.h"
#include "syscore/termroot.h"

uint32_t nvram_size = 0;
uint32_t block_size = 0;
uint32_t secondhalf_nvram_cfg_offset = 0;

namespace {

struct Entry {
    Entry *next;
    char text[];  // name=value and its terminator
};

Entry *g_buckets[NVRAM_BUCKETS];
uint8_t g_header[NVRAM_HEADER_SIZE];
uint8_t *g_block = nullptr;  // the erase block read at load time, reused for the commit
const MtdPartition *g_part = nullptr;

// The CRC table of the reflected polynomial 0xAB (0xD5 in normal form).
struct CrcTable {
    uint8_t t[256];
    constexpr CrcTable() : t{} {
        for (int i = 0; i < 256; ++i) {
            uint8_t c = static_cast<uint8_t>(i);
            for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint8_t>((c >> 1) ^ 0xAB) : c >> 1;
            t[i] = c;
        }
    }
};
constexpr CrcTable kCrc;

uint32_t get_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void free_entries() {
    for (auto &head : g_buckets) {
        while (head) {
            Entry *e = head;
            head = e->next;
            free(e);
        }
    }
}

// name=value matches name when the text begins with name followed directly by '='.
bool matches(const Entry *e, const char *name, size_t nlen) {
    return strncmp(e->text, name, nlen) == 0 && e->text[nlen] == '=';
}

Entry *make_entry(const char *text, size_t len) {
    Entry *e = static_cast<Entry *>(malloc(sizeof(Entry) + len + 1));
    if (!e) return nullptr;
    memcpy(e->text, text, len);
    e->text[len] = '\0';
    e->next = nullptr;
    return e;
}

void push_head(Entry *e) {
    unsigned b = nvram_bucket(e->text);
    e->next = g_buckets[b];
    g_buckets[b] = e;
}

void set_virgin_header() {
    put_le32(g_header, NVRAM_MAGIC);
    put_le32(g_header + 4, NVRAM_HEADER_SIZE);
    put_le32(g_header + 8, 0x00000100u);
    put_le32(g_header + 12, 0);
    put_le32(g_header + 16, 0);
}

const char *partition_table() {
    static const char *const kTables[] = {"/proc/mtd", "/startup/mtd"};
    for (const char *t : kTables) {
        std::string mapped = term::map_path(t);
        if (!mapped.empty() && access(mapped.c_str(), R_OK) == 0) return t;
    }
    return nullptr;
}


// Whether bytes hold a whole record: magic, a length within them and past the header, the CRC.
bool record_valid(const uint8_t *b, size_t n);

std::string saved_copy_path() { return term::map_path(NVRAM_SAVED_COPY); }

bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The record saved to the root-only file: temporary name, synced, renamed, folder synced.
bool save_copy(const uint8_t *rec, size_t len) {
    const std::string path = saved_copy_path();
    const std::string dir = path.substr(0, path.rfind('/'));
    mkdir(term::map_path("/data").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    const std::string tmp = path + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, rec, len) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// The saved copy when it holds a valid record of at most max bytes, else empty.
std::vector<uint8_t> load_copy(size_t max) {
    std::vector<uint8_t> rec;
    int fd = open(saved_copy_path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return rec;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        static_cast<uint64_t>(st.st_size) <= max) {
        rec.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < rec.size()) {
            ssize_t r = read(fd, rec.data() + got, rec.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        if (got != rec.size() || !record_valid(rec.data(), rec.size())) rec.clear();
    }
    close(fd);
    return rec;
}

// Erases and writes the record's block, then reads it back.
bool write_block(const uint8_t *block) {
    MtdWriteContext *wr = mtd_write_partition(g_part);
    if (!wr) return false;
    bool ok = mtd_write_seek(wr, secondhalf_nvram_cfg_offset) ==
                  static_cast<off_t>(secondhalf_nvram_cfg_offset) &&
              mtd_write_data(wr, reinterpret_cast<const char *>(block), block_size) ==
                  static_cast<ssize_t>(block_size);
    if (mtd_write_close(wr) != 0) ok = false;
    if (!ok) return false;
    std::vector<uint8_t> back(block_size);
    MtdReadContext *rd = mtd_read_partition(g_part);
    ok = rd && mtd_read_seek(rd, secondhalf_nvram_cfg_offset) ==
                   static_cast<off_t>(secondhalf_nvram_cfg_offset) &&
         mtd_read_data(rd, reinterpret_cast<char *>(back.data()), block_size) ==
             static_cast<ssize_t>(block_size);
    if (rd) mtd_read_close(rd);
    return ok && memcmp(back.data(), block, block_size) == 0;
}

bool all_erased(const uint8_t *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0xFF) return false;
    return true;
}

}  // namespace

extern "C" uint8_t nvram_crc8(const uint8_t *data, size_t len) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < len; ++i) crc = kCrc.t[crc ^ data[i]];
    return crc;
}

extern "C" unsigned nvram_bucket(const char *name) {
    uint32_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p && *p != '=';
         ++p)
        h = h * 7 + *p;
    return h % NVRAM_BUCKETS;
}

namespace {
bool record_valid(const uint8_t *b, size_t n) {
    if (n < NVRAM_HEADER_SIZE || get_le32(b) != NVRAM_MAGIC) return false;
    uint32_t len = get_le32(b + 4);
    return len >= NVRAM_HEADER_SIZE && len <= n && nvram_crc8(b + 9, len - 9) == b[8];
}
}  // namespace

extern "C" int nvram_load_block(const uint8_t *block, size_t block_len) {
    free_entries();
    if (block_len < NVRAM_HEADER_SIZE) return NVRAM_INIT_FAIL;
    memcpy(g_header, block, NVRAM_HEADER_SIZE);
    if (get_le32(g_header) != NVRAM_MAGIC) {
        printf("nvram is a virgin\r");
        set_virgin_header();
        return 0;
    }
    uint32_t len = get_le32(g_header + 4);
    if (len > block_len) {
        printf("nvram len larger partsize \r");
        return NVRAM_INIT_FAIL;
    }
    // A record shorter than its header holds no entries (and no CRC'd bytes past 9).
    uint8_t crc = len > 9 ? nvram_crc8(block + 9, len - 9) : 0xFF;
    if (crc != block[8]) {
        // A record cut by a power loss or altered: none of its entries can be trusted.
        printf("nvram CRC: computed %02x, stored %02x\r\n", crc, block[8]);
        return NVRAM_INIT_FAIL;
    }
    if (len < NVRAM_HEADER_SIZE) {
        printf("nvram len shorter than its header \r");
        return NVRAM_INIT_FAIL;
    }
    size_t off = NVRAM_HEADER_SIZE;
    while (off < len) {
        const char *text = reinterpret_cast<const char *>(block + off);
        // A text runs to its terminator, but never past the record.
        size_t n = strnlen(text, len - off);
        if (n == 0) break;
        Entry *e = make_entry(text, n);
        if (!e) break;
        push_head(e);
        off += n + 1;
    }
    return 0;
}

extern "C" int nvram_init(void) {
    free_entries();
    free(g_block);
    g_block = nullptr;
    const char *table = partition_table();
    if (!table) {
        printf("No such file or directory ");
        return NVRAM_INIT_FAIL;
    }
    if (mtd_scan_partitions(table) < 0) {
        printf("mtd scan partitons failed");
        return NVRAM_INIT_FAIL;
    }
    g_part = mtd_find_partition_by_name(NVRAM_PARTITION);
    if (!g_part) {
        printf("mtd_find_partition_by_name(nvram_fac)");
        return NVRAM_INIT_FAIL;
    }
    size_t total = 0, erase = 0;
    if (mtd_partition_info(g_part, &total, &erase, nullptr) != 0 || erase < NVRAM_HEADER_SIZE) {
        printf("mtd_partition_info failed");
        return NVRAM_INIT_FAIL;
    }
    nvram_size = static_cast<uint32_t>(total);
    block_size = static_cast<uint32_t>(erase);
    secondhalf_nvram_cfg_offset = nvram_size / 2;
    g_block = static_cast<uint8_t *>(malloc(block_size));
    MtdReadContext *rd = g_block ? mtd_read_partition(g_part) : nullptr;
    bool ok = rd && mtd_read_seek(rd, secondhalf_nvram_cfg_offset) ==
                        static_cast<off_t>(secondhalf_nvram_cfg_offset) &&
              mtd_read_data(rd, reinterpret_cast<char *>(g_block), block_size) ==
                  static_cast<ssize_t>(block_size);
    if (rd) mtd_read_close(rd);
    if (!ok) {
        printf("nvram_read_region failed");
        if (!g_block) return NVRAM_INIT_FAIL;
        memset(g_block, 0, block_size);  // neither a record nor erased: only a saved copy serves
    }
    if (record_valid(g_block, block_size) || all_erased(g_block, block_size)) {
        // A whole record, or a virgin partition (unless a saved copy says otherwise).
        std::vector<uint8_t> copy;
        if (!record_valid(g_block, block_size)) copy = load_copy(block_size);
        if (copy.empty()) {
            if (nvram_load_block(g_block, block_size) != 0) {
                free(g_block);
                g_block = nullptr;
                return NVRAM_INIT_FAIL;
            }
            return 0;
        }
    }
    std::vector<uint8_t> copy = load_copy(block_size);
    if (copy.empty()) {
        // Only the flash record: its load tells what is wrong with it.
        nvram_load_block(g_block, block_size);
        free_entries();
        free(g_block);
        g_block = nullptr;
        return NVRAM_INIT_FAIL;
    }
    // The saved copy stands in for a record cut by a power loss, and goes back to the block.
    printf("nvram restored from its saved copy\r\n");
    memset(g_block, 0xFF, block_size);
    memcpy(g_block, copy.data(), copy.size());
    if (!write_block(g_block)) printf("nvram block not restored\r\n");
    if (nvram_load_block(g_block, block_size) != 0) {
        free(g_block);
        g_block = nullptr;
        return NVRAM_INIT_FAIL;
    }
    return 0;
}

extern "C" const char *nvram_get(const char *name) {
    if (!name) return nullptr;
    size_t nlen = strlen(name);
    for (Entry *e = g_buckets[nvram_bucket(name)]; e; e = e->next)
        if (matches(e, name, nlen)) return e->text + nlen + 1;
    return nullptr;
}

extern "C" int nvram_unset(const char *name) {
    if (!name) return -1;
    size_t nlen = strlen(name);
    for (Entry **pp = &g_buckets[nvram_bucket(name)]; *pp; pp = &(*pp)->next) {
        if (matches(*pp, name, nlen)) {
            Entry *e = *pp;
            *pp = e->next;
            free(e);
            return 0;
        }
    }
    return -1;
}

extern "C" int nvram_set(const char *name, const char *value) {
    if (!name) return NVRAM_SET_FAIL;
    if (!value) value = "";
    size_t nlen = strlen(name), vlen = strlen(value);
    Entry *e = static_cast<Entry *>(malloc(sizeof(Entry) + nlen + vlen + 2));
    if (!e) return NVRAM_SET_FAIL;
    memcpy(e->text, name, nlen);
    e->text[nlen] = '=';
    memcpy(e->text + nlen + 1, value, vlen + 1);
    nvram_unset(name);
    push_head(e);
    return 0;
}

extern "C" int nvram_commit(void) {
    if (!g_part || !g_block) return NVRAM_COMMIT_FAIL;
    uint64_t len = NVRAM_HEADER_SIZE + 2;
    for (Entry *head : g_buckets)
        for (Entry *e = head; e; e = e->next) len += strlen(e->text) + 1;
    len = (len + 3) & ~uint64_t{3};
    if (len > block_size) return NVRAM_COMMIT_FAIL;
    memset(g_block, 0xFF, block_size);
    memset(g_block, 0, static_cast<size_t>(len));
    memcpy(g_block, g_header, NVRAM_HEADER_SIZE);
    put_le32(g_block + 4, static_cast<uint32_t>(len));
    g_block[8] = 0;
    size_t off = NVRAM_HEADER_SIZE;
    for (Entry *head : g_buckets) {
        for (Entry *e = head; e; e = e->next) {
            size_t n = strlen(e->text) + 1;
            memcpy(g_block + off, e->text, n);
            off += n;
        }
    }
    g_block[8] = nvram_crc8(g_block + 9, static_cast<size_t>(len) - 9);
    // The new record is safe in the saved copy before the block is erased; every step of the
    // flash write counts: a block that does not read back is a failed commit.
    if (!save_copy(g_block, static_cast<size_t>(len))) {
        printf("nvram saved copy not written\r\n");
        return NVRAM_COMMIT_FAIL;
    }
    if (!write_block(g_block)) return NVRAM_COMMIT_FAIL;
    memcpy(g_header, g_block, NVRAM_HEADER_SIZE);
    return 0;
}

extern "C" void nvram_release(void) {
    free(g_block);
    g_block = nullptr;
    free_entries();
}

extern "C" int nvram_foreach(int (*fn)(void *ctx, const char *text), void *ctx) {
    for (Entry *head : g_buckets)
        for (Entry *e = head; e; e = e->next)
            if (fn(ctx, e->text) == 0) return 0;
    return 1;
}

extern "C" void nvram_dump(void) {
    for (Entry *head : g_buckets)
        for (Entry *e = head; e; e = e->next) printf("%s\r\n", e->text);
}
