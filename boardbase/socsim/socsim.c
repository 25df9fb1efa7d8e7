/* Stand-in for the SoC functions of the board's kernel, for loading boardbase on a PC kernel.
 * Controlled through /sys/kernel/socsim/: cpu_type, wake ("R S"), cfg ("key=value" lines),
 * adc (channels 1..3), regs ("ADDR=VALUE" start values), battery ("online uV"), trace (read;
 * a write clears it, "mark" adds a time mark) and cts (a write fires the CTS interrupt; a read gives the handler calls).
 * It also registers a 512-line GPIO chip at base 0 whose line 89 has a software interrupt. */
#include <linux/gpio/driver.h>
#include <linux/interrupt.h>
#include <linux/irq.h>
#include <linux/irqdesc.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/power_supply.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/sysfs.h>

#include "board_soc.h"

#define NLINES 512
#define CTS_LINE 89
/* Below 4096 bytes, so the whole trace fits into the single page that sysfs_emit() can fill. */
#define TRACE_SIZE 4000

/* Guards trace_buf and trace_len only; the other settings are plain variables read without it. */
static DEFINE_SPINLOCK(lock);
static int cpu_type = 1;
static int wake_r = 7, wake_s = 3;
/* Indexed directly by channel number, so element 0 is unused. */
static int adc[4];
static u32 reg_d0e4, reg_a05c;
static int bat_online = 1, bat_uv = 4000000;
/* Shared by reg_gpio_set_pin() and the GPIO chip: a level set through one is read back through the
   other. */
static unsigned long line_val[BITS_TO_LONGS(NLINES)];
static char trace_buf[TRACE_SIZE];
static size_t trace_len;
static atomic_t cts_calls = ATOMIC_INIT(0);
/* Negative until socsim_init() has a descriptor; chip_to_irq() and the cts file test for that. */
static int cts_irq = -1;

#define CFG_MAX 16
/* Entries 0 to cfg_n - 1 are valid; key and value each hold at most 31 characters plus the
   terminator. */
static struct {
    char key[32];
    char value[32];
} cfg[CFG_MAX];
static int cfg_n;

/* The format attribute needs a declaration of its own, since it cannot follow the declarator of a
   definition. */
static void trace(const char *fmt, ...) __printf(1, 2);
static void trace(const char *fmt, ...)
{
    unsigned long f;
    va_list ap;
    u64 us = ktime_to_us(ktime_get()); /* no 64-bit division helper in a 32-bit kernel */

    spin_lock_irqsave(&lock, f);
    /* Once 3920 bytes are used, new entries are dropped until the trace is cleared. scnprintf()
       and vscnprintf() return what was really stored, so a long entry is cut short and trace_len
       stays inside the buffer. */
    if (trace_len < TRACE_SIZE - 80) {
        trace_len += scnprintf(trace_buf + trace_len, TRACE_SIZE - trace_len, "%llu ", us);
        va_start(ap, fmt);
        trace_len += vscnprintf(trace_buf + trace_len, TRACE_SIZE - trace_len, fmt, ap);
        va_end(ap);
        trace_len += scnprintf(trace_buf + trace_len, TRACE_SIZE - trace_len, "\n");
    }
    spin_unlock_irqrestore(&lock, f);
}

/* ---- the SoC functions ---- */
int get_cpuid_type(void)
{
    return READ_ONCE(cpu_type);
}
EXPORT_SYMBOL(get_cpuid_type);

void neon_enable(void)
{
    trace("neon");
}
EXPORT_SYMBOL(neon_enable);

/* The first number of the wake file is the return value, the second goes out through src. */
int iproc_pm_wakeup_src_detect(int *src)
{
    *src = READ_ONCE(wake_s);
    return READ_ONCE(wake_r);
}
EXPORT_SYMBOL(iproc_pm_wakeup_src_detect);

int scan_adc_latest(int channel)
{
    /* The range check also keeps the index inside adc[]; channel 0 or 4 gives -22. */
    return channel >= 1 && channel <= 3 ? READ_ONCE(adc[channel]) : -22;
}
EXPORT_SYMBOL(scan_adc_latest);

int reg_gpio_set_pin(int pin, int dir, int value)
{
    /* Keeps the bit operation inside the 512-bit map. */
    if (pin < 0 || pin >= NLINES)
        return -22;
    /* Any nonzero value sets the bit, while the trace line keeps the raw value. The direction is
       only traced. */
    assign_bit(pin, line_val, value);
    trace("pin %d,%d,%d", pin, dir, value);
    return 0;
}
EXPORT_SYMBOL(reg_gpio_set_pin);

/* Only counts its calls; the counter is atomic because it is read from the cts file while an
   interrupt may arrive. */
irqreturn_t mdm_cts_interrupt(int irq, void *dev_id)
{
    atomic_inc(&cts_calls);
    return IRQ_HANDLED;
}
EXPORT_SYMBOL(mdm_cts_interrupt);

/* The result points into the table, or is def itself, so the caller must not free it. */
const char *drovak_cfg_get(const char *key, const char *def)
{
    int i;
    for (i = 0; i < cfg_n; i++)
        if (!strcmp(cfg[i].key, key))
            return cfg[i].value;
    return def;
}
EXPORT_SYMBOL(drovak_cfg_get);

void audio_pll_chan_set_on(int ch, int arg)
{
    trace("pll_on %d,%d", ch, arg);
}
EXPORT_SYMBOL(audio_pll_chan_set_on);

void audio_pll_chan_set_off(int ch)
{
    trace("pll_off %d", ch);
}
EXPORT_SYMBOL(audio_pll_chan_set_off);

/* The register model behind boardbase's register access on a PC. */
u32 socsim_reg_read(u32 phys)
{
    /* Only these two addresses have storage; any other reads as 0. */
    return phys == 0x0301D0E4 ? reg_d0e4 : phys == 0x180AA05C ? reg_a05c : 0;
}
EXPORT_SYMBOL(socsim_reg_read);

void socsim_reg_write(u32 phys, u32 v)
{
    if (phys == 0x0301D0E4)
        reg_d0e4 = v;
    else if (phys == 0x180AA05C)
        reg_a05c = v;
    /* Writes to other addresses are traced too, though not stored: 5 written to 0x1000 logs "reg
       00001000=00000005" and still reads back as 0. */
    trace("reg %08x=%08x", phys, v);
}
EXPORT_SYMBOL(socsim_reg_write);

/* ---- GPIO chip ---- */
static int chip_get(struct gpio_chip *c, unsigned int off)
{
    return test_bit(off, line_val);
}

/* Logs "gpio", where chip_out() logs "out" and reg_gpio_set_pin() logs "pin", so the trace shows
   which path drove a line. */
static void chip_set(struct gpio_chip *c, unsigned int off, int v)
{
    assign_bit(off, line_val, v);
    trace("gpio %u=%d", off, !!v);
}

static int chip_out(struct gpio_chip *c, unsigned int off, int v)
{
    assign_bit(off, line_val, v);
    trace("out %u=%d", off, !!v);
    return 0;
}

/* Leaves the stored level alone, so chip_get() goes on returning the last value driven. */
static int chip_in(struct gpio_chip *c, unsigned int off)
{
    return 0;
}

static int chip_to_irq(struct gpio_chip *c, unsigned int off)
{
    return off == CTS_LINE && cts_irq >= 0 ? cts_irq : -ENXIO;
}

static struct gpio_chip chip = {
    .label = "socsim",
    .owner = THIS_MODULE,
    .base = 0,
    .ngpio = NLINES,
    .can_sleep = false,
    .get = chip_get,
    .set = chip_set,
    .direction_output = chip_out,
    .direction_input = chip_in,
    .to_irq = chip_to_irq,
};

/* ---- battery ---- */
static enum power_supply_property bat_props[] = {POWER_SUPPLY_PROP_ONLINE, POWER_SUPPLY_PROP_VOLTAGE_NOW};

/* The voltage is in microvolts: the start value 4000000 is 4.0 V. */
static int bat_get(struct power_supply *psy, enum power_supply_property p, union power_supply_propval *v)
{
    if (p == POWER_SUPPLY_PROP_ONLINE)
        v->intval = READ_ONCE(bat_online);
    else if (p == POWER_SUPPLY_PROP_VOLTAGE_NOW)
        v->intval = READ_ONCE(bat_uv);
    else
        return -EINVAL;
    return 0;
}

static const struct power_supply_desc bat_desc = {
    .name = "battery",
    .type = POWER_SUPPLY_TYPE_BATTERY,
    .properties = bat_props,
    .num_properties = ARRAY_SIZE(bat_props),
    .get_property = bat_get,
};
static struct power_supply *bat;
static struct platform_device *pdev;

/* ---- control files ---- */
#define SHOW(name) static ssize_t name##_show(struct kobject *k, struct kobj_attribute *a, char *buf)
#define STORE(name) \
    static ssize_t name##_store(struct kobject *k, struct kobj_attribute *a, const char *buf, size_t n)

SHOW(cpu_type) { return sysfs_emit(buf, "%d\n", cpu_type); }
/* Base 0 takes decimal, 0x hex or octal; text that does not parse leaves cpu_type unchanged. */
STORE(cpu_type) { return kstrtoint(buf, 0, &cpu_type) ? -EINVAL : n; }
SHOW(wake) { return sysfs_emit(buf, "%d %d\n", wake_r, wake_s); }
STORE(wake) { return sscanf(buf, "%d %d", &wake_r, &wake_s) == 2 ? n : -EINVAL; }
SHOW(adc) { return sysfs_emit(buf, "%d %d %d\n", adc[1], adc[2], adc[3]); }
STORE(adc) { return sscanf(buf, "%d %d %d", &adc[1], &adc[2], &adc[3]) == 3 ? n : -EINVAL; }
SHOW(regs) { return sysfs_emit(buf, "0301D0E4=%08X 180AA05C=%08X\n", reg_d0e4, reg_a05c); }
/* Takes one hexadecimal pair per write and sets the register directly, so start values leave no
   line in the trace. */
STORE(regs)
{
    u32 addr, v;
    if (sscanf(buf, "%x=%x", &addr, &v) != 2)
        return -EINVAL;
    if (addr == 0x0301D0E4)
        reg_d0e4 = v;
    else if (addr == 0x180AA05C)
        reg_a05c = v;
    else
        return -EINVAL;
    return n;
}
SHOW(battery) { return sysfs_emit(buf, "%d %d\n", bat_online, bat_uv); }
STORE(battery)
{
    if (sscanf(buf, "%d %d", &bat_online, &bat_uv) != 2)
        return -EINVAL;
    /* Announces the new values through the power supply core. */
    if (bat)
        power_supply_changed(bat);
    return n;
}
SHOW(trace)
{
    unsigned long f;
    ssize_t r;
    /* Held while copying, so a reader gets no half-written entry. */
    spin_lock_irqsave(&lock, f);
    r = sysfs_emit(buf, "%s", trace_buf);
    spin_unlock_irqrestore(&lock, f);
    return r;
}
/* A write clears the trace; a write beginning "mark" adds a time mark instead. */
STORE(trace)
{
    unsigned long f;
    /* Handled before the lock is taken, because trace() takes the same lock and would deadlock. */
    if (n >= 4 && !strncmp(buf, "mark", 4)) {
        trace("mark");
        return n;
    }
    spin_lock_irqsave(&lock, f);
    trace_len = 0;
    /* trace_show() prints up to the terminator and ignores trace_len, so the text must be ended
       here as well. */
    trace_buf[0] = '\0';
    spin_unlock_irqrestore(&lock, f);
    return n;
}
SHOW(cts) { return sysfs_emit(buf, "%d\n", atomic_read(&cts_calls)); }
STORE(cts)
{
    /* This variant may be called from process context; the handler requested on the line runs
       before the write returns. */
    if (cts_irq >= 0)
        generic_handle_irq_safe(cts_irq);
    return n;
}
SHOW(cfg)
{
    int i, len = 0;
    /* A full table is at most 16 lines of 64 bytes, 1024 in all, so it fits the page. */
    for (i = 0; i < cfg_n; i++)
        len += sysfs_emit_at(buf, len, "%s=%s\n", cfg[i].key, cfg[i].value);
    return len;
}
/* "key=value" lines set keys; a write without "=" clears the configuration. */
STORE(cfg)
{
    const char *p = buf, *end = buf + n;
    if (!memchr(buf, '=', n))
        cfg_n = 0;
    /* One line per pass. For "a=1\nb=2\n" (8 bytes) p goes from 0 to 4 to 8; a last line without a
       newline ends at end. */
    while (p < end) {
        const char *nl = memchr(p, '\n', end - p), *eq;
        size_t len = (nl ? nl : end) - p;
        eq = memchr(p, '=', len);
        /* Splits at the first "=", so a value may contain more of them. Lines whose key or value
           exceeds 31 characters are skipped, yet the write still succeeds. */
        if (eq && eq - p < 32 && p + len - eq - 1 < 32) {
            int i;
            for (i = 0; i < cfg_n; i++)
                if (strlen(cfg[i].key) == eq - p && !memcmp(cfg[i].key, p, eq - p))
                    break;
            /* i is the matching entry, or cfg_n for a new key. With 16 entries, new keys are
               dropped but existing ones can still be changed. */
            if (i < CFG_MAX) {
                memcpy(cfg[i].key, p, eq - p);
                cfg[i].key[eq - p] = '\0';
                memcpy(cfg[i].value, eq + 1, p + len - eq - 1);
                cfg[i].value[p + len - eq - 1] = '\0';
                if (i == cfg_n)
                    cfg_n++;
            }
        }
        p += len + 1;
    }
    return n;
}

#define RW(name) static struct kobj_attribute name##_attr = __ATTR(name, 0644, name##_show, name##_store)
RW(cpu_type);
RW(wake);
RW(adc);
RW(regs);
RW(battery);
RW(trace);
RW(cts);
RW(cfg);
static struct attribute *attrs[] = {
    &cpu_type_attr.attr, &wake_attr.attr, &adc_attr.attr, &regs_attr.attr, &battery_attr.attr,
    &trace_attr.attr, &cts_attr.attr, &cfg_attr.attr, NULL,
};
static const struct attribute_group group = {.attrs = attrs};
static struct kobject *dir;

/* The control files come last, so they appear only once the interrupt, chip and battery they act
   on exist. */
static int __init socsim_init(void)
{
    struct power_supply_config pcfg = {};
    int r;

    adc[1] = 101;
    adc[2] = 202;
    adc[3] = 303;
    r = irq_alloc_desc(0);
    if (r < 0)
        return r;
    cts_irq = r;
    /* There is no hardware behind this interrupt: the dummy chip does nothing, and the simple flow
       handler just runs the requested handler. */
    irq_set_chip_and_handler(cts_irq, &dummy_irq_chip, handle_simple_irq);
    /* Clears both flags; with IRQ_NOREQUEST set, request_irq() would refuse the line. */
    irq_modify_status(cts_irq, IRQ_NOREQUEST | IRQ_NOPROBE, 0);

    r = gpiochip_add_data(&chip, NULL);
    if (r)
        goto fail_irq;
    /* Serves only as the parent device of the battery. */
    pdev = platform_device_register_simple("socsim", -1, NULL, 0);
    if (IS_ERR(pdev)) {
        r = PTR_ERR(pdev);
        goto fail_chip;
    }
    bat = power_supply_register(&pdev->dev, &bat_desc, &pcfg);
    if (IS_ERR(bat)) {
        r = PTR_ERR(bat);
        /* battery_store() tests for null only, so an error pointer must not stay here. */
        bat = NULL;
        goto fail_pdev;
    }
    dir = kobject_create_and_add("socsim", kernel_kobj);
    if (!dir) {
        r = -ENOMEM;
        goto fail_bat;
    }
    r = sysfs_create_group(dir, &group);
    if (r)
        goto fail_dir;
    return 0;
/* The labels undo the steps in reverse and fall through: a failed battery registration enters at
   fail_pdev and releases the device, the chip and the interrupt. */
fail_dir:
    kobject_put(dir);
fail_bat:
    power_supply_unregister(bat);
fail_pdev:
    platform_device_unregister(pdev);
fail_chip:
    gpiochip_remove(&chip);
fail_irq:
    irq_free_desc(cts_irq);
    return r;
}

static void __exit socsim_exit(void)
{
    /* Goes first: removal waits for running reads and writes, so no control file can touch what is
       released below. */
    sysfs_remove_group(dir, &group);
    kobject_put(dir);
    power_supply_unregister(bat);
    platform_device_unregister(pdev);
    gpiochip_remove(&chip);
    /* Freed after the chip, whose chip_to_irq() hands out this number. */
    irq_free_desc(cts_irq);
}

module_init(socsim_init);
module_exit(socsim_exit);
MODULE_LICENSE("Dual BSD/GPL");
MODULE_DESCRIPTION("SoC stand-in for the board base module on a PC kernel");
