// The SSP1126 register's payment-service orders: the classic exchange and the direct one.
#include "ecr/ssp1126payservice.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "ecr/ssp1126purchase.h"
#include "host/iso8583.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mhost/callcenter.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "payment/walk.h"
#include "ssp1126fields.h"
#include "ssp1126text.h"
#include "syscore/plat.h"

// Runs payment-service orders by two routes. In the classic one a swipe leads to the service
// choice, the card data goes to the register, and the amounts it returns are checked and handed to
// the payment. In the direct one a single text of items parted by semicolons names the service; it
// is validated, kept in the list below and started through fnPayment without a swipe handler being
// registered here. The list can be read only while g_ucSspNewPaymentServiceFlag is 1.
SplitItem g_SspNewPaymentServiceList[SSP1126_DIRECT_ITEMS];
// Stays at -1 until a direct order has been split, which a reader's loop treats as no items.
int32_t g_iSspNewPaymentServiceListLen = -1;

namespace {

using namespace ssp1126text;
using namespace ssp1126fields;

const Text kPaymentService = {"Payment Service", "\xd3\xd1\xe6\xed\xd3\x20\x81\xd1\xcf\xc7\xce\xca"};
const Text kWaitForRecieve = {"wait for recieve", "wait for recieve"};
const Text kAmount = {"Amount", "\xe3\xc8\xe1\xdb"};

// The register-chosen shortcut's fixed amounts: the total and its single share.
constexpr const char *kShortcutTotal = "2000";
// One share of 2000 before the bar; after it SSP1126_SplitPaymentShares reads ",0," as "0".
constexpr const char *kShortcutShares = "2000,|,0,";
// The parameter kind of the services a register may name directly.
constexpr int kDirectParameterKind = 29;
// The most a direct item may hold.
constexpr size_t kDirectItemMax = 300;

const TerminalConfig &cfg() { return *_TermConfig; }
// Low byte first: the bytes 02 00 give 2.
int le16(const uint8_t *p) { return p[0] | p[1] << 8; }

// A register's field over its holder: "04", the session ended, the idle screen.
int invalid_data() {
    SSP1126_InvalidDataOp(0);
    SSP1126Disconnect();
    SSP1126Operation = 0;
    FN_Show_App_Idle();
    return 4;
}

// The index of the service in the payment-service table, or -1.
int service_index(long code) {
    // The stored count is held between 0 and the table's capacity, so a wrong count cannot lead
    // the search outside the table.
    const int n = PaymentServiceCount < 0 ? 0 : PaymentServiceCount > PAYSERVICE_CAP ? PAYSERVICE_CAP : PaymentServiceCount;
    for (int i = 0; i < n; ++i)
        if (rd_les32(_PaymentService[i].serviceId) == code) return i;
    return -1;
}

// The direct text's items when it names a service a register may order directly: its index in
// the table, else -1.
int direct_service(const std::vector<std::string> &items) {
    if (items.empty() || items.size() > SSP1126_DIRECT_ITEMS) return -1;
    for (const std::string &i : items)
        if (i.size() > kDirectItemMax) return -1;
    // Nine digits at most keep the code within 32 bits, as 999999999 is below 2147483647.
    if (items[0].size() > 9 || !digits(items[0])) return -1;
    const long code = atol(items[0].c_str());
    const bool judiciary = code == JudiciaryPaymentSrv;
    if (!judiciary && !fnPayment_Check_InputType(static_cast<int32_t>(code), kDirectParameterKind)) return -1;
    // The judiciary service has three items and no amount; the others have four, with the amount
    // third. "123;id=45;amnt=1000;x" has the right shape for a service that takes the direct
    // parameter kind.
    if (judiciary ? items.size() != 3 : items.size() != 4) return -1;
    // A search limited to position 0 tests for a prefix, so "id=" further inside the item does not
    // count.
    if (items[1].rfind("id=", 0) != 0) return -1;
    if (!judiciary && items[2].rfind("amnt=", 0) != 0) return -1;
    // A well-formed text still gives -1 when its service is not in the table.
    return service_index(code);
}

}  // namespace

// Puts the shares before the bar into amounts, which the caller reads from index 1, and the
// cleaned list after it into second. Returns the number of shares, or -1 when the list cannot be
// split.
int SSP1126_SplitPaymentShares(const char *list, char (*amounts)[17], char second[201]) {
    const int n = SSP1126_SplitShares(list, amounts, '|');
    if (n < 0) return -1;
    std::string rest;
    const char *bar = list ? strchr(list, '|') : nullptr;
    // Keeps digits and commas but drops commas before the first digit. From "500,|,10,20," this
    // leaves "10,20,", and removing the closing comma gives "10,20". The list is expected to end
    // with a comma.
    for (const char *p = bar ? bar + 1 : ""; *p; ++p)
        if ((*p >= '0' && *p <= '9') || (*p == ',' && !rest.empty())) rest += *p;
    if (!rest.empty()) rest.pop_back();
    memset(second, 0, 201);
    memcpy(second, rest.data(), rest.size() < 200 ? rest.size() : 200);
    return n;
}

// A null text is read as an empty one, which names no service and gives -1.
int SSP1126_DirectServiceIndex(const char *text) { return direct_service(textops::split(text ? text : "", ';')); }

int SSP1126PaymentService(void) {
    plat_calllog("SSP1126PaymentService", 0, "%s", "");
    SSP1126Operation = 255;
    RegisterEvent(EVT_CARD, SSP1126PaymentService_MagSwiped, 0);
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
    MSG_Generator(nullptr, t(kSwipeCard), nullptr, t(kPaymentService), nullptr, 2);
    is_block_RS232 = 0;
    return 0;
}

int SSP1126PaymentService_MagSwiped(void *) {
    // Taken away first, so that a second swipe cannot start the exchange again.
    UnRegisterEvent(EVT_CARD);
    SSP1126Operation = 255;
    if (CalltoCenter() != 0) {
        SSP1126_ResultReceivedWithRespCode(1, nullptr, "68", nullptr, "0", nullptr, 1);
        MSG_Generator(nullptr, t(kConnectionError), nullptr, t(kMessage), nullptr, 1);
        return 0;
    }
    NotificationAction(1);
    SSPInitCalled = 255;
    return SSP1126_ShowPaymentService();
}

int SSP1126PaymentService_SendParamsToPC(int) {
    const int r = SSP1126SendCardData(16);
    if (r != 0) {
        MSG_Generator(nullptr, t(kNoProperAnswer), nullptr, t(kMessage), nullptr, 2);
        SSP1126_CancelOp(r);
    } else {
        MSG_Generator(t(kWaitForRecieve), t(kAmount), "", t(kMessage), nullptr, 2);
        const int protocol = cfg().PcPosProtocol;
        // The handler for the register's reply depends on the link: protocols 4 and 5 on medium 1
        // listen on the network, and protocol 4 on another medium listens on the port.
        if ((protocol == 4 || protocol == 5) && cfg().PcPosMedium == 1)
            RegisterEvent(EVT_SSP1126, FN_App_Idle_SSP1126NetworkShock, 0);
        else if (protocol == 4)
            RegisterEvent(EVT_SSP1126, FN_App_Idle_SSP1126PortShock, 0);
    }
    SSP1126DuringCurrentProcess = 0;
    return r;
}

// Returns 0 when the amounts were accepted. A field that breaks its limits gives 4, with the
// session already ended by invalid_data; 255 reports a missing total, a sum that does not match or
// a refused parameter, and leaves the session to the caller.
int SSP1126PaymentService_ReceiveAmount(int, IsoMessage *m) {
    // Old amounts are cleared before the first check, so an early return leaves none of them
    // behind.
    SSP1126_ClearAmountData();
    memset(ShareAmounts, 0, sizeof ShareAmounts);
    std::string total, shares, reference;
    if (!field(m, 4, total)) return 255;
    if (total.size() > 12 || !digits(total)) return invalid_data();
    const bool withShares = field(m, 47, shares);
    // One byte of the holder is kept for the terminator, so the list is refused and not cut.
    if (withShares && shares.size() > sizeof ShareAmounts - 1) return invalid_data();
    if (field(m, 56, reference) && reference.size() > 992) return invalid_data();
    const std::string plain = textops::without_leading_zeros(total);
    // "001500" is stored as "1500". A total made only of zeros would become empty, so it is stored
    // as "0".
    put(mainAmount, plain.empty() ? std::string("0") : plain);
    put(SSP1126ReferenceData, reference);
    unsigned long long sum = 0;
    int count = 0;
    char second[201] = {};
    if (withShares) {
        put(ShareAmounts, shares);
        shareAcc = 0;
        // This choice replaces the register's total and shares together; changing only one would
        // make the sum check below fail.
        if (SelectedParam == PAY_SELECT_ALL_SHORTCUT) {
            put(mainAmount, kShortcutTotal);
            put(ShareAmounts, kShortcutShares);
        }
        count = SSP1126_SplitPaymentShares(ShareAmounts, amount, second);
        if (count < 0) return invalid_data();
        // Starts at 1 because slot 0 is reserved for the total and must not be added to the
        // shares.
        for (int i = 1; i <= count; ++i) sum += strtoull(amount[i], nullptr, 10);
    }
    // Slot 0 the total, with shares or without (the walk's amount).
    put(amount[0], mainAmount);
    // The shares against the total as numbers: "001500" is 1500.
    if (sum != strtoull(mainAmount, nullptr, 10)) return 255;
    // The count includes slot 0, so two shares are passed as 3 amounts.
    const int r = fnSSP1126GetAmountsParameter(amount, second, count + 1);
    return r == 0 ? 0 : 255;
}

int SSP1126PaymentService_New(const char *service) {
    plat_calllog("SSP1126PaymentService_New", 0, "\"%s\"", service ? service : "");
    memset(g_SspNewPaymentServiceList, 0, sizeof g_SspNewPaymentServiceList);
    const int index = SSP1126_DirectServiceIndex(service);
    g_iSspNewPaymentServiceListLen = Str_Split(g_SspNewPaymentServiceList, service ? service : "", ';');
    // The text is refused before the flag is raised or a payment begins, and the register gets
    // "04".
    if (index < 0) {
        NotificationAction(3);
        MSG_Generator(nullptr, t(kInvalidFormat), nullptr, t(kMessage), nullptr, 2);
        SSP1126_ResultReceivedWithRespCode(16, nullptr, "04", nullptr, "0", nullptr, 1);
        return 0;
    }
    // The items are handed out only while this flag is 1, so it is raised before the payment
    // starts. SSP1126_ResetVariables lowers it again.
    g_ucSspNewPaymentServiceFlag = 1;
    if (le16(cfg().amountBeep) != 2) NotificationAction(7);
    fnPayment(index);
    return 0;
}

// Each entry of items must have room for 301 characters. Returns the number copied, limited by
// cap, by the items received and by the size of the list, or 0 when no direct order is active.
int SSP1126_Get_NewPaymentServiceList(char (*items)[301], int cap) {
    if (g_ucSspNewPaymentServiceFlag.load() != 1) return 0;
    int n = 0;
    for (; n < cap && n < g_iSspNewPaymentServiceListLen && n < SSP1126_DIRECT_ITEMS; ++n) {
        memset(items[n], 0, 301);
        // At most 300 characters go into 301 zeroed ones, so each copy ends with a terminator.
        memcpy(items[n], g_SspNewPaymentServiceList[n].text, strnlen(g_SspNewPaymentServiceList[n].text, 300));
    }
    plat_calllog("SSP1126_Get_NewPaymentServiceList", n, "%s", "");
    return n;
}
