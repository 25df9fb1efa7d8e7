// The coupon purchase's goods list and basket rules: F41.DAT byte for byte, the goods-category
// flags of F5.DAT, the list in memory and its lookup, the save killed at every file call, and
// the basket's capacity, types and "Items=" text.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "goodsrecord.h"

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "device/vqfile_testhook.h"
#include "mcore/language.h"
#include "mui/menu.h"
#include "purchase/subsidy.h"
#include "simtest/terminal.h"

namespace {

using Bytes = std::vector<uint8_t>;


// Fixture for the coupon goods tests. It swaps the terminal configuration, the authorization
// record and the list and basket globals for cleared ones, so a test starts with no goods in
// memory, no purchase type and both category flags 0. Its helpers read a result twice where it is
// kept twice: in memory and in the file.
class Subsidy : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        VqTestHook_SkipSync(1);
        saved_config_ = _TermConfig;
        // The global pointer is aimed at a member of the fixture, so TearDown has to put the old
        // pointer back before the fixture is destroyed.
        config_ = TerminalConfig{};
        _TermConfig = &config_;
        saved_auth_ = _PosAuth;
        memset(&_PosAuth, 0, sizeof _PosAuth);
        // Fixed here because the menu titles are compared as text.
        _TerminalLanguage = 1;
        memset(kalaListDB, 0, sizeof kalaListDB);
        Subsidy_ResetBasket();
        // Zero means no type yet: the first item added decides it, 1 for a normal or unlisted
        // item, 2 for market regulation.
        currentPurchaseType = 0;
    }
    void TearDown() override {
        _TermConfig = saved_config_;
        _PosAuth = saved_auth_;
        VqTestHook_SkipSync(0);
        DataDir::TearDown();
    }

    // The length leaves out the terminating zero. An empty text therefore goes in as a valid
    // pointer with length 0, a different case from the null pointer tried at the end of
    // ListTextVariants.
    static int save(const std::string &text) {
        return SaveGoodListData(reinterpret_cast<const unsigned char *>(text.c_str()), static_cast<int>(text.size()));
    }
    static std::string file(const char *name) {
        Bytes b = slurp(name);
        return std::string(b.begin(), b.end());
    }
    // Bytes 474 and 475 of the record in memory and of F5.DAT.
    static std::string flags() { return {char('0' + _PosAuth.bytes[474]), char('0' + _PosAuth.bytes[475])}; }
    // A file too short to hold byte 475 gives "--", which matches no expected flags, so a missing
    // or cut F5.DAT shows up as a failed comparison and not as a read past the end.
    static std::string stored_flags() {
        std::string f5 = file(FN_POSAUTH);
        if (f5.size() < 476) return "--";
        return {char('0' + f5[474]), char('0' + f5[475])};
    }
    // The titles of menu 54 as they stand now; a menu without items gives an empty list.
    static std::vector<std::string> goods_menu() {
        std::vector<std::string> out;
        for (int i = 0; _menus[54].items && i < _menus[54].count; ++i) out.push_back(_menus[54].items[i].title);
        return out;
    }
    // Fills the basket with n items of 13-digit barcodes, each of quantity q.
    static void fill(int n, int q) {
        for (int i = 0; i < n; ++i) {
            // ASSERT leaves only this helper, not the test that called it: after a refused add the
            // test goes on with a shorter basket.
            ASSERT_EQ(fnSubsidy_AddNewItem(std::to_string(6260000000000LL + i).c_str()), 0) << i;
            // A new item goes in at index 0 and pushes the others back, so the quantity must be
            // set before the next add.
            Kala_[0].quantity = q;
        }
    }

  private:
    TerminalConfig *saved_config_ = nullptr;
    TerminalConfig config_{};
    PosAuthorization saved_auth_{};
};

TEST_F(Subsidy, TwoGoodsGiveTheRecordsTheFlagsAndTheMenu) {
    ASSERT_EQ(save("6260000000011&Milk&0&1#6260000000028&Rice&1&2#"), 0);
    EXPECT_EQ(file(FN_GOODSLIST),
              goods_record("6260000000011", "Milk", 0, 1) + goods_record("6260000000028", "Rice", 1, 2));
    // The first flag stands for category 1 and the second for category 2; 1 means the list has
    // such goods, 2 that it has none. Milk is category 1 and Rice category 2, hence "11".
    EXPECT_EQ(flags(), "11");
    EXPECT_EQ(stored_flags(), "11");
    EXPECT_EQ(goods_menu(), (std::vector<std::string>{"Normal Product", "Market Regulation", "Update"}));

    fnLoadGoodListData();
    SubsidyGoodsEntry e;
    EXPECT_STREQ(fnBarcode_FindInList(&e, "6260000000028")->item.name, "Rice");
    EXPECT_EQ(e.item.unitKind, 1);
    EXPECT_EQ(e.item.category, 2);
    // Two records fill entries 0 and 1; an empty barcode marks the end of the list.
    EXPECT_EQ(kalaListDB[2].item.barcode[0], 0);
    // Exact matches only: a prefix, a longer code and another case find nothing.
    for (const char *miss : {"626000000001", "62600000000111", "", "x"}) {
        // Filled with a non-zero pattern so that a miss is seen to clear the whole entry, not just
        // to leave it alone.
        memset(&e, 0x55, sizeof e);
        fnBarcode_FindInList(&e, miss);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&e), sizeof e), std::string(sizeof e, '\0')) << miss;
    }
}

// Each row starts from a stored list of one normal item (flags 1 and 2).
TEST_F(Subsidy, ListTextVariants) {
    const std::string old_text = "1111111111111&Old&0&1#";
    const std::string old_file = goods_record("1111111111111", "Old", 0, 1);
    std::string many;
    for (int i = 0; i < 120; ++i) many += std::to_string(7000000000000LL + i) + "&G" + std::to_string(i) + "&0&1#";
    std::string hundred;
    // The first 100 of the 120 records, G0 to G99: the surplus is dropped from the end and the
    // save still returns 0.
    for (int i = 0; i < 100; ++i) hundred += goods_record(std::to_string(7000000000000LL + i), "G" + std::to_string(i), 0, 1);
    struct Row {
        const char *what;
        std::string text;
        int result;
        std::string f41;
        const char *flags;
    };
    // A text without a complete record and an empty text differ: the first returns 0, empties the
    // file and sets the flags to "22", while the second returns -1 and changes nothing.
    const Row rows[] = {
        {"a last record without '#' is dropped", "6260000000011&Milk&0&1#6260000000028&Rice&1&2", 0,
         goods_record("6260000000011", "Milk", 0, 1), "12"},
        {"only category-2 goods", "6260000000035&Oil&0&2#6260000000042&Tea&1&2#", 0,
         goods_record("6260000000035", "Oil", 0, 2) + goods_record("6260000000042", "Tea", 1, 2), "21"},
        {"a category 'x' is category 2", "6260000000035&Oil&0&x#", 0, goods_record("6260000000035", "Oil", 0, 2), "21"},
        {"long barcode and name are cut", std::string(20, '9') + "&" + std::string(60, 'N') + "&0&1#", 0,
         goods_record(std::string(16, '9'), std::string(50, 'N'), 0, 1), "12"},
        {"fields behind the fourth are ignored", "6260000000011&Milk&0&1&extra&more#", 0,
         goods_record("6260000000011", "Milk", 0, 1), "12"},
        {"120 records store 100", many, 0, hundred, "12"},
        {"no '#' stores nothing", "6260000000011&Milk&0&1", 0, "", "22"},
        {"an empty text keeps the old list and flags", "", -1, old_file, "12"},
    };
    for (const Row &r : rows) {
        // Saved anew for each row, so that a list left by the row before can't pass for a kept or
        // a replaced one.
        ASSERT_EQ(save(old_text), 0);
        ASSERT_EQ(flags(), "12");
        EXPECT_EQ(save(r.text), r.result) << r.what;
        EXPECT_EQ(file(FN_GOODSLIST), r.f41) << r.what;
        EXPECT_EQ(flags(), r.flags) << r.what;
        EXPECT_EQ(stored_flags(), r.flags) << r.what;
    }
    EXPECT_EQ(SaveGoodListData(nullptr, 0), -1);
}

TEST_F(Subsidy, LoadKeepsAHundredAndMissingFileIsEmpty) {
    fnLoadGoodListData();
    EXPECT_EQ(kalaListDB[0].item.barcode[0], 0);
    std::string f41;
    // Barcodes end in 000 to 100, so the last kept one is 7000000000099 at index 99. Entry 100
    // must stay empty as the end mark, and the 101st barcode must not be found.
    for (int i = 0; i < 101; ++i) f41 += goods_record(std::to_string(7000000000000LL + i), "G", 1, 2);
    f41 += std::string(70, 'z');  // a torn tail record is not read
    put(FN_GOODSLIST, Bytes(f41.begin(), f41.end()));
    fnLoadGoodListData();
    EXPECT_STREQ(kalaListDB[99].item.barcode, "7000000000099");
    EXPECT_EQ(kalaListDB[100].item.barcode[0], 0);
    SubsidyGoodsEntry e;
    EXPECT_EQ(fnBarcode_FindInList(&e, "7000000000100")->item.barcode[0], 0);
}

// The save killed after each mutating file call: F41.DAT is the old or the new list whole, and
// the flags are the old ones or the new list's.
TEST_F(Subsidy, SaveKilledAtEveryFileCallLeavesOldOrNew) {
    const std::string old_f41 = goods_record("1111111111111", "Old", 0, 1);
    const std::string new_f41 = goods_record("6260000000035", "Oil", 0, 2);
    PosAuthorization old_auth{};
    old_auth.bytes[474] = 1;
    old_auth.bytes[475] = 2;
    const std::string exe = simtest::bin("subsidy_save_writer");
    bool saw_new_file_old_flags = false;
    // k is passed to the writer program as the call to be killed at. It grows until a run exits
    // with 0, which means the save got through with no kill; the limit of 100 stops a loop that
    // never gets there.
    for (unsigned k = 1;; ++k) {
        ASSERT_LT(k, 100u) << "the save never completed";
        // Both files are put back to the old state each round, since the run before may have
        // replaced one or both.
        put(FN_GOODSLIST, Bytes(old_f41.begin(), old_f41.end()));
        put(FN_POSAUTH, Bytes(old_auth.bytes, old_auth.bytes + sizeof old_auth.bytes));
        pid_t pid = fork();
        if (pid == 0) {
            execl(exe.c_str(), exe.c_str(), std::to_string(k).c_str(), static_cast<char *>(nullptr));
            // Reached only if the program could not be started; 127 is neither 0 nor a kill, so
            // the status check fails. _exit keeps the child from running the test program's own
            // exit handlers.
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        // A death by signal is mapped to 128 plus its number, so SIGKILL gives 137 and can't be
        // confused with a normal end.
        const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "k=" << k << " status " << status;
        const std::string f41 = file(FN_GOODSLIST), f = stored_flags();
        ASSERT_TRUE(f41 == old_f41 || f41 == new_f41) << "k=" << k << ": " << f41.size() << " bytes";
        ASSERT_TRUE(f == "12" || f == "21") << "k=" << k << ": flags " << f;
        // New flags never stand beside the old list.
        EXPECT_FALSE(f == "21" && f41 == old_f41) << "k=" << k;
        // The list is replaced before the flags, so a kill between the two leaves the new list
        // with flags "12".
        saw_new_file_old_flags |= f41 == new_f41 && f == "12";
        if (status == 0) {
            EXPECT_EQ(f41, new_f41);
            EXPECT_EQ(f, "21");
            break;
        }
    }
    // Shows that some kill did land between the two writes; without it the loop could pass without
    // having tried that state.
    EXPECT_TRUE(saw_new_file_old_flags);
}

// With 13-digit barcodes and one-digit quantities an item takes 19 characters: the 51st still
// fits (950 + 30), the 52nd does not (969 + 30); up to 35 items anything fits; never a 101st.
TEST_F(Subsidy, ItemsTextCapacity) {
    // newItem is 1 when an item is to be added; growth is the change in characters of a quantity
    // already in the basket.
    struct Row {
        const char *what;
        int items, quantity, newItem, growth, fits;
    };
    // For growth the edge lies at 969 + 19 = 988, which fits, and 969 + 20 = 989, which does not.
    // A quantity of 999999 makes an item 24 characters: 36 of them take 864, and 864 + 30 still
    // fits, while 35 are accepted even at 840 + 500.
    const Row rows[] = {
        {"the 51st item", 50, 1, 1, 0, 1},
        {"the 52nd item", 51, 1, 1, 0, 0},
        {"35 items, any growth", 35, 999999, 0, 500, 1},
        {"36 long items, a new one", 36, 999999, 1, 0, 1},
        {"51 items, a shrinking quantity", 51, 1, 0, -1, 1},
        {"51 items, one more digit", 51, 1, 0, 1, 1},
        {"51 items, 19 more digits", 51, 1, 0, 19, 1},
        {"51 items, 20 more digits", 51, 1, 0, 20, 0},
        {"100 short items, a new one", 100, 0, 1, 0, 0},
    };
    for (const Row &r : rows) {
        Subsidy_ResetBasket();
        currentPurchaseType = 0;
        fill(r.items, r.quantity);
        EXPECT_EQ(fnCheckItemsLen(r.newItem, r.growth), r.fits) << r.what;
    }
    Subsidy_ResetBasket();
    // These adds succeed though 100 items of 19 characters make 1900: adding checks the count but
    // not the text length, which is left to fnCheckItemsLen.
    fill(100, 0);
    EXPECT_EQ(fnSubsidy_AddNewItem("9999999999999"), -1);
    EXPECT_EQ(Subsidy_ItemCount(), 100);
}

TEST_F(Subsidy, BasketTypesOrderAndItemsText) {
    ASSERT_EQ(save("6260000000011&Milk&0&1#6260000000028&Rice&1&1#6260000000035&Oil&0&2#"), 0);
    fnLoadGoodListData();
    ASSERT_EQ(fnSubsidy_AddNewItem("6260000000011"), 0);
    Kala_[0].quantity = 3;
    ASSERT_EQ(fnSubsidy_AddNewItem("6260000000028"), 0);
    Kala_[0].quantity = 750;
    EXPECT_EQ(fnSubsidy_AddNewItem("6260000000035"), -1);  // market regulation in a normal basket
    ASSERT_EQ(fnSubsidy_AddNewItem("123456789012"), 0);  // unlisted: named by its barcode
    Kala_[0].quantity = 1;
    EXPECT_STREQ(Kala_[0].item.name, "123456789012");
    EXPECT_EQ(Kala_[0].item.unitKind, 0);
    EXPECT_EQ(currentPurchaseType, 1);
    // Newest first: the unlisted item is at 0, Rice at 1 and Milk at 2, the refused Oil having
    // taken no place.
    EXPECT_EQ(Subsidy_FindBarcode("6260000000011"), 2);
    EXPECT_EQ(Subsidy_FindBarcode("626000000001"), -1);
    fnSubsidy_Calc();
    // Each item is written as barcode, unit kind and quantity, each followed by "&", then "#"; "@"
    // closes the text, even for an empty basket.
    EXPECT_STREQ(KalaString, "Items=123456789012&0&1&#6260000000028&1&750&#6260000000011&0&3&#@");

    // The current item is the one being removed, so the index must go to -1 and not slide to the
    // item that moves into its place.
    iCurrentGoodIndex = 1;
    fnGoods_remove(1);
    EXPECT_EQ(iCurrentGoodIndex, -1);
    EXPECT_EQ(Subsidy_ItemCount(), 2);
    fnSubsidy_Calc();
    EXPECT_STREQ(KalaString, "Items=123456789012&0&1&#6260000000011&0&3&#@");
    fnGoods_remove(0);
    fnGoods_remove(0);
    // One removal more than there are items: on an empty basket it must leave the count at 0.
    fnGoods_remove(0);
    EXPECT_EQ(Subsidy_ItemCount(), 0);
    fnSubsidy_Calc();
    EXPECT_STREQ(KalaString, "Items=@");

    // A market-regulation basket takes no unlisted code and no normal item.
    Subsidy_ResetBasket();
    currentPurchaseType = 0;
    ASSERT_EQ(fnSubsidy_AddNewItem("6260000000035"), 0);
    EXPECT_EQ(currentPurchaseType, 2);
    EXPECT_EQ(fnSubsidy_AddNewItem("123456789012"), -1);
    EXPECT_EQ(fnSubsidy_AddNewItem("6260000000011"), -1);
    EXPECT_EQ(Subsidy_ItemCount(), 1);
}

}  // namespace
