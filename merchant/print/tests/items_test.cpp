// The host's print items: parsing (with the rejection of malformed data) and the printing of a
// copy, on the receipt log.
#include <stdlib.h>
#include <string.h>

#include <functional>

#include "prnfix.h"

namespace {

// One item: kind, copy, first text, second text.
std::string item(int kind, int copy, const std::string &first, const std::string &second) {
    // The wire form is one digit of kind, one of copy, then each text behind its three-digit
    // length. item(0, 0, "A", "1") gives "00001A0011". Kind and copy must stay below 10 and texts
    // below 1,000 bytes, or the fields after them shift.
    char head[16];
    snprintf(head, sizeof head, "%d%d%03zu", kind, copy, first.size());
    char len[8];
    snprintf(len, sizeof len, "%03zu", second.size());
    return head + first + len + second;
}

class Items : public prnfix::PrintTerminal {};

TEST_F(Items, Parsing) {
    const std::string three = "3" + item(0, 0, "A", "1") + item(1, 1, "B", "2") + item(2, 2, "C", "");
    // A 150-byte text whose first digit is 2: a two-digit count.
    std::string twenty = "20";
    // Each item here takes 10 bytes, so the loop stops at 2 + 15 * 10 = 152. Keeping 150 bytes
    // cuts the fifteenth item inside its second length, while the count still declares 20.
    for (int i = 0; twenty.size() < 150; ++i) twenty += item(0, 2, std::string(1, static_cast<char>('a' + i % 26)), "v");
    const struct {
        const char *name;
        std::string data;
        int result;
        int count;
    } cases[] = {
        {"count 0", "0", 0, 0},
        {"three items", three, 0, 3},
        {"two-digit count", twenty.substr(0, 150), 255, 0},  // cut inside an item: rejected
        {"count of 32", "32" + std::string(120, '0'), 255, 0},
        {"declared length past the end", "1" + std::string("00005AB"), 255, 0},
        {"second text past the end", "1" + std::string("00001A009xy"), 255, 0},
        {"non-digit length", "1" + std::string("000x1A001B"), 255, 0},
        {"non-digit kind", "1" + std::string("x0001A001B"), 255, 0},
        {"non-digit copy", "1" + std::string("0x001A001B"), 255, 0},
        {"non-digit count", "x", 255, 0},
        {"two-digit count with a non-digit", "2x" + std::string(120, '0'), 255, 0},
        {"empty", "", 255, 0},
    };
    for (const auto &c : cases) {
        PrintItem table[PRN_ITEMS_MAX];
        EXPECT_EQ(fn_ConvertPrintItems(c.data.c_str(), table), c.result) << c.name;
        // The count is read from entry 0 alone, and "count 0" expects it there too, so the parser
        // has to fill that entry even when no item follows.
        if (c.result == 0) {
            EXPECT_EQ(table[0].count, c.count) << c.name;
        }
        if (c.result != 0) {
            for (const auto &it : table) EXPECT_EQ(it.first, nullptr) << c.name << " leaves nothing allocated";
        }
        // The table is freed after a rejection as well, so the call has to cope with entries whose
        // texts are null.
        fn_FreePrintItems(table);
    }
    PrintItem table[PRN_ITEMS_MAX];
    ASSERT_EQ(fn_ConvertPrintItems(three.c_str(), table), 0);
    // The middle item is found only if the parser steps over the first by its lengths: it starts
    // at offset 11, after the count digit and 10 bytes.
    EXPECT_STREQ(table[1].first, "B");
    EXPECT_STREQ(table[1].second, "2");
    EXPECT_EQ(table[1].kind, 1);
    EXPECT_EQ(table[1].copy, 1);
    fn_FreePrintItems(table);
    // A whole 150-byte text with a two-digit count of 20 and more.
    std::string full = "21";
    // Twelve bytes an item make 2 + 21 * 12 = 254 bytes, and index 20 below is the last entry.
    for (int i = 0; i < 21; ++i) full += item(0, 2, "abc", "v");
    ASSERT_GT(full.size(), 101u);
    ASSERT_EQ(fn_ConvertPrintItems(full.c_str(), table), 0);
    EXPECT_EQ(table[0].count, 21);
    EXPECT_STREQ(table[20].first, "abc");
    fn_FreePrintItems(table);
}

// The copies and kinds as printed, against a golden receipt log.
TEST_F(Items, Copies) {
    // The five items mix kinds 0 to 2 with copies 0 to 2, and the last two leave the second text
    // empty, so a lone text is printed under both kind 0 and kind 1.
    const std::string data = "5" + item(0, 0, "Label:", "Value") + item(1, 1, "First", "Second") +
                             item(2, 2, "Centred text", "") + item(0, 2, "Lone label", "") +
                             item(1, 2, "Lone value", "");
    std::string out;
    for (int copy : {1, 2, 3}) {
        clear();
        Rep_PrintAdditionalData(data.c_str(), copy);
        out += "# copy " + std::to_string(copy) + "\n" + prntest::join(receipt());
    }
    clear();
    Rep_PrintAdditionalData("0", 3);
    out += "# count 0\n" + prntest::join(receipt());
    clear();
    Rep_PrintAdditionalData(("32" + std::string(120, '0')).c_str(), 3);
    out += "# count 32\n" + prntest::join(receipt());
    clear();
    // Count 1, kind 0, copy 0 and length 005, but only the four bytes "1234" follow: one byte
    // short.
    Rep_PrintAdditionalData("1000051234", 3);
    out += "# past the end\n" + prntest::join(receipt());
    expect_golden("items_fa.log", out);
}

}  // namespace
