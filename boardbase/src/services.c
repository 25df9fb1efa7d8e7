/* Board services: wake-up source registry, start-up, SAM selection, chip selects, printer
 * reads and modem line control. */
#include "bb_board.h"
#include "bb_env.h"

/* ---- wake-up registry ---- */
static struct wakeup_specsrc wake_main;
/* The main and sub records and their copies are guarded by the wake lock. The records hold a
   pointer to the caller's table, not its contents, so a registered table must stay valid until it
   is removed or replaced. */
static struct wakeup_sub_specsrc wake_sub;
static struct wakeup_specsrc wake_main_copy;
static struct wakeup_sub_specsrc wake_sub_copy;

/* Also empties the copies, so pointers handed out by the getters show no table afterwards. */
void bb_wakeup_reset(void)
{
    unsigned long f = bb_wake_lock();
    wake_main.table = NULL;
    wake_main.count = 0;
    wake_sub.table = NULL;
    wake_sub.count = 0;
    wake_main_copy = wake_main;
    wake_sub_copy = wake_sub;
    bb_wake_unlock(f);
}

/* A valid table replaces the one before it. NULL or a zero count changes nothing, so this call
   cannot be used to unregister. */
void wakeup_specsrc_set(struct wakeup_main_entry *table, u32 count)
{
    unsigned long f;
    if (!table || !count)
        return;
    f = bb_wake_lock();
    wake_main.table = table;
    wake_main.count = count;
    bb_wake_unlock(f);
}

/* The getters hand out a copy refreshed under the lock: a caller that writes into it changes
 * nothing of the registry, and a read never sees a record half set. */
struct wakeup_specsrc *wakeup_specsrc_get(void)
{
    unsigned long f = bb_wake_lock();
    wake_main_copy = wake_main;
    bb_wake_unlock(f);
    return &wake_main_copy;
}

/* A table is removed only by naming the one registered: a module removes its own tables before
 * it goes, and never another's. */
void wakeup_specsrc_remove(struct wakeup_main_entry *table)
{
    unsigned long f;
    if (!table)
        return;
    f = bb_wake_lock();
    if (wake_main.table == table) {
        wake_main.table = NULL;
        wake_main.count = 0;
    }
    bb_wake_unlock(f);
}

void set_sub_wakeup_spesrc(struct wakeup_sub_entry *table, u32 count)
{
    unsigned long f;
    if (!table || !count)
        return;
    f = bb_wake_lock();
    wake_sub.table = table;
    wake_sub.count = count;
    bb_wake_unlock(f);
}

/* Each call refills one static record, so a pointer from an earlier call shows the new contents
   too. Its table field still leads to the live entries. */
struct wakeup_sub_specsrc *get_sub_wakeup_spesrc(void)
{
    unsigned long f = bb_wake_lock();
    wake_sub_copy = wake_sub;
    bb_wake_unlock(f);
    return &wake_sub_copy;
}

void remove_sub_wakeup_spesrc(struct wakeup_sub_entry *table)
{
    unsigned long f;
    if (!table)
        return;
    f = bb_wake_lock();
    if (wake_sub.table == table) {
        wake_sub.table = NULL;
        wake_sub.count = 0;
    }
    bb_wake_unlock(f);
}

/* The caller must hold the wake lock, since the result points into the registered table. The first
   entry with a matching source wins. */
static struct wakeup_sub_entry *sub_entry(u32 src)
{
    u32 i;
    for (i = 0; wake_sub.table && i < wake_sub.count; i++)
        if (wake_sub.table[i].src == src)
            return &wake_sub.table[i];
    return NULL;
}

void set_sub_wakeup_src_display(u32 src, u32 bit)
{
    unsigned long f = bb_wake_lock();
    struct wakeup_sub_entry *e = sub_entry(src);
    /* The bound keeps the shift defined, as shifting a 32-bit value by 32 or more is not. An
       unknown source or a larger bit is ignored. */
    if (e && bit < 32)
        e->mask |= 1u << bit;
    bb_wake_unlock(f);
}

void clr0_sub_wakeup_src_display(u32 src)
{
    unsigned long f = bb_wake_lock();
    struct wakeup_sub_entry *e = sub_entry(src);
    if (e)
        e->mask = 0;
    bb_wake_unlock(f);
}

/* Turns the detected wake-up source into a reported value. The raw result r is the fallback, a
   matching main entry replaces it with its value, and a sub entry for the same source can refine
   that to a bit number. */
u32 bb_wakeup_src_value(void)
{
    int s = -1;
    u32 r = (u32)iproc_pm_wakeup_src_detect(&s);
    u32 out = r, i, id;
    unsigned long f;

    /* s keeps its start value of -1 if detection stored no index, and then there is nothing to
       look up. */
    if (s == -1)
        return r;
    id = (u32)s + WAKEUP_SRC_BASE;
    f = bb_wake_lock();
    for (i = 0; wake_main.table && i < wake_main.count; i++) {
        if (wake_main.table[i].src == id) {
            struct wakeup_sub_entry *e = sub_entry(id);
            out = wake_main.table[i].value;
            if (e) {
                /* Counts only bits that are both pending and enabled, and picks the lowest. With
                   bits 0x0C and mask 0x08, v is 0x08 and bit ends at 3. The test for zero is
                   needed because the loop would never end without a set bit. */
                u32 v = e->bits & e->mask, bit = 0;
                if (v) {
                    while (!(v & 1u)) {
                        v >>= 1;
                        bit++;
                    }
                    /* Only bits 0 to 7 are reported; if the lowest one is 8, the main entry's
                       value stays. */
                    if (bit <= 7)
                        out = bit;
                }
            }
            break;
        }
    }
    bb_wake_unlock(f);
    return out;
}

/* ---- start-up ---- */
const char *bb_cpuid_text(int type)
{
    if (type == 0)
        return "BCM58302,500MHZ\n";
    if (type == 1)
        return "BCM58303,1.0GHZ\n";
    return "Not Find CPUID\n";
}

/* NEON is enabled only on type 1. The register written next is also used by camera_power, which
   clears its bits 0 to 10 on each default or custom power call. */
void bb_board_start(void)
{
    if (get_cpuid_type() == 1)
        neon_enable();
    /* bits 8..10 := 3 */
    bb_reg_rmw(BB_REG_CAM_CTRL, 0x700u, 0x300u);
}

/* ---- SAM selection ---- */
static int opposite(int level)
{
    return (level == 0 || level == 1) ? 1 - level : 0;
}

/* Switches the SAM supply off, moves the select lines and switches the supply on again. A pwr_gpio
   of -1 skips both supply steps. */
void bb_sam_select(struct sci_sam_interface *sci_interface, int slot)
{
    /* Rows are slots 2 to 5 and columns the sel1 and sel2 levels: slot 4 uses row 2, so sel1 is 0
       and sel2 is 1. */
    static const int sel[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    unsigned long f;

    if (!sci_interface) {
        bb_log(BB_LOG_ERR, "<%s,%d> sci_interface NULL!!!\n", __func__, __LINE__);
        return;
    }
    if (sci_interface->pwr_gpio != -1)
        bb_gpio_set(sci_interface->pwr_gpio, opposite(sci_interface->pwr_level));
    /* Local interrupts stay off so that the two select lines change close together. */
    f = bb_irq_save();
    if (slot >= 2 && slot <= 5) {
        bb_gpio_set(sci_interface->sel1_gpio, sel[slot - 2][0]);
        bb_gpio_set(sci_interface->sel2_gpio, sel[slot - 2][1]);
    }
    bb_irq_restore(f);
    /* Logged only after interrupts are back on. An unknown slot keeps the old selection, but the
       supply is still cycled. */
    if (slot < 2 || slot > 5)
        bb_log(BB_LOG_ERR, "<%s,%d> sam slot not switch!!!\n", __func__, __LINE__);
    if (sci_interface->pwr_gpio != -1)
        bb_gpio_set(sci_interface->pwr_gpio, sci_interface->pwr_level);
}

/* ---- chip selects and printer ---- */
void bb_lcd_cs(int value)
{
    bb_gpio_set(BB_LCD_CS_GPIO, value);
}

/* Keeps 2 us clear on either side of the edge, so callers need no delay of their own. */
void bb_msr_cs(int value)
{
    bb_udelay(2);
    reg_gpio_set_pin(BB_MSR_CS_GPIO, BB_GPIO_DIR_OUT, value);
    bb_udelay(2);
}

void bb_nop_cs(int value)
{
    (void)value;
}

int bb_printer_paper(void)
{
    return scan_adc_latest(2);
}

int bb_printer_temp(void)
{
    return scan_adc_latest(1);
}

int bb_printer_volt(void)
{
    /* Of the three printer readings, only the voltage waits 10 us first. */
    bb_udelay(10);
    return scan_adc_latest(3);
}

/* ---- modem line control ---- */
static int modem_dtr = 1;
/* Guarded by the modem lock; set only while an interrupt obtained by command 7 is held. */
static int modem_cts_requested;

/* Resets the software records alone: it drives no pin and frees no interrupt, so a held one should
   be released with bb_modem_stop first. */
void bb_modem_reset(void)
{
    modem_dtr = 1;
    modem_cts_requested = 0;
}

/* The flag and the interrupt change together under the modem lock: two callers of command 6
 * release the interrupt once, and a request never overlaps a release. */
static void modem_stop_locked(void)
{
    if (modem_cts_requested) {
        bb_cts_free();
        modem_cts_requested = 0;
    }
}

void bb_modem_stop(void)
{
    bb_modem_lock();
    modem_stop_locked();
    bb_modem_unlock();
}

/* Query commands return a level, the others 0 or an error code. Only commands 6 and 7 take the
   modem lock. */
int bb_modem_opt(int cmd)
{
    int r;
    switch (cmd) {
    case 0:
        return bb_gpio_get(BB_MODEM_CTS_GPIO);
    case 1:
        bb_gpio_set(163, 1);
        return 0;
    case 2:
        bb_gpio_set(163, 0);
        return 0;
    case 3:
        return bb_gpio_get(39);
    case 4:
        /* The level is remembered because command 8 answers from this variable and not from the
           pin. */
        modem_dtr = 1;
        reg_gpio_set_pin(40, BB_GPIO_DIR_OUT, 1);
        return 0;
    case 5:
        modem_dtr = 0;
        bb_gpio_set(40, 0);
        return 0;
    case 6:
        /* Only an interrupt that command 7 requested is released. */
        bb_modem_stop();
        return 0;
    case 7:
        bb_modem_lock();
        r = bb_cts_request();
        if (!r)
            modem_cts_requested = 1; /* a second request fails in the kernel: the flag stays */
        /* Unlocks before logging, so the message is written outside the lock; r still holds the
           result of the request. */
        bb_modem_unlock();
        if (r)
            bb_log(BB_LOG_ERR, "can't request modem cts irq!\n");
        return r;
    case 8:
        return modem_dtr;
    default:
        return -22;
    }
}
