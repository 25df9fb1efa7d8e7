// Wake-up source, start-up, SAM selection, chip selects, printer reads and modem lines.
#include <gtest/gtest.h>

#include "fake_env.h"

namespace {

class Services : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
};

TEST_F(Services, CpuidTextAndStartUp)
{
    EXPECT_STREQ(bb_cpuid_text(0), "BCM58302,500MHZ\n");
    EXPECT_STREQ(bb_cpuid_text(1), "BCM58303,1.0GHZ\n");
    EXPECT_STREQ(bb_cpuid_text(2), "Not Find CPUID\n");
    EXPECT_STREQ(bb_cpuid_text(-1), "Not Find CPUID\n");
    fake.regs[BB_REG_CAM_CTRL] = 0x12345678;
    bb_board_start();
    // The digit 6 (0110) becomes 3 (0011): bit 10 is cleared, bit 8 is set and the other bits keep
    // their values. Starting from all ones, only bit 10 falls.
    EXPECT_EQ(fake.regs[BB_REG_CAM_CTRL], 0x12345378u);
    EXPECT_EQ(fake.neon_calls, 1);
    fake.cpu_type = 0;
    fake.regs[BB_REG_CAM_CTRL] = 0xFFFFFFFF;
    bb_board_start();
    EXPECT_EQ(fake.regs[BB_REG_CAM_CTRL], 0xFFFFFBFFu);
    // Still 1 from the first start: with cpu_type 0 the start-up does not call neon_enable.
    EXPECT_EQ(fake.neon_calls, 1);
}

TEST_F(Services, WakeupSource)
{
    // R 7, S 3: id 170
    EXPECT_EQ(bb_wakeup_src_value(), 7u);
    wakeup_main_entry mains[] = {{169, 9}, {170, 5}, {170, 6}};
    wakeup_specsrc_set(mains, 3);
    EXPECT_EQ(bb_wakeup_src_value(), 5u) << "first match wins";
    wakeup_main_entry other[] = {{1, 1}};
    wakeup_specsrc_set(other, 0);
    EXPECT_EQ(wakeup_specsrc_get()->table, mains) << "count 0 keeps the old table";
    // A null table is ignored even with a nonzero count, so the three entries from before stay
    // registered.
    wakeup_specsrc_set(nullptr, 2);
    EXPECT_EQ(wakeup_specsrc_get()->count, 3u);

    wakeup_sub_entry subs[] = {{170, 0x1FF, 0x104}};
    set_sub_wakeup_spesrc(subs, 1);
    EXPECT_EQ(get_sub_wakeup_spesrc()->table, subs);
    // The sub table is asked before the main one. Mask 0x1FF and bits 0x104 leave bits 2 and 8;
    // only bits 0 to 7 count, so the result is bit number 2.
    EXPECT_EQ(bb_wakeup_src_value(), 2u);
    subs[0].mask = 0x100;
    // Mask 0x100 leaves bit 8 alone, so the sub table gives no answer and the main entry's 5 is
    // used.
    EXPECT_EQ(bb_wakeup_src_value(), 5u) << "bit 8 is above 7";
    subs[0].mask = 0x180;
    subs[0].bits = 0x180;
    EXPECT_EQ(bb_wakeup_src_value(), 7u) << "bit 7 is printed";
    // An empty mask hides every sub source of the id, which brings back the main value.
    clr0_sub_wakeup_src_display(170);
    EXPECT_EQ(subs[0].mask, 0u);
    EXPECT_EQ(bb_wakeup_src_value(), 5u);
    set_sub_wakeup_src_display(170, 2);
    set_sub_wakeup_src_display(171, 3);  // no such entry
    // Marking source 2 sets bit 2 of the mask, hence 4; the call for id 171 changed nothing.
    EXPECT_EQ(subs[0].mask, 4u);
    set_sub_wakeup_src_display(170, 40);  // out of range: ignored
    EXPECT_EQ(subs[0].mask, 4u);

    // A negative S gives no usable id, so R is returned although both tables are registered.
    fake.wake_s = -1;
    EXPECT_EQ(bb_wakeup_src_value(), 7u);
    fake.wake_s = 4;
    EXPECT_EQ(bb_wakeup_src_value(), 7u) << "no entry for 171";
}

// A module that registered its tables removes them before it goes (its data goes with it): the
// registry then reads the detection value again, and only the holder of a table can remove it.
TEST_F(Services, WakeupTablesAreRemovedByTheirOwner)
{
    // R 7, S 3: id 170
    wakeup_main_entry mains[] = {{170, 5}};
    wakeup_sub_entry subs[] = {{170, 0x1FF, 0x104}};
    wakeup_main_entry other_main[] = {{170, 9}};
    wakeup_sub_entry other_sub[] = {{170, 0x1FF, 0x001}};
    wakeup_specsrc_set(mains, 1);
    set_sub_wakeup_spesrc(subs, 1);
    EXPECT_EQ(bb_wakeup_src_value(), 2u);

    // Removal compares table addresses. These tables hold the same id 170 but are other arrays, so
    // nothing is removed; null is ignored as well.
    wakeup_specsrc_remove(other_main);
    remove_sub_wakeup_spesrc(other_sub);
    wakeup_specsrc_remove(nullptr);
    remove_sub_wakeup_spesrc(nullptr);
    EXPECT_EQ(bb_wakeup_src_value(), 2u) << "another table is not the registered one";
    EXPECT_EQ(wakeup_specsrc_get()->table, mains);
    EXPECT_EQ(get_sub_wakeup_spesrc()->table, subs);

    // Removed one at a time to show each fallback: 2 from the sub table, then 5 from the main
    // table, then 7 from the detection.
    remove_sub_wakeup_spesrc(subs);
    EXPECT_EQ(get_sub_wakeup_spesrc()->table, nullptr);
    EXPECT_EQ(get_sub_wakeup_spesrc()->count, 0u);
    EXPECT_EQ(bb_wakeup_src_value(), 5u);
    set_sub_wakeup_src_display(170, 1);  // no sub table: nothing to mark
    EXPECT_EQ(subs[0].mask, 0x1FFu);
    wakeup_specsrc_remove(mains);
    EXPECT_EQ(wakeup_specsrc_get()->table, nullptr);
    EXPECT_EQ(wakeup_specsrc_get()->count, 0u);
    EXPECT_EQ(bb_wakeup_src_value(), 7u) << "the detection value";

    // Removed tables are never read again: poison them.
    mains[0] = {170, 0xBAD};
    subs[0] = {170, 0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(bb_wakeup_src_value(), 7u);
    wakeup_specsrc_set(mains, 1);
    EXPECT_EQ(bb_wakeup_src_value(), 0xBADu) << "a table can be registered again";
}

// The getters hand out a copy: what a caller writes into it leaves the registry as it is.
TEST_F(Services, WakeupGettersReturnACopy)
{
    wakeup_main_entry mains[] = {{170, 5}};
    wakeup_main_entry other_main[] = {{170, 9}};
    wakeup_sub_entry subs[] = {{170, 0x1FF, 0x104}};
    wakeup_sub_entry other_sub[] = {{170, 0x1FF, 0x001}};
    wakeup_specsrc_set(mains, 1);
    set_sub_wakeup_spesrc(subs, 1);
    wakeup_specsrc *m = wakeup_specsrc_get();
    wakeup_sub_specsrc *s = get_sub_wakeup_spesrc();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(m->table, mains);
    EXPECT_EQ(m->count, 1u);
    // Writes through both returned pointers. If these reached the registry, the lookup below could
    // no longer give 2.
    m->table = other_main;
    m->count = 0;
    s->table = other_sub;
    s->count = 0;
    EXPECT_EQ(bb_wakeup_src_value(), 2u);
    // The copies now name these tables, yet removal has to compare with the registered ones and so
    // does nothing.
    wakeup_specsrc_remove(other_main);
    remove_sub_wakeup_spesrc(other_sub);
    EXPECT_EQ(bb_wakeup_src_value(), 2u);
    EXPECT_EQ(wakeup_specsrc_get()->table, mains) << "the next get is refreshed";
    EXPECT_EQ(wakeup_specsrc_get()->count, 1u);
    EXPECT_EQ(get_sub_wakeup_spesrc()->table, subs);
    EXPECT_EQ(get_sub_wakeup_spesrc()->count, 1u);
}

sci_sam_interface sam()
{
    sci_sam_interface s{};
    s.sel1_gpio = 29;
    s.sel2_gpio = 30;
    s.pwr_gpio = -1;
    s.pwr_level = 0;
    return s;
}

TEST_F(Services, SamSelection)
{
    // Slots 2 to 5 count in binary over the two lines, with 29 as the low bit: slot 4 is 2 above
    // the first, so 29=0 and 30=1. The "i" suffix shows that both lines change while interrupts
    // are off. Slots 1 and 6 move nothing.
    struct {
        int slot;
        const char *trace;
    } const cases[] = {
        {2, "29=0i 30=0i"}, {3, "29=1i 30=0i"}, {4, "29=0i 30=1i"}, {5, "29=1i 30=1i"}, {6, ""}, {1, ""},
    };
    for (const auto &c : cases) {
        fake.reset();
        auto s = sam();
        bb_sam_select(&s, c.slot);
        EXPECT_EQ(fake.joined(), c.trace) << c.slot;
        EXPECT_EQ(fake.irq_disabled, 0);
        // An empty trace means a rejected slot, which must leave exactly one log line.
        EXPECT_EQ(fake.logs.size(), c.trace[0] ? 0u : 1u);
    }
    fake.reset();
    auto s = sam();
    s.pwr_gpio = 155;
    s.pwr_level = 1;
    bb_sam_select(&s, 3);
    // The power line goes to the opposite level first and to pwr_level after the selection, both
    // outside the section with interrupts off.
    EXPECT_EQ(fake.joined(), "155=0 29=1i 30=0i 155=1");
    fake.reset();
    bb_sam_select(&s, 6);
    // A rejected slot still switches the power line off and on around the missing selection.
    EXPECT_EQ(fake.joined(), "155=0 155=1");
    ASSERT_EQ(fake.logs.size(), 1u);
    EXPECT_NE(fake.logs[0].find("> sam slot not switch!!!"), std::string::npos);
    fake.reset();
    s.pwr_level = 7;  // neither 0 nor 1: the opposite is 0
    bb_sam_select(&s, 2);
    EXPECT_EQ(fake.joined(), "155=0 29=0i 30=0i 155=7");
    fake.reset();
    bb_sam_select(nullptr, 2);
    ASSERT_EQ(fake.logs.size(), 1u);
    // rfind with position 0 tests for a prefix; the text between this prefix and the message is
    // left open.
    EXPECT_EQ(fake.logs[0].rfind("E <bb_sam_select,", 0), 0u);
    EXPECT_NE(fake.logs[0].find("> sci_interface NULL!!!"), std::string::npos);
}

TEST_F(Services, ChipSelectsAndPrinterReads)
{
    bb_lcd_cs(1);
    bb_msr_cs(0);
    bb_nop_cs(1);
    // Each real chip select is followed by a 2 us delay, while bb_nop_cs leaves no trace.
    EXPECT_EQ(fake.joined(), "70=1 u2 pin64,1,0 u2");
    fake.trace.clear();
    // The fake returns 11 times the channel number, so the values prove which channel was read:
    // paper 2, temperature 1, voltage 3. The voltage read waits 10 us first.
    EXPECT_EQ(bb_printer_paper(), 22);
    EXPECT_EQ(bb_printer_temp(), 11);
    EXPECT_EQ(bb_printer_volt(), 33);
    EXPECT_EQ(fake.joined(), "adc2 adc1 u10 adc3");
}

TEST_F(Services, ModemLines)
{
    EXPECT_EQ(bb_modem_opt(8), 1);
    fake.lines[89] = 1;
    fake.lines[39] = 1;
    EXPECT_EQ(bb_modem_opt(0), 1);
    EXPECT_EQ(bb_modem_opt(3), 1);
    EXPECT_EQ(bb_modem_opt(1), 0);
    EXPECT_EQ(bb_modem_opt(2), 0);
    EXPECT_EQ(bb_modem_opt(5), 0);
    EXPECT_EQ(bb_modem_opt(8), 0);
    EXPECT_EQ(bb_modem_opt(4), 0);
    EXPECT_EQ(bb_modem_opt(8), 1);
    EXPECT_EQ(fake.joined(), "163=1 163=0 40=0 pin40,1,1");
    EXPECT_EQ(bb_modem_opt(9), -22);
    EXPECT_EQ(bb_modem_opt(-1), -22);
}

TEST_F(Services, ModemCtsInterruptIsReleasedOnlyWhenRequested)
{
    // Releasing without a request succeeds but must not reach bb_cts_free.
    EXPECT_EQ(bb_modem_opt(6), 0);
    EXPECT_EQ(bb_modem_opt(6), 0);
    EXPECT_EQ(fake.cts_frees, 0);
    EXPECT_EQ(bb_modem_opt(7), 0);
    EXPECT_EQ(bb_modem_opt(6), 0);
    EXPECT_EQ(bb_modem_opt(6), 0);
    EXPECT_EQ(fake.cts_frees, 1);
    EXPECT_EQ(bb_modem_opt(7), 0);
    bb_modem_stop();
    bb_modem_stop();
    EXPECT_EQ(fake.cts_frees, 2);
    // After a failed request nothing is held, so the stop below must not free an interrupt.
    fake.cts_rc = -16;
    EXPECT_EQ(bb_modem_opt(7), -16);
    ASSERT_EQ(fake.logs.size(), 1u);
    EXPECT_EQ(fake.logs[0], "E can't request modem cts irq!\n");
    bb_modem_stop();
    EXPECT_EQ(fake.cts_frees, 2);
}

// Two callers of command 6 at once: the interrupt is released once. The first caller's release
// lets a second caller in; the second waits for the first to finish (or runs through at once when
// nothing holds it back).
TEST_F(Services, ModemCtsInterruptIsReleasedOnceByConcurrentCallers)
{
    ASSERT_EQ(bb_modem_opt(7), 0);
    fake.on_cts_free = [] {
        // The hook disarms itself first, otherwise a release by the second caller would start yet
        // another thread.
        fake.on_cts_free = nullptr;
        fake_second_caller([] { bb_modem_opt(6); });
    };
    EXPECT_EQ(bb_modem_opt(6), 0);
    fake_join_second_caller();
    EXPECT_EQ(fake.cts_frees, 1);
    EXPECT_EQ(fake.cts_requests, 1);

    // And a request racing a release: every request that succeeded is released once.
    ASSERT_EQ(bb_modem_opt(7), 0);
    fake.on_cts_free = [] {
        fake.on_cts_free = nullptr;
        fake_second_caller([] { bb_modem_opt(7); });
    };
    EXPECT_EQ(bb_modem_opt(6), 0);
    fake_join_second_caller();
    // Runs after the join, so the second caller's request has finished and its interrupt is there
    // to release.
    bb_modem_stop();
    // One request from the first part, one at the start of this part and one from the second
    // caller; two calls of command 6 and the stop release them.
    EXPECT_EQ(fake.cts_requests, 3);
    EXPECT_EQ(fake.cts_frees, 3);
}

}  // namespace
