// Stand-ins for the payment flows (see mstandin/payment.h): globals tests fill.
#include "mstandin/payment.h"
#include "mstandin/hubscript.h"
#include "sim/client.h"

#include "core/filemng.h"
#include "mcore/language.h"

#include <string.h>

#include "mstandin/hubscript.h"

char BillId[14];
char PayId[14];
char BillType[16];

int _PaymentServiceID = -1;
int32_t SelectedParam = 0;
TransactionRecord inf_fuel;
int32_t RemainOfPayingAmount = 0;
int transactionISInProgress = 0;

const char *getCurrencyTextID_2(int code) {
    standin_hub::scripted_call("getCurrencyTextID_2", 0, std::to_string(code));
    /* "واحد" */
    return _TerminalLanguage.load() == 0 ? "\xe6\xc7\xcd\xcf" : "Unit";
}

int fnPayBill(int parameter) { return standin_flows::entry("fnPayBill", parameter); }
int fnMciBill(int parameter) { return standin_flows::entry("fnMciBill", parameter); }
int fnPayment(int parameter) { return standin_flows::entry("fnPayment", parameter); }
int fn_Active_SaveID_Brindle(int parameter) { return standin_flows::entry("fn_Active_SaveID_Brindle", parameter); }

unsigned char paymentService_ChargeWallet = 0;

namespace {
int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
int loaded(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }
}  // namespace

int fnPayment_Get_MainMenu_PaymentGroups(int32_t *ids, int *count) {
    int n = 0;
    int groups = loaded(PaySrvcGroupCount, PAYGROUP_CAP), services = loaded(PaymentServiceCount, PAYSERVICE_CAP);
    for (int g = 0; g < groups; ++g) {
        int32_t id = le32(_PaySrvcGroups[g].groupId);
        bool all = true;
        for (int s = 0; s < services; ++s)
            if (le32(_PaymentService[s].groupId) == id && _PaymentService[s].value74 != 1) all = false;
        if (all && ids) ids[n] = id;
        n += all;
    }
    if (count) *count = n;
    return n;
}

int fnPayment_Get_MainMenu_PaymentServices(int32_t *ids, int *count) {
    int n = 0;
    if (loaded(PaySrvcGroupCount, PAYGROUP_CAP) > 0)
        for (int s = 0; s < loaded(PaymentServiceCount, PAYSERVICE_CAP); ++s)
            if (_PaymentService[s].value74 == 1) {
                if (ids) ids[n] = le32(_PaymentService[s].serviceId);
                ++n;
            }
    if (count) *count = n;
    return n;
}

int fnPayment_check_MainMenu_PaymentGroup(const int32_t *ids, int count, int32_t group) {
    for (int i = 0; ids && i < count; ++i)
        if (ids[i] == group) return 1;
    return 0;
}

int fnPayment_Get_ParentGroupID_Of_ServiceType(int type, int32_t *group) {
    for (int s = 0; s < loaded(PaymentServiceCount, PAYSERVICE_CAP); ++s)
        if (_PaymentService[s].serviceType == type) {
            if (group) *group = le32(_PaymentService[s].groupId);
            return 1;
        }
    return 0;
}

/* ---- the bill and payment-service entries the idle screen starts ---- */
int fnCreateAutoTrnMenu_OtherPay(int group) {
    return standin_hub::scripted_call("fnCreateAutoTrnMenu_OtherPay", -1, std::to_string(group));
}
int isQuilletBINCard(const char *) { return standin_hub::scripted_call("isQuilletBINCard", 0); }
int isQuilletServiceExist(int *ref) {
    if (ref) *ref = 0;
    return standin_hub::scripted_call("isQuilletServiceExist", 0);
}
int createQuilletMenu(int ref) { return standin_hub::scripted_call("createQuilletMenu", -1, std::to_string(ref)); }
int IsValidBillId(void) { return standin_hub::scripted_call("IsValidBillId", 1, std::string(BillId, strnlen(BillId, sizeof BillId))); }
int IsValidPayId(int check) {
    return standin_hub::scripted_call("IsValidPayId", 1,
                                      std::to_string(check) + ", " + std::string(PayId, strnlen(PayId, sizeof PayId)));
}

void InitialBillTypes(void) {
    sim::calllog("InitialBillTypes", 0, "%s", "");
}
