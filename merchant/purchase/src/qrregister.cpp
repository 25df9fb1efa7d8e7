// The SSP1126 register's three QR commands: a QR ID for the register, the payment of that ID
// (request, record, QR and automatic inquiry) and the inquiry of an ID.
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/fileroller.h"
#include "core/le.h"
#include "ecr/ssp1126.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqwindow.h"
#include "mui/idle.h"
#include "purchase/qrpay.h"
#include "qrflow.h"

namespace {

using namespace qrflow;

// The common start: the SSP1126 register's flow; false after the cancel of a printer fault.
bool register_start() {
    vq_TransactionType = TransactionType{};
    vq_TransactionType.origin = 3;
    if (CheckPrinter(0) == 0) return true;
    // The printer fault's cancel: the reason whose answer code is "35".
    SSP1126_CancelOp(2);
    FN_Show_App_Idle();
    return false;
}

// The first provider record (the register's commands use it), or null.
const WalletRecord *first_provider() { return providers(); }

}  // namespace

extern "C" int qrPayment_GenerateQrID_SSP1126(char *out, const char *) {
    if (!register_start()) return -1;
    const std::string id = qrflow::new_qr_id();
    memcpy(out, id.c_str(), id.size() + 1);
    return 0;
}

extern "C" void qrPayment_StartPayment_SSP1126(const char *qrId, const char *amount) {
    if (!register_start()) return;
    pcposInquery = 0;
    QrRegisterWay = 1;
    const WalletRecord *w = first_provider();
    const int type = w ? provider_type(*w) : 0, mode = w ? provider_mode(*w) : 0, kind = w ? provider_kind(*w) : 0,
              timeout = w ? provider_timeout(*w) : 0;
    QrRequest request;
    memset(&request, 0, sizeof request);
    snprintf(request.qrId, sizeof request.qrId, "%.40s", qrId ? qrId : "");
    snprintf(request.amount, sizeof request.amount, "%.12s", amount ? amount : "");
    static char qrText[kBuffer];
    memset(qrText, 0, sizeof qrText);
    static QrReceiptInfo info;
    memset(&info, 0, sizeof info);
    if (generateQR_IsoMessage(&request, qrText, type, mode, request.qrId, kind, &info, timeout) != 0) {
        FN_Show_App_Idle();
        return;
    }
    // In F27.DAT whatever the provider type; the inquiry settles it where it is.
    if (qrPayment_appendRecord(FN_QRLIST_LOCAL, request.amount, request.qrId, QR_STATUS_AWAITING, request.hostRef) != 0) {
        buytext::box(&buytext::kError, &kGeneralFailure, nullptr, buytext::kMessage, 1);
        return;
    }
    qrPayment_displayQr(kQrPurchase.str().c_str(), &request, qrText, 600);
    QrRecord record;
    memset(&record, 0, sizeof record);
    wr_les32(record.state, QR_STATUS_AWAITING);
    memcpy(record.serial, request.qrId, sizeof request.qrId);
    memcpy(record.amount, request.amount, sizeof record.amount - 1);
    qrPayment_Inquiry(&record, type, timeout, mode);
    vqScr_destroyQr();
}

extern "C" void qrPayment_Inquery_SSP1126(const char *qrId) {
    if (!register_start()) return;
    pcposInquery = 1;
    QrRegisterWay = 1;
    const WalletRecord *w = first_provider();
    QrRecord record;
    memset(&record, 0, sizeof record);
    snprintf(record.serial, sizeof record.serial, "%.40s", qrId ? qrId : "");
    wr_les32(record.state, QR_STATUS_AWAITING);
    // Stage 2: no journal and no record update, whatever the answer.
    qrPayment_InquiryLevel(&record, 2, w ? provider_type(*w) : 0, 2, 1, w ? provider_timeout(*w) : 0,
                           w ? provider_mode(*w) : 0);
    vqScr_destroyQr();
}
