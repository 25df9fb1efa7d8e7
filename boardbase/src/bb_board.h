/* Records and functions of the board base module that are shared by its kernel glue, the board's
 * drivers and the unit tests. Words are 32 bits; pointers take the machine's width. */
#ifndef BB_BOARD_H
#define BB_BOARD_H

#include "bb_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- wake-up registry ---- */
#define WAKEUP_SRC_BASE 167

struct wakeup_main_entry {
    u32 src;
    u32 value;
};
struct wakeup_sub_entry {
    u32 src;
    u32 mask;
    u32 bits;
};
struct wakeup_specsrc {
    struct wakeup_main_entry *table;
    u32 count;
};
struct wakeup_sub_specsrc {
    struct wakeup_sub_entry *table;
    u32 count;
};

/* The registry keeps the caller's table (a null table or a count of 0 is ignored) until the
 * caller removes it: a module removes the tables it registered before it is unloaded. A removal
 * that names another table than the registered one changes nothing. The getters return a copy
 * of the record, refreshed at each call. */
void wakeup_specsrc_set(struct wakeup_main_entry *table, u32 count);
void wakeup_specsrc_remove(struct wakeup_main_entry *table);
struct wakeup_specsrc *wakeup_specsrc_get(void);
void set_sub_wakeup_spesrc(struct wakeup_sub_entry *table, u32 count);
void remove_sub_wakeup_spesrc(struct wakeup_sub_entry *table);
struct wakeup_sub_specsrc *get_sub_wakeup_spesrc(void);
void set_sub_wakeup_src_display(u32 src, u32 bit);
void clr0_sub_wakeup_src_display(u32 src);
/* The value that "wakeup_src" shows. */
u32 bb_wakeup_src_value(void);
void bb_wakeup_reset(void);

/* ---- start-up and cpuid ---- */
#define BB_REG_CAM_CTRL 0x0301D0E4u
#define BB_REG_CAM_CLK  0x180AA05Cu
/* The "cpuid" text; the NEON unit is switched on at start-up on type 1. */
const char *bb_cpuid_text(int type);
void bb_board_start(void);

/* ---- smart card: SAM selection ---- */
struct sam_gpio_pair {
    s32 gpio;
    s32 level;
};
struct sci_sam_interface {
    struct sam_gpio_pair pins[6];
    s32 sel1_gpio;
    s32 sel2_gpio;
    s32 pwr_gpio;
    s32 pwr_level;
    struct sam_gpio_pair spare;
    s32 det_gpio;
    s32 det_level;
    void (*sam_select)(struct sci_sam_interface *sci_interface, int slot);
};
void bb_sam_select(struct sci_sam_interface *sci_interface, int slot);

/* ---- chip selects and printer reads ---- */
#define BB_LCD_CS_GPIO 70
#define BB_MSR_CS_GPIO 64
void bb_lcd_cs(int value);
void bb_msr_cs(int value);
void bb_nop_cs(int value);
int bb_printer_paper(void);
int bb_printer_temp(void);
int bb_printer_volt(void);

/* ---- modem line control ---- */
#define BB_MODEM_CTS_GPIO 89
int bb_modem_opt(int cmd);
void bb_modem_reset(void);
/* Frees the CTS interrupt when it is requested (module stop). */
void bb_modem_stop(void);

/* ---- cellular modules ---- */
struct gprs_res {
    s32 pwrkey_gpio;
    s32 pwrkey_level;
    s32 aux_gpio;
    s32 aux_level;
    s32 power_gpio;
    s32 power_level;
    s32 sim_sel_gpio;
    s32 ctrl_gpio;
    s32 ctrl_level;
    s32 sleep_gpio;
    s32 sleep_level;
    s32 ext_gpio;
    s32 ext_level;
    s32 bat_check;
    s32 bat_min_uv;
    s32 nobat_allow;
    int (*power_on_check)(void);
};

/* The misc-device record: 20 words; the command at the 13th, the power-off at the 20th. */
struct zun_misc_def {
    const char *class_name;
    const char *model_name;
    u32 words_a[10];
    int (*opt)(int cmd);
    u32 words_b[6];
    void (*power_off)(void);
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
/* Checked in the C of the module and in the C++ of the tests built for the board. */
#ifdef __cplusplus
#define BB_LAYOUT_ASSERT static_assert
#else
#define BB_LAYOUT_ASSERT _Static_assert
#endif
BB_LAYOUT_ASSERT(sizeof(struct gprs_res) == 68, "cellular GPIO record");
BB_LAYOUT_ASSERT(offsetof(struct gprs_res, power_on_check) == 64, "power-on check");
BB_LAYOUT_ASSERT(sizeof(struct zun_misc_def) == 80, "misc record");
BB_LAYOUT_ASSERT(offsetof(struct zun_misc_def, opt) == 48, "misc command");
BB_LAYOUT_ASSERT(offsetof(struct zun_misc_def, power_off) == 76, "misc power-off");
#endif

enum bb_gprs_model {
    BB_UC200T, BB_NL668, BB_EMS31, BB_L810_GL, BB_ELS31, BB_G510,
    BB_ME909U, BB_ME909S, BB_H330, BB_MU709, BB_MU509, BB_GPRS_MODELS
};

#define BB_GPRS_LIST(X) \
    X(uc200t, BB_UC200T, "uc200t") \
    X(nl668, BB_NL668, "nl668") \
    X(ems31, BB_EMS31, "ems31") \
    X(l810_gl, BB_L810_GL, "l810_gl") \
    X(els31, BB_ELS31, "ELS31") \
    X(g510, BB_G510, "g510") \
    X(me909u, BB_ME909U, "ME909U-523D") \
    X(me909s, BB_ME909S, "ME909s-120") \
    X(h330, BB_H330, "h330s") \
    X(mu709, BB_MU709, "mu709s-6") \
    X(mu509, BB_MU509, "mu509-g")

#define BB_GPRS_DECL(name, id, text) \
    extern struct gprs_res gprs_##name##_res; \
    int gprs_##name##_opt(int cmd); \
    void gprs_##name##_power_off(void);
BB_GPRS_LIST(BB_GPRS_DECL)
#undef BB_GPRS_DECL

#define BB_GPRS_MIN_OFF_S 8

struct gprs_res *bb_gprs_res(int model);
const char *bb_gprs_name(int model);
int bb_gprs_opt(int model, int cmd);
void bb_gprs_power_off(int model);
/* Power state (1 on, 2 off) and sleep state of a model, for tests and the dump. */
int bb_gprs_state(int model);
void bb_gprs_reset(void);
/* The battery check of power-on. */
int bb_gprs_battery_check(const struct gprs_res *res);
/* Decimal text to int: leading blanks, a sign, digits; saturates. */
long bb_parse_dec(const char *s);

#define BB_BAT_ONLINE "/sys/class/power_supply/battery/online"
#define BB_BAT_VOLTAGE "/sys/class/power_supply/battery/voltage_now"

/* ---- cameras ---- */
#define BB_CAM_NO_GPIO 273
#define BB_CAM_SENSORS 8

struct iclink_camera {
    u32 word0;
    u32 word1;
    u32 word2;
    void *board_info;
    const char *module_name;
    void *desc;
    int (*power)(void *arg, int on);
};

struct camera_desc {
    struct iclink_camera *link;
    u32 width;
    u32 height;
};

typedef int (*camera_custom_power_fn)(void *arg, int on, int *pwdn_gpio);

struct camera_dummy_data {
    u32 present;
    u32 sensor_id;
    struct iclink_camera *link;
    s32 reset_gpio;
    s32 pwdn_gpio;
    u32 words[4];
    u32 flags[5];
    u32 specfmt[2];
    camera_custom_power_fn custom_power;
    u32 rest[4];
};

struct camera_detect {
    u32 back_id;
    u32 front_id;
    u32 same;
    u32 count;
};

/* Sensor table: code, id, I2C type text and address. */
struct bb_cam_sensor {
    const char *code;
    u32 id;
    const char *type;
    u16 addr;
};
extern const struct bb_cam_sensor bb_cam_sensors[BB_CAM_SENSORS];
#define BB_CAM_DUMMY_ADDR 0x76

extern struct camera_dummy_data camera_dummy_data_def[2];
/* The link records by sensor index (0..7) and set (0 normal, 1 dummy). */
extern struct iclink_camera *const bb_cam_links[2][BB_CAM_SENSORS];
extern struct camera_desc bb_cam_descs[2][BB_CAM_SENSORS];

#define BB_ICLINK_LIST(X) X(ov2643) X(hm2056) X(sp0a19) X(ov7740) X(gc0310) X(bf3703) X(bf3005) X(bf2013)
#define BB_ICLINK_DECL(n) extern struct iclink_camera iclink_camera_##n, iclink_camera_##n##_dummy;
BB_ICLINK_LIST(BB_ICLINK_DECL)
#undef BB_ICLINK_DECL

int camera_detect_chipid(struct camera_detect *detect_chip);
int camera_autoset_iclink_data(u32 word0, u32 word2);
int camera_power_back(void *arg, int on);
int camera_power_front(void *arg, int on);
int camera_sensor_power_up(void *arg);
int camera_sensor_power_down(void *arg);
int camera_pwdn_stream(int stream);
int camera_sensor_specfmt_set(int slot, u32 fmt0, u32 fmt1);
/* Current slot (0, 1, 2 none) and power-down GPIO. */
int bb_camera_current_slot(void);
int bb_camera_current_pwdn(void);
void bb_camera_reset(void);

#ifdef __cplusplus
}
#endif

#endif
