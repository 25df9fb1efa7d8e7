// Ring files: see core/roller.h.
#include "core/roller.h"

#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/le.h"
#include "core/redo.h"
#include "device/vqfile.h"

int32_t RollerHandles[ROLLER_HANDLES];
int32_t RollerMaxLen[ROLLER_HANDLES];
int32_t RollerLens[ROLLER_HANDLES];
int32_t RollerIndexes[ROLLER_HANDLES];
int32_t RollerFId[ROLLER_HANDLES];
int32_t RollerCheck[ROLLER_HANDLES];

namespace {

// One open file, shared by every handle on it.
struct SharedFile {
    int refs = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    int32_t count = 0;   // in memory
    int32_t stored = 0;  // as last stored in the file
    int32_t size = 0;    // record size of the last write through any handle
    bool cut_at_close = false;
};

// Read-ahead of a walk: a window of whole slots read in one call.
constexpr uint32_t kWindow = 64 * 1024;

struct HandleExtra {
    std::string name;
    int shared = -1;
    bool bulk = false;
    std::vector<uint8_t> window;
    int64_t win_lo = 0, win_hi = 0;  // file bytes [win_lo, win_hi) held in window
};

std::mutex g_lock;
SharedFile g_files[ROLLER_HANDLES];
HandleExtra g_extra[ROLLER_HANDLES];
bool g_initialised = false;

using Lock = std::lock_guard<std::mutex>;

void init_locked() {
    for (int h = 0; h < ROLLER_HANDLES; ++h) {
        RollerHandles[h] = -1;
        RollerMaxLen[h] = RollerLens[h] = RollerIndexes[h] = RollerFId[h] = RollerCheck[h] = 0;
        g_extra[h] = HandleExtra{};
        g_files[h] = SharedFile{};
    }
    g_initialised = true;
}

bool open_handle(int h) {
    if (!g_initialised) init_locked();
    return h >= 0 && h < ROLLER_HANDLES && RollerHandles[h] >= 0;
}

SharedFile &file_of(int h) {
    return g_files[g_extra[h].shared];
}

int32_t held(int32_t count, int32_t max) {
    return count < max ? count : max;
}

// The count after one more write; folded so that the ring still reads as full and the next
// write goes to the same slot.
int32_t next_count(int32_t n, int32_t max) {
    int32_t c = n + 1;
    if (c > 0xFFFF) c = max + c % max;
    return c;
}

// Forgets the read-ahead of every handle on h's file (its contents are about to change).
void drop_windows(int h) {
    for (int i = 0; i < ROLLER_HANDLES; ++i)
        if (RollerHandles[i] >= 0 && g_extra[i].shared == g_extra[h].shared)
            g_extra[i].win_lo = g_extra[i].win_hi = 0;
}

// Before a change that does not go through a side file.
void settle(int h) {
    drop_windows(h);
    if (!g_extra[h].bulk) Redo_Settle(g_extra[h].name.c_str());
}

void set_count(int h, int32_t c) {
    SharedFile &f = file_of(h);
    f.count = c;
    for (int i = 0; i < ROLLER_HANDLES; ++i)
        if (RollerHandles[i] >= 0 && g_extra[i].shared == g_extra[h].shared) RollerLens[i] = c;
}

int64_t slot_offset(int32_t slot, int size) {
    return 2 + static_cast<int64_t>(size) * slot;
}

int32_t oldest(int h) {
    int32_t c = RollerLens[h], max = RollerMaxLen[h];
    return c > max ? c % max : 0;
}

int32_t newest(int h) {
    int32_t c = RollerLens[h], max = RollerMaxLen[h];
    if (c > max) return (c - 1) % max;
    return c > 0 ? c - 1 : 0;
}

bool write_at(int fd, int64_t off, const void *data, uint32_t len) {
    if (off > INT32_MAX || Vqseek(fd, static_cast<int32_t>(off), 0) != off) return false;
    return Vqwrite(fd, data, len) == static_cast<int>(len);
}

bool store_count(int h, bool sync) {
    uint8_t b[2];
    wr_le16(b, static_cast<uint16_t>(RollerLens[h]));
    if (!write_at(RollerHandles[h], 0, b, 2)) return false;
    if (sync && Vqfdatasync(RollerHandles[h]) != 0) return false;
    file_of(h).stored = RollerLens[h];
    return true;
}

// Writes rec into slot (and the count c) so that a stop leaves the old or the new state.
// 0 done, -1001 positioning failed, -6001 write failed.
int put_slot(int h, int32_t slot, const void *rec, int size, int32_t c) {
    SharedFile &f = file_of(h);
    int fd = RollerHandles[h];
    int64_t off = slot_offset(slot, size);
    if (off + size > INT32_MAX) return -1001;
    bool slot_in_use = slot < held(f.stored, RollerMaxLen[h]);
    if (g_extra[h].bulk || !slot_in_use) {
        // A free slot: the record first, then the count that makes it visible.
        settle(h);
        if (Vqseek(fd, static_cast<int32_t>(off), 0) != off) return -1001;
        if (Vqwrite(fd, rec, static_cast<uint32_t>(size)) != size) return -6001;
        int32_t before = f.count;
        set_count(h, c);
        if (g_extra[h].bulk) return 0;  // the close stores the count and syncs
        if (Vqfdatasync(fd) != 0) {
            set_count(h, before);
            return -6001;
        }
        if (!store_count(h, true)) {
            set_count(h, before);
            return -6001;
        }
        return 0;
    }
    uint8_t cnt[2];
    wr_le16(cnt, static_cast<uint16_t>(c));
    RedoPart parts[2] = {{static_cast<uint32_t>(off), rec, static_cast<uint32_t>(size)},
                         {0, cnt, 2}};
    drop_windows(h);
    int r = Redo_Write(g_extra[h].name.c_str(), fd, parts, 2);
    if (r == -1) return -6001;
    // -2: the side file holds the write and the next open completes it; count it now too.
    set_count(h, c);
    f.stored = c;
    return r == 0 ? 0 : -6001;
}

int append(int h, const void *rec, int size) {
    if (!rec || size <= 0) return -6001;
    file_of(h).size = size;
    int32_t n = RollerLens[h], max = RollerMaxLen[h];
    return put_slot(h, n % max, rec, size, next_count(n, max));
}

// Locates the record at the cursor in the handle's read-ahead (*at: valid until the handle's next
// read) and moves the cursor by step: 0; 255 for a free handle, no record in the slot or the end
// of the walk (*at is still set in that last case: Roller_Read copies that record too).
int view_slot(int h, int size, int step, const uint8_t **at) {
    *at = nullptr;
    if (!open_handle(h) || size <= 0) return 255;
    int32_t cur = RollerIndexes[h];
    if (cur < 0 || cur >= held(RollerLens[h], RollerMaxLen[h])) return 255;
    int64_t off = slot_offset(cur, size);
    if (off + size > INT32_MAX) return 255;
    HandleExtra &x = g_extra[h];
    if (off < x.win_lo || off + size > x.win_hi) {
        // Fill the window with the slots this walk reads next (older ones for a backward walk).
        int32_t k = static_cast<int32_t>(kWindow / static_cast<uint32_t>(size));
        if (k < 1) k = 1;
        int32_t first = step < 0 ? (cur - k + 1 > 0 ? cur - k + 1 : 0) : cur;
        int32_t last = first + k;
        int32_t in_use = held(RollerLens[h], RollerMaxLen[h]);
        if (last > in_use) last = in_use;
        int64_t lo = slot_offset(first, size), hi = slot_offset(last, size);
        x.window.resize(static_cast<size_t>(hi - lo));
        int n = Vqpread(RollerHandles[h], x.window.data(), static_cast<uint32_t>(hi - lo),
                        static_cast<uint32_t>(lo));
        x.win_lo = lo;
        x.win_hi = n > 0 ? lo + n : lo;
        if (off < x.win_lo || off + size > x.win_hi) return 255;  // no record in that slot
    }
    *at = &x.window[static_cast<size_t>(off - x.win_lo)];
    if (cur == RollerFId[h] && RollerCheck[h] == 255) return 255;
    if (step < 0) {
        int32_t c = held(RollerLens[h], RollerMaxLen[h]);
        RollerIndexes[h] = c == 0 ? 0 : (cur == 0 ? c - 1 : cur - 1);
    } else if (step > 0) {
        RollerIndexes[h] = (cur + 1) % RollerMaxLen[h];
    }
    RollerCheck[h] = 255;
    return 0;
}

int read_slot(int h, void *buf, int size, int step) {
    if (!buf) return 255;
    const uint8_t *at;
    const int r = view_slot(h, size, step, &at);
    if (at) memcpy(buf, at, static_cast<size_t>(size));
    return r;
}

}  // namespace

extern "C" void Roller_Init(void) {
    Lock l(g_lock);
    init_locked();
}

extern "C" int Roller_Open(const char *name, int maximum) {
    Lock l(g_lock);
    if (!g_initialised) init_locked();
    if (!name) return -1;
    if (strcmp(name, ROLLER_JOURNAL_NAME) == 0) maximum = ROLLER_JOURNAL_MAX;
    if (maximum < 1 || maximum > 30000) return -1;
    int h = 0;
    while (h < ROLLER_HANDLES && RollerHandles[h] >= 0)
        ++h;
    if (h == ROLLER_HANDLES) return -1;
    int fd = Vqopen(name, VQ_MODE_RW_CREATE);
    if (fd < 0) return -1;
    if (Redo_Replay(name, fd) != 0) {
        Vqclose(fd);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Vqclose(fd);
        return -1;
    }
    int shared = -1, free_slot = -1;
    for (int i = 0; i < ROLLER_HANDLES; ++i) {
        if (g_files[i].refs > 0 && g_files[i].dev == st.st_dev && g_files[i].ino == st.st_ino)
            shared = i;
        else if (g_files[i].refs == 0 && free_slot < 0)
            free_slot = i;
    }
    if (shared < 0) {
        uint8_t b[2];
        int32_t count = 0;
        if (Vqseek(fd, 0, 0) == 0 && Vqread(fd, b, 2) == 2) {
            count = rd_le16(b);
        } else {
            b[0] = b[1] = 0;
            if (!write_at(fd, 0, b, 2)) {
                Vqclose(fd);
                return -1;
            }
        }
        shared = free_slot;
        g_files[shared] = SharedFile{0, st.st_dev, st.st_ino, count, count, 0, false};
    }
    g_files[shared].refs++;
    RollerHandles[h] = fd;
    g_extra[h] = HandleExtra{};
    g_extra[h].name = name;
    g_extra[h].shared = shared;
    RollerMaxLen[h] = maximum;
    RollerLens[h] = g_files[shared].count;
    RollerIndexes[h] = RollerFId[h] = oldest(h);
    RollerCheck[h] = 0;
    return h;
}

extern "C" int Roller_Close(int h) {
    Lock l(g_lock);
    if (!open_handle(h)) return -1;
    SharedFile &f = file_of(h);
    int fd = RollerHandles[h];
    bool ok = true;
    if (f.count != f.stored || f.cut_at_close) settle(h);
    if (f.count != f.stored) ok = store_count(h, !g_extra[h].bulk);
    if (f.cut_at_close && (f.count == 0 || f.size > 0)) {
        // Keeps exactly the records written since the ring was emptied.
        int64_t len = slot_offset(held(f.count, RollerMaxLen[h]), f.size);
        if (f.count == f.stored && len <= INT32_MAX &&
            Vqftruncate(fd, static_cast<uint32_t>(len)) == 0 && Vqfdatasync(fd) == 0)
            f.cut_at_close = false;
    }
    if (g_extra[h].bulk && Vqfdatasync(fd) != 0) ok = false;
    int r = Vqclose(fd);
    if (r == 0 && !ok) r = -1;
    if (--f.refs == 0) f = SharedFile{};
    RollerHandles[h] = -1;
    RollerMaxLen[h] = RollerLens[h] = RollerIndexes[h] = RollerFId[h] = RollerCheck[h] = 0;
    g_extra[h] = HandleExtra{};
    return r;
}

extern "C" int Roller_Write(int h, const void *rec, int size) {
    Lock l(g_lock);
    if (!open_handle(h)) return -7000;
    return append(h, rec, size);
}

extern "C" int Roller_Write_NoneINC(int h, const void *rec, int size) {
    Lock l(g_lock);
    if (!open_handle(h)) return -1;
    return append(h, rec, size) == 0 ? 0 : -1;
}

extern "C" int Roller_Write_2(int h, const void *rec, int size, int) {
    Lock l(g_lock);
    if (!open_handle(h) || RollerLens[h] == 0 || !rec || size <= 0) return -1;
    return put_slot(h, newest(h), rec, size, RollerLens[h]);
}

extern "C" int Roller_Update_row(int h, const void *rec, int size) {
    Lock l(g_lock);
    if (!open_handle(h) || !rec || size <= 0) return -1;
    int32_t cur = RollerIndexes[h];
    if (cur < 0 || cur >= RollerMaxLen[h]) return -1;
    return put_slot(h, cur, rec, size, RollerLens[h]);
}

extern "C" int Roller_WriteLen(int h) {
    Lock l(g_lock);
    if (!open_handle(h)) return -1;
    settle(h);
    return store_count(h, true) ? 0 : -1;
}

extern "C" int Roller_First(int h) {
    Lock l(g_lock);
    if (open_handle(h)) {
        RollerIndexes[h] = RollerFId[h] = oldest(h);
        RollerCheck[h] = 0;
    }
    return 0;
}

extern "C" int Roller_Last(int h) {
    Lock l(g_lock);
    if (open_handle(h)) {
        RollerIndexes[h] = RollerFId[h] = newest(h);
        RollerCheck[h] = 0;
    }
    return 0;
}

extern "C" int Roller_Read(int h, void *buf, int size) {
    Lock l(g_lock);
    return read_slot(h, buf, size, -1);
}

extern "C" const void *Roller_ReadView(int h, int size) {
    Lock l(g_lock);
    const uint8_t *at;
    return view_slot(h, size, -1, &at) == 0 ? at : nullptr;
}

extern "C" int Roller_Read_Forward(int h, void *buf, int size) {
    Lock l(g_lock);
    return read_slot(h, buf, size, 1);
}

extern "C" int Roller_Read_NoInc(int h, void *buf, int size) {
    Lock l(g_lock);
    return read_slot(h, buf, size, 0);
}

extern "C" int Roller_ReadSlot(int h, int slot, void *buf, int size) {
    Lock l(g_lock);
    if (!open_handle(h) || slot < 0) return 255;
    // A read at slot with the walk's read-ahead (older slots next), the walk itself untouched.
    const int32_t cur = RollerIndexes[h], check = RollerCheck[h];
    RollerIndexes[h] = slot;
    RollerCheck[h] = 0;
    const int r = read_slot(h, buf, size, -1);
    RollerIndexes[h] = cur;
    RollerCheck[h] = check;
    return r;
}

extern "C" void Roller_IncIndex(int h) {
    Lock l(g_lock);
    if (!open_handle(h)) return;
    int32_t c = held(RollerLens[h], RollerMaxLen[h]), cur = RollerIndexes[h];
    RollerIndexes[h] = c == 0 ? 0 : (cur <= 0 ? c - 1 : cur - 1);
}

extern "C" void Roller_IncIndex_Plus(int h) {
    Lock l(g_lock);
    if (!open_handle(h)) return;
    RollerIndexes[h] = (RollerIndexes[h] + 1) % RollerMaxLen[h];
}

extern "C" int Roller_Count(int h) {
    Lock l(g_lock);
    if (!open_handle(h)) return 0;
    return held(RollerLens[h], RollerMaxLen[h]);
}

extern "C" int Roller_GetCurrentIndex(int h) {
    Lock l(g_lock);
    return open_handle(h) ? RollerIndexes[h] : 0;
}

extern "C" int Roller_Remove(int h) {
    Lock l(g_lock);
    if (!open_handle(h)) return -1;
    settle(h);
    set_count(h, 0);
    RollerIndexes[h] = RollerFId[h] = RollerCheck[h] = 0;
    // The empty count first: a stop before the cut leaves an empty ring with spare bytes.
    if (!store_count(h, true)) return -1;
    if (Vqftruncate(RollerHandles[h], 2) != 0 || Vqfdatasync(RollerHandles[h]) != 0) return -1;
    file_of(h).cut_at_close = false;
    return 0;
}

extern "C" int Roller_Remove_Last(int h) {
    Lock l(g_lock);
    if (!open_handle(h)) return -1;
    set_count(h, 0);
    RollerIndexes[h] = RollerFId[h] = RollerCheck[h] = 0;
    file_of(h).cut_at_close = true;
    return 0;
}

extern "C" int Roller_SetBulk(int h) {
    Lock l(g_lock);
    if (!open_handle(h)) return -1;
    g_extra[h].bulk = true;
    return 0;
}
