// Reset and answer to reset, ATR rules, PPS and the IFS request at reset, against the in-process
// reader with scripted cards.
#include <string.h>

#include "icc_fixture.h"

namespace {

using icctest::kIsoRules;
using icctest::Slot;

// Plays scripted cards to the reader and checks what a reset returns, stores and sends. Each table
// row is one reset with its expected result, and the single tests below look closer at the
// negotiated parameters, the transcript of bytes and the refusal of bad slots. The fixture's reset
// runs a script, after which atr_out, params and transcript show what it left behind.
struct AtrCase {
    // Becomes the end of the test's name, so it must be unique and made of letters and digits
    // only.
    const char *name;
    const char *script;
    // 0 selects the EMV rules and kIsoRules the ISO ones; adding 4 asks for a PPS exchange after
    // the ATR.
    int flags;
    int result;
    const char *atr_out;  // "" when the reset fails
};

class AtrTable : public Slot, public ::testing::WithParamInterface<AtrCase> {};

TEST_P(AtrTable, ResetResultAndCallerAtr) {
    const AtrCase &c = GetParam();
    EXPECT_EQ(reset(c.script, c.flags), c.result);
    if (c.result == 0) {
        // The expected text starts with a length byte and leaves out the TCK: "EmvT1" sends nine
        // bytes ending in EB, and the caller gets 08 and the first eight.
        EXPECT_EQ(atr_out(), c.atr_out);
        EXPECT_EQ(params().card_state, 3u);
    } else {
        EXPECT_EQ(params().card_state, 0u) << "a failed reset leaves the card powered off";
        std::string t = transcript();
        EXPECT_NE(t.rfind("deactivate"), std::string::npos) << t;
        // The power-off must come after the last byte from the card. A silent card sends none, so
        // its time-out marks the point instead.
        size_t last_in = t.rfind("from-card");
        if (last_in == std::string::npos) last_in = t.rfind("timeout");
        EXPECT_GT(t.rfind("deactivate"), last_in) << t;
    }
}

// Rows that test one fault keep the rest valid, so that no other check can answer first. In
// "PpsWrongPpss" the last byte 78 is the right XOR of FE, 10 and 96, and in "PpsWrongProtocol" 78
// fits FF, 11 and 96. The last two rows show that a silent IFS exchange fails the reset under EMV
// rules but not under ISO rules.
INSTANTIATE_TEST_SUITE_P(
    Icc, AtrTable,
    ::testing::Values(
        AtrCase{"IsoMinimal", "atr 3B 00", kIsoRules, 0, "02 3B 00"},
        AtrCase{"BadTs", "atr 3C 00", kIsoRules, ICC_ERR_TS, ""},
        AtrCase{"T1WrongTck", "atr 3B 80 01 00", kIsoRules, ICC_ERR_TCK, ""},
        AtrCase{"EmvT1", "atr 3B E0 00 00 81 31 FE 45 EB", 0, 0, "08 3B E0 00 00 81 31 FE 45"},
        AtrCase{"EmvTc2Is10", "atr 3B E0 00 00 40 0A", 0, 0, "06 3B E0 00 00 40 0A"},
        AtrCase{"EmvTc2Is11", "atr 3B E0 00 00 40 0B", 0, ICC_ERR_ATR_TC2, ""},
        AtrCase{"IsoTc2Is0", "atr 3B 80 40 00", kIsoRules, ICC_ERR_ATR_TC2, ""},
        AtrCase{"NinthLevel", "atr 3B 80 80 80 80 80 80 80 80 80 00", kIsoRules, ICC_ERR_TCK, ""},
        AtrCase{"Historical", "atr 3B 02 AB CD", kIsoRules, 0, "04 3B 02 AB CD"},
        AtrCase{"Silent", "atr silent", kIsoRules, ICC_ERR_TIMEOUT, ""},
        AtrCase{"CutShort", "atr 3B 13 96", kIsoRules, ICC_ERR_TIMEOUT, ""},
        AtrCase{"PpsWrongPpss", "atr 3B 10 96\npps FE 10 96 78", kIsoRules | 4, ICC_ERR_PPSS, ""},
        AtrCase{"PpsWrongPck", "atr 3B 10 96\npps FF 10 96 00", kIsoRules | 4, ICC_ERR_PCK, ""},
        AtrCase{"PpsWrongProtocol", "atr 3B 10 96\npps FF 11 96 78", kIsoRules | 4, ICC_ERR_PPS_PROTOCOL, ""},
        AtrCase{"PpsSilent", "atr 3B 10 96\npps silent", kIsoRules | 4, ICC_ERR_TIMEOUT, ""},
        AtrCase{"EmvIfsSilent", "atr 3B E0 00 00 81 31 FE 45 EB\nifs silent", 0, ICC_ERR_T1_NO_BLOCK, ""},
        AtrCase{"IsoIfsSilent", "atr 3B 80 01 81\nifs silent", kIsoRules, 0, "03 3B 80 01"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Slot, EmvT1CardGetsItsParametersAndTheIfsExchange) {
    ASSERT_EQ(reset("atr 3B E0 00 00 81 31 FE 45 EB", 0), 0);
    IccParams p = params();
    EXPECT_EQ(p.protocol, 1u);
    // TD1 81 leads to TD2 31, which announces TA3 and TB3. TA3 FE is the 254 here, and TB3 45
    // holds the waiting-time integers 4 and 5.
    EXPECT_EQ(p.ifsc, 254u);
    EXPECT_EQ(p.bwt, 16337u);
    EXPECT_EQ(p.cwt, 47u);
    EXPECT_EQ(p.ifsd, 254u);
    EXPECT_EQ(p.rules, 0u);
    std::string t = transcript();
    // The request offers a block size of FE, 254, and the card's E1 block repeats it. Each last
    // byte is the XOR of those before it: 00, C1, 01 and FE give 3E.
    EXPECT_NE(t.find("to-card 00 C1 01 FE 3E\n"), std::string::npos) << t;
    EXPECT_NE(t.find("] 00 E1 01 FE 1E\n"), std::string::npos) << t;
}

TEST_F(Slot, EmvColdAtrWithoutTb1IsRefusedThenAcceptedAfterWarmReset) {
    IccAtr a{};
    a.TS = 0x3B;
    // 0x40 announces TC1 alone, so TB1 is absent.
    a.T0 = 0x40;
    a.TCmask = 1;
    IccParams p;
    icc_params_default(0, 0, &p);
    // State 1 stands for a cold reset and 2 for a warm one; the same ATR is refused in the first
    // and accepted in the second.
    p.card_state = 1;
    EXPECT_EQ(atr_check_emv(&a, &p), ICC_ERR_ATR_TB1);
    p.card_state = 2;
    EXPECT_EQ(atr_check_emv(&a, &p), 0);

    // The same rule through the whole reader: the refused cold ATR must lead to a warm reset, with
    // the card kept powered in between.
    ASSERT_EQ(reset("atr 3B 40 00", 0), 0);
    EXPECT_EQ(atr_out(), "03 3B 40 00");
    std::string t = transcript();
    size_t cold = t.find("cold-reset"), warm = t.find("warm-reset");
    ASSERT_NE(warm, std::string::npos) << t;
    EXPECT_LT(cold, warm);
    EXPECT_EQ(t.find("deactivate", cold), std::string::npos) << "no power-off between the resets\n" << t;
}

TEST_F(Slot, IsoTc2GivesTheWorkWaitingTime) {
    ASSERT_EQ(reset("atr 3B 80 40 05", kIsoRules), 0);
    EXPECT_EQ(params().wwt, 5296u);
    ASSERT_EQ(reset("atr 3B 80 40 05", kIsoRules | (1 << 3)), 0);  // initial D 2
    // The waiting time grows in proportion to D, so D 2 gives exactly twice the time, 10592.
    EXPECT_EQ(params().wwt, 2u * 5296u);
}

TEST_F(Slot, PpsAnsweredAsSentSetsFAndD) {
    ASSERT_EQ(reset("atr 3B 10 96", kIsoRules | 4), 0);
    // The request repeats TA1 96 and closes with the XOR of its bytes: FF, 10 and 96 give 79.
    EXPECT_NE(transcript().find("to-card FF 10 96 79\n"), std::string::npos);
    IccParams p = params();
    // The digits of 96 are table indexes: 9 gives F 512 and 6 gives D 32.
    EXPECT_EQ(p.F, 512u);
    EXPECT_EQ(p.D, 32u);
    // Without the PPS flag F and D stay.
    ASSERT_EQ(reset("atr 3B 10 96", kIsoRules), 0);
    EXPECT_EQ(params().F, 372u);
    EXPECT_EQ(params().D, 1u);
}

TEST_F(Slot, PpsWithReservedTableEntryKeepsTheClockDivisors) {
    // TA1 0x70: Fi index 7 is reserved.
    ASSERT_EQ(reset("atr 3B 10 71", kIsoRules | 4), 0);
    // The table gives 0 for index 7, which cannot serve as a divisor, so F must still be the
    // default 372.
    EXPECT_EQ(params().F, 372u);
    EXPECT_EQ(params().D, 1u);
}

// Slot 0 must not be opened here, as several lines expect the not-open error.
TEST_F(Slot, BadAndUnopenedSlots) {
    uint8_t out[64];
    EXPECT_EQ(icc_slot_reset(1, 0, out), ERR_OS_NOT_SUPPORTED);
    EXPECT_EQ(icc_slot_reset(6, 0, out), ERR_OS_NOT_SUPPORTED);
    EXPECT_EQ(icc_slot_reset(0, 0, out), ERR_OS_NOT_OPEN);
    // The slot is still closed, so this result shows that the null buffer is checked before the
    // open state. The null command and the Lc of 513 below show the same for an exchange.
    EXPECT_EQ(icc_slot_reset(0, 0, nullptr), ERR_OS_BAD_ARG);
    EXPECT_EQ(OsIccDetect(1), ERR_OS_NOT_SUPPORTED);
    EXPECT_EQ(OsIccDetect(0), ERR_OS_NOT_OPEN);
    EXPECT_EQ(OsIccClose(0), ERR_OS_NOT_OPEN);
    IccApdu c{};
    IccResponse r{};
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ERR_OS_NOT_OPEN);
    EXPECT_EQ(OsIccExchange(1, 0, &c, &r), ERR_OS_NOT_SUPPORTED);
    EXPECT_EQ(OsIccExchange(0, 0, nullptr, &r), ERR_OS_BAD_ARG);
    c.Lc = 513;
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ERR_OS_BAD_ARG);
}

TEST(IccTables, FiDiFollowIso7816) {
    EXPECT_EQ(icc_fi_table(9), 512);
    EXPECT_EQ(icc_di_table(6), 32);
    EXPECT_EQ(icc_fi_table(1), 372);
    // Reserved entries read as 0, which callers must treat as no value.
    EXPECT_EQ(icc_fi_table(7), 0);
    EXPECT_EQ(icc_di_table(0), 0);
    EXPECT_EQ(icc_di_table(8), 12);
}

}  // namespace
