// Record-manager functions of the ring files F21, F23, F24 and F31.
#include <string.h>

#include <vector>

#include "core/chargepin.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/redo.h"
#include "core/roller.h"
#include "device/vqfile.h"

namespace {

constexpr int kShiftMax = 50;

// Opens name, runs op on the handle, closes; -1 when the ring cannot be opened.
template <typename Op>
int with_ring(const char *name, int max, Op op) {
    int h = Roller_Open(name, max);
    if (h < 0) return -1;
    int r = op(h);
    Roller_Close(h);
    return r;
}

// F23.DAT and F24.DAT hold one record each: the file is replaced whole (count 1, then the
// record: length bytes of data, zero-filled to record_size) through the crash-safe replace, so a
// stop leaves the old or the new record and the reader always finds the latest one.
bool replace_single_record(const char *name, int record_size, const void *data, int length) {
    if (!data || length <= 0 || length > record_size) return false;
    Redo_ReplayFile(name);  // a side file of an older layout must not replay over the new record
    std::vector<uint8_t> f(2 + static_cast<size_t>(record_size), 0);
    wr_le16(f.data(), 1);
    memcpy(&f[2], data, static_cast<size_t>(length));
    return VqReplaceFile(name, f.data(), static_cast<uint32_t>(f.size())) == 0;
}

}  // namespace

int fileMng_ReadLastShiftMng(ShiftRecord *rec) {
    if (!rec) return 0;
    memset(rec, 0, sizeof *rec);
    int r = with_ring(FN_SHIFTS, kShiftMax, [&](int h) {
        Roller_Last(h);
        return Roller_Read(h, rec, sizeof *rec);
    });
    if (r != 0) memset(rec, 0, sizeof *rec);
    return r == 0 ? 1 : 0;
}

int fileMng_AddShiftMng(ShiftRecord *rec) {
    if (!rec) return -1;
    memcpy(rec->hdr.tag, REC_TAG_V1, REC_TAG_SIZE);
    return with_ring(FN_SHIFTS, kShiftMax,
                     [&](int h) { return Roller_Write(h, rec, sizeof *rec); });
}

int fileMng_UpdateShiftMng(ShiftRecord *rec) {
    if (!rec) return -1;
    memcpy(rec->hdr.tag, REC_TAG_V1, REC_TAG_SIZE);
    return with_ring(FN_SHIFTS, kShiftMax,
                     [&](int h) { return Roller_Write_2(h, rec, sizeof *rec, 0); });
}

int fileMng_AddToChargeRepository(ChargeRepositoryRecord *rec) {
    if (!rec) return -1;
    memcpy(rec->hdr.tag, REC_TAG_V1, REC_TAG_SIZE);
    return with_ring(FN_CHARGEREPOSITORY, CHARGE_BATCH_MAX,
                     [&](int h) { return Roller_Write(h, rec, sizeof *rec); });
}

int fileMng_UpdateLastChargeId(const void *data, int length) {
    return replace_single_record(FN_LASTCHARGEID, CHARGE_LASTID_SIZE, data, length) ? 1 : 0;
}

int fileMng_UpdateLastNotSendedChargeId(const void *data, int length) {
    return replace_single_record(FN_NOTSENDEDCHARGEID, CHARGE_UNSENT_SIZE, data, length) ? 1 : 0;
}

int fileMng_ReadLastNotSendedChargeId(void *buf, int length) {
    if (!buf || length <= 0) return 0;
    memset(buf, 0, static_cast<size_t>(length));
    if (Vqfexist(FN_NOTSENDEDCHARGEID) != 0) return 0;  // a read creates no file
    char rec[CHARGE_UNSENT_SIZE];
    int r = with_ring(FN_NOTSENDEDCHARGEID, CHARGE_UNSENT_MAX, [&](int h) {
        Roller_First(h);
        return Roller_Read(h, rec, sizeof rec);
    });
    if (r != 0) return 0;
    memcpy(buf, rec, length < CHARGE_UNSENT_SIZE ? static_cast<size_t>(length) : sizeof rec);
    return 1;
}
