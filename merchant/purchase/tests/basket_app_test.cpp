// The coupon basket on the running merchant program (v480, English), keyed and scanned as a
// cashier does it, against the switch peer: the goods menu, counted scans that redraw two lines,
// the weighed item's form, the typed barcode, the refusals, the total, the swipe box, then the
// coupon inquiry that carries the basket, the PIN for the card's part and the purchase. One program
// run walks it all.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basketapp.h"

namespace {

using basketapp::BasketApp;
using basketapp::kMilk;
using basketapp::kOil;
using basketapp::kRice;
using basketapp::kTrack;

TEST_F(BasketApp, BasketToPurchase) {
    ASSERT_NO_FATAL_FAILURE(start("v480", {{660, 1}, {661, 0}, {662, 13}, {663, 0}, {624, 0}, {625, 0}}));
    ASSERT_NO_FATAL_FAILURE(start_switch());

    // The goods menu at idle (key 0), "Normal Product": the empty basket asks for a scan.
    size_t at = mark();
    press(settingsapp::digit_key('0'));
    ASSERT_TRUE(choose("Normal Product", at)) << "no goods menu";
    ASSERT_TRUE(await_text("Scan Barcode", at)) << "no empty basket";

    // Milk three times: one line, highlighted; the second and third scans redraw only the old and
    // the new highlighted line, never the page (no title, no list opened again).
    scan(kMilk);
    ASSERT_TRUE(until([&] { return highlighted() == line(1, "Milk", 1); }))
        << "after one scan: " << highlighted();
    for (int n = 2; n <= 3; ++n) {
        const size_t r0 = rows().size(), s0 = screens(), d0 = mark();
        // The third read holds the barcode inside a longer code: the item it names is counted.
        scan(n == 3 ? "00" + kMilk + "00000" : kMilk);
        const std::string want = line(1, "Milk", n);
        ASSERT_TRUE(until([&] { return rows_since(r0).size() >= 2 && highlighted() == want; }))
            << "scan " << n << ": " << highlighted();
        usleep(200000);
        EXPECT_EQ(rows_since(r0), (std::vector<std::string>{"1 " + want,
                                                              "128 " + want}))
            << "scan " << n;
        EXPECT_EQ(screens(), s0) << "scan " << n << " opened a screen";
        const auto d = drawn();
        for (size_t i = d0; i < d.size(); ++i)
            EXPECT_TRUE(d[i] != "Cart Normal Product" && d[i] != "Zero for Manual Entry")
                << "scan " << n << " drew the page: " << d[i];
    }

    // Refusals leave the basket as it was: a listed market-regulation item in a normal basket
    // (then any key), a 14-digit code, a long code that holds two basket barcodes.
    at = mark();
    scan(kOil);
    ASSERT_TRUE(await_text("Illegal Producte", at)) << "Oil in a normal basket";
    press(settingsapp::kEnter);
    at = mark();
    scan("62600000000111");
    ASSERT_TRUE(await_text("Invalid Barcode", at)) << "a 14-digit code";
    const size_t refused = rows().size();
    ASSERT_TRUE(until([&] { return rows().size() > refused; })) << "the list is not back";
    ASSERT_TRUE(until([&] { return highlighted() == line(1, "Milk", 3); })) << "after the refusals: " << highlighted();

    // Rice is weighed: its form opens at once; 750 grams.
    at = mark();
    scan(kRice);
    ASSERT_TRUE(await_text("Goods Weight(Grams)", at)) << "no weight form";
    enter_digits("750");
    ASSERT_TRUE(until([&] { return highlighted() == line(1, "Rice", 750, true); })) << highlighted() << since(at);
    at = mark();
    scan(kMilk + kRice);
    ASSERT_TRUE(await_text("Invalid Barcode", at)) << "a code holding two basket barcodes";
    const size_t boxed = rows().size();
    ASSERT_TRUE(until([&] { return rows().size() > boxed; })) << "the list is not back";

    // Key 0, "Misc", a typed code and its count: an unlisted normal item named by its code. A
    // second one is removed again with the delete key.
    for (const std::string code : {"999999999999", "123456789012"}) {
        at = mark();
        press(settingsapp::digit_key('0'));
        ASSERT_TRUE(choose("Misc", at)) << "no Misc in the goods menu";
        ASSERT_TRUE(await_text("Manual Barcode", at));
        enter_digits(code == "123456789012" ? "123456789012" : code);
        ASSERT_TRUE(await_text("Goods Count(Number)", at));
        enter_digits("1");
        ASSERT_TRUE(until([&] { return highlighted() == line(1, code, 1); })) << highlighted();
        if (code == "999999999999") {
            at = mark();
            press(settingsapp::kBack);
            ASSERT_TRUE(await_text("Remove", at)) << "no removal question";
            press(settingsapp::kEnter);
            ASSERT_TRUE(until([&] { return highlighted() == line(1, "Rice", 750, true); })) << highlighted();
        }
    }

    // Enter closes the invoice: "Close Factor?", the total, the swipe box under the total.
    at = mark();
    press(settingsapp::kEnter);
    ASSERT_TRUE(await_text("Close Factor?", at));
    press(settingsapp::kEnter);
    ASSERT_TRUE(await_text("Factor Total Amt", at));
    enter_digits("250000");
    ASSERT_TRUE(await_text("Swipe Card", at));
    EXPECT_TRUE(await_text("250,000IRR", at)) << "the swipe box's title";

    // The swipe: the inquiry carries the basket, newest item first.
    at = mark();
    term.ctl("msr swipe t2=" + kTrack);
    ASSERT_TRUE(until([&] { return !message_in("0100").empty(); })) << "no inquiry";
    const std::string items = "Items=123456789012&0&1&#6260000000028&1&750&#6260000000011&0&3&#@";
    const std::string inquiry = message_in("0100");
    EXPECT_NE(inquiry.find("\"48\":\"" + hex(items) + "\""), std::string::npos) << inquiry;
    EXPECT_NE(inquiry.find("\"4\":\"" + hex("000000250000") + "\""), std::string::npos) << inquiry;

    // The preview (Enter goes on), the PIN for the card's part, the purchase.
    ASSERT_TRUE(await_text("Pay Amount:", at)) << "no preview";
    press(settingsapp::kEnter);
    ASSERT_TRUE(await_text("150,000IRR", at)) << "no PIN form for the card's part";
    enter_digits("1234");
    ASSERT_TRUE(until([&] { return !message_in("0200").empty(); })) << "no purchase";
    const std::string purchase = message_in("0200");
    EXPECT_NE(purchase.find("\"48\":\"" + hex("RID=12@") + "\""), std::string::npos) << purchase;
    EXPECT_TRUE(await_text("Successful", at));
}

}  // namespace
