// Look-ups over the payment-service catalogue for the idle screen's card handler.
#include <string.h>

#include <initializer_list>

#include "core/filemng.h"
#include "core/le.h"
#include "payment/catalogue.h"

int isQuilletBINCard(const char *track2) {
    if (!track2) return 0;
    for (const char *prefix : {"8372", "5047069", "60379949"})
        if (strncmp(track2, prefix, strlen(prefix)) == 0) return 1;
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
