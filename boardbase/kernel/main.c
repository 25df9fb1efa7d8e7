/* Module start and stop, "/sys/posinfo", device registration and the device notifier chain. */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/notifier.h>
#include <linux/platform_device.h>
#include <linux/sysfs.h>

#include "bb_compat.h"
#include "bb_kernel.h"
#include "../src/bb_env.h"

/* Loads and unloads the module, shows the CPU id and the wake-up source in sysfs, and offers
   drivers a registration helper and a notifier chain. Loading prepares the environment, resets the
   logic, fills the records, creates the directory and starts the board. Sysfs failures are only
   logged, so the module loads without those files. Unloading stops the environment before it
   removes the directory. */
void bb_records_start(void);

struct kobject *zuninfo_sysfs_kobj;
/* Callbacks on a blocking chain may sleep, so dev_notify belongs in process context only. */
static BLOCKING_NOTIFIER_HEAD(bb_dev_chain);

/* A non-NULL pdata replaces the record's own platform data; NULL keeps what the record was built
   with. Returns -1 without a device, otherwise the result of the registration. */
int zun_register_device(struct platform_device *pdev, void *pdata)
{
    int r;
    if (!pdev)
        return -1;
    if (pdata)
        pdev->dev.platform_data = pdata;
    r = platform_device_register(pdev);
    if (r)
        printk(KERN_ERR "Unable to register platform device '%s': %d\r\n", pdev->name, r);
    return r;
}

int register_dev_notify(struct notifier_block *nb)
{
    if (!nb)
        return -22;
    /* Whatever error the chain reports, the caller sees -22 (EINVAL). */
    return blocking_notifier_chain_register(&bb_dev_chain, nb) ? -22 : 0;
}

int unregister_dev_notify(struct notifier_block *nb)
{
    if (!nb)
        return -22;
    /* The chain's answer is dropped: removing a block that was never registered also returns 0. */
    blocking_notifier_chain_unregister(&bb_dev_chain, nb);
    return 0;
}

int dev_notify(unsigned long event, void *data)
{
    if (!data)
        return -22;
    /* Returns the last callback's notifier code, not a plain 0 or error; a callback can end the
       round early with a stop code. */
    return blocking_notifier_call_chain(&bb_dev_chain, event, data);
}

static ssize_t cpuid_show(struct kobject *k, struct kobj_attribute *a, char *buf)
{
    return bb_compat_emit(buf, "%s", bb_cpuid_text(get_cpuid_type()));
}

static ssize_t wakeup_src_show(struct kobject *k, struct kobj_attribute *a, char *buf)
{
    return bb_compat_emit(buf, "%u\n", bb_wakeup_src_value());
}

static struct kobj_attribute cpuid_attr = __ATTR(cpuid, 0444, cpuid_show, NULL);
static struct kobj_attribute wakeup_src_attr = __ATTR(wakeup_src, 0444, wakeup_src_show, NULL);

static int __init boardbase_init(void)
{
    int r;

    /* Comes first because the model mutexes and work items must be initialised before anything
       uses them. */
    bb_env_start();
    bb_gprs_reset();
    bb_modem_reset();
    bb_wakeup_reset();
    bb_records_start();

    zuninfo_sysfs_kobj = kobject_create_and_add("posinfo", NULL);
    if (!zuninfo_sysfs_kobj)
        printk(KERN_INFO "create posinfo in sysfs fail!\n");
    if (zuninfo_sysfs_kobj) {
        r = sysfs_create_file(zuninfo_sysfs_kobj, &cpuid_attr.attr);
        if (r)
            printk(KERN_INFO "Failure %d creating cpuid_sysfs\n", r);
    }
    bb_board_start();
    /* Created only after bb_board_start, so nobody can read wakeup_src before the board is
       started. */
    if (zuninfo_sysfs_kobj) {
        r = sysfs_create_file(zuninfo_sysfs_kobj, &wakeup_src_attr.attr);
        if (r)
            printk(KERN_ERR "sysfs_create_file wakeup_src failed: %d\n", r);
    }
    return 0;
}

static void __exit boardbase_exit(void)
{
    bb_env_stop();
    if (zuninfo_sysfs_kobj) {
        sysfs_remove_file(zuninfo_sysfs_kobj, &cpuid_attr.attr);
        sysfs_remove_file(zuninfo_sysfs_kobj, &wakeup_src_attr.attr);
        kobject_put(zuninfo_sysfs_kobj);
        /* Cleared because the reference was just given up and the object may be gone. */
        zuninfo_sysfs_kobj = NULL;
    }
}

module_init(boardbase_init);
module_exit(boardbase_exit);
MODULE_LICENSE("Dual BSD/GPL");
MODULE_DESCRIPTION("Board device base: device records, wake-up sources, cellular and camera power");

EXPORT_SYMBOL(zuninfo_sysfs_kobj);
EXPORT_SYMBOL(zun_register_device);
EXPORT_SYMBOL(register_dev_notify);
EXPORT_SYMBOL(unregister_dev_notify);
EXPORT_SYMBOL(dev_notify);
EXPORT_SYMBOL(wakeup_specsrc_set);
EXPORT_SYMBOL(wakeup_specsrc_remove);
EXPORT_SYMBOL(wakeup_specsrc_get);
EXPORT_SYMBOL(set_sub_wakeup_spesrc);
EXPORT_SYMBOL(remove_sub_wakeup_spesrc);
EXPORT_SYMBOL(get_sub_wakeup_spesrc);
EXPORT_SYMBOL(set_sub_wakeup_src_display);
EXPORT_SYMBOL(clr0_sub_wakeup_src_display);
