/* "dump": every board record, field by field, one text line each, to the kernel log. */
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "bb_kernel.h"
#include "probe.h"

/* Declares a board record defined elsewhere. The name may carry an array size, so EXT(s32,
   headset_gpio[3]) becomes "extern s32 headset_gpio[3];". The compiler does not compare these
   declarations with the definitions, so a wrong type or size would make the dump read the wrong
   memory. */
#define EXT(type, name) extern type name;
/* The array sizes in this list are repeated as counts in bbprobe_dump; a record that grows needs
   both places changed. */
EXT(struct i2c_board_info, tp_chsc5448_i2c)
EXT(struct i2c_board_info, tp_ili2130_i2c)
EXT(struct i2c_board_info, tp_gt1151q_i2c)
EXT(struct i2c_board_info, tp_gt5688_i2c)
EXT(struct i2c_board_info, i2c_touch_synaptics_dsx)
EXT(s32, tp_chsc5448_board_def[10])
EXT(s32, tp_ili2130_board_def[9])
EXT(s32, tp_gt5688_board_def[17])
EXT(struct bb_synaptics_dsx_data, synaptics_dsx_board_def)
EXT(struct bb_cfg_group, tp_gt5688_board_cfg_group)
EXT(struct platform_device, platform_device_camera_dummy)
EXT(struct platform_device, bcm5830x_audio_device)
EXT(struct platform_device, cs4344_device)
EXT(struct platform_device, bcm5830x_pcm_device)
EXT(struct platform_device, bcm5830x_i2s_device)
EXT(struct bb_i2s_data, sound_i2s_pdata)
EXT(s32, headset_gpio[3])
EXT(struct platform_device, platform_device_sci)
EXT(struct bb_sci_data, sci_data_ncn8025_def)
EXT(struct bb_sci_ctl, sci_bcm5892_ctl)
EXT(struct platform_device, pcd_phy)
EXT(struct bb_pcd_data, pcd_mh16xx_data_def)
EXT(struct bb_pcd_data, pcd_pn512_data_def)
EXT(struct bb_pcd_data, pcd_rc663_data_def)
EXT(struct bb_pcd_data, pcd_as3911_data_def)
EXT(struct spi_board_info, spi_idtech_msr_def)
EXT(struct i2c_board_info, sha204_board_info)
EXT(struct spi_board_info, spi_thk88_device)
EXT(struct spi_board_info, spi_lcd_device)
EXT(struct platform_device, platform_lcd_dev)
EXT(struct bb_lcd_data, lcd_data_def)
EXT(struct platform_device, lcd_backlight_dev)
EXT(struct bb_backlight_data, lcd_backlight_def)
EXT(struct platform_device, keyboard_matrix_device)
EXT(struct bb_keypad_data, keypad_matrix_def)
EXT(struct spi_board_info, spi_printer_board_def)
EXT(struct platform_device, bm_sy6982e)
EXT(struct bb_charger1_data, bm_sy6982e_data_def)
EXT(struct platform_device, bm_mp2625gl)
EXT(struct bb_charger2_data, bm_mp2625gl_data_def)
EXT(struct i2c_board_info, i2c_bm_sy6915)
EXT(struct bb_sy6915_data, bm_sy6915_data_def)
EXT(s32, sy6915_cfg[7])
EXT(struct i2c_board_info, i2c_fg_bq4050)
EXT(struct i2c_board_info, cw2015_board_info)
EXT(struct bb_cw2015_data, cw2015_data_def)
EXT(struct i2c_board_info, ricoh618_regulators)
EXT(struct platform_device, dummy_regulator)
EXT(struct bb_dummy_regulator_data, dummy_regulator_data_def)
EXT(struct bb_supply, wifi_pwr)
EXT(struct bb_supply, msr_pwr)
EXT(struct bb_supply, printer_pwr)
EXT(struct bb_supply, spk_pwr)
EXT(struct bb_supply, bl_pwr)
EXT(struct platform_device, zun_misc_device)
EXT(struct platform_device, zun_gprs_extres_device)
EXT(s32, gprs_extres_l810_gl_def)
EXT(s32, gprs_extres_h330_def)
EXT(struct zun_misc_def, misc_audio_amp_def)
EXT(struct zun_misc_def, misc_modem_def)
#define GPRS_EXT(name, id, text) EXT(struct zun_misc_def, misc_gprs_##name##_def)
BB_GPRS_LIST(GPRS_EXT)
EXT(struct platform_device, pin_device)
EXT(u8, global_buzzer[8])

#define LINK_N(n) &iclink_camera_##n,
#define LINK_D(n) &iclink_camera_##n##_dummy,
static struct iclink_camera *const links[2][BB_CAM_SENSORS] = {{BB_ICLINK_LIST(LINK_N)}, {BB_ICLINK_LIST(LINK_D)}};

/* Maps the address of a record to its name. Addresses can differ from one load to the next, so the
   dump prints names where one record points to another. */
static const struct {
    const void *p;
    const char *name;
} named[] = {
    {tp_chsc5448_board_def, "tp_chsc5448_board_def"}, {tp_ili2130_board_def, "tp_ili2130_board_def"},
    {tp_gt5688_board_def, "tp_gt5688_board_def"}, {&synaptics_dsx_board_def, "synaptics_dsx_board_def"},
    {&sci_bcm5892_ctl, "sci_bcm5892_ctl"}, {&lcd_data_def, "lcd_data_def"},
    {&lcd_backlight_def, "lcd_backlight_def"}, {&keypad_matrix_def, "keypad_matrix_def"},
    {&bm_sy6982e_data_def, "bm_sy6982e_data_def"}, {&bm_mp2625gl_data_def, "bm_mp2625gl_data_def"},
    {&bm_sy6915_data_def, "bm_sy6915_data_def"}, {sy6915_cfg, "sy6915_cfg"},
    {&cw2015_data_def, "cw2015_data_def"}, {&dummy_regulator_data_def, "dummy_regulator_data_def"},
    {&wifi_pwr, "wifi_pwr"}, {&msr_pwr, "msr_pwr"}, {&printer_pwr, "printer_pwr"},
    {&spk_pwr, "spk_pwr"}, {&bl_pwr, "bl_pwr"},
};

/* Finds the name by comparing addresses with each entry of named. A null pointer gives "null" and
   an address that is not listed gives "?", so a pointer to a record newly used as platform data
   needs an entry in the table to be readable. */
static const char *pname(const void *p)
{
    int i;
    if (!p)
        return "null";
    for (i = 0; i < ARRAY_SIZE(named); i++)
        if (named[i].p == p)
            return named[i].name;
    return "?";
}

/* The one line being built and its length, shared by all the helpers below. Lines cannot be nested
   or built by two threads at once: start empties the buffer, add appends and end prints. */
static char line[768];
static int len;

static void add(const char *fmt, ...) __printf(1, 2);
/* Appends formatted text at len. vscnprintf returns the characters really stored, without the NUL,
   so len stays at 767 or below and sizeof(line) - len cannot wrap. Text that does not fit is cut
   off and later calls add nothing. With vsnprintf, which returns the length the text would have
   had, len could run past the buffer. */
static void add(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    len += vscnprintf(line + len, sizeof(line) - len, fmt, ap);
    va_end(ap);
}

/* Begins a new line and drops whatever the buffer held, so a record started without end for the
   previous one would lose that one. */
static void start(const char *name)
{
    len = 0;
    add("%s:", name);
}

/* Prints the line as a single kernel message with a fixed prefix that sets the dump apart from
   other log text. It leaves len alone; the next start resets it. */
static void end(void)
{
    pr_info("bbdump: %s\n", line);
}

/* Prints n consecutive words as signed decimals, each with a leading space. The count is trusted,
   so it must not exceed the array behind w. */
static void words(const s32 *w, int n)
{
    int i;
    for (i = 0; i < n; i++)
        add(" %d", w[i]);
}

/* Quotes the text so that an empty string, printed as "", differs from a null pointer, printed as
   null. */
static void str(const char *s)
{
    if (s)
        add(" \"%s\"", s);
    else
        add(" null");
}

/* Prints a function pointer as its symbol name without an offset (%ps), so the text does not
   depend on where the code was loaded. */
static void fn(const void *f)
{
    if (f)
        add(" %ps", f);
    else
        add(" null");
}

/* One line for a platform device. Its platform data appears by name only; the contents get a line
   of their own. The release callback is reduced to yes or no. */
static void pdev(const char *name, const struct platform_device *d)
{
    start(name);
    add(" pdev \"%s\" id=%d pdata=%s release=%s", d->name, d->id, pname(d->dev.platform_data),
        d->dev.release ? "yes" : "no");
    end();
}

static void i2c(const char *name, const struct i2c_board_info *b)
{
    start(name);
    add(" i2c \"%s\" 0x%02x irq=%d pdata=%s", b->type, b->addr, b->irq, pname(b->platform_data));
    end();
}

/* Leaves out platform_data and controller_data, whose types differ per device; bbprobe_dump prints
   them on separate ".pdata" and ".ctl" lines. */
static void spi(const char *name, const struct spi_board_info *s)
{
    start(name);
    add(" spi \"%s\" bus=%u cs=%u hz=%u mode=%u", s->modalias, s->bus_num, s->chip_select, s->max_speed_hz,
        s->mode);
    end();
}

/* Takes the controller_data of an SPI record. The pointer is followed without a check, so the
   record must have one. */
static void spi_ctl(const char *name, const struct bb_spi_ctl *c)
{
    start(name);
    add(" ctl cs=");
    fn(c->cs);
    words(c->w, 3);
    end();
}

static void wrec(const char *name, const s32 *w, int n)
{
    start(name);
    words(w, n);
    end();
}

/* Keeps the order words, supply, word, three register names; any of the four strings may be null. */
static void pcd(const char *name, const struct bb_pcd_data *p)
{
    start(name);
    words(p->w, 5);
    str(p->supply);
    add(" %d", p->w6);
    str(p->regs[0]);
    str(p->regs[1]);
    str(p->regs[2]);
    end();
}

/* Follows data and then cfg without checks, so both must be set in every supply passed here. "cfg"
   in the output marks where the eight words of the inner record begin. */
static void supply(const char *name, const struct bb_supply *s)
{
    start(name);
    add(" %d", s->one);
    str(s->data->name);
    add(" %d %d cfg", s->data->flag, s->data->zero);
    words(s->data->cfg->w, 8);
    end();
}

/* Stops at the first nonzero byte. It lets a long byte block appear as one word, "zeros" or "set",
   instead of filling the line; a count of 0 gives 1. */
static int all_zero(const u8 *p, int n)
{
    while (n--)
        if (*p++)
            return 0;
    return 1;
}

/* Prints both word groups in hex, with the two function pointers labelled "cmd=" and "off=" so
   that the groups stay apart. */
static void misc(const char *name, const struct zun_misc_def *m)
{
    int i;
    start(name);
    str(m->class_name);
    str(m->model_name);
    for (i = 0; i < 10; i++)
        add(" 0x%x", m->words_a[i]);
    add(" cmd=");
    fn(m->opt);
    for (i = 0; i < 6; i++)
        add(" 0x%x", m->words_b[i]);
    add(" off=");
    fn(m->power_off);
    end();
}

static void gprs_res(const char *name, const struct gprs_res *r)
{
    start(name);
    /* Reads 16 words starting at pwrkey_gpio as if they were an array. The fields behind it must
       therefore stay s32 and adjacent; inserting or moving one shifts the output. */
    words(&r->pwrkey_gpio, 16);
    add(" check=");
    fn(r->power_on_check);
    end();
}

/* Walks the records in a fixed order, grouped by function. Together with names in place of
   addresses, this gives the same text on every load as long as the records are the same. It only
   reads them, and all output goes through the shared line buffer. */
void bbprobe_dump(void)
{
    int i, s;

    /* touch panels */
    i2c("tp_chsc5448_i2c", &tp_chsc5448_i2c);
    wrec("tp_chsc5448_board_def", tp_chsc5448_board_def, 10);
    i2c("tp_ili2130_i2c", &tp_ili2130_i2c);
    wrec("tp_ili2130_board_def", tp_ili2130_board_def, 9);
    i2c("tp_gt1151q_i2c", &tp_gt1151q_i2c);
    i2c("tp_gt5688_i2c", &tp_gt5688_i2c);
    wrec("tp_gt5688_board_def", tp_gt5688_board_def, 17);
    start("tp_gt5688_board_cfg_group");
    /* Prints the stored length as it is, while the zero test covers a fixed 239 bytes and does not
       depend on that length. */
    add(" %u block=%s", tp_gt5688_board_cfg_group.length,
        all_zero(tp_gt5688_board_cfg_group.config, 239) ? "zeros" : "set");
    end();
    i2c("i2c_touch_synaptics_dsx", &i2c_touch_synaptics_dsx);
    start("synaptics_dsx_board_def");
    words(synaptics_dsx_board_def.a, 18);
    /* The button map itself must exist, but its inner table may be null and is shown only as
       present or not. */
    add(" buttons={%u %s}", synaptics_dsx_board_def.cap_button_map->nbuttons,
        synaptics_dsx_board_def.cap_button_map->map ? "table" : "null");
    words(synaptics_dsx_board_def.b, 3);
    words(synaptics_dsx_board_def.rest, 4);
    end();

    /* cameras */
    pdev("platform_device_camera_dummy", &platform_device_camera_dummy);
    /* Pass 0 covers the normal camera links and pass 1 the "_dummy" ones, in the order of
       BB_ICLINK_LIST both times. */
    for (s = 0; s < 2; s++) {
        for (i = 0; i < BB_CAM_SENSORS; i++) {
            struct iclink_camera *l = links[s][i];
            struct i2c_board_info *b = l->board_info;
            struct camera_desc *d = l->desc;
            start("iclink");
            /* The I2C record and the descriptor each point back to their link. The address would
               change between loads, so only the relation is printed: "self" when the pointer
               returns to this link, "other" when a record is tied to the wrong one. */
            add(" %u %u %u i2c \"%s\" 0x%02x link=%s", l->word0, l->word1, l->word2, b->type, b->addr,
                b->platform_data == l ? "self" : "other");
            str(l->module_name);
            add(" desc=%ux%u link=%s power=", d->width, d->height, d->link == l ? "self" : "other");
            fn(l->power);
            end();
        }
    }
    for (s = 0; s < 2; s++) {
        const struct camera_dummy_data *c = &camera_dummy_data_def[s];
        start("camera_dummy_data_def");
        add(" [%d] %u %u %s %d %d", s, c->present, c->sensor_id, c->link ? "link" : "null", c->reset_gpio,
            c->pwdn_gpio);
        /* The casts make words print as signed numbers, so one with all bits set shows as -1. */
        words((const s32 *)c->words, 4);
        words((const s32 *)c->flags, 5);
        words((const s32 *)c->specfmt, 2);
        add(" custom=");
        fn(c->custom_power);
        words((const s32 *)c->rest, 4);
        end();
    }

    /* audio */
    pdev("bcm5830x_audio_device", &bcm5830x_audio_device);
    pdev("cs4344_device", &cs4344_device);
    pdev("bcm5830x_pcm_device", &bcm5830x_pcm_device);
    pdev("bcm5830x_i2s_device", &bcm5830x_i2s_device);
    start("sound_i2s_pdata");
    str(sound_i2s_pdata.spk_supply);
    end();
    wrec("headset_gpio", headset_gpio, 3);

    /* smart card */
    pdev("platform_device_sci", &platform_device_sci);
    start("sci_data_ncn8025_def");
    add(" ctl=%s", pname(sci_data_ncn8025_def.ctl));
    /* The braces set the 13 words of the nested chip record apart from the four words of the outer
       one. */
    add(" chip={");
    words(sci_data_ncn8025_def.chip->w, 13);
    add(" }");
    words(sci_data_ncn8025_def.w, 4);
    end();
    {
        /* The SAM record is reached through the chip record and gets its own line; chip and sam
           must both be set. */
        const struct sci_sam_interface *sam = sci_data_ncn8025_def.chip->sam;
        start("sam_interface");
        for (i = 0; i < 6; i++)
            add(" (%d,%d)", sam->pins[i].gpio, sam->pins[i].level);
        add(" sel %d %d pwr %d %d spare (%d,%d) %d %d select=", sam->sel1_gpio, sam->sel2_gpio, sam->pwr_gpio,
            sam->pwr_level, sam->spare.gpio, sam->spare.level, sam->det_gpio, sam->det_level);
        fn(sam->sam_select);
        end();
    }
    start("sci_bcm5892_ctl");
    words(sci_bcm5892_ctl.a, 5);
    /* Fixed to eight hex digits, unlike the decimal words on either side. */
    add(" 0x%08X 0x%08X", sci_bcm5892_ctl.regs[0], sci_bcm5892_ctl.regs[1]);
    words(sci_bcm5892_ctl.b, 3);
    end();

    /* contactless */
    pdev("pcd_phy", &pcd_phy);
    pcd("pcd_mh16xx_data_def", &pcd_mh16xx_data_def);
    pcd("pcd_pn512_data_def", &pcd_pn512_data_def);
    pcd("pcd_rc663_data_def", &pcd_rc663_data_def);
    pcd("pcd_as3911_data_def", &pcd_as3911_data_def);

    /* magnetic-stripe reader, security chips */
    {
        /* platform_data is a void pointer, so C accepts the assignment without a cast and cannot
           check it. The type here must be the one the board record really points to; the same
           holds for the other platform_data reads below. */
        const struct bb_msr_data *m = spi_idtech_msr_def.platform_data;
        spi("spi_idtech_msr_def", &spi_idtech_msr_def);
        start("spi_idtech_msr_def.pdata");
        words(m->a, 2);
        str(m->supply);
        words(m->b, 7);
        end();
        spi_ctl("spi_idtech_msr_def.ctl", spi_idtech_msr_def.controller_data);
    }
    i2c("sha204_board_info", &sha204_board_info);
    {
        const struct bb_supply_pdata *p = spi_thk88_device.platform_data;
        spi("spi_thk88_device", &spi_thk88_device);
        start("spi_thk88_device.pdata");
        add(" %d", p->gpio);
        str(p->supply);
        end();
        spi_ctl("spi_thk88_device.ctl", spi_thk88_device.controller_data);
    }

    /* display */
    spi("spi_lcd_device", &spi_lcd_device);
    pdev("platform_lcd_dev", &platform_lcd_dev);
    start("lcd_data_def");
    words(lcd_data_def.w, 4);
    add(" %d %d %d", lcd_data_def.width, lcd_data_def.height, lcd_data_def.bpp);
    words(lcd_data_def.offset, 3);
    words(lcd_data_def.length, 3);
    str(lcd_data_def.supply);
    end();
    pdev("lcd_backlight_dev", &lcd_backlight_dev);
    /* Treats the five fields from pwm_id on as one run of words, so their order and type matter as
       in gprs_res. */
    wrec("lcd_backlight_def", &lcd_backlight_def.pwm_id, 5);

    /* keypad */
    pdev("keyboard_matrix_device", &keyboard_matrix_device);
    {
        const struct bb_keypad_data *k = &keypad_matrix_def;
        start("keypad_matrix_def");
        add(" rows");
        /* Rows and columns are printed up to the counts in the record, so a wrong count there
           shows up here. */
        words(k->rows, k->nrows);
        add(" cols");
        words(k->cols, k->ncols);
        /* keys_info packs two 16-bit numbers, the key count in the low half. A value of
           0x00400013, for example, prints keys=19 high=64. */
        add(" keys=%u high=%u", k->keys_info & 0xFFFF, k->keys_info >> 16);
        words(k->w, 4);
        str(k->supply);
        add(" hotkeys=%s", k->hotkeys ? "table" : "null");
        words(k->c, 2);
        add(" filter");
        words(k->filter.w, 4);
        add(" %d", k->last);
        end();
        /* One line per key, because a long list in a single line would be cut at the end of the
           768-byte buffer. The bound is the low half of keys_info only; using the whole word would
           run far past the table. */
        for (i = 0; i < (int)(k->keys_info & 0xFFFF); i++) {
            start("key");
            add(" %u %u %u", k->keys[i].pos, k->keys[i].zero, k->keys[i].code);
            end();
        }
    }

    /* printer */
    {
        const struct bb_printer_data *p = spi_printer_board_def.platform_data;
        spi("spi_printer_board_def", &spi_printer_board_def);
        start("spi_printer_board_def.pdata");
        words(p->w, 10);
        str(p->supply);
        /* The three callbacks print without labels, so their order (voltage, temperature, paper)
           is all that tells them apart. */
        fn(p->volt);
        fn(p->temp);
        fn(p->paper);
        add(" %d", p->last);
        end();
        spi_ctl("spi_printer_board_def.ctl", spi_printer_board_def.controller_data);
    }

    /* chargers and gauges */
    pdev("bm_sy6982e", &bm_sy6982e);
    start("bm_sy6982e_data_def");
    add(" %d", bm_sy6982e_data_def.w);
    str(bm_sy6982e_data_def.name);
    end();
    pdev("bm_mp2625gl", &bm_mp2625gl);
    start("bm_mp2625gl_data_def");
    words(bm_mp2625gl_data_def.w, 2);
    str(bm_mp2625gl_data_def.name);
    end();
    i2c("i2c_bm_sy6915", &i2c_bm_sy6915);
    start("bm_sy6915_data_def");
    words(bm_sy6915_data_def.w, 2);
    add(" cfg=%s", pname(bm_sy6915_data_def.cfg));
    end();
    wrec("sy6915_cfg", sy6915_cfg, 7);
    i2c("i2c_fg_bq4050", &i2c_fg_bq4050);
    i2c("cw2015_board_info", &cw2015_board_info);
    start("cw2015_data_def");
    /* The 64 profile bytes are reduced to "zeros" or "set", and the stored length is printed
       separately. */
    add(" %d profile=%s %u", cw2015_data_def.w0, all_zero(cw2015_data_def.profile, 64) ? "zeros" : "set",
        cw2015_data_def.profile_len);
    words(cw2015_data_def.w, 2);
    end();

    /* power management unit */
    i2c("ricoh618_regulators", &ricoh618_regulators);
    {
        const struct bb_ricoh_data *r = ricoh618_regulators.platform_data;
        start("ricoh618.pdata");
        add(" subdevs=%u irq_base=%d", r->num_subdevs, r->irq_base);
        end();
        for (i = 0; i < r->num_subdevs; i++) {
            const struct bb_ricoh_subdev *d = &r->subdevs[i];
            start("ricoh618.subdev");
            add(" %d", d->id);
            str(d->name);
            /* data is a void pointer whose layout depends on the position in the table: entries 0
               to 7 hold regulator data, entry 8 a block of 47 words and the later ones four words.
               Reordering or inserting a sub-device means changing these branches too, or a block
               is read with the wrong type. */
            if (i < 8) {
                const struct bb_regulator_data *g = d->data;
                add(" %d %d", g->min_uv, g->max_uv);
                words(g->w, 8);
            } else if (i == 8) {
                const s32 *w = d->data;
                int j, nz = 0;
                words(w, 5);
                /* Words 0 to 4 are printed in full. Of the other 42 (47 minus 5) only the number
                   of nonzero ones is given, which keeps the line short. */
                for (j = 5; j < 47; j++)
                    nz += w[j] != 0;
                add(" +42 words, %d set", nz);
            } else {
                const s32 *w = d->data;
                /* Word 2 holds two 16-bit numbers, printed low/high. The cast to u32 keeps the
                   shift from copying the sign: 0xFFFF0001 gives 1/65535, where a signed shift
                   would give 1/-1. */
                add(" %d %d %d/%d %d", w[0], w[1], w[2] & 0xFFFF, (u32)w[2] >> 16, w[3]);
            }
            end();
        }
    }

    /* switchable supplies */
    pdev("dummy_regulator", &dummy_regulator);
    start("dummy_regulator_data_def");
    add(" %u", dummy_regulator_data_def.count);
    /* Supplies appear by name in table order, and a pointer to an unlisted supply prints "?".
       Their contents follow on the supply lines below. */
    for (i = 0; i < dummy_regulator_data_def.count; i++)
        add(" %s", pname(dummy_regulator_data_def.supplies[i]));
    add(" %d", dummy_regulator_data_def.w);
    end();
    supply("wifi_pwr", &wifi_pwr);
    supply("msr_pwr", &msr_pwr);
    supply("printer_pwr", &printer_pwr);
    supply("spk_pwr", &spk_pwr);
    supply("bl_pwr", &bl_pwr);

    /* miscellaneous */
    pdev("zun_misc_device", &zun_misc_device);
    pdev("zun_gprs_extres_device", &zun_gprs_extres_device);
    /* A single s32 is passed as an array of one word, which lets wrec print it like the other
       records. */
    wrec("gprs_extres_l810_gl_def", &gprs_extres_l810_gl_def, 1);
    wrec("gprs_extres_h330_def", &gprs_extres_h330_def, 1);
    misc("misc_audio_amp_def", &misc_audio_amp_def);
    misc("misc_modem_def", &misc_modem_def);
/* Used with BB_GPRS_LIST, this makes one misc line per model; name is pasted into both the label
   and the variable, while id and text are ignored. RES_DUMP then repeats the list for the resource
   records, so a model added to the list appears in both groups. */
#define GPRS_DUMP(name, id, text) misc("misc_gprs_" #name "_def", &misc_gprs_##name##_def);
    BB_GPRS_LIST(GPRS_DUMP)
#define RES_DUMP(name, id, text) gprs_res("gprs_" #name "_res", &gprs_##name##_res);
    BB_GPRS_LIST(RES_DUMP)
    pdev("pin_device", &pin_device);
    start("global_buzzer");
    /* The eight bytes are printed as unsigned decimals, from 0 to 255. */
    for (i = 0; i < 8; i++)
        add(" %u", global_buzzer[i]);
    end();
}
