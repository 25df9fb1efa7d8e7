/* The board's device records and platform data, exported for the board's drivers. */
#include <linux/kernel.h>
#include <linux/module.h>

#include "bb_kernel.h"

/* Holds the board's device records and platform data as static objects and exports them by symbol.
   Nearly all of it is fixed at build time; only the camera I2C table is filled at load, by
   bb_records_start, which ties each entry to its camera link. Initialisers are mostly positional,
   so they must follow the field order in bb_kernel.h. bb_release is empty because the devices are
   static and there is nothing to free, yet the driver core warns about a device without a release
   callback. */
static void bb_release(struct device *dev)
{
    (void)dev;
}

/* An id of -1 registers the device under its bare name, without a number behind it. The variables
   are not static, since they are exported below. */
#define PDEV(var, devname) \
    struct platform_device var = {.name = devname, .id = -1, .dev = {.release = bb_release}}
#define PDEV_DATA(var, devname, pdata) \
    struct platform_device var = {.name = devname, .id = -1, \
                                  .dev = {.release = bb_release, .platform_data = pdata}}

/* ---- touch panels ---- */
s32 tp_chsc5448_board_def[10] = {7, 0, -1, 0, 112, 0, 100, 2, 1, 1};
s32 tp_ili2130_board_def[9] = {7, 0, -1, 0, 112, 0, 2, 1, 1};
s32 tp_gt5688_board_def[17] = {0, 7, 0, 0, 0, 112, 0, 2, 0, 0, 0, 330, 1, 1, 0, -1, -1};
static const struct bb_cap_button_map synaptics_cap_buttons = {0, NULL};
struct bb_synaptics_dsx_data synaptics_dsx_board_def = {
    .a = {0, 7, 0, -1, 0, 112, 0, 8200, 0, 0, 0, 0, 100, 20, 0, 0, 0, 0},
    .cap_button_map = &synaptics_cap_buttons,
    .b = {330, 1, 1},
};
static u8 gt5688_config[239]; /* controller tuning of the board */
/* The 239 is written by hand in both places and must follow the size of gt5688_config. */
struct bb_cfg_group tp_gt5688_board_cfg_group = {239, gt5688_config};

struct i2c_board_info tp_chsc5448_i2c = {I2C_BOARD_INFO("semi_touch", 0x2E), .platform_data = tp_chsc5448_board_def};
struct i2c_board_info tp_ili2130_i2c = {I2C_BOARD_INFO("ilitek_ts", 0x41), .platform_data = tp_ili2130_board_def};
/* Has the same driver name and the same data array as tp_gt5688_i2c and differs only in its bus
   address, 0x14 against 0x5D. A change to tp_gt5688_board_def therefore reaches both panels. */
struct i2c_board_info tp_gt1151q_i2c = {I2C_BOARD_INFO("goodix_gt5688_i2c", 0x14), .platform_data = tp_gt5688_board_def};
struct i2c_board_info tp_gt5688_i2c = {I2C_BOARD_INFO("goodix_gt5688_i2c", 0x5D), .platform_data = tp_gt5688_board_def};
struct i2c_board_info i2c_touch_synaptics_dsx = {I2C_BOARD_INFO("synaptics_dsx_i2c", 0x20), .platform_data = &synaptics_dsx_board_def};

/* ---- cameras: the sensors' I2C records; the rest is in the camera logic ---- */
struct i2c_board_info bb_cam_i2c[2][BB_CAM_SENSORS];
PDEV(platform_device_camera_dummy, "dummy_cam");

/* ---- audio ---- */
PDEV(bcm5830x_audio_device, "bcm5830x-audio");
PDEV(cs4344_device, "cs4344");
PDEV(bcm5830x_pcm_device, "bcm5830x-pcm");
PDEV(bcm5830x_i2s_device, "bcm5830x-i2s");
/* The same text names the spk_pwr supply further down and stands in the keypad's data; a rename
   has to reach all three. */
struct bb_i2s_data sound_i2s_pdata = {"spk_pwr"};
s32 headset_gpio[3] = {140, 240, 0};

/* ---- smart card ---- */
PDEV(platform_device_sci, "sci");
struct bb_sci_ctl sci_bcm5892_ctl = {{27, 0, 31, 24, 28}, {0x180A3000, 0x180A3100}, {193, 194, 0}};
/* Three of the six pin slots hold a GPIO number, 125 to 127; the rest are -1, as is pwr_gpio.
   Selecting a SAM goes through the bb_sam_select callback. */
static struct sci_sam_interface sci_sam_if = {
    .pins = {{125, 1}, {126, 1}, {127, 1}, {-1, 1}, {-1, 1}, {-1, 1}},
    .sel1_gpio = 29,
    .sel2_gpio = 30,
    .pwr_gpio = -1,
    .pwr_level = 0,
    .spare = {-1, 0},
    .det_gpio = 155,
    .det_level = 1,
    .sam_select = bb_sam_select,
};
static struct bb_sci_ncn8025 sci_ncn8025 = {{20, 0, 21, 0, 152, 0, 26, 0, 154, 0, 153, 1, 25}, &sci_sam_if};
/* The static parts are reached from here: ctl leads to the controller's numbers, chip to
   sci_ncn8025 and from there to the SAM interface. */
struct bb_sci_data sci_data_ncn8025_def = {&sci_bcm5892_ctl, &sci_ncn8025, {1, 4, 0, 0}};

/* ---- contactless front ends ---- */
PDEV(pcd_phy, "pcd_phy");
/* Only the first two words and the first two strings vary by chip; the remaining words, the supply
   name and the third string are the same for all four records. */
#define PCD(var, w0, w1, r1, r2) \
    struct bb_pcd_data var = {{w0, w1, 6, 67, 0}, "dummy_regulator", 0, {r1, r2, "00000000000000000000"}}
PCD(pcd_mh16xx_data_def, 113, 0, "000007FF3F3F118F1100", "AF8F487F7F0000000000");
/* Has the same values as the record above but is an object of its own, so one can be tuned without
   touching the other. */
PCD(pcd_pn512_data_def, 113, 0, "000007FF3F3F118F1100", "AF8F487F7F0000000000");
PCD(pcd_rc663_data_def, 113, 1, "00000FFF0404105B1000", "5B3C0A0A020300000000");
PCD(pcd_as3911_data_def, -1, 1, "00000FFF0000CC00C400", "0000E6E6E8800000221C");

/* ---- magnetic-stripe reader, security chips ---- */
static struct bb_msr_data msr_data = {{23, 0}, "msr_pwr", {0, 1, 62, 64, 62, 63, 156}};
static struct bb_spi_ctl msr_ctl = {bb_msr_cs, {0, 0, 1}};
struct spi_board_info spi_idtech_msr_def = {
    .modalias = "idtech_msr", .bus_num = 0, .chip_select = 64, .max_speed_hz = 300000,
    .mode = SPI_MODE_0, .platform_data = &msr_data, .controller_data = &msr_ctl};

struct i2c_board_info sha204_board_info = {I2C_BOARD_INFO("sha204", 0x64)};
static struct bb_supply_pdata thk88_data = {135, "dummy_regulator"};
/* Shared by the thk88 and printer SPI records, so a change here affects both. */
static struct bb_spi_ctl nop_ctl = {bb_nop_cs, {0, 0, 0}};
/* The 135 of chip_select is also the gpio in thk88_data; keep the two equal. */
struct spi_board_info spi_thk88_device = {
    .modalias = "thk88_spi_dev", .bus_num = 1, .chip_select = 135, .max_speed_hz = 1000000,
    .mode = SPI_MODE_3, .platform_data = &thk88_data, .controller_data = &nop_ctl};

/* ---- display ---- */
struct spi_board_info spi_lcd_device = {
    .modalias = "lcd_spi_dev", .bus_num = 2, .chip_select = BB_LCD_CS_GPIO, .max_speed_hz = 2500000,
    .mode = SPI_MODE_0};
/* Offsets 11, 5, 0 with lengths 5, 6, 5 describe the common RGB565 pixel, and the lengths add up
   to the 16 bits of bpp. Full green, 63 << 5, is 0x07E0. One 320 x 240 frame takes 153,600 bytes. */
struct bb_lcd_data lcd_data_def = {{0, 1, 10, 0}, 320, 240, 16, {11, 5, 0}, {5, 6, 5}, "dummy_regulator"};
PDEV_DATA(platform_lcd_dev, "lcd_hw", &lcd_data_def);
/* A period of 50,000 ns is a PWM frequency of 20 kHz. */
struct bb_backlight_data lcd_backlight_def = {1, 255, 0, 0, 50000};
PDEV_DATA(lcd_backlight_dev, "pwm-backlight", &lcd_backlight_def);

/* ---- keypad ---- */
static const s32 keypad_rows[4] = {167, 168, 169, 170};
static const s32 keypad_cols[5] = {8, 9, 10, 11, 12};
/* Takes the row first but puts the column in the high part: KEY(3, 4, 223) becomes position 4 *
   256 + 3 = 1027. */
#define KEY(row, col, code) {(col) * 256 + (row), 0, code}
/* Four rows by five columns give 20 crossings, but row 0, column 4 has no entry, which leaves 19.
   The size here and the count in keypad_matrix_def have to change together. */
static const struct bb_key_entry keypad_keys[19] = {
    KEY(0, 0, 2), KEY(0, 1, 5), KEY(0, 2, 8), KEY(0, 3, 102),
    KEY(1, 0, 3), KEY(1, 1, 6), KEY(1, 2, 9), KEY(1, 3, 11), KEY(1, 4, 14),
    KEY(2, 0, 4), KEY(2, 1, 7), KEY(2, 2, 10), KEY(2, 3, 69), KEY(2, 4, 28),
    KEY(3, 0, 59), KEY(3, 1, 103), KEY(3, 2, 108), KEY(3, 3, 139), KEY(3, 4, 223),
};
/* The rows, columns and keys are passed as pointers with their counts beside them, all typed by
   hand. hotkeys is NULL: this board defines none. */
struct bb_keypad_data keypad_matrix_def = {
    keypad_rows, 4, keypad_cols, 5, keypad_keys, 19 | (10 << 16), {18, 148, 0, 1}, "spk_pwr",
    NULL, {-1, 3}, {{3, 8, 85, 0}}, 1};
PDEV_DATA(keyboard_matrix_device, "keypad_matrix", &keypad_matrix_def);

/* ---- printer ---- */
static struct bb_printer_data printer_data = {
    {0, 116, 141, 142, 143, 144, 151, 0, 3, 0}, "printer_pwr",
    bb_printer_volt, bb_printer_temp, bb_printer_paper, 770};
struct spi_board_info spi_printer_board_def = {
    .modalias = "spi_printer_controller", .bus_num = 3, .chip_select = 116, .max_speed_hz = 7500000,
    .mode = SPI_MODE_0, .platform_data = &printer_data, .controller_data = &nop_ctl};

/* ---- chargers and gauges ---- */
struct bb_charger1_data bm_sy6982e_data_def = {15, "adapter"};
PDEV_DATA(bm_sy6982e, "pwr_spy", &bm_sy6982e_data_def);
struct bb_charger2_data bm_mp2625gl_data_def = {{14, 15}, "adapter"};
/* Has the same name and the same id of -1 as bm_sy6982e, so only one of the two can be registered
   at a time; the second fails on the duplicate name. */
PDEV_DATA(bm_mp2625gl, "pwr_spy", &bm_mp2625gl_data_def);
s32 sy6915_cfg[7] = {1, 0, 1, 5000, 1000, 8200, 0};
/* Points at sy6915_cfg instead of holding a copy, so a change made through that exported array
   shows up here too. */
struct bb_sy6915_data bm_sy6915_data_def = {{14, 0}, sy6915_cfg};
struct i2c_board_info i2c_bm_sy6915 = {I2C_BOARD_INFO("bm_sy6915", 0x09), .platform_data = &bm_sy6915_data_def};
struct i2c_board_info i2c_fg_bq4050 = {I2C_BOARD_INFO("bq40z50", 0x0B)};
static u8 cw2015_profile[64]; /* battery profile of the board */
struct bb_cw2015_data cw2015_data_def = {0, cw2015_profile, 64, {0, 0}};
struct i2c_board_info cw2015_board_info = {I2C_BOARD_INFO("cw2015_gauge", 0x62), .platform_data = &cw2015_data_def};

/* ---- power management unit ---- */
#define REG(var, min) static const struct bb_regulator_data var = {min, 3500000, {0, 10, 0, 13, 3, 0, -1000, 0}}
/* The limits are in microvolts. The three DC outputs and LDO3 start at 600,000 (0.6 V), the other
   LDOs at 900,000 (0.9 V), and all share the upper limit of 3.5 V set in the macro. */
REG(ricoh_dc1, 600000);
REG(ricoh_dc2, 600000);
REG(ricoh_dc3, 600000);
REG(ricoh_ldo1, 900000);
REG(ricoh_ldo2, 900000);
REG(ricoh_ldo3, 600000);
REG(ricoh_ldo4, 900000);
REG(ricoh_ldo5, 900000);
static const s32 ricoh_battery[47] = {437, 3550, 100, 60, 3}; /* then the board's tuning */
/* The third word packs two 16-bit numbers, 116 in the low half and 148 in the high half. */
static const s32 ricoh_pwrkey[4] = {0, 437, 116 | (148 << 16), 1};
/* The eight regulators share one name, so only the id, 0 to 7, tells them apart. The data pointer
   is untyped: it leads to a bb_regulator_data for these, but to a plain s32 array for the battery
   and the power key. */
static const struct bb_ricoh_subdev ricoh_subdevs[10] = {
    {0, "ricoh61x-regulator", &ricoh_dc1}, {1, "ricoh61x-regulator", &ricoh_dc2},
    {2, "ricoh61x-regulator", &ricoh_dc3}, {3, "ricoh61x-regulator", &ricoh_ldo1},
    {4, "ricoh61x-regulator", &ricoh_ldo2}, {5, "ricoh61x-regulator", &ricoh_ldo3},
    {6, "ricoh61x-regulator", &ricoh_ldo4}, {7, "ricoh61x-regulator", &ricoh_ldo5},
    {-1, "ricoh618-battery", ricoh_battery}, {-1, "ricoh618-pwrkey", ricoh_pwrkey},
};
/* The 10 must equal the number of entries in ricoh_subdevs. The irq_base of 437 comes right after
   the chip's own interrupt, 436. */
static struct bb_ricoh_data ricoh_data = {10, ricoh_subdevs, 437};
struct i2c_board_info ricoh618_regulators = {I2C_BOARD_INFO("ricoh618", 0x32), .irq = 436, .platform_data = &ricoh_data};

/* ---- switchable supplies ---- */
#define SUPPLY(var, text, flag, gpio, c6, c7) \
    static const struct bb_supply_cfg var##_cfg = {{0, 0, 0, 0, 0, gpio, c6, c7}}; \
    static const struct bb_supply_data var##_data = {text, flag, 0, &var##_cfg}; \
    struct bb_supply var = {1, &var##_data}
/* Each SUPPLY line creates three objects, a cfg, a data and the supply itself, linked by pointers.
   The fourth argument is the enable GPIO and lands in the sixth cfg word: 19 here. */
SUPPLY(wifi_pwr, "wifi_pwr", 1, 19, 0, 0);
SUPPLY(msr_pwr, "msr_pwr", 0, 22, 1, 2);
SUPPLY(printer_pwr, "printer_pwr", 0, 128, 0, 0);
SUPPLY(spk_pwr, "spk_pwr", 0, 2, 0, 0);
/* The symbol is bl_pwr but the text is "back_light_pwr"; whatever goes by the text needs the
   longer form. */
SUPPLY(bl_pwr, "back_light_pwr", 1, 33, 0, 2);
/* Lists four of the five supplies; spk_pwr is not among them. The count in
   dummy_regulator_data_def is typed by hand and must follow this array. */
static struct bb_supply *const dummy_supplies[4] = {&printer_pwr, &msr_pwr, &bl_pwr, &wifi_pwr};
struct bb_dummy_regulator_data dummy_regulator_data_def = {4, dummy_supplies, 1};
PDEV_DATA(dummy_regulator, "dummy_regulator", &dummy_regulator_data_def);

/* ---- misc devices ---- */
PDEV(zun_misc_device, "misc");
PDEV(zun_gprs_extres_device, "gprs_extres");
s32 gprs_extres_l810_gl_def = -1;
s32 gprs_extres_h330_def = -1;
/* Places a number in the upper 16 bits, so 1 | HI(2) is 0x00020001. The cast to u32 keeps large
   values from shifting into a sign bit. */
#define HI(v) ((u32)(v) << 16)
struct zun_misc_def misc_audio_amp_def = {
    .class_name = "audio_amp", .words_a = {1 | HI(2), 1, 2, 0, 0, HI(11)}};
struct zun_misc_def misc_modem_def = {
    .class_name = "modem", .words_a = {HI(115), HI(500), 0, 38, 50, HI(22)}, .opt = bb_modem_opt};
/* Gives each model in BB_GPRS_LIST its own record with its own gprs_..._opt and gprs_..._power_off
   functions. A model added to the list gets a record by itself, but its EXPORT_SYMBOL line at the
   end has to be added by hand. */
#define MISC_GPRS(name, id, text) \
    struct zun_misc_def misc_gprs_##name##_def = {.class_name = "gprs", .model_name = text, \
        .words_a = {0, 0, 0, 0, 0, HI(16)}, .opt = gprs_##name##_opt, .power_off = gprs_##name##_power_off};
BB_GPRS_LIST(MISC_GPRS)

PDEV(pin_device, "IOCONFIG");
u8 global_buzzer[8];

/* Fills two rows of camera records: row 0 has each sensor's own name and address, row 1 the same
   names with "_dummy" added and one common address, BB_CAM_DUMMY_ADDR. Both bb_cam_sensors and
   bb_cam_links must have an entry for every index below BB_CAM_SENSORS. */
void bb_records_start(void)
{
    int s, i;
    bb_camera_reset();
    for (s = 0; s < 2; s++) {
        for (i = 0; i < BB_CAM_SENSORS; i++) {
            struct i2c_board_info *b = &bb_cam_i2c[s][i];
            /* Clears the fields that are not set below, also when the table is filled a second
               time. */
            memset(b, 0, sizeof(*b));
            /* The type field of i2c_board_info holds 20 bytes, so with "_dummy" and the final zero
               a sensor name may have 13 characters; a longer one loses the end of its suffix. */
            snprintf(b->type, sizeof(b->type), "%s%s", bb_cam_sensors[i].type, s ? "_dummy" : "");
            b->addr = s ? BB_CAM_DUMMY_ADDR : bb_cam_sensors[i].addr;
            b->platform_data = bb_cam_links[s][i];
            /* Closes the circle: the record leads to the link through platform_data, and the link
               back to the record. */
            bb_cam_links[s][i]->board_info = b;
        }
    }
}

/* ---- exports ---- */
EXPORT_SYMBOL(platform_device_camera_dummy);
EXPORT_SYMBOL(tp_chsc5448_i2c);
EXPORT_SYMBOL(tp_chsc5448_board_def);
EXPORT_SYMBOL(tp_ili2130_i2c);
EXPORT_SYMBOL(tp_ili2130_board_def);
EXPORT_SYMBOL(tp_gt1151q_i2c);
EXPORT_SYMBOL(tp_gt5688_i2c);
EXPORT_SYMBOL(tp_gt5688_board_def);
/* gt5688_config is static, so other modules reach those bytes only through this group. */
EXPORT_SYMBOL(tp_gt5688_board_cfg_group);
EXPORT_SYMBOL(i2c_touch_synaptics_dsx);
EXPORT_SYMBOL(synaptics_dsx_board_def);
EXPORT_SYMBOL(bcm5830x_audio_device);
EXPORT_SYMBOL(cs4344_device);
EXPORT_SYMBOL(bcm5830x_pcm_device);
EXPORT_SYMBOL(bcm5830x_i2s_device);
EXPORT_SYMBOL(sound_i2s_pdata);
EXPORT_SYMBOL(headset_gpio);
EXPORT_SYMBOL(platform_device_sci);
EXPORT_SYMBOL(sci_data_ncn8025_def);
EXPORT_SYMBOL(sci_bcm5892_ctl);
EXPORT_SYMBOL(pcd_phy);
EXPORT_SYMBOL(pcd_mh16xx_data_def);
EXPORT_SYMBOL(pcd_pn512_data_def);
EXPORT_SYMBOL(pcd_rc663_data_def);
EXPORT_SYMBOL(pcd_as3911_data_def);
EXPORT_SYMBOL(spi_idtech_msr_def);
EXPORT_SYMBOL(sha204_board_info);
EXPORT_SYMBOL(spi_thk88_device);
EXPORT_SYMBOL(spi_lcd_device);
EXPORT_SYMBOL(platform_lcd_dev);
EXPORT_SYMBOL(lcd_data_def);
EXPORT_SYMBOL(lcd_backlight_dev);
EXPORT_SYMBOL(lcd_backlight_def);
EXPORT_SYMBOL(keyboard_matrix_device);
EXPORT_SYMBOL(keypad_matrix_def);
EXPORT_SYMBOL(spi_printer_board_def);
EXPORT_SYMBOL(bm_sy6982e);
EXPORT_SYMBOL(bm_sy6982e_data_def);
EXPORT_SYMBOL(bm_mp2625gl);
EXPORT_SYMBOL(bm_mp2625gl_data_def);
EXPORT_SYMBOL(i2c_bm_sy6915);
EXPORT_SYMBOL(bm_sy6915_data_def);
EXPORT_SYMBOL(sy6915_cfg);
EXPORT_SYMBOL(i2c_fg_bq4050);
EXPORT_SYMBOL(cw2015_board_info);
EXPORT_SYMBOL(cw2015_data_def);
EXPORT_SYMBOL(ricoh618_regulators);
EXPORT_SYMBOL(dummy_regulator);
EXPORT_SYMBOL(dummy_regulator_data_def);
/* Only the supplies are exported; their data and cfg objects stay static and are reached through
   the pointers. */
EXPORT_SYMBOL(wifi_pwr);
EXPORT_SYMBOL(msr_pwr);
EXPORT_SYMBOL(printer_pwr);
EXPORT_SYMBOL(spk_pwr);
EXPORT_SYMBOL(bl_pwr);
EXPORT_SYMBOL(zun_misc_device);
EXPORT_SYMBOL(zun_gprs_extres_device);
EXPORT_SYMBOL(gprs_extres_l810_gl_def);
EXPORT_SYMBOL(gprs_extres_h330_def);
EXPORT_SYMBOL(misc_audio_amp_def);
EXPORT_SYMBOL(misc_modem_def);
EXPORT_SYMBOL(misc_gprs_uc200t_def);
EXPORT_SYMBOL(misc_gprs_nl668_def);
EXPORT_SYMBOL(misc_gprs_ems31_def);
EXPORT_SYMBOL(misc_gprs_l810_gl_def);
EXPORT_SYMBOL(misc_gprs_els31_def);
EXPORT_SYMBOL(misc_gprs_g510_def);
EXPORT_SYMBOL(misc_gprs_me909u_def);
EXPORT_SYMBOL(misc_gprs_me909s_def);
EXPORT_SYMBOL(misc_gprs_h330_def);
EXPORT_SYMBOL(misc_gprs_mu709_def);
EXPORT_SYMBOL(misc_gprs_mu509_def);
EXPORT_SYMBOL(pin_device);
EXPORT_SYMBOL(global_buzzer);
