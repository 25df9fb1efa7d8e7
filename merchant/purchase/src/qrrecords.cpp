// The QR records: F27.DAT and F28.DAT on the circular record files, searched newest first.
#include <stdio.h>
#include <string.h>

#include "buytext.h"
#include "core/fileroller.h"
#include "core/le.h"
#include "core/records.h"
#include "device/vqfile.h"
#include "purchase/qrpay.h"

namespace {

const buytext::Text kGeneralFailure{"General Failure", "خطا در عمليات"};

void general_failure() { buytext::box(&buytext::kError, &kGeneralFailure, nullptr, buytext::kMessage, 1); }

int count_of(const char *file) {
    int n = 0;
    if (FileRoller_GetRecordsCount(file, &n) != 0 || n < 0) return 0;
    return n;
}

bool same_id(const QrRecord &r, const char *qrId) {
    // The text and its terminator: an ID that is a prefix of a stored one differs at the NUL.
    return strncmp(r.serial, qrId, 41) == 0;
}

// The index of the newest record with the ID in the file (its bytes in *out), 0 when none;
// -1 when a record could not be read.
int find_in(const char *file, const char *qrId, QrRecord *out) {
    for (int n = count_of(file); n >= 1; --n) {
        QrRecord r;
        if (FileRoller_ReadRecord(file, static_cast<uint32_t>(n), &r, sizeof r) != 0) return -1;
        if (same_id(r, qrId)) {
            *out = r;
            return n;
        }
    }
    return 0;
}

// Sets the status of the newest record with the ID in the file: true when rewritten.
bool update_in(const char *file, const char *qrId, int status) {
    QrRecord r;
    const int n = find_in(file, qrId, &r);
    if (n <= 0) return false;
    wr_les32(r.state, status);
    return FileRoller_UpdateRecord(file, static_cast<uint32_t>(n), &r, sizeof r) == 0;
}

}  // namespace

extern "C" const char *qrPayment_recordFile(int providerType) {
    return providerType == 2 ? FN_QRLIST_SENT : FN_QRLIST_LOCAL;
}

extern "C" int qrPayment_getQrSerialListCount(int providerType) { return count_of(qrPayment_recordFile(providerType)); }

extern "C" int QRTransaction_FindRecord(const char *qrId, int providerType, void *out) {
    if (!qrId || !out) return 0;
    QrRecord r;
    const int n = find_in(qrPayment_recordFile(providerType), qrId, &r);
    if (n < 0) {
        general_failure();
        return 0;
    }
    if (n == 0) return 0;
    memcpy(out, &r, sizeof r);
    return 2;
}

extern "C" int QRTransaction_UpdateRecord(const char *qrId, int providerType, int, int status) {
    if (!qrId) return 0;
    return update_in(qrPayment_recordFile(providerType), qrId, status) ? 2 : 0;
}

extern "C" int qrPayment_appendRecord(const char *file, const char *amount, const char *qrId, int32_t status,
                                      const char *hostRef) {
    QrRecord r;
    memset(&r, 0, sizeof r);
    snprintf(r.hdr.tag, sizeof r.hdr.tag, "%s", REC_TAG_V1);
    snprintf(r.amount, sizeof r.amount, "%.12s", amount ? amount : "");
    snprintf(r.serial, sizeof r.serial, "%.40s", qrId ? qrId : "");
    wr_les32(r.state, status);
    snprintf(r.ref2, sizeof r.ref2, "%.11s", hostRef ? hostRef : "");
    if (Vqfexist(file) != 0) FileRoller_InitFiles();
    return FileRoller_Append(file, &r, sizeof r);
}

extern "C" int QRTransaction_SettleRecord(const char *qrId, int providerType, int status, const char *amount,
                                          const char *hostRef) {
    if (!qrId) return 0;
    // A register's type-2 payment is recorded in F27.DAT while its inquiry settles in F28.DAT:
    // the record is settled where it is, and copied only when neither file holds the ID.
    const char *own = qrPayment_recordFile(providerType);
    const char *other = providerType == 2 ? FN_QRLIST_LOCAL : FN_QRLIST_SENT;
    QrRecord r;
    for (const char *file : {own, other}) {
        const int n = find_in(file, qrId, &r);
        if (n > 0) return update_in(file, qrId, status) ? 2 : 0;
    }
    return qrPayment_appendRecord(FN_QRLIST_LOCAL, amount, qrId, status, hostRef) == 0 ? 1 : 0;
}
