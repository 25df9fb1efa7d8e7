/* Test module: plays the board's drivers through boardbase's exports. A command written to
 * /sys/kernel/bbprobe/cmd runs at once; its answer is read from /sys/kernel/bbprobe/result. */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/platform_device.h>
#include <linux/string.h>
#include <linux/sysfs.h>

#include "bb_kernel.h"
#include "probe.h"

/* Turns text commands into calls on the board's wakeup, gprs, modem, camera and notifier
   functions, and turns what they return into text. A store copies the line and passes it to run,
   which picks one branch by the leading words and formats the answer into result, where it stays
   until the next command overwrites it. The mutex covers both the run and the read, so an answer
   is never seen half written, and helpers below it rely on the caller holding it. Flags set by the
   commands tell the exit path what still has to be undone. */
static DEFINE_MUTEX(lock);
static char result[256];

/* Static storage, since the registry can still refer to a table after the command that set it has
   returned. Commands fill entry 0 and pass a count of 1. */
static struct wakeup_main_entry mains[2];
static struct wakeup_sub_entry subs[2];
static struct wakeup_main_entry spare_main[1] = {{1, 1}};

/* No command resets this count, so a test compares the calls= figure of two answers. */
static int notify_calls;
static unsigned long notify_last;
static int on_event(struct notifier_block *nb, unsigned long ev, void *data)
{
    notify_calls++;
    notify_last = ev;
    return NOTIFY_OK;
}
static struct notifier_block nb = {.notifier_call = on_event};
static int nb_registered;

/* Nothing to free, as the device is static; the driver core warns when a device without a release
   function is released. */
static void probe_release(struct device *dev)
{
}
/* With id -1 the device name carries no number suffix. */
static struct platform_device probe_pdev = {.name = "bbprobe_dummy", .id = -1, .dev = {.release = probe_release}};
static int probe_pdata = 42;
static int pdev_registered;

/* Builds one row by token pasting: a list name x gives "x", &misc_gprs_x_def and &gprs_x_res, so a
   model added to BB_GPRS_LIST shows up here by itself. */
#define GPRS_ENTRY(name, id, text) {#name, &misc_gprs_##name##_def, &gprs_##name##_res},
extern struct zun_misc_def misc_modem_def;
#define GPRS_EXTERN(name, id, text) extern struct zun_misc_def misc_gprs_##name##_def;
BB_GPRS_LIST(GPRS_EXTERN)
static const struct {
    const char *name;
    struct zun_misc_def *misc;
    struct gprs_res *res;
} models[] = {BB_GPRS_LIST(GPRS_ENTRY)};

/* Returns the row index, or -1 for an unknown name; callers test for >= 0 before they index
   models. */
static int find_model(const char *name)
{
    int i;
    for (i = 0; i < ARRAY_SIZE(models); i++)
        if (!strcmp(models[i].name, name))
            return i;
    return -1;
}

/* Cuts the answer to 255 characters plus the terminator. Board calls among the arguments run while
   the answer is being formatted. */
#define OUT(...) scnprintf(result, sizeof(result), __VA_ARGS__)

/* Splits the line into at most four words to choose a branch; branches with several numbers scan
   the whole line again. For "wake sub 1 2 3" n is 4, and the second scan gives a=1, b=2, c=3.
   Numbers may be decimal or 0x hex. A missing or malformed argument fails its branch's condition
   and normally ends at "?". */
static void run(char *line)
{
    /* Zeroed so that words missing from the line compare as empty strings; %31s leaves room for
       the terminator. */
    char w[4][32] = {};
    int a = 0, b = 0, c = 0, m, n;

    n = sscanf(line, "%31s %31s %31s %31s", w[0], w[1], w[2], w[3]);
    if (n < 1) {
        OUT("?\n");
        return;
    }
    if (!strcmp(w[0], "wake") && !strcmp(w[1], "main") && sscanf(line, "wake main %i %i", &a, &b) == 2) {
        mains[0].src = a;
        mains[0].value = b;
        wakeup_specsrc_set(mains, 1);
        OUT("ok\n");
    } else if (!strcmp(w[0], "wake") && !strcmp(w[1], "sub") &&
               sscanf(line, "wake sub %i %i %i", &a, &b, &c) == 3) {
        subs[0].src = a;
        subs[0].mask = b;
        subs[0].bits = c;
        set_sub_wakeup_spesrc(subs, 1);
        OUT("ok\n");
    } else if (!strcmp(w[0], "wake") && !strcmp(w[1], "display") &&
               sscanf(line, "wake display %i %i", &a, &b) == 2) {
        set_sub_wakeup_src_display(a, b);
        OUT("mask=0x%x\n", subs[0].mask);
    } else if (!strcmp(w[0], "wake") && !strcmp(w[1], "clr0") && sscanf(line, "wake clr0 %i", &a) == 1) {
        clr0_sub_wakeup_src_display(a);
        OUT("mask=0x%x\n", subs[0].mask);
    } else if (!strcmp(w[0], "wake") && !strcmp(w[1], "count0")) {
        /* Offers a different table with a count of zero, then reports whether the registered table
           is still mains. */
        wakeup_specsrc_set(spare_main, 0);
        OUT("main=%s count=%u\n", wakeup_specsrc_get()->table == mains ? "probe" : "other",
            wakeup_specsrc_get()->count);
    } else if (!strcmp(w[0], "gprs") && n == 3 && (m = find_model(w[1])) >= 0 && !kstrtoint(w[2], 0, &a)) {
        OUT("%d\n", models[m].misc->opt(a));
    } else if (!strcmp(w[0], "modem") && n == 2 && !kstrtoint(w[1], 0, &a)) {
        OUT("%d\n", misc_modem_def.opt(a));
    } else if (!strcmp(w[0], "set") && n == 4 && (m = find_model(w[1])) >= 0 && !kstrtoint(w[3], 0, &a)) {
        /* Writes straight into the model's own resource structure; the value stays until another
           set, as nothing here restores the old one. */
        struct gprs_res *r = models[m].res;
        if (!strcmp(w[2], "bat_check"))
            r->bat_check = a;
        else if (!strcmp(w[2], "nobat_allow"))
            r->nobat_allow = a;
        else if (!strcmp(w[2], "bat_min_uv"))
            r->bat_min_uv = a;
        else {
            /* Returns early so that the "ok" below does not replace the "?". */
            OUT("?\n");
            return;
        }
        OUT("ok\n");
    } else if (!strcmp(w[0], "cam") && !strcmp(w[1], "detect")) {
        struct camera_detect d;
        int r = camera_detect_chipid(&d);
        OUT("%d %u %u %u %u\n", r, d.back_id, d.front_id, d.same, d.count);
    } else if (!strcmp(w[0], "cam") && !strcmp(w[1], "autoset") &&
               sscanf(line, "cam autoset %i %i", &a, &b) == 2) {
        OUT("%d\n", camera_autoset_iclink_data(a, b));
    } else if (!strcmp(w[0], "cam") && !strcmp(w[1], "slots")) {
        int len = 0, s;
        for (s = 0; s < 2; s++) {
            struct camera_dummy_data *d = &camera_dummy_data_def[s];
            /* A slot without a link prints "-" and 0x00 instead of following a null pointer. */
            struct i2c_board_info *bi = d->link ? d->link->board_info : NULL;
            /* scnprintf returns what it really stored, so len stays below 256 and the remaining
               size never reaches zero. An empty slot0 line, "slot0 present=0 id=0 - 0x00" with its
               newline, takes 28 bytes, so slot1 starts at offset 28. */
            len += scnprintf(result + len, sizeof(result) - len, "slot%d present=%u id=%u %s 0x%02x\n", s,
                             d->present, d->sensor_id, bi ? bi->type : "-", bi ? bi->addr : 0);
        }
    } else if (!strcmp(w[0], "cam") && !strcmp(w[1], "gpio") &&
               sscanf(line, "cam gpio %i %i %i", &a, &b, &c) == 3 && (a == 0 || a == 1)) {
        camera_dummy_data_def[a].reset_gpio = b;
        camera_dummy_data_def[a].pwdn_gpio = c;
        OUT("ok\n");
    } else if (!strcmp(w[0], "cam") && !strcmp(w[1], "power") && n == 4 && !kstrtoint(w[3], 0, &a)) {
        /* Any word other than "front" selects the back camera. */
        OUT("%d\n", !strcmp(w[2], "front") ? camera_power_front(NULL, a) : camera_power_back(NULL, a));
    } else if (!strcmp(w[0], "cam") && !strcmp(w[1], "stream") && n == 3 && !kstrtoint(w[2], 0, &a)) {
        OUT("%d\n", camera_pwdn_stream(a));
    } else if (!strcmp(w[0], "notify") && !strcmp(w[1], "reg")) {
        int r = register_dev_notify(&nb);
        nb_registered = !r;
        OUT("%d\n", r);
    } else if (!strcmp(w[0], "notify") && !strcmp(w[1], "unreg")) {
        nb_registered = 0;
        OUT("%d\n", unregister_dev_notify(&nb));
    } else if (!strcmp(w[0], "notify") && n == 2 && !kstrtoint(w[1], 0, &a)) {
        int r = dev_notify(a, &probe_pdata);
        OUT("%d calls=%d last=%lu null=%d\n", r, notify_calls, notify_last, dev_notify(a, NULL));
    } else if (!strcmp(w[0], "register")) {
        /* A second register answers -16 (-EBUSY) without calling the export, because registering a
           live device again would reinitialise an object in use. */
        int r = pdev_registered ? -16 : zun_register_device(&probe_pdev, &probe_pdata);
        if (!r)
            pdev_registered = 1;
        /* Shows 42 when the device carries probe_pdata and -1 when it has no platform data; null=
           is the export's answer to null arguments. */
        OUT("%d pdata=%d null=%d\n", r,
            probe_pdev.dev.platform_data ? *(int *)probe_pdev.dev.platform_data : -1,
            zun_register_device(NULL, NULL));
    } else if (!strcmp(w[0], "dump")) {
        bbprobe_dump();
        OUT("ok\n");
    } else {
        OUT("?\n");
    }
}

/* Keeps at most 127 bytes but returns n, so the writer sees the whole write accepted: a 200-byte
   write runs its first 127 bytes and returns 200. A failed command shows only in result. */
static ssize_t cmd_store(struct kobject *k, struct kobj_attribute *attr, const char *buf, size_t n)
{
    char line[128];
    size_t len = min(n, sizeof(line) - 1);
    memcpy(line, buf, len);
    line[len] = '\0';
    mutex_lock(&lock);
    run(line);
    mutex_unlock(&lock);
    return n;
}

static ssize_t result_show(struct kobject *k, struct kobj_attribute *attr, char *buf)
{
    ssize_t r;
    mutex_lock(&lock);
    r = sysfs_emit(buf, "%s", result);
    mutex_unlock(&lock);
    return r;
}

static struct kobj_attribute cmd_attr = __ATTR(cmd, 0200, NULL, cmd_store);
static struct kobj_attribute result_attr = __ATTR(result, 0444, result_show, NULL);
static struct attribute *attrs[] = {&cmd_attr.attr, &result_attr.attr, NULL};
static const struct attribute_group group = {.attrs = attrs};
static struct kobject *dir;

/* A nonzero return makes the load fail and bbprobe_exit is not run, so the directory is dropped
   here when the group cannot be created. */
static int __init bbprobe_init(void)
{
    int r;
    dir = kobject_create_and_add("bbprobe", kernel_kobj);
    if (!dir)
        return -ENOMEM;
    r = sysfs_create_group(dir, &group);
    if (r)
        kobject_put(dir);
    return r;
}

static void __exit bbprobe_exit(void)
{
    /* The tables are this module's data: they leave the registry before the module goes. */
    wakeup_specsrc_remove(mains);
    remove_sub_wakeup_spesrc(subs);
    /* Removal waits for running handlers to finish, so no command can change the two flags below
       and they are read without the mutex. */
    sysfs_remove_group(dir, &group);
    kobject_put(dir);
    if (nb_registered)
        unregister_dev_notify(&nb);
    if (pdev_registered)
        platform_device_unregister(&probe_pdev);
}

module_init(bbprobe_init);
module_exit(bbprobe_exit);
MODULE_LICENSE("Dual BSD/GPL");
MODULE_DESCRIPTION("Test driver for boardbase");
