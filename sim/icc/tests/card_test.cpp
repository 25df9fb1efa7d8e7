// Scripted cards: script errors are reported with their line.
#include <gtest/gtest.h>

#include "simicc/card.h"

namespace {

TEST(CardScript, ErrorsNameTheLine) {
    const struct {
        const char *script, *error;
    } cases[] = {
        {"atr 3B 0", "line 1: ATR bytes expected"},
        {"atr 3B 00\nbogus", "line 2: unknown statement bogus"},
        {"apdu 00 A4 => 90", "line 1: the response needs at least SW1 SW2"},
        {"apdu 00 A4 90 00", "line 1: apdu PATTERN => RESPONSE"},
        {"fault 0 lrc", "line 1: fault blocks count from 1"},
        {"fault 2 parity", "line 1: fault kinds: lrc nad len silent cut seq"},
        {"apdu 00 => 90 00 ; wtx 300", "line 1: wtx N"},
    };
    // A fresh card for each script keeps one failed load from affecting the next case.
    for (auto &c : cases) {
        simicc::Card card;
        std::string err;
        EXPECT_FALSE(card.load(c.script, &err)) << c.script;
        EXPECT_EQ(err, c.error) << c.script;
    }
}

TEST(CardScript, ProtocolFollowsTd1AndPpsIsEchoed) {
    simicc::Card card;
    // T0 E0 announces TB1, TC1 and TD1. TD1 81 selects T=1 and announces TD2 31, which brings 20
    // and 45. The last byte, 35, is the XOR of E0 through 45.
    ASSERT_TRUE(card.load("atr 3B E0 00 00 81 31 20 45 35", nullptr));
    EXPECT_EQ(card.protocol(), 1);
    card.reset(false);
    uint8_t b;
    std::string atr;
    while (card.pop(&b)) atr += simicc::hex(&b, 1) + " ";
    EXPECT_EQ(atr, "3B E0 00 00 81 31 20 45 35 ");
    // 11 proposes T=1 and announces the 96 that follows; the check byte is FF ^ 11 ^ 96 = 78.
    // Acceptance is the same four bytes sent back.
    const uint8_t pps[] = {0xFF, 0x11, 0x96, 0x78};
    card.receive(pps, 4);
    std::string ans;
    while (card.pop(&b)) ans += simicc::hex(&b, 1);
    EXPECT_EQ(ans, "FF119678");
}

}  // namespace
