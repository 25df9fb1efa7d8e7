// The top-up's operator and price tables (see charge/topup.h).
#include <stdlib.h>
#include <string.h>

#include <string>

#include "charge/topup.h"
#include "chargetext.h"
#include "core/filemng.h"
#include "mui/idle.h"

// Sorts the top-up services under their operator groups by a two-byte code and builds one price
// menu per group. InitialChargePrices drops the previous lists, gives up with 255 when no service
// matches a group, then fills TopupAmountListNew, whose lists and titles stay on the heap until
// fnTopupCharge_FreeTopupArrays. The menus and TopupGroup_ServiceAt walk the service table in the
// same order, so a price's place in its menu leads back to its service.
OptionItem **TopupAmountListNew;
OptionItem irancellChargeTypeList[2];

namespace {

// Freeing goes by this number and not by groups(), since the table's count may have changed after
// the build.
int g_lists = 0;  // groups TopupAmountListNew was built for
// Holds the text that irancellChargeTypeList points at, so it must live as long as that list.
std::string g_typeTitles[2];

int groups() { return TopupGroupCount < 0 ? 0 : TopupGroupCount > TOPUPGROUP_CAP ? TOPUPGROUP_CAP : TopupGroupCount; }
int services() {
    return TopupServiceCount < 0 ? 0 : TopupServiceCount > TOPUPSERVICE_CAP ? TOPUPSERVICE_CAP : TopupServiceCount;
}
// High byte first: bytes 1 and 2 give 1 * 256 + 2 = 258.
int group_id(int g) { return _TopupGroups[g].groupCode[0] << 8 | _TopupGroups[g].groupCode[1]; }
bool of_group(int s, int g) {
    return (_TopupServices[s].kind70 << 8 | _TopupServices[s].kind71) == group_id(g);
}

// strnlen bounds the read for a title that fills its field without a terminator.
char *title_copy(const char *p, size_t width) {
    const size_t n = strnlen(p, width);
    char *t = static_cast<char *>(malloc(n + 1));
    if (!t) return nullptr;
    memcpy(t, p, n);
    t[n] = 0;
    return t;
}

}  // namespace

int TopupGroup_ServiceCount(int group) {
    if (group < 0 || group >= groups()) return 0;
    int n = 0;
    for (int s = 0; s < services(); ++s) n += of_group(s, group);
    return n;
}

// position counts down only on services of the group, because && tests of_group first. With
// services 0 and 2 in the group, position 1 drops to 0 at service 0 and the result is 2; past the
// last one it is -1.
int TopupGroup_ServiceAt(int group, int position) {
    if (group < 0 || group >= groups() || position < 0) return -1;
    for (int s = 0; s < services(); ++s)
        if (of_group(s, group) && position-- == 0) return s;
    return -1;
}

int InitialChargePrices(void) {
    const bool en = hosttext::english();
    g_typeTitles[0] = chargetext::pick("Normal", "عادي");
    g_typeTitles[1] = chargetext::pick("Amazing", "شگفت انگيز");
    for (int i = 0; i < 2; ++i) {
        irancellChargeTypeList[i].title = g_typeTitles[i].c_str();
        irancellChargeTypeList[i].value = i;
        irancellChargeTypeList[i].count = 2;
        irancellChargeTypeList[i].reserved = 0;
    }
    fnTopupCharge_FreeTopupArrays();
    bool any = false;
    for (int g = 0; g < groups() && !any; ++g) any = TopupGroup_ServiceCount(g) > 0;
    if (!any) {
        const chargetext::Text l1{"Charge list", "عدم وجود"}, l2{"not available", "ليست شارژ"};
        chargetext::box(&l1, &l2, nullptr, chargetext::kError, 1);
        FN_Show_App_Idle();
        return 255;
    }
    const int n = groups();
    TopupAmountListNew = static_cast<OptionItem **>(calloc(static_cast<size_t>(n), sizeof(OptionItem *)));
    if (!TopupAmountListNew) return 255;
    g_lists = n;
    for (int g = 0; g < n; ++g) {
        // Sized by the services counted, whatever their stored group count says.
        const int count = TopupGroup_ServiceCount(g);
        // The slot stays null from calloc, so a reader must test it before use.
        if (count == 0) continue;
        OptionItem *list = static_cast<OptionItem *>(calloc(static_cast<size_t>(count), sizeof(OptionItem)));
        if (!list) continue;
        int i = 0;
        for (int s = 0; s < services() && i < count; ++s) {
            if (!of_group(s, g)) continue;
            const TopupServiceRecord &r = _TopupServices[s];
            list[i].title = en ? title_copy(r.title2, sizeof r.title2) : title_copy(r.title1, sizeof r.title1);
            list[i].value = TOPUP_AMOUNT_BASE + i;
            list[i].count = count;
            ++i;
        }
        TopupAmountListNew[g] = list;
    }
    return 0;
}

void fnTopupCharge_FreeTopupArrays(void) {
    if (!TopupAmountListNew) return;
    for (int g = 0; g < g_lists; ++g) {
        OptionItem *list = TopupAmountListNew[g];
        if (!list) continue;
        // list[0] exists here because a group without services gets no list.
        for (int i = 0; i < list[0].count; ++i) free(const_cast<char *>(list[i].title));
        free(list);
    }
    free(TopupAmountListNew);
    TopupAmountListNew = nullptr;
    g_lists = 0;
}
