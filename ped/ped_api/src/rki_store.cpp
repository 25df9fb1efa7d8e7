// The key store of remote key injection, "/data/security/RKI_DATA": 14 slots of 1,280 bytes,
// each enciphered on its own under the storage key.
//
// A write never changes the file in place: the whole file is written to a side copy through the
// storage layer (free-space check, flush), which is then renamed over the file and the folder
// flushed. A power cut in the middle leaves the old file whole, and every other slot keeps its
// record.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "ped_alg/ped_mem.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_storage.h"
#include "ped_log.h"
#include "syscore/termroot.h"

static_assert(DA_KEY_BLK_LEN == 1280, "a slot is 1,280 bytes");
static_assert(PEDRKI_SLOT_DATA_MAX == 1276, "a slot holds at most 1,276 data bytes");
static_assert(PEDRKI_FILE_SIZE == 17920, "the complete store is 17,920 bytes");

namespace {

constexpr const char *kPath = PEDRKI_DATA_FILE;
constexpr const char *kSidePath = PEDRKI_DATA_FILE ".new";

// Writers replace the whole file: one at a time.
std::mutex g_write_lock;

// The plain empty slot: length 1,276, data all 0xFF.
void empty_block(uint8_t *blk) {
    memset(blk, 0xFF, DA_KEY_BLK_LEN);
    blk[0] = PEDRKI_SLOT_DATA_MAX & 0xFF;
    blk[1] = (PEDRKI_SLOT_DATA_MAX >> 8) & 0xFF;
    blk[2] = 0;
    blk[3] = 0;
}

void fsync_parent(const std::string &mapped) {
    size_t slash = mapped.find_last_of('/');
    if (slash == std::string::npos) return;
    int fd = open(slash == 0 ? "/" : mapped.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The current file's bytes; -101 when it cannot be opened.
int read_file(std::vector<uint8_t> &data) {
    FILE *f = term_fopen(kPath, "rb");
    if (!f) return ERR_STORAGE_OPEN;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    int r = ferror(f) ? ERR_PED_FILE_OP : 0;
    fclose(f);
    return r;
}

// Puts count enciphered blocks from slot first on and replaces the file; the slots between the
// end of the old file and first read as zeros (unreadable) until written. 0 or a storage code.
int replace_slots(int first, int count, const uint8_t *blocks) {
    std::lock_guard<std::mutex> lock(g_write_lock);
    std::vector<uint8_t> data;
    int r = read_file(data);
    if (r != 0) return r;
    size_t end = static_cast<size_t>(first + count) * DA_KEY_BLK_LEN;
    if (data.size() < end) data.resize(end, 0);
    memcpy(data.data() + static_cast<size_t>(first) * DA_KEY_BLK_LEN, blocks,
           static_cast<size_t>(count) * DA_KEY_BLK_LEN);
    r = iPedStorageInit(kSidePath, 1);
    if (r != 0) return ERR_STORAGE_OPEN;
    r = iPedStorageWrite(kSidePath, 0, static_cast<int>(data.size()), data.data());
    std::string from = term::map_path(kSidePath), to = term::map_path(kPath);
    if (r == 0 && rename(from.c_str(), to.c_str()) != 0) {
        PedLog("ERR: iWriteRkiKey [rename] %s", strerror(errno));
        r = ERR_PED_FILE_OP;
    }
    if (r != 0) {
        unlink(from.c_str());
        return r;
    }
    fsync_parent(to);
    return 0;
}

// Enciphers plain blocks in place of out; 0 or the cipher's code.
int encode_blocks(int count, const uint8_t *plain, uint8_t *out) {
    for (int i = 0; i < count; ++i) {
        int r = iSekEncode(DA_KEY_BLK_LEN, plain + i * DA_KEY_BLK_LEN, out + i * DA_KEY_BLK_LEN);
        if (r != 0) return r;
    }
    return 0;
}

int write_empty(int first, int count) {
    std::vector<uint8_t> plain(static_cast<size_t>(count) * DA_KEY_BLK_LEN), enc(plain.size());
    for (int i = 0; i < count; ++i) empty_block(plain.data() + i * DA_KEY_BLK_LEN);
    int r = encode_blocks(count, plain.data(), enc.data());
    if (r == 0) r = replace_slots(first, count, enc.data());
    return r == ERR_STORAGE_OPEN ? ERR_PED_FILE_OP : r;
}

}  // namespace

extern "C" {

int iReadRkiKey(int slot, int capacity, uint8_t *out) {
    if (slot < 0 || slot >= PEDRKI_SLOT_NUM) {
        PedLog("ERR: iReadRkiKey usKeyIdx=%d", slot);
        return ERR_PED_KEY_INDEX;
    }
    uint8_t enc[DA_KEY_BLK_LEN], plain[DA_KEY_BLK_LEN];
    int r = iPedStorageRead(kPath, slot * DA_KEY_BLK_LEN, DA_KEY_BLK_LEN, enc);
    if (r == ERR_STORAGE_OPEN) return ERR_PED_KEY_EMPTY;
    if (r != 0) return r;
    r = iSekDecode(DA_KEY_BLK_LEN, enc, plain);
    if (r != 0) {
        PedMemset(plain, 0, sizeof plain);
        return r;
    }
    uint32_t len = plain[0] | plain[1] << 8 | static_cast<uint32_t>(plain[2]) << 16 |
                   static_cast<uint32_t>(plain[3]) << 24;
    if (plain[4] == 0xFF) {
        r = ERR_PED_KEY_EMPTY;
    } else if (len > PEDRKI_SLOT_DATA_MAX || static_cast<int64_t>(len) > capacity || !out) {
        PedLog("ERR: iReadRkiKey len=%d, uiDataLen=%d,%x,%x,%x,%x", capacity, static_cast<int>(len), plain[0],
               plain[1], plain[2], plain[3]);
        r = ERR_PED_NO_MORE_BUF;
    } else {
        memcpy(out, plain + 4, len);
        r = static_cast<int>(len);
    }
    PedMemset(plain, 0, sizeof plain);
    return r;
}

int iWriteRkiKey(int slot, int len, const uint8_t *data) {
    if (slot < 0 || slot >= PEDRKI_SLOT_NUM) {
        PedLog("ERR: iWriteRkiKey usKeyIdx=%d", slot);
        return ERR_PED_KEY_INDEX;
    }
    if (len < 0 || len > PEDRKI_SLOT_DATA_MAX || (len > 0 && !data)) {
        PedLog("ERR: iWriteRkiKey uiDataLen=%d, DA_KEY_BLK_LEN=%d", len, DA_KEY_BLK_LEN);
        return ERR_PED_NO_MORE_BUF;
    }
    uint8_t plain[DA_KEY_BLK_LEN] = {0}, enc[DA_KEY_BLK_LEN];
    plain[0] = static_cast<uint8_t>(len);
    plain[1] = static_cast<uint8_t>(len >> 8);
    if (len > 0) memcpy(plain + 4, data, static_cast<size_t>(len));
    int r = iSekEncode(DA_KEY_BLK_LEN, plain, enc);
    PedMemset(plain, 0, sizeof plain);
    if (r != 0) return r;
    r = replace_slots(slot, 1, enc);
    return r == ERR_STORAGE_OPEN ? ERR_PED_FILE_OP : r;
}

int s_PedRkiEraseSlot(int slot) {
    if (slot < 0 || slot >= PEDRKI_SLOT_NUM) return ERR_PED_KEY_INDEX;
    return write_empty(slot, 1);
}

int PedRkiEraseKeys(void) {
    int r = iPedStorageInit(kPath, 0);
    if (r != 0) r = iPedStorageInit(kPath, 1);
    if (r != 0) {
        PedLog("ERR: PedRkiEraseKeys [iPedStorageInit %s]", kPath);
        return r;
    }
    return write_empty(0, PEDRKI_SLOT_NUM);
}

int iPedRkiInit(void) {
    if (iPedStorageInit(kPath, 0) != 0) {
        int r = iPedStorageInit(kPath, 1);
        if (r != 0) {
            PedLog("ERR: iPedRkiInit [iPedStorageInit %s]", kPath);
            return r;
        }
        return PedRkiEraseKeys();
    }
    struct stat st;
    std::string mapped = term::map_path(kPath);
    if (stat(mapped.c_str(), &st) != 0) {
        PedLog("ERR: iPedRkiInit [stat %s] : %s", kPath, strerror(errno));
        return ERR_PED_INTERNAL;
    }
    int count = static_cast<int>(st.st_size / DA_KEY_BLK_LEN);
    PedLog("INFO: iPedRkiInit %s size = %d, cnt = %d, slot_num=%d", kPath, static_cast<int>(st.st_size), count,
           PEDRKI_SLOT_NUM);
    for (; count < PEDRKI_SLOT_NUM; ++count) {
        int r = write_empty(count, 1);
        if (r != 0) return r;
        PedLog("INFO: iPedRkiInit extending slot %d completed", count + 1);
    }
    return 0;
}

void PedRkiInstallHooks(void) {
    PedHooks *h = PedHooksTable();
    h->iPedRkiInit = iPedRkiInit;
    h->PedRkiEraseKeys = PedRkiEraseKeys;
    h->RkiExpiryCheck = vPedRkiAuthTimeoutCheck;
}

}  // extern "C"
