// The payment-service catalogue: its look-ups for the menu builder and the idle screen, the
// quick-access and Quillet menus, and the charge-wallet purchase run as a payment service.
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/comms.h"
#include "mcore/appstate.h"
#include "purchase/buy.h"
#include "settings/quickaccess.h"
#include "mstandin/payment.h"
#include "payment/catalogue.h"
#include "payment/message.h"
#include "payment/screens.h"
#include "paytext.h"

// Turns menu codes and service types into positions in the service table and starts a wallet
// charge as a payment. The look-ups join _PaySrvcGroups and _PaymentService by group ID, and the
// menu functions return a table index, or a negative value when nothing was chosen.
// chargeWallet_PurchasePaymentService passes its choice on through paymentService_ChargeWallet and
// _PaymentServiceID, which must be set before the message is generated.
unsigned char paymentService_ChargeWallet = 0;

namespace {

// Keeps a stored count within its table: a negative count reads as 0 and one above cap as cap, so
// the loops cannot leave the arrays.
int loaded(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }
int group_count() { return loaded(PaySrvcGroupCount, PAYGROUP_CAP); }
int service_count() { return loaded(PaymentServiceCount, PAYSERVICE_CAP); }
int32_t group_id(int g) { return rd_les32(_PaySrvcGroups[g].groupId); }
int32_t parent_of(int s) { return rd_les32(_PaymentService[s].groupId); }
std::string service_name(int s) { return pay::field(_PaymentService[s].name, sizeof _PaymentService[s].name); }

// The services of a group (every service with group null), in table order.
std::vector<int> services_of(const int32_t *group) {
    std::vector<int> out;
    for (int s = 0; s < service_count(); ++s)
        if (!group || parent_of(s) == *group) out.push_back(s);
    return out;
}

// "Quillet" when one of the services is of the scheme's card-first types, else "Payment Service".
const char *menu_title(const std::vector<int> &services) {
    // One service of type 9 or 10 is enough to give the whole menu this title.
    for (int s : services)
        if (_PaymentService[s].serviceType == 9 || _PaymentService[s].serviceType == 10) return "Quillet";
    return pay::tx("پرداخت خدمات", "Payment Service");
}

enum { MENU_ITEMS = 40, MENU_SECONDS = 30 };

// A menu of these texts (at most 40): the position chosen, -1 cancelled or timed out, -2 left.
int choose(const char *title, const std::vector<std::string> &texts) {
    // Texts past the fortieth are not shown, which also lets the count fit the list's uint8_t. An
    // empty list returns -2 at once, as if the menu had been left.
    const size_t n = std::min(texts.size(), static_cast<size_t>(MENU_ITEMS));
    if (n == 0) return -2;
    std::vector<OptionItem> items(n);
    // The items point into texts, so texts must outlive the syncMenu call.
    for (size_t i = 0; i < n; ++i)
        items[i] = OptionItem{texts[i].c_str(), static_cast<int32_t>(i), static_cast<int32_t>(n), 0};
    OptionList list{};
    pay::put(list.title, title);
    list.count = static_cast<uint8_t>(n);
    list.items = items.data();
    const int r = g_PaymentScreens.syncMenu(&list, 0, MENU_SECONDS);
    if (r == -2) return -2;
    if (r < 0 || static_cast<size_t>(r) >= n) return -1;
    return r;
}

// A menu of the services of a group: the index of the first service of that group named as the
// chosen item (fallback when none), or the menu's -1 / -2.
int choose_service(const int32_t *group, int fallback_none) {
    // The menu position is turned back into a table index: with services 3, 7 and 9 in the group,
    // position 1 gives 7. The match is by name, so of two services with the same name the first is
    // returned whichever was picked.
    const std::vector<int> services = services_of(group);
    std::vector<std::string> texts;
    for (int s : services) texts.push_back(service_name(s));
    const int r = choose(menu_title(services), texts);
    if (r < 0) return r;
    for (int s : services)
        if (service_name(s) == texts[static_cast<size_t>(r)]) return s;
    return fallback_none == -1 ? -1 : r;
}

}  // namespace

int fnPayment_Get_MainMenu_PaymentGroups(int32_t *ids, int *count) {
    int n = 0;
    for (int g = 0; g < group_count(); ++g) {
        // A group qualifies when each of its services has value74 equal to 1, and so does a group
        // without services. With ids null the groups are only counted; otherwise ids needs room
        // for up to PAYGROUP_CAP entries.
        bool all = true;
        for (int s : services_of(nullptr))
            if (parent_of(s) == group_id(g) && _PaymentService[s].value74 != 1) all = false;
        if (all && ids) ids[n] = group_id(g);
        n += all;
    }
    if (count) *count = n;
    return 0;
}

int fnPayment_Get_MainMenu_PaymentServices(int32_t *ids, int *count) {
    int n = 0;
    // Without any group no service is reported, even if the service table is filled.
    if (group_count() > 0)
        for (int s = 0; s < service_count(); ++s)
            if (_PaymentService[s].value74 == 1) {
                if (ids) ids[n] = rd_les32(_PaymentService[s].serviceId);
                ++n;
            }
    if (count) *count = n;
    return 0;
}

int fnPayment_check_MainMenu_PaymentGroup(const int32_t *ids, int count, int32_t group) {
    for (int i = 0; ids && i < count; ++i)
        if (ids[i] == group) return 1;
    return 0;
}

int fnPayment_Get_ParentGroupID_Of_ServiceType(int type, int32_t *group) {
    if (group) *group = 0;
    // Groups are searched in their table order, so the first group holding the type wins. A
    // service whose group is not in the group table is never found.
    for (int g = 0; g < group_count(); ++g)
        for (int s : services_of(nullptr))
            if (parent_of(s) == group_id(g) && _PaymentService[s].serviceType == type) {
                if (group) *group = group_id(g);
                return 1;
            }
    return 0;
}

int fnPayment_Get_Subsidies_GroupID(int32_t *group) { return fnPayment_Get_ParentGroupID_Of_ServiceType(15, group); }

// Returns a service table index, -2 for the main menu or -1 for a cancelled choice. What code
// means depends on the number of groups, so the branches below must be read in order.
int fnCreateAutoTrnMenu_OtherPay(int code) {
    byBackToCustomerMenu = 1;
    int32_t wallet = 0;
    const bool has_wallet = chargeWalletExist(&wallet) == 1;
    const int groups = group_count();
    // With no groups, or with the wallet's group as the only one, there is nothing to offer here.
    if (groups == 0 || (groups == 1 && has_wallet && group_id(0) == wallet)) return -2;
    // With shift management on, payments stay blocked until the shift state is 1.
    if (_TermConfig && rd_le16(_TermConfig->shiftManagement) == 1 && rd_le16(_ShiftConfig.state) != 1) {
        NotificationAction(4);
        g_PaymentScreens.box(pay::tx("لطفا شيفت را باز کنيد", "Please open shift"), pay::tx("از طريق منو", "via menu"),
                             nullptr, pay::tx("شيفت فعال است", "Shift is Enable"), nullptr, 0);
        g_PaymentScreens.waitKey(50);
        // The flag was set to 1 on entry, so a 0 here means it was cleared in the meantime, and
        // the result is then a cancel.
        return byBackToCustomerMenu ? -2 : -1;
    }
    if (groups == 1) {
        if (code < 2000) {
            // A code that names no service of the table gives the main menu, never an index past it.
            return code >= 0 && code < service_count() ? code : -2;
        }
        // Every service of the table, chosen by position.
        const std::vector<int> services = services_of(nullptr);
        std::vector<std::string> texts;
        for (int s : services) texts.push_back(service_name(s));
        return choose(menu_title(services), texts);
    }
    if (code < 2000) {
        if (code < 1000) return -2;
        // The code packs group and position: 1203 is group 2, position 3, the fourth service of
        // that group.
        const int g = (code - 1000) / 100, pos = (code - 1000) % 100;
        if (g >= groups) return -2;
        int seen = 0;
        // seen advances only for services of the wanted group, because the left side of && is
        // tested first.
        for (int s = 0; s < service_count(); ++s)
            if (parent_of(s) == group_id(g) && seen++ == pos) return s;
        return -2;
    }
    // Tested before the subtraction below, which would read 3000 as group 1000.
    if (code == 3000) {
        VqTimerSet(0, 400);
        std::vector<int32_t> ids;
        std::vector<std::string> texts;
        for (int g = 0; g < groups; ++g) {
            // The wallet's group is left out of both lists, so the choice must be looked up in
            // ids, not in the group table. With groups 0, 1 and 2 and the wallet at 1, choice 1
            // means group 2.
            if (has_wallet && group_id(g) == wallet) continue;
            ids.push_back(group_id(g));
            texts.push_back(pay::field(_PaySrvcGroups[g].name, sizeof _PaySrvcGroups[g].name));
        }
        const int r = choose(pay::tx("پرداخت خدمات", "Payment Service"), texts);
        if (r < 0) return r;
        return choose_service(&ids[static_cast<size_t>(r)], -1);
    }
    // The remaining codes name a group directly by its table position: 2001 opens the services of
    // group 1.
    const int g = code - 2000;
    if (g < 0 || g >= groups) return -2;
    const int32_t id = group_id(g);
    return choose_service(&id, 0);
}

int createQuilletMenu(int group) {
    byBackToCustomerMenu = 1;
    // The argument is a group ID as stored in the table, not a position. A group without services
    // gives -2.
    const int32_t id = group;
    return choose_service(&id, -1);
}

int isQuilletBINCard(const char *track2) {
    if (!track2) return 0;
    for (const char *prefix : {"8372", "5047069", "60379949"})
        if (strncmp(track2, prefix, strlen(prefix)) == 0) return 1;
    return 0;
}

int chargeWallet_PurchasePaymentService(int type) {
    int found = -1;
    // The first service of the type is used, and the search stops there.
    for (int s = 0; s < service_count() && found < 0; ++s)
        if (_PaymentService[s].serviceType == type) found = s;
    if (found < 0) {
        COMMS_Disconnect();  // the purchase's link is not used
        return pay::to_idle();
    }
    // fnPayment_GenerateISOMsg takes no arguments, so the type and the service have to be in the
    // globals before the call. Its result is not passed on: 0 is returned either way.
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
    // Gives the ID of the first group, in group table order, that holds a service of type 9 or 10,
    // the same types menu_title looks for. ref may be null when only the yes or no matters, and it
    // stays 0 when none is found.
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
