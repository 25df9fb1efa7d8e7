// Stand-ins for the payment flows (see mstandin/payment.h): globals tests fill.
#include "mstandin/payment.h"
#include "mstandin/purchase.h"
#include "mstandin/hubscript.h"
#include "sim/client.h"

#include "core/filemng.h"
#include "mcore/language.h"

#include <stdio.h>
#include <string.h>

#include "mstandin/hubscript.h"

char BillId[14];
char PayId[14];
char BillType[16];
int32_t MciBillFlag = -1;
int32_t DynamicFlag = 0;
char field56_buf[50];
char field56_buf2[50];
char field56_buf3[50];

int fnPayBill(int parameter) { return standin_flows::entry("fnPayBill", parameter); }
int fnMciBill(int parameter) { return standin_flows::entry("fnMciBill", parameter); }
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
int createQuilletMenu(int ref) { return standin_hub::scripted_call("createQuilletMenu", -1, std::to_string(ref)); }
int IsValidBillId(void) { return standin_hub::scripted_call("IsValidBillId", 1, std::string(BillId, strnlen(BillId, sizeof BillId))); }
int IsValidPayId(int check) {
    return standin_hub::scripted_call("IsValidPayId", 1,
                                      std::to_string(check) + ", " + std::string(PayId, strnlen(PayId, sizeof PayId)));
}

void InitialBillTypes(void) {
    sim::calllog("InitialBillTypes", 0, "%s", "");
}

/* ---- the later steps of the payment-service walk ---- */
char g_strSubsideServiceOrgAmount[20];
char g_strSubsideAmount[20];
namespace standin_payment {
std::vector<std::string> messages;
std::function<void()> on_message;
void reset() {
    messages.clear();
    on_message = nullptr;
    memset(g_strSubsideServiceOrgAmount, 0, sizeof g_strSubsideServiceOrgAmount);
    memset(g_strSubsideAmount, 0, sizeof g_strSubsideAmount);
}
}  // namespace standin_payment

namespace standin_payment {
int record_message(const char *name) {
    char value[1200] = {0};
    fnPayment_GetValue(value);
    std::string line = std::string(name) + " " + value + " " + std::string(_CurrentValue.amount, strnlen(_CurrentValue.amount, sizeof _CurrentValue.amount));
    standin_payment::messages.push_back(line);
    if (standin_payment::on_message) standin_payment::on_message();
    // The value text may carry a password (type-4 services take their PIN from it): kept in
    // memory for the test, never written to the call log.
    return standin_hub::scripted_call(name, 0);
}
}  // namespace standin_payment
using standin_payment::record_message;

int fnPayment_FuturesPay_GenerateISOMsg(void) { return record_message("fnPayment_FuturesPay_GenerateISOMsg"); }
int fnPayment_GenerateISOMsg_Dynamic(void) { return standin_hub::scripted_call("fnPayment_GenerateISOMsg_Dynamic", 0); }
int fnPayment_SSP1126_GenerateISOMsg(void) { return record_message("fnPayment_SSP1126_GenerateISOMsg"); }
int fnPayment_SSP1126_GenerateISOMsg_Dynamic(void) {
    return standin_hub::scripted_call("fnPayment_SSP1126_GenerateISOMsg_Dynamic", 0);
}
int fnPayment_SegmentParam(int index) { return standin_hub::scripted_call("fnPayment_SegmentParam", 0, std::to_string(index)); }
int fnPayment_GetParamTitle(int slot, int code, char *out) {
    if (out) snprintf(out, 25, "G%d", code);
    return standin_hub::scripted_call("fnPayment_GetParamTitle", 0, std::to_string(slot) + ", " + std::to_string(code));
}
int fnPayment_MainForm_Dynamic(void) { return standin_hub::scripted_call("fnPayment_MainForm_Dynamic", 0); }
int fnPayment_Inquiry(void) { return standin_hub::scripted_call("fnPayment_Inquiry", 0); }
int fnPayment_SendToPcPOS(void) { return standin_hub::scripted_call("fnPayment_SendToPcPOS", 255); }
