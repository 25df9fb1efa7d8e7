// The switch's goods list of the coupon purchase (see purchase/subsidy.h).
#include <string.h>

#include <string>
#include <vector>

#include "buytext.h"
#include "core/filemng.h"
#include "device/vqfile.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/textops.h"
#include "mhost/agent.h"
#include "mhost/trnmng.h"
#include "mui/idle.h"
#include "mui/menutree.h"
#include "purchase/subsidy.h"

using buytext::Text;

// Takes the switch's goods text apart into fixed-size records, keeps them in a file and holds a
// copy in memory for barcode lookups. Saving changes three things in order: the file, the stored
// flags, then the flags in memory, and a failed flag update puts the former file back. Saving does
// not touch the table in memory, so the load has to follow it before lookups see the new goods.
// The table has one entry more than the cap, which leaves room for the empty barcode that ends it.
SubsidyGoodsEntry kalaListDB[SUBSIDY_GOODS_CAP + 1];

namespace {

constexpr size_t kNameMax = sizeof(SubsidyGoodsItem::name) - 1;
constexpr size_t kBarcodeMax = sizeof(SubsidyGoodsItem::barcode) - 1;
constexpr int kFlagNormal = 474, kFlagRegulation = 475;

// The destination needs max + 1 bytes, because the terminator goes behind the copied part. A
// longer text is cut without an error.
void copy_cut(char *dst, const SplitItem &from, size_t max) {
    const size_t n = static_cast<size_t>(from.len) < max ? static_cast<size_t>(from.len) : max;
    memcpy(dst, from.text, n);
    dst[n] = 0;
}

// The flags the stored records give: 1 when some record has the category, else 2.
void flags_of(const SubsidyGoodsItem *items, int n, PosAuthorization &pos) {
    // Any category other than 1 counts as regulation, and an empty list gives 2 for both flags.
    bool normal = false, regulation = false;
    for (int i = 0; i < n; ++i) (items[i].category == 1 ? normal : regulation) = true;
    pos.bytes[kFlagNormal] = normal ? 1 : 2;
    pos.bytes[kFlagRegulation] = regulation ? 1 : 2;
}

// A missing file, one that cannot be opened and an empty one all give an empty vector, so a caller
// who must tell them apart has to ask Vqfexist as well.
std::vector<uint8_t> read_whole(const char *name) {
    std::vector<uint8_t> out;
    if (Vqfexist(name) != 0) return out;
    int fd = Vqopen(name, VQ_MODE_RW);
    if (fd <= 0) return out;
    uint8_t buf[4096];
    for (;;) {
        int n = Vqread(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    Vqclose(fd);
    return out;
}

}  // namespace

// Null or empty text gives -1, while text without a '#' gives 0 records. The record
// "626&Rice&1&2#" becomes barcode 626, name Rice, unitKind 1 and category 2.
int Subsidy_ParseGoodsList(const char *text, SubsidyGoodsItem *out, int cap) {
    if (!text || !*text) return -1;
    // One part more than records can be stored: the text behind the last '#' is never a record.
    static SplitItem parts[SUBSIDY_GOODS_CAP + 1];
    memset(parts, 0, sizeof parts);
    const int split = Str_Split(parts, SUBSIDY_GOODS_CAP + 1, text, '#');
    int ends = 0;
    for (const char *p = text; *p && ends <= SUBSIDY_GOODS_CAP; ++p) ends += *p == '#';
    // The number of '#' limits the result: "a#b#c" has two, so c is dropped even though the split
    // yields it as a part.
    int records = split < ends ? split : ends;
    if (records > cap) records = cap;
    if (records > SUBSIDY_GOODS_CAP) records = SUBSIDY_GOODS_CAP;
    for (int i = 0; i < records; ++i) {
        char record[SPLIT_ITEM_TEXT + 1];
        memcpy(record, parts[i].text, static_cast<size_t>(parts[i].len));
        record[parts[i].len] = 0;
        SplitItem fields[4];
        // Zeroed fields make a short record read as empty texts; a missing category then becomes
        // 2.
        memset(fields, 0, sizeof fields);
        Str_Split(fields, record, '&');
        SubsidyGoodsItem &g = out[i];
        memset(&g, 0, sizeof g);
        copy_cut(g.barcode, fields[0], kBarcodeMax);
        copy_cut(g.name, fields[1], kNameMax);
        g.unitKind = static_cast<uint8_t>(fields[2].text[0] - '0');
        g.category = fields[3].text[0] == '1' ? 1 : 2;
    }
    return records;
}

// The text is read up to its terminator, so the data must be a C string. Empty text fails here
// before the stored list is touched.
int SaveGoodListData(const unsigned char *data, int /*length*/) {
    const char *text = reinterpret_cast<const char *>(data);
    static SubsidyGoodsItem items[SUBSIDY_GOODS_CAP];
    const int n = Subsidy_ParseGoodsList(text, items, SUBSIDY_GOODS_CAP);
    if (n < 0) return -1;
    // The old list comes back when the flags cannot follow the new one.
    const std::vector<uint8_t> old = read_whole(FN_GOODSLIST);
    const bool had_old = Vqfexist(FN_GOODSLIST) == 0;
    if (VqReplaceFile(FN_GOODSLIST, items, static_cast<uint32_t>(n) * sizeof(SubsidyGoodsItem)) != 0) return -1;
    // The flags are set in a copy, so _PosAuth keeps its old values when the update fails.
    PosAuthorization pos = _PosAuth;
    flags_of(items, n, pos);
    if (fileMng_UpdatePosAuth(&pos) != 1) {
        if (had_old)
            VqReplaceFile(FN_GOODSLIST, old.data(), static_cast<uint32_t>(old.size()));
        else
            Vqremove(FN_GOODSLIST);
        return -1;
    }
    _PosAuth = pos;
    Menu_Init();
    return 0;
}

// Returns 0 in every case; a file that cannot be opened shows only as an empty table.
int fnLoadGoodListData(void) {
    memset(kalaListDB, 0, sizeof kalaListDB);
    int fd = Vqopen(FN_GOODSLIST, VQ_MODE_RW_CREATE);
    if (fd <= 0) {
        Vqclose(fd);
        return 0;
    }
    int n = 0;
    while (n < SUBSIDY_GOODS_CAP) {
        SubsidyGoodsItem rec;
        // A short read ends the list, so an incomplete record at the end of the file is left out.
        if (Vqread(fd, &rec, sizeof rec) != static_cast<int>(sizeof rec)) break;
        SubsidyGoodsItem &g = kalaListDB[n].item;
        memcpy(g.name, rec.name, sizeof g.name);
        memcpy(g.name2, rec.name2, sizeof g.name2);
        memcpy(g.barcode, rec.barcode, sizeof g.barcode);
        // File bytes may lack terminators, and the strcmp in the lookup depends on them.
        g.name[kNameMax] = g.name2[sizeof g.name2 - 1] = g.barcode[kBarcodeMax] = 0;
        g.unitKind = rec.unitKind;
        g.category = rec.category;
        ++n;
    }
    // With a full list n equals the cap, and this is the extra last entry.
    kalaListDB[n].item.barcode[0] = 0;
    Vqclose(fd);
    return 0;
}

// Not found is reported as a zeroed entry, so callers test its barcode. The first of several equal
// barcodes wins, and an empty barcode matches nothing because it ends the scan.
SubsidyGoodsEntry *fnBarcode_FindInList(SubsidyGoodsEntry *entry, const char *barcode) {
    memset(entry, 0, sizeof *entry);
    if (!barcode) return entry;
    for (int i = 0; i < SUBSIDY_GOODS_CAP && kalaListDB[i].item.barcode[0]; ++i) {
        if (strcmp(kalaListDB[i].item.barcode, barcode) == 0) {
            *entry = kalaListDB[i];
            break;
        }
    }
    return entry;
}

int fnSubsidePurchase_UpdateGoods(int /*parameter*/) {
    static const Text kFailure{"General Failure", "خطا در عمليات"};
    if (Agent_GenerateMessage("280000", nullptr, "-1") != 0) {
        buytext::box(nullptr, &kFailure, nullptr, buytext::kError, 1);
        FN_Show_App_Idle();
        return 0;
    }
    const int code = Agent_GetResponseCode(39);
    if (code != 0) {
        char msg[64] = {0};
        std::string f39;
        if (HasField(&msg1, 39) && msg1.fields[39])
            f39.assign(reinterpret_cast<const char *>(msg1.fields[39]->data), static_cast<size_t>(msg1.fields[39]->len));
        Txn_TransResponse(f39.c_str(), msg);
        const std::string title = buytext::kError.str();
        MSG_Generator(nullptr, msg, nullptr, title.c_str(), nullptr, 1);
        ISO_FreeMem(&msg1);
        FN_Show_App_Idle();
        return 0;
    }
    std::string f48;
    if (HasField(&msg1, 48) && msg1.fields[48])
        f48.assign(reinterpret_cast<const char *>(msg1.fields[48]->data), static_cast<size_t>(msg1.fields[48]->len));
    // A reply without field 48 gives an empty text, which the save refuses, so the failure box
    // appears and the old list stays.
    if (SaveGoodListData(reinterpret_cast<const unsigned char *>(f48.c_str()), static_cast<int>(f48.size())) == 0) {
        fnLoadGoodListData();
        static const Text kGot{"Get Info", "عمليات با موفقيت"}, kDone{"Successfully", "انجام شد"};
        buytext::box(&kGot, &kDone, nullptr, buytext::kMessage, 1);
    } else {
        buytext::box(nullptr, &kFailure, nullptr, buytext::kError, 1);
    }
    ISO_FreeMem(&msg1);
    FN_Show_App_Idle();
    return 0;
}
