/* What changed between the board's kernel (3.6) and newer ones that this module builds on. */
#ifndef BB_COMPAT_H
#define BB_COMPAT_H

#include <linux/version.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/ktime.h>

/* Seconds since boot, suspend included: not moved by setting the time of day. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 3, 0)
#include <linux/timekeeping.h>
static inline s64 bb_compat_boot_seconds(void)
{
    return ktime_get_boottime_seconds();
}
#elif LINUX_VERSION_CODE >= KERNEL_VERSION(3, 17, 0)
#include <linux/timekeeping.h>
static inline s64 bb_compat_boot_seconds(void)
{
    return ktime_divns(ktime_get_boottime(), NSEC_PER_SEC);
}
#else
#include <linux/time.h>
static inline s64 bb_compat_boot_seconds(void)
{
    struct timespec ts;
    get_monotonic_boottime(&ts);
    return ts.tv_sec;
}
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 14, 0)
static inline ssize_t bb_compat_read(struct file *f, char *buf, size_t n, loff_t *pos)
{
    return kernel_read(f, buf, n, pos);
}
#else
#include <linux/uaccess.h>
static inline ssize_t bb_compat_read(struct file *f, char *buf, size_t n, loff_t *pos)
{
    mm_segment_t old = get_fs();
    ssize_t r;
    set_fs(KERNEL_DS);
    r = vfs_read(f, (char __user *)buf, n, pos);
    set_fs(old);
    return r;
}
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 10, 0)
#define bb_compat_emit(buf, ...) sysfs_emit(buf, __VA_ARGS__)
#else
#define bb_compat_emit(buf, ...) sprintf(buf, __VA_ARGS__)
#endif

#ifdef IRQF_DISABLED
#define BB_IRQF_DISABLED IRQF_DISABLED
#else
#define BB_IRQF_DISABLED 0 /* handlers always run with interrupts off */
#endif

#endif
