/* The module's own kernel-side declarations and the layouts of the board's platform data. */
#ifndef BB_KERNEL_H
#define BB_KERNEL_H

#include <linux/types.h>
#include <linux/kobject.h>
#include <linux/notifier.h>
#include <linux/platform_device.h>
#include <linux/i2c.h>
#include <linux/spi/spi.h>

#include "../src/bb_board.h"

/* Declares what the module's kernel-side sources share: start and stop of the environment, device
   registration, the notifier chain, the sysfs directory object and the platform data layouts.
   records.c fills the layouts, and drivers receive most of them through untyped platform_data
   pointers. The compiler therefore can't check that both sides agree, and a change of field order
   or width has to be made on both. */
void bb_env_start(void);
void bb_env_stop(void);

/* The stand-in's register model (PC build). */
u32 socsim_reg_read(u32 phys);
void socsim_reg_write(u32 phys, u32 v);

/* NULL before boardbase_init creates it, after a failed creation and after unload, so check it
   before use. */
extern struct kobject *zuninfo_sysfs_kobj;
int zun_register_device(struct platform_device *pdev, void *pdata);
int register_dev_notify(struct notifier_block *nb);
int unregister_dev_notify(struct notifier_block *nb);
int dev_notify(unsigned long event, void *data);

/* ---- platform data layouts ---- */
struct bb_cap_button_map {
    u32 nbuttons;
    const u32 *map;
};
struct bb_synaptics_dsx_data {
    s32 a[18];
    const struct bb_cap_button_map *cap_button_map;
    s32 b[3];
    s32 rest[4];
};
/* length counts the bytes behind config. */
struct bb_cfg_group {
    u32 length;
    const u8 *config;
};
struct bb_i2s_data {
    const char *spk_supply;
};
struct bb_sci_ctl {
    s32 a[5];
    u32 regs[2];
    s32 b[3];
};
struct bb_sci_ncn8025 {
    s32 w[13];
    struct sci_sam_interface *sam;
};
struct bb_sci_data {
    struct bb_sci_ctl *ctl;
    struct bb_sci_ncn8025 *chip;
    s32 w[4];
};
struct bb_pcd_data {
    s32 w[5];
    const char *supply;
    s32 w6;
    const char *regs[3];
};
/* Handed to the SPI side as controller_data; cs is the board's chip-select callback. */
struct bb_spi_ctl {
    void (*cs)(int value);
    s32 w[3];
};
struct bb_msr_data {
    s32 a[2];
    const char *supply;
    s32 b[7];
};
struct bb_supply_pdata {
    s32 gpio;
    const char *supply;
};
struct bb_lcd_data {
    s32 w[4];
    s32 width, height, bpp;
    s32 offset[3];
    s32 length[3];
    const char *supply;
};
struct bb_backlight_data {
    s32 pwm_id, max_brightness, dft_brightness, lth_brightness, pwm_period_ns;
};
/* pos holds column * 256 + row, so row 1, column 4 is 1025. */
struct bb_key_entry {
    u32 pos;
    u32 zero;
    u32 code;
};
struct bb_key_filter {
    s32 w[4];
};
struct bb_keypad_data {
    const s32 *rows;
    u32 nrows;
    const s32 *cols;
    u32 ncols;
    const struct bb_key_entry *keys;
    /* 19 | (10 << 16) is 655,379; masking with 0xFFFF gives back the 19 entries of keys. */
    u32 keys_info; /* entries in the low half */
    s32 w[4];
    const char *supply;
    const struct bb_key_entry *hotkeys;
    s32 c[2];
    struct bb_key_filter filter;
    s32 last;
};
struct bb_printer_data {
    s32 w[10];
    const char *supply;
    int (*volt)(void);
    int (*temp)(void);
    int (*paper)(void);
    s32 last;
};
struct bb_charger1_data {
    s32 w;
    const char *name;
};
struct bb_charger2_data {
    s32 w[2];
    const char *name;
};
struct bb_sy6915_data {
    s32 w[2];
    const s32 *cfg;
};
struct bb_cw2015_data {
    s32 w0;
    const u8 *profile;
    u32 profile_len;
    s32 w[2];
};
struct bb_ricoh_subdev {
    s32 id;
    const char *name;
    const void *data;
};
/* num_subdevs is the only record of how long subdevs is. */
struct bb_ricoh_data {
    u32 num_subdevs;
    const struct bb_ricoh_subdev *subdevs;
    s32 irq_base;
};
struct bb_regulator_data {
    s32 min_uv, max_uv;
    s32 w[8];
};
struct bb_supply_cfg {
    s32 w[8]; /* the sixth is the enable GPIO */
};
struct bb_supply_data {
    const char *name;
    s32 flag;
    s32 zero;
    const struct bb_supply_cfg *cfg;
};
/* The supply points to its data and the data to its cfg, so all three must live as long as the
   supply is in use. */
struct bb_supply {
    s32 one;
    const struct bb_supply_data *data;
};
struct bb_dummy_regulator_data {
    u32 count;
    struct bb_supply *const *supplies;
    s32 w;
};

#endif
