/* The board logic's environment over kernel calls. */
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/gpio.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <linux/workqueue.h>

#include "bb_compat.h"
#include "bb_kernel.h"
#include "../src/bb_env.h"
#include "../src/bb_board.h"

/* Carries out the board logic's environment calls with kernel services: GPIOs, the CTS interrupt,
   delays, file and register access, logging and locks. Most functions are thin wrappers. The state
   kept here is the CTS interrupt number, a modem mutex, a wake-up spinlock, and one mutex and one
   work item per cellular model. bb_env_start must run before a model is locked or scheduled, and
   bb_env_stop waits for the work items. */
void bb_gpio_set(int gpio, int value)
{
    gpio_set_value(gpio, value);
}

int bb_gpio_get(int gpio)
{
    return gpio_get_value(gpio);
}

void bb_gpio_output(int gpio, int value)
{
    gpio_direction_output(gpio, value);
}

/* -1 means that no interrupt is held; 0 would count as a held one. */
static int cts_irq = -1;

int bb_cts_request(void)
{
    int irq = gpio_to_irq(BB_MODEM_CTS_GPIO);
    int r;

    if (irq < 0)
        return irq;
    /* With no thread function the handler runs in interrupt context and must not sleep. The NULL
       device id has to match the one given to free_irq. */
    r = request_threaded_irq(irq, mdm_cts_interrupt, NULL, IRQF_TRIGGER_FALLING | BB_IRQF_DISABLED,
                             "cts", NULL);
    /* Remembered only on success, so bb_cts_free never releases an interrupt that was not
       obtained. */
    if (!r)
        cts_irq = irq;
    return r;
}

void bb_cts_free(void)
{
    if (cts_irq >= 0)
        free_irq(cts_irq, NULL);
    cts_irq = -1;
}

static DEFINE_MUTEX(bb_modem_mutex);

void bb_modem_lock(void)
{
    mutex_lock(&bb_modem_mutex);
}

void bb_modem_unlock(void)
{
    mutex_unlock(&bb_modem_mutex);
}

void bb_msleep(unsigned int ms)
{
    msleep(ms);
}

/* Spins for the whole time, so it also works where sleeping is forbidden, unlike bb_msleep. */
void bb_mdelay(unsigned int ms)
{
    mdelay(ms);
}

void bb_udelay(unsigned int us)
{
    udelay(us);
}

void bb_usleep_range(unsigned int min_us, unsigned int max_us)
{
    usleep_range(min_us, max_us);
}

s64 bb_mono_seconds(void)
{
    return bb_compat_boot_seconds();
}

/* Makes one read of at most size bytes and returns the count, or a negative error code. No
   terminating zero is added; a caller that wants a string must leave room for it. */
int bb_read_file(const char *path, char *buf, int size)
{
    struct file *f = filp_open(path, O_RDONLY, 0);
    loff_t pos = 0;
    ssize_t n;

    if (IS_ERR(f))
        return (int)PTR_ERR(f);
    n = bb_compat_read(f, buf, size, &pos);
    filp_close(f, NULL);
    return n < 0 ? (int)n : (int)n;
}

#ifdef BB_SOCSIM_REGS
/* On a PC the registers are the stand-in's model: 0x0301D0E4 is plain RAM there. */
static u32 bb_reg_read(u32 phys)
{
    return socsim_reg_read(phys);
}

static void bb_reg_write(u32 phys, u32 v)
{
    socsim_reg_write(phys, v);
}
#else
static u32 bb_reg_read(u32 phys)
{
    void __iomem *p = ioremap(phys, 4);
    u32 v = 0;
    if (p) {
        v = readl(p);
        iounmap(p);
    }
    return v;
}

static void bb_reg_write(u32 phys, u32 v)
{
    void __iomem *p = ioremap(phys, 4);
    if (p) {
        writel(v, p);
        iounmap(p);
    }
}
#endif

/* Clears before it sets, so a bit in both masks ends as 1: 0x0F with clear 0x03 and set 0x02 gives
   0x0E. */
void bb_reg_rmw(u32 phys, u32 clear, u32 set)
{
    bb_reg_write(phys, (bb_reg_read(phys) & ~clear) | set);
}

void bb_log(int level, const char *fmt, ...)
{
    char buf[256];
    va_list ap;

    va_start(ap, fmt);
    vscnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    /* The finished text goes through "%s", so a percent sign in it is not taken as a format again. */
    if (level == BB_LOG_ERR)
        printk(KERN_ERR "%s", buf);
    else
        printk(KERN_INFO "%s", buf);
}

unsigned long bb_irq_save(void)
{
    unsigned long f;
    local_irq_save(f);
    return f;
}

void bb_irq_restore(unsigned long flags)
{
    local_irq_restore(flags);
}

static DEFINE_SPINLOCK(bb_wake_spin);

/* The caller keeps the returned flags for bb_wake_unlock and must not sleep in between. */
unsigned long bb_wake_lock(void)
{
    unsigned long f;
    spin_lock_irqsave(&bb_wake_spin, f);
    return f;
}

void bb_wake_unlock(unsigned long flags)
{
    spin_unlock_irqrestore(&bb_wake_spin, flags);
}

static struct mutex bb_gprs_mutex[BB_GPRS_MODELS];
static struct work_struct bb_gprs_work[BB_GPRS_MODELS];

void bb_model_lock(int model)
{
    mutex_lock(&bb_gprs_mutex[model]);
}

void bb_model_unlock(int model)
{
    mutex_unlock(&bb_gprs_mutex[model]);
}

/* An item that is already waiting is not queued twice, so several requests before it runs give one
   power-on. */
void bb_work_schedule(int model)
{
    schedule_work(&bb_gprs_work[model]);
}

/* The power-on work functions: command 1000 of their model. */
#define BB_POWER_ON_FN(name, id, text) \
    void gprs_##name##_power_on(struct work_struct *w); \
    void gprs_##name##_power_on(struct work_struct *w) { (void)w; gprs_##name##_opt(1000); }
BB_GPRS_LIST(BB_POWER_ON_FN)

void bb_env_start(void)
{
    int i;
    for (i = 0; i < BB_GPRS_MODELS; i++)
        mutex_init(&bb_gprs_mutex[i]);
/* The list's id is the array index here, while bb_env_stop cancels by counting up to
   BB_GPRS_MODELS; the ids must fill that range. */
#define BB_INIT_WORK(name, id, text) INIT_WORK(&bb_gprs_work[id], gprs_##name##_power_on);
    BB_GPRS_LIST(BB_INIT_WORK)
#undef BB_INIT_WORK
}

void bb_env_stop(void)
{
    int i;
    /* No power-on work may run once the module's code is gone. */
    for (i = 0; i < BB_GPRS_MODELS; i++)
        cancel_work_sync(&bb_gprs_work[i]);
    bb_modem_stop();
}
