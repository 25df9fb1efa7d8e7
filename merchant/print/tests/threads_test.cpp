// Two threads printing receipts at once (the main loop and the cash-register listener): the
// receipt lock keeps every page to the lines of one receipt.
#include <stdio.h>

#include <map>
#include <set>
#include <thread>

#include "prnfix.h"

namespace {

class Threads : public prnfix::PrintTerminal {};

void receipts(char who, int count) {
    for (int r = 0; r < count; ++r) {
        PrnReceiptScope whole;
        Rep_PrintLogo("Receipt", nullptr, nullptr, 0, 0);
        for (int l = 0; l < 20; ++l) {
            char value[32];
            snprintf(value, sizeof value, "%c%d", who, r);
            Rep_Print("Line", value, 0, 0);
        }
        RecFooterInfo footer{};
        Rep_PrintFooter(&footer);
    }
}

TEST_F(Threads, EveryPageHoldsOneReceipt) {
    constexpr int kReceipts = 50;
    std::thread a(receipts, 'a', kReceipts);
    std::thread b(receipts, 'b', kReceipts);
    a.join();
    b.join();
    EXPECT_EQ(logoRunning.load(), 0);
    // Each page: the receipt tags of its lines ("a7", "b12", ...).
    std::map<std::string, int> lines_of;
    std::set<std::string> tags;
    int pages = 0;
    for (auto &l : receipt()) {
        if (l.rfind("PAGE", 0) == 0) {
            ++pages;
            EXPECT_LE(tags.size(), 1u) << "page " << pages << " mixes receipts";
            tags.clear();
            continue;
        }
        size_t at = l.find("[L s20 B \"");
        if (l.find("\"Line\"") == std::string::npos || at == std::string::npos) continue;
        std::string tag = l.substr(at + 10, l.find('"', at + 10) - at - 10);
        tags.insert(tag);
        ++lines_of[tag];
    }
    EXPECT_EQ(lines_of.size(), 2u * kReceipts);
    for (auto &[tag, n] : lines_of) EXPECT_EQ(n, 20) << tag;
    EXPECT_EQ(pages, 3 * 2 * kReceipts);  // header, body and footer, the next head
}

}  // namespace
