/* The coupon (goods-basket) purchase: the switch's goods list (F41.DAT and its copy in memory,
 * the goods-category flags of the authorisation record, the "Update" item, the barcode lookup)
 * and the basket's rules (adding, counting, removing, its capacity and its "Items=" text).
 * Texts are Windows-1256. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/records.h"

/* A goods item in memory: the F41.DAT record, then the number of entries in use (meaningful in
 * the first entry of a list only) and the basket's quantity (pieces or grams). */
typedef struct SubsidyGoodsEntry {
    SubsidyGoodsItem item;
    uint8_t pad141[3];
    int32_t count;    /* 144 */
    int32_t quantity; /* 148 */
} SubsidyGoodsEntry;
static_assert(sizeof(SubsidyGoodsEntry) == 152, "a goods item in memory is 152 bytes");
static_assert(offsetof(SubsidyGoodsEntry, count) == 144 && offsetof(SubsidyGoodsEntry, quantity) == 148,
              "SubsidyGoodsEntry count and quantity");

enum {
    SUBSIDY_GOODS_CAP = 100,    /* goods in the list and items in the basket */
    SUBSIDY_QUANTITY_MAX = 999999,
    SUBSIDY_ITEMS_TEXT = 1000,  /* KalaString */
};

/* ---- the goods list ---- */

/* The goods list: at most 100 goods and an entry with an empty barcode behind the last one. */
extern SubsidyGoodsEntry kalaListDB[SUBSIDY_GOODS_CAP + 1];

/* Parses the switch's goods-list text (records ended by '#', fields barcode&name&unit&category)
 * into at most cap zeroed records: the number stored, or -1 for an empty text. The text after
 * the last '#' is not a record. */
int Subsidy_ParseGoodsList(const char *text, SubsidyGoodsItem *out, int cap);
/* Stores the NUL-terminated list text in F41.DAT (crash-safe replace) and sets the goods-category
 * flags of the authorisation record (bytes 474 and 475: 1 when the stored list holds goods of
 * category 1, respectively 2, else 2) from the stored records, then rebuilds the menus: 0. An
 * empty text, or a file or record that cannot be written: -1, and the file and the flags stay as
 * they were. The length is not used. */
int SaveGoodListData(const unsigned char *data, int length);
/* Reloads kalaListDB from F41.DAT (an empty list when the file is missing): 0. */
int fnLoadGoodListData(void);
/* Copies the list entry whose barcode equals the text into entry and returns entry; without a
 * match entry is all zero bytes (its empty barcode says so). */
SubsidyGoodsEntry *fnBarcode_FindInList(SubsidyGoodsEntry *entry, const char *barcode);
/* The goods menu's "Update": asks the switch for the list (0700 "280000", field 48 "-1"), stores
 * it and tells the cashier; ends at the idle screen. */
int fnSubsidePurchase_UpdateGoods(int parameter);

/* ---- the basket ---- */

/* The basket, newest item first; the number of items is the first entry's count. */
extern SubsidyGoodsEntry Kala_[SUBSIDY_GOODS_CAP];
/* 0 not decided, 1 normal goods, 2 market-regulation goods. */
extern int currentPurchaseType;
/* The item last added or edited, which the basket list highlights; -1 none. */
extern int iCurrentGoodIndex;
/* The invoice total as a decimal text, empty until entered; and as the cashier typed it. */
extern char amountSum[16];
extern char OtherAmountYarane[13];
/* The basket's "Items=" text. */
extern char KalaString[SUBSIDY_ITEMS_TEXT];

/* Clears the basket, KalaString, amountSum and the highlight (the start of a basket). */
void Subsidy_ResetBasket(void);
/* The number of items in the basket. */
int Subsidy_ItemCount(void);
/* The index of the first basket item with exactly this barcode, -1 when none. */
int Subsidy_FindBarcode(const char *barcode);
/* Whether the "Items=" text keeps inside its 1,000 bytes with a new item (newItem 1) or an
 * item's quantity text growing by growth characters: 1 fits, 0 no room. */
int fnCheckItemsLen(int newItem, int growth);
/* Puts the barcode's item at index 0 with quantity 0, its name and unit kind from the goods list
 * (an unlisted code is a normal-goods item named by its barcode, counted in pieces): 0; -1 when
 * its category is not the basket's (the basket is then unchanged). The first item decides the
 * basket's type. */
int fnSubsidy_AddNewItem(const char *barcode);
/* Removes one item; nothing is highlighted afterwards. */
void fnGoods_remove(int index);
/* Builds KalaString: "Items=", then barcode&unit&quantity&# for each item from the newest, "@". */
void fnSubsidy_Calc(void);

/* ---- the basket's screens and flow ---- */

#include "mui/forms.h"
/* The basket list's choice items (one per basket item: its line, index and the item count). */
extern OptionItem i_MenuScanedKala[SUBSIDY_GOODS_CAP];

/* The goods menu's "Normal Product" (1) and "Market Regulation" (2): the basket of that type. */
int fnSubsidePurchase_MenuEntry(int parameter);
/* The basket flow, started empty (null) or with a scanned code, whose item decides the type. Ends
 * at the idle screen or at the card step. */
int fnSubsidePurchase(const char *code);
/* One pass of the basket screen: -1 or -2 cancel wanted, 0 close the invoice (also after drawing
 * the empty basket), -3 or -5 the basket changed or nothing to do. */
int fnSubsidyShowMain(void);
/* The basket list: 0 Enter, -2 ESC, -3 delete, -5 a digit (selected -1 for the key 0), -1 when
 * the time-out (seconds; 0 none) runs out. Scans count items in place. */
int fnSubsidyShowCart(int allowDelete, int timeout, int *selected);
void fnSubsidyFillCartMenu(void);
/* The goods of the basket's type ("Misc" first for normal goods): -2 when there is none, the
 * menu's -1 or -2, else 0. */
int fnSubsidePurchase_GoodsMenu(void);
/* The typed barcode (10 to 16 characters), added with its quantity form. */
int fnSubsidy_AddOtherItems(void);
/* Adds or counts an item (force: always the quantity form): 1 when the basket changed or the form
 * was shown, 0 when nothing was added. */
int fnSubsidy_TryAddItem(const char *barcode, int force);
/* The invoice total: 0, -2 (cancelled at "Invalid Amount"), -3 (empty basket) or the form's
 * result. A market-regulation basket whose amount the switch sets asks nothing. */
int fnSubsidePurchase_GetOtherAmount(void);
/* The card step: the swipe box and the swipe and key handlers, or the PIN pad's reader. */
int fnSubsidyGetCard(void);
int fnSubsidePurchase_MagSwipeKeyPressHandler(void *data);

/* ---- the card, the coupon inquiry, the PIN and the purchase ---- */

/* The purchase amount as sent (the invoice total, or the switch's for a market-regulation basket)
 * and the coupon amount of the answer; the payment services' coupon inputs use them too. */
extern char g_strSubsideServiceOrgAmount[13];
extern char g_strSubsideAmount[13];

/* The inquiry's date, time and trace number as sent (its reversal's key), the answer's retrieval
 * reference number, and the "RID" and "Ref..." values of its field 48. */
extern char g_strInquiryReversalDate[11];
extern char g_strInquiryReversalTime[7];
extern char g_strInquiryReversalSerial[7];
extern char g_strInquiryRRN[13];
extern char strRid[100];
extern char strRefId[50];

/* PANlen from the characters of Track2 before a '=' at positions 15 to 20: 1; without one PANlen
 * is left empty: 0. */
int Subsidy_TakePan(void);
/* strRid and strRefId from the "key=value@" pieces of an inquiry answer's field 48 (the first
 * 1,000 characters; the text after the last '@' is not a piece); each cut to its width. */
void Subsidy_SplitCouponText(const char *f48);
/* The amount the card pays: the purchase amount less the coupon, 0 when the coupon is larger. */
#include <string>
std::string Subsidy_PayAmount(void);

/* The coupon inquiry (0100 "280000", its reversal kept): registered for the card events; reads
 * the card from Track2. Ends at the preview and the PIN, or at the idle screen. */
int fnSubsidy_Authorize(void *data);
/* The PIN on the terminal, on the PIN pad; the PIN's callback builds the block and runs the
 * purchase. */
int fnSubsidePurchase_GetPin(void);
int fnSubsidy_GetPinPadConfirmAmount(void);
int fnSubsidePurchase_GetPin_callback(char *pin);
/* The purchase (0200 "280000"), replacing the inquiry's reversal by its own; journal, advice and
 * receipts; ends at the idle screen. */
int fnSubsidePurchase_GenerateISOMsg(void);
/* A coupon item of an inquiry answer: name (at most 220 characters) and amount (at most 12). */
#include <vector>
struct SubsidyCouponItem {
    std::string name, amount;
};
/* The coupon items of the "Items" piece of field 48 (records ended by '#', name&amount&...), at
 * most 50. */
std::vector<SubsidyCouponItem> Subsidy_CouponItems(const char *f48);
/* The coupon preview: 0 Enter, -2 time-out, -6 ESC or the register's cancel. */
int fnSubsidy_PreviewSubsideInfo(const char *total, const char *coupon, const char *f48, int purchaseType);
