// The quick-access setting (see settings/quickaccess.h).
#include "settings/quickaccess.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mhost/agent.h"
#include "mhost/purchasevars.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "reports/termacc.h"
#include "settings/password.h"
#include "settingstext.h"

// Asks for a password, lets the user pick one quick-access kind, and stores it with a sub-choice
// in the terminal configuration. fnAutoTrnConfig leads to the kind menu, and the callback then
// runs the submenu that the kind needs. A submenu leaves its answer in g_value and returns 0, or
// shows the idle screen and returns -1 on cancel. fnAutoTrnConfig_Save reads g_kind and g_value,
// so it must run after the callback has set both.
static_assert(offsetof(TerminalConfig, quickAccess) == 672 && offsetof(TerminalConfig, quickAccessParam) == 676 &&
                  offsetof(TerminalConfig, switchProfile) == 709,
              "quick-access fields of TerminalConfig");
// Moving one of these fields stops the build, so a layout change cannot silently alter which bytes
// the menus read.
static_assert(offsetof(PaymentGroupRecord, groupId) == 20 && offsetof(PaymentGroupRecord, name) == 24 &&
                  offsetof(PaymentServiceRecord, name) == 24 && offsetof(PaymentServiceRecord, serviceType) == 65 &&
                  offsetof(PaymentServiceRecord, groupId) == 68,
              "payment table fields");
static_assert(offsetof(BuyListRecord, amount) == 24, "buy-list amount text");

using namespace settings_page;

namespace {

constexpr int kMenuSeconds = 30;
// A larger position would run into the next group: g = 1 with s = 100 would give 1200, the same as
// g = 2 with s = 0. The highest service code is 1999, just below the full-list codes that start at
// 2000.
constexpr int kMaxGroupIndex = 9;   // 1000 + 100 g + s stays unique for g <= 9
constexpr int kMaxServicePos = 99;  // and s <= 99

// Set by the callback once the submenu has succeeded, so a cancelled submenu leaves the previous
// kind here.
uint8_t g_kind;   // the working kind
// Its meaning depends on the kind: an entry mode for purchases, a bill type, or an encoded payment
// service. The callback clears it first, so kinds without a submenu save 0.
uint32_t g_value; // the working sub-choice

// Builds the number from single bytes, lowest first, so it works at any alignment and on either
// byte order: 10 27 00 00 in hex gives 10000.
int32_t rd32(const uint8_t *b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}
// Inverse of rd32: 1205, which is hex 4B5, is stored as B5 04 00 00.
void wr32(uint8_t *b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The permission bytes are text flags: the character '1' grants, while a binary 1 or a zero byte
// does not.
bool granted(int byte) { return _PosAuth.bytes[byte] == '1'; }
// Stops at the first NUL or after n bytes, so a name that fills its whole field without a
// terminator is still read within bounds.
std::string field(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// The line under the menu titles: the active account's name with several accounts, else the
// merchant's name.
std::string owner_line() {
    if (granted(270)) {
        const int i = fnTermAccMng_GetActiveAccountIndex(g_sGlVars.accounts, g_sGlVars.accountCount);
        // An index outside the account table gives an empty line; it does not fall back to the
        // merchant's name.
        if (i >= 0 && i < g_sGlVars.accountCount) {
            const TerminalAccountRecord &a = g_sGlVars.accounts[i];
            return _TerminalLanguage == 0 ? field(a.nameFa, sizeof a.nameFa) : field(a.nameEn, sizeof a.nameEn);
        }
        return "";
    }
    return field(reinterpret_cast<const char *>(_PosAuth.bytes + 20), 46);
}

struct Item {
    std::string title;
    int value;
};

// A menu over the items (no back, 30 s): the chosen item's value, or -1 (cancel or time-out).
// Service lists always show the owner line; the other menus leave it out on the small models
// (frm_menu_AutoTrn does).
int menu(const char *title, const std::vector<Item> &items, int initial, bool service_list) {
    // An empty menu looks like a cancel to the callers, and no screen is shown for it.
    if (items.empty()) return -1;
    std::vector<OptionItem> opts;
    // Each option borrows its text pointer from `items`, so the strings must stay alive and
    // unchanged until the menu call returns.
    for (const Item &i : items)
        opts.push_back(OptionItem{i.title.c_str(), i.value, static_cast<int32_t>(items.size()), 0});
    OptionList list{};
    put(list.title, title);
    put(list.text2, owner_line().c_str());
    list.count = static_cast<uint8_t>(items.size());
    // An initial index outside the list falls back to the first item.
    list.initial = static_cast<uint8_t>(initial >= 0 && initial < static_cast<int>(items.size()) ? initial : 0);
    list.items = opts.data();
    const int r = service_list ? frm_menu(&list, 0, kMenuSeconds, nullptr) : frm_menu_AutoTrn(&list, 0, kMenuSeconds);
    // The screen returns a row index, which is translated here to the item's own value. Callers
    // therefore never depend on row positions, which shift when items are left out.
    return r >= 0 && r < static_cast<int>(items.size()) ? items[static_cast<size_t>(r)].value : -1;
}

// Back to the idle screen after a cancelled menu.
int cancelled() {
    FN_Show_App_Idle();
    return -1;
}

const char *full_list() { return settings_tr("Full List", "\x98\xe1 \xe1\xed\xd3\xca"); }
const char *service_title() { return settings_tr("Payment Service", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca"); }

struct Kind {
    int kind;
    const char *en, *fa;
};
// The order here is the order on screen. The kind numbers are what gets saved, so they have to
// stay stable when rows are moved or added.
const Kind kKinds[] = {
    {0, "Disable", "\xdb\xed\xd1 \xdd\xda\xc7\xe1"},
    {1, "Purchase", "\xce\xd1\xed\xcf"},
    {2, "Prepaid Recharge", "\xce\xd1\xed\xcf \xd4\xc7\xd1\x8e"},
    {3, "Bill Payment", "\x81\xd1\xcf\xc7\xce\xca \xde\xc8\xd6"},
    {7, "Multi Purchase", "\xce\xd1\xed\xcf \xca\xda\xcf\xc7\xcf\xed"},
    {8, "Payment Service", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca"},
    {9, "Purchase With ID", "\xce\xd1\xed\xcf \xd4\xe4\xc7\xd3\xe5 \xcf\xc7\xd1"},
};

// The index must be within the group table, since it is read without a check. With no wallet
// service present no group matches, because the first test fails before the zero in `wallet` is
// compared.
bool is_wallet_group(int index) {
    int32_t wallet = 0;
    return chargeWalletExist(&wallet) == 1 && rd32(_PaySrvcGroups[index].groupId) == wallet;
}

// Positions in the service table of the services of the group at index g (at most 100).
std::vector<int> services_of(int g) {
    std::vector<int> out;
    const int32_t id = rd32(_PaySrvcGroups[g].groupId);
    // The size test runs before each push, so the list stops at 100 entries and the last position
    // is 99, the highest the encoding allows.
    for (int i = 0; i < PaymentServiceCount && static_cast<int>(out.size()) <= kMaxServicePos; ++i)
        if (rd32(_PaymentService[i].groupId) == id) out.push_back(i);
    return out;
}

// The groups listed: not the charge wallet's, not empty, within the encoding's range.
std::vector<int> listed_groups() {
    std::vector<int> out;
    // Groups past index 9 are left out because their codes would collide with the full-list range.
    for (int g = 0; g < PaySrvcGroupCount && g <= kMaxGroupIndex; ++g)
        if (!is_wallet_group(g) && !services_of(g).empty()) out.push_back(g);
    return out;
}

bool payment_services_offered() {
    // With a single group, OtherPay lists the whole service table without matching group ids, so a
    // non-empty table is enough here. With no groups the kind is not offered, even if services
    // exist.
    if (PaySrvcGroupCount < 2) return PaySrvcGroupCount == 1 ? !is_wallet_group(0) && PaymentServiceCount > 0 : false;
    return !listed_groups().empty();
}

// Decides both the menu's content and the option count, so the two cannot disagree. Multi purchase
// needs the purchase permission as well as its own configuration switch.
bool offered(int kind) {
    switch (kind) {
    case 0: return true;
    case 1: return granted(227);
    case 2: return granted(229) || granted(238) || granted(237);
    case 3: return granted(230);
    case 7: return granted(227) && _TermConfig->multiPurchase == 1;
    case 8: return granted(231) && payment_services_offered();
    case 9: return granted(271);
    default: return false;
    }
}

// A service list of the group at index g (or, for g < 0, the whole service table): the encoded
// choice, or -1.
int service_menu(int g) {
    std::vector<Item> items;
    if (g < 0) {
        // Table positions are saved as they are and capped at 999, which keeps them apart from the
        // grouped codes starting at 1000.
        for (int i = 0; i < PaymentServiceCount && i <= 999; ++i)
            items.push_back({field(_PaymentService[i].name, sizeof _PaymentService[i].name), i});
    } else {
        const std::vector<int> s = services_of(g);
        // The code holds the position within the group, not the table index: the sixth service of
        // group 2 is 1000 + 200 + 5 = 1205. Reordering the table therefore changes what a saved
        // code points to.
        for (size_t p = 0; p < s.size(); ++p)
            items.push_back({field(_PaymentService[s[p]].name, sizeof _PaymentService[s[p]].name),
                             1000 + 100 * g + static_cast<int>(p)});
    }
    // The full-list entry appears only when there are at least two services to list. Its code is
    // 2000 plus the group index, or plain 2000 for the whole table.
    if (items.size() >= 2) items.push_back({full_list(), 2000 + (g < 0 ? 0 : g)});
    return menu(service_title(), items, 0, true);
}

}  // namespace

int getPaymentServiceGroupIndex(int32_t groupId) {
    for (int g = 0; g < PaySrvcGroupCount; ++g)
        if (rd32(_PaySrvcGroups[g].groupId) == groupId) return g;
    return -1;
}

// The first service of type 13 decides which group is the wallet's. The output may be null, and it
// is left untouched when the result is 0.
int chargeWalletExist(int32_t *groupId) {
    for (int i = 0; i < PaymentServiceCount; ++i) {
        if (_PaymentService[i].serviceType == 13) {
            if (groupId) *groupId = rd32(_PaymentService[i].groupId);
            return 1;
        }
    }
    return 0;
}

int fnAutoTrnConfig(int) {
    if (fnCheckPassword(0, settings_tr("Quick Access", "\xcf\xd3\xca\xd1\xd3\xed \xd3\xd1\xed\xda")) == 1)
        return fnAutoTrnConfig_ChangeStatus();
    FN_Show_App_Idle();
    return 0;
}

// Kind 0 is offered unconditionally, so the count is at least 1.
int fnAutoTrnConfig_getOptionCount(void) {
    int n = 0;
    for (const Kind &k : kKinds) n += offered(k.kind) ? 1 : 0;
    return n;
}

int fnAutoTrnConfig_ChangeStatus(void) {
    std::vector<Item> items;
    int initial = 0;
    for (const Kind &k : kKinds) {
        if (!offered(k.kind)) continue;
        // The index is taken before the push, so it counts only offered kinds. If just Disable and
        // Bill Payment are offered and 3 is stored, initial is 1; a stored kind that is no longer
        // offered leaves it at 0.
        if (k.kind == _TermConfig->quickAccess) initial = static_cast<int>(items.size());
        items.push_back({settings_tr(k.en, k.fa), k.kind});
    }
    const int kind = menu(settings_tr("Quick Access", "\xcf\xd3\xca\xd1\xd3\xed \xd3\xd1\xed\xda"), items, initial, false);
    if (kind < 0) return cancelled();
    return fnAutoTrnConfig_ChangeStatus_Callback(kind);
}

int fnAutoTrnConfig_ChangeStatus_Callback(int kind) {
    g_value = 0;
    int r = 0;
    switch (kind) {
    case 1:
    case 7: r = fnAutoBuy_SelectPurchaseType(kind); break;
    case 3: r = _fnAutoTrnConfig_SelectBillType(); break;
    case 8: r = fnAutoTrnConfig_OtherPay(); break;
    case 9: r = _fnAutoTrnConfig_SelectPurchaseIDInputWay(); break;
    default: break;
    }
    // The submenu has already shown the idle screen, so nothing more is drawn or saved, and the
    // caller gets 0 just as after a save.
    if (r != 0) return 0;
    g_kind = static_cast<uint8_t>(kind);
    return fnAutoTrnConfig_Save();
}

int fnAutoBuy_SelectPurchaseType(int kind) {
    // Only the first record is examined: its amount text must have 1 to 11 characters for the list
    // to count as usable. Otherwise the manual mode 0 is chosen without a menu.
    const bool listed = BuyListValues && BuyListItemCount > 0 &&
                        strnlen(BuyListValues[0].amount, sizeof BuyListValues[0].amount) >= 1 &&
                        strnlen(BuyListValues[0].amount, sizeof BuyListValues[0].amount) <= 11;
    if (!listed) {
        g_value = 0;
        return 0;
    }
    const int v = menu(kind == 7 ? settings_tr("Multi Purchase", "\xce\xd1\xed\xcf \xca\xda\xcf\xc7\xcf\xed")
                                 : settings_tr("Purchase", "\xce\xd1\xed\xcf"),
                       {{settings_tr("Enter Amount", "\xe6\xd1\xe6\xcf \xe3\xc8\xe1\xdb"), 0},
                        {settings_tr("Amounts", "\xe1\xed\xd3\xca \xe3\xc8\xc7\xe1\xdb"), 1},
                        {settings_tr("both of them", "\xe5\xd1 \xcf\xe6 \xe4\xe6\xda"), 2}},
                       0, false);
    if (v < 0) return cancelled();
    g_value = static_cast<uint32_t>(v);
    return 0;
}

int _fnAutoTrnConfig_SelectBillType(void) {
    const Item mci{settings_tr("MCI Bill", "\xde\xc8\xd6 \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1"), 0};
    const std::string bill = settings_tr("Bill(Water,Gas..)", "\xde\xc8\xd6(\xc2\xc8\xa1\xc8\xd1\xde\xa1...)");
    std::vector<Item> items;
    // The first matching condition wins, so a nonzero BrindleParentID hides the other bill types
    // even when provinceBills is 1. The general bill entry is 0 when it stands alone but 1 beside
    // the MCI entry, so a saved number can only be read together with these same conditions.
    if (BrindleParentID != 0) {
        items = {{bill, 0}};
    } else if (_TermConfig->provinceBills == 1) {
        items = {mci, {bill, 1}, {settings_tr("Province TCI Bill", "\xde\xc8\xd6 \xca\xe1\xdd\xe4 \xc7\xd3\xca\xc7\xe4"), 2}};
    } else if (_TermConfig->switchProfile == 2) {
        items = {{bill, 0}};
    } else {
        items = {mci, {bill, 1}};
    }
    const int v = menu(settings_tr("Bill", "\xde\xc8\xd6"), items, 0, false);
    if (v < 0) return cancelled();
    g_value = static_cast<uint32_t>(v);
    return 0;
}

int _fnAutoTrnConfig_SelectPurchaseIDInputWay(void) {
    // Without stored IDs there is nothing to list, so manual entry is set and no menu appears.
    if (PurchaseIdsCount <= 0) {
        g_value = 0;
        return 0;
    }
    const int v = menu(settings_tr("Entry Type:", "\xd4\xed\xe6\xe5 \xcf\xd1\xed\xc7\xdd\xca \xd4\xe4\xc7\xd3\xe5:"),
                       {{settings_tr("Manual", "\xe6\xd1\xe6\xcf \xcf\xd3\xca\xed"), 0},
                        {settings_tr("ID List", "\xe1\xed\xd3\xca \xd4\xe4\xc7\xd3\xe5 \xe5\xc7"), 1},
                        {settings_tr("both of them", "\xe5\xd1 \xcf\xe6 \xe4\xe6\xda"), 2}},
                       0, false);
    if (v < 0) return cancelled();
    g_value = static_cast<uint32_t>(v);
    return 0;
}

int fnAutoTrnConfig_OtherPay(void) {
    int v;
    if (PaySrvcGroupCount < 2) {
        v = service_menu(-1);
    } else {
        const std::vector<int> groups = listed_groups();
        int g;
        // With two groups of which one is the wallet's, the group menu would offer a single real
        // choice, so it is skipped and the service list opens directly.
        if (PaySrvcGroupCount == 2 && groups.size() == 1 && (is_wallet_group(0) || is_wallet_group(1))) {
            g = groups[0];
        } else {
            std::vector<Item> items;
            for (int i : groups) items.push_back({field(_PaySrvcGroups[i].name, sizeof _PaySrvcGroups[i].name), i});
            // 3000 stands for all groups. It lies above the per-group full-list codes, which end
            // at 2009, and cannot be mistaken for a group index.
            items.push_back({full_list(), 3000});
            g = menu(service_title(), items, 0, false);
            if (g < 0) return cancelled();
        }
        v = g == 3000 ? 3000 : service_menu(g);
    }
    if (v < 0) return cancelled();
    g_value = static_cast<uint32_t>(v);
    return 0;
}

int fnAutoTrnConfig_Save(void) {
    if (settings_ask_save() == 1) {
        // The copy must be taken before the two writes below, because it is what gets put back if
        // the file update fails.
        const TerminalConfig before = *_TermConfig;
        _TermConfig->quickAccess = g_kind;
        wr32(_TermConfig->quickAccessParam, g_value);
        settings_write_or_restore(before);
    }
    FN_Show_App_Idle();
    return 0;
}
