// The basket of the coupon purchase: its items and rules (see purchase/subsidy.h).
#include <stdio.h>
#include <string.h>

#include <string>

#include "purchase/subsidy.h"

// The basket is packed from index 0 with the newest item first. The number of items is kept in the
// count of entry 0 and is 0 in the others, so each insertion or removal has to set it again.
SubsidyGoodsEntry Kala_[SUBSIDY_GOODS_CAP];
int currentPurchaseType = 0;
int iCurrentGoodIndex = -1;
char amountSum[16];
char OtherAmountYarane[13];
char KalaString[SUBSIDY_ITEMS_TEXT];

namespace {

// Up to 35 items the "Items=" text always fits; beyond, the sum of the items' lengths plus the
// growth (30 for a new item) must stay within this.
constexpr int kAlwaysFits = 35;
constexpr int kItemsBudget = 988;
constexpr int kNewItemGrowth = 30;

int digits(long v) {
    char buf[24];
    return snprintf(buf, sizeof buf, "%ld", v);
}

void set_count(int n) { Kala_[0].count = n; }

}  // namespace

// Empties the basket, its text and the sum. currentPurchaseType is left as it was, so a caller
// that wants no fixed type must set it to 0 itself.
void Subsidy_ResetBasket(void) {
    memset(Kala_, 0, sizeof Kala_);
    memset(KalaString, 0, sizeof KalaString);
    memset(amountSum, 0, sizeof amountSum);
    iCurrentGoodIndex = -1;
}

// Clamps the stored count to the array, so loops bounded by this result stay inside Kala_.
int Subsidy_ItemCount(void) {
    const int n = Kala_[0].count;
    return n < 0 ? 0 : n > SUBSIDY_GOODS_CAP ? SUBSIDY_GOODS_CAP : n;
}

int Subsidy_FindBarcode(const char *barcode) {
    if (!barcode) return -1;
    for (int i = 0; i < Subsidy_ItemCount(); ++i)
        if (strcmp(Kala_[i].item.barcode, barcode) == 0) return i;
    return -1;
}

// Asks, before a change, whether the "Items=" text will still fit: newItem for an insertion,
// otherwise growth as the change in quantity digits. Returns 1 when it may go ahead.
int fnCheckItemsLen(int newItem, int growth) {
    const int n = Subsidy_ItemCount();
    if (newItem && n >= SUBSIDY_GOODS_CAP) return 0;
    if (n <= kAlwaysFits) return 1;
    // A change that shortens the text is let through whatever the sum, so a quantity can always be
    // lowered.
    if (!newItem && growth < 0) return 1;
    long sum = 0;
    for (int i = 0; i < n; ++i) {
        const SubsidyGoodsItem &g = Kala_[i].item;
        // The 4 stands for the separators "&", "&" and "&#". A 13-digit barcode with quantity 12
        // and a one-digit unit takes 13 + 2 + 1 + 4 = 20.
        sum += static_cast<long>(strnlen(g.barcode, sizeof g.barcode)) + digits(Kala_[i].quantity) +
               digits(g.unitKind) + 4;
    }
    sum += newItem ? kNewItemGrowth : growth;
    return sum <= kItemsBudget ? 1 : 0;
}

// The first item fixes the purchase type and later ones must match it. A barcode not in the list
// counts as type 1 and is its own name. On -1 the basket is unchanged; on 0 the item is at index 0
// with quantity 0, for the caller to fill.
int fnSubsidy_AddNewItem(const char *barcode) {
    if (!barcode || Subsidy_ItemCount() >= SUBSIDY_GOODS_CAP) return -1;
    SubsidyGoodsEntry listed;
    fnBarcode_FindInList(&listed, barcode);
    SubsidyGoodsEntry fresh;
    memset(&fresh, 0, sizeof fresh);
    if (listed.item.barcode[0]) {
        if (currentPurchaseType != 0 && currentPurchaseType != listed.item.category) return -1;
        currentPurchaseType = listed.item.category;
        memcpy(fresh.item.name, listed.item.name, sizeof fresh.item.name);
        fresh.item.unitKind = listed.item.unitKind;
    } else {
        if (currentPurchaseType != 0 && currentPurchaseType != 1) return -1;
        currentPurchaseType = 1;
        snprintf(fresh.item.name, sizeof fresh.item.name, "%s", barcode);
    }
    snprintf(fresh.item.barcode, sizeof fresh.item.barcode, "%s", barcode);
    const int n = Subsidy_ItemCount();
    memmove(&Kala_[1], &Kala_[0], static_cast<size_t>(n) * sizeof Kala_[0]);
    Kala_[0] = fresh;
    // The former first entry has moved up with the old count in it, so the counts are cleared
    // before the new total is set.
    for (int i = 1; i <= n; ++i) Kala_[i].count = 0;
    set_count(n + 1);
    return 0;
}

void fnGoods_remove(int index) {
    const int n = Subsidy_ItemCount();
    if (index >= 0 && index < n) {
        memmove(&Kala_[index], &Kala_[index + 1], static_cast<size_t>(n - index - 1) * sizeof Kala_[0]);
        memset(&Kala_[n - 1], 0, sizeof Kala_[0]);
        for (int i = 1; i < n - 1; ++i) Kala_[i].count = 0;
        // After a removal at index 0 the entry that moved down has a count of 0, so the total must
        // be written anew.
        set_count(n - 1);
    }
    iCurrentGoodIndex = -1;
}

// Builds the list for the request: barcode, unit and quantity per item. One piece-counted item
// with quantity 3 gives "Items=6260000000001&0&3&#@".
void fnSubsidy_Calc(void) {
    std::string s = "Items=";
    for (int i = 0; i < Subsidy_ItemCount(); ++i) {
        const SubsidyGoodsItem &g = Kala_[i].item;
        s += std::string(g.barcode, strnlen(g.barcode, sizeof g.barcode));
        s += "&" + std::to_string(g.unitKind) + "&" + std::to_string(Kala_[i].quantity) + "&#";
    }
    s += "@";
    memset(KalaString, 0, sizeof KalaString);
    memcpy(KalaString, s.data(), s.size() < sizeof KalaString ? s.size() : sizeof KalaString - 1);
}
