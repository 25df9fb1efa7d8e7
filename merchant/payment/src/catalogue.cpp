// Look-ups over the payment-service catalogue for the idle screen's card handler.
#include <string.h>

#include <initializer_list>

#include "core/filemng.h"
#include "core/le.h"
#include "mhost/comms.h"
#include "mstandin/payment.h"
#include "payment/catalogue.h"
#include "payment/message.h"
#include "payment/screens.h"
#include "paytext.h"

int isQuilletBINCard(const char *track2) {
    if (!track2) return 0;
    for (const char *prefix : {"8372", "5047069", "60379949"})
        if (strncmp(track2, prefix, strlen(prefix)) == 0) return 1;
    return 0;
}

int chargeWallet_PurchasePaymentService(int type) {
    const int services =
        PaymentServiceCount < 0 ? 0 : PaymentServiceCount > PAYSERVICE_CAP ? PAYSERVICE_CAP : PaymentServiceCount;
    int found = -1;
    for (int s = 0; s < services && found < 0; ++s)
        if (_PaymentService[s].serviceType == type) found = s;
    if (found < 0) {
        COMMS_Disconnect();  // the purchase's link is not used
        return pay::to_idle();
    }
    paymentService_ChargeWallet = static_cast<unsigned char>(type);
    _PaymentServiceID = found;
    g_PaymentScreens.box(pay::tx("در حال اتصال", "Connecting"), nullptr, nullptr, pay::tx("پيغام", "Message"), nullptr, 2);
    fnPayment_GenerateISOMsg();
    // A later payment is not a wallet credit.
    paymentService_ChargeWallet = 0;
    return 0;
}

int isQuilletServiceExist(int *ref) {
    if (ref) *ref = 0;
    const int groups = PaySrvcGroupCount < 0 ? 0 : PaySrvcGroupCount > PAYGROUP_CAP ? PAYGROUP_CAP : PaySrvcGroupCount;
    const int services =
        PaymentServiceCount < 0 ? 0 : PaymentServiceCount > PAYSERVICE_CAP ? PAYSERVICE_CAP : PaymentServiceCount;
    for (int g = 0; g < groups; ++g) {
        const int32_t id = rd_les32(_PaySrvcGroups[g].groupId);
        for (int s = 0; s < services; ++s) {
            const PaymentServiceRecord &r = _PaymentService[s];
            if (rd_les32(r.groupId) == id && (r.serviceType == 9 || r.serviceType == 10)) {
                if (ref) *ref = id;
                return 1;
            }
        }
    }
    return 0;
}
