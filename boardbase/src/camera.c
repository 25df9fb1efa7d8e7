/* Camera detection from the configuration, slot filling, and the sensors' power sequences. */
#include "bb_board.h"
#include "bb_env.h"

/* Reads the camera settings, turns sensor codes into ids, ties each detected sensor to a slot and
   runs the power sequences of both slots. Slot 0 is the back camera and slot 1 the front one;
   camera_autoset_iclink_data goes from the settings through detection to place, which gives each
   link its power callback. Both callbacks end in camera_power, which records the active slot and
   its power-down pin for streaming, suspend and resume. bb_camera_reset puts these shared records
   in their start state, so GPIO numbers and custom power functions have to be filled in after it. */
const struct bb_cam_sensor bb_cam_sensors[BB_CAM_SENSORS] = {
    {"01", 1, "ov2643", 0x30}, {"92", 2, "hm2056", 0x24}, {"93", 3, "sp0a19", 0x70},
    {"94", 4, "ov7740", 0x71}, {"02", 5, "gc0310", 0x72}, {"03", 6, "bf3703", 0x73},
    {"04", 7, "bf3005", 0x74}, {"09", 8, "bf2013", 0x75},
};

/* Gives every sensor two links, because one model fitted in both slots needs a separate power
   callback per slot. The list order must follow bb_cam_sensors, since links are looked up by id
   minus one. */
#define CAM_LINKS(n) \
    struct iclink_camera iclink_camera_##n = {0, 0, 0, NULL, "unicam-camera", NULL, NULL}; \
    struct iclink_camera iclink_camera_##n##_dummy = {0, 0, 0, NULL, "unicam-camera", NULL, NULL};
BB_ICLINK_LIST(CAM_LINKS)

#define CAM_NORMAL(n) &iclink_camera_##n,
#define CAM_DUMMY(n) &iclink_camera_##n##_dummy,
struct iclink_camera *const bb_cam_links[2][BB_CAM_SENSORS] = {
    {BB_ICLINK_LIST(CAM_NORMAL)},
    {BB_ICLINK_LIST(CAM_DUMMY)},
};

struct camera_desc bb_cam_descs[2][BB_CAM_SENSORS];

#define SLOT_INIT {0, 0, NULL, BB_CAM_NO_GPIO, BB_CAM_NO_GPIO, {0}, {1, 1, 1, 1, 1}, {0}, NULL, {0}}
struct camera_dummy_data camera_dummy_data_def[2] = {SLOT_INIT, SLOT_INIT};

/* Power-down pin of the camera last switched on; camera_pwdn_stream refuses to act while it is
   BB_CAM_NO_GPIO. */
static int cur_pwdn = BB_CAM_NO_GPIO;
/* 2 means that no camera is on. Suspend leaves the value in place so that resume knows which slot
   to restart. */
static int cur_slot = 2;
/* Set from suspend until resume has finished; while it is set, switching off keeps cur_slot and
   cur_pwdn. */
static int resuming;

void bb_camera_reset(void)
{
    static const struct camera_dummy_data init = SLOT_INIT;
    int s, i;
    for (s = 0; s < 2; s++) {
        camera_dummy_data_def[s] = init;
        for (i = 0; i < BB_CAM_SENSORS; i++) {
            struct iclink_camera *l = bb_cam_links[s][i];
            l->word0 = l->word2 = 0;
            l->power = NULL;
            /* Link and descriptor point at each other, so both sides must use the same slot and
               sensor index. */
            l->desc = &bb_cam_descs[s][i];
            bb_cam_descs[s][i].link = l;
            bb_cam_descs[s][i].width = 640;
            bb_cam_descs[s][i].height = 480;
        }
    }
    cur_pwdn = BB_CAM_NO_GPIO;
    cur_slot = 2;
    resuming = 0;
}

int bb_camera_current_slot(void)
{
    return cur_slot;
}

int bb_camera_current_pwdn(void)
{
    return cur_pwdn;
}

static int str_eq(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

/* A prefix test, so "01x" passes for "01". If s is the shorter string, its terminator differs from
   the pattern character and the loop stops there. */
static int starts(const char *s, const char *p)
{
    while (*p)
        if (*s++ != *p++)
            return 0;
    return 1;
}

/* Needs an exact match: "02" gives 5 but "022" gives 0. Zero covers both a missing and an unknown
   code, which is why the ids start at 1. */
static u32 sensor_id(const char *code)
{
    int i;
    if (!code)
        return 0;
    for (i = 0; i < BB_CAM_SENSORS; i++)
        if (str_eq(code, bb_cam_sensors[i].code))
            return bb_cam_sensors[i].id;
    return 0;
}

int camera_detect_chipid(struct camera_detect *detect_chip)
{
    const char *num = drovak_cfg_get("camera_number", NULL);
    const char *back = drovak_cfg_get("camera_back", NULL);
    const char *front = drovak_cfg_get("camera_front", NULL);

    if (!detect_chip) {
        bb_log(BB_LOG_ERR, "detect_chip is null\n");
        return -22;
    }
    /* Cleared before the settings are checked, so a caller finds zeros after a failure too. A
       camera_number starting with neither 01 nor 02 returns 0 with a count of 0. */
    detect_chip->back_id = detect_chip->front_id = detect_chip->same = detect_chip->count = 0;
    if (!num) {
        bb_log(BB_LOG_ERR, "camera_number setting null\n");
        return -22;
    }
    if (starts(num, "01") && !back && !front) {
        bb_log(BB_LOG_ERR, "cam_num is 01, camera_back and camera_front are null\n");
        return -22;
    }
    if (starts(num, "02")) {
        u32 b, f;
        if (!back || !front) {
            bb_log(BB_LOG_ERR, "cam_num is 02, camera_back and camera_front one is null\n");
            return -22;
        }
        b = sensor_id(back);
        f = sensor_id(front);
        detect_chip->count = 2;
        detect_chip->back_id = b;
        detect_chip->front_id = f;
        /* Two unknown codes both give 0 and must not pass for a shared sensor, as the caller
           subtracts 1 from the id to index the links. */
        detect_chip->same = b == f && b != 0;
    } else if (starts(num, "01")) {
        detect_chip->back_id = sensor_id(back);
        detect_chip->front_id = sensor_id(front);
        detect_chip->same = 0;
        detect_chip->count = 1;
    }
    return 0;
}

static int place(int slot, u32 id, struct iclink_camera *link, u32 word0, u32 word2)
{
    if (slot > 1 || !link) {
        bb_log(BB_LOG_ERR, "%s error\n", __func__);
        return -22;
    }
    link->word0 = word0;
    link->word2 = word2;
    link->power = slot == 0 ? camera_power_back : camera_power_front;
    camera_dummy_data_def[slot].present = 1;
    camera_dummy_data_def[slot].sensor_id = id;
    camera_dummy_data_def[slot].link = link;
    return 0;
}

int camera_autoset_iclink_data(u32 word0, u32 word2)
{
    struct camera_detect d;
    int r = camera_detect_chipid(&d);

    if (r)
        return r;
    /* With one model in both slots, the front takes the second link set: code 02 twice gives id 5,
       so back uses bb_cam_links[0][4] and front bb_cam_links[1][4]. */
    if (d.count == 2 && d.same) {
        place(0, d.back_id, bb_cam_links[0][d.back_id - 1], word0, word2);
        place(1, d.back_id, bb_cam_links[1][d.back_id - 1], word0, word2);
    } else if (d.count == 1 || d.count == 2) {
        /* Id 0 leaves the slot empty without an error, and the bounds keep the index inside the
           table. */
        if (d.back_id >= 1 && d.back_id <= BB_CAM_SENSORS)
            place(0, d.back_id, bb_cam_links[0][d.back_id - 1], word0, word2);
        if (d.front_id >= 1 && d.front_id <= BB_CAM_SENSORS)
            place(1, d.front_id, bb_cam_links[0][d.front_id - 1], word0, word2);
    }
    return 0;
}

static void cam_dual_shutdown_each(int slot)
{
    const char *num = drovak_cfg_get("camera_number", NULL);
    const struct camera_dummy_data *o = &camera_dummy_data_def[1 - slot];

    if (!num) {
        bb_log(BB_LOG_ERR, "%s: camera_number setting null\n", __func__);
        return;
    }
    if (!starts(num, "02"))
        return;
    if (o->reset_gpio == BB_CAM_NO_GPIO || o->pwdn_gpio == BB_CAM_NO_GPIO) {
        bb_log(BB_LOG_ERR, "%s: gpio setting back fail\n", __func__);
        return;
    }
    /* Same order as the normal off sequence: reset high, a pause of 1 ms, then power-down high. */
    bb_gpio_output(o->reset_gpio, 1);
    bb_usleep_range(1000, 1100);
    bb_gpio_output(o->pwdn_gpio, 1);
}

static int camera_power(int slot, void *arg, int on, const char *fn)
{
    struct camera_dummy_data *d = &camera_dummy_data_def[slot];
    int r;

    /* The two pins are needed only by the default sequence; a custom power function replaces it
       entirely. */
    if (!d->custom_power && (d->reset_gpio == BB_CAM_NO_GPIO || d->pwdn_gpio == BB_CAM_NO_GPIO)) {
        bb_log(BB_LOG_ERR, slot == 0 ? "%s(default): gpio setting back fail\n"
                                     : "%s(default): gpio setting front fail\n", fn);
        return -22;
    }
    bb_reg_rmw(BB_REG_CAM_CTRL, 0x7FFu, 0);
    bb_reg_rmw(BB_REG_CAM_CLK, 0, 1u << 8);
    if (d->custom_power) {
        if (on) {
            cur_slot = slot;
            cur_pwdn = BB_CAM_NO_GPIO;
            /* The custom function may store its own power-down pin through the last argument, and
               camera_pwdn_stream then drives that pin. */
            r = d->custom_power(arg, on, &cur_pwdn);
            audio_pll_chan_set_on(2, 0);
        } else {
            if (!resuming) {
                cur_pwdn = BB_CAM_NO_GPIO;
                cur_slot = 2;
            }
            r = d->custom_power(arg, 0, &cur_pwdn);
            audio_pll_chan_set_off(2);
        }
        return r;
    }
    if (on) {
        /* The other camera of a dual set goes down first. A failure in there is only logged and
           does not stop this camera from starting. */
        cam_dual_shutdown_each(slot);
        cur_pwdn = d->pwdn_gpio;
        cur_slot = slot;
        bb_gpio_output(d->reset_gpio, 1);
        bb_usleep_range(10000, 10100);
        bb_gpio_output(d->reset_gpio, 0);
        bb_usleep_range(10000, 10100);
        bb_gpio_output(d->pwdn_gpio, 1);
        bb_usleep_range(10000, 10100);
        bb_gpio_output(d->pwdn_gpio, 0);
        bb_usleep_range(10000, 10100);
        bb_gpio_output(d->reset_gpio, 1);
        bb_usleep_range(10000, 10100);
        audio_pll_chan_set_on(2, 0);
        return 0;
    }
    if (!resuming) {
        cur_pwdn = BB_CAM_NO_GPIO;
        cur_slot = 2;
    }
    bb_gpio_output(d->reset_gpio, 1);
    bb_usleep_range(1000, 1100);
    bb_gpio_output(d->pwdn_gpio, 1);
    audio_pll_chan_set_off(2);
    return 0;
}

int camera_power_back(void *arg, int on)
{
    return camera_power(0, arg, on, __func__);
}

int camera_power_front(void *arg, int on)
{
    return camera_power(1, arg, on, __func__);
}

int camera_sensor_power_down(void *arg)
{
    /* Must come before the off call, which would otherwise reset the slot to 2 and leave resume
       without a camera to choose. */
    resuming = 1;
    if (cur_slot == 1)
        camera_power_front(arg, 0);
    else
        camera_power_back(arg, 0);
    return 0;
}

int camera_sensor_power_up(void *arg)
{
    if (cur_slot == 1)
        camera_power_front(arg, 1);
    else
        camera_power_back(arg, 1);
    /* Cleared only after power-up, so that the next ordinary off forgets the slot again. */
    resuming = 0;
    return 0;
}

int camera_pwdn_stream(int stream)
{
    if (cur_pwdn == BB_CAM_NO_GPIO)
        return -22;
    bb_gpio_output(cur_pwdn, stream ? 0 : 1);
    return 0;
}

int camera_sensor_specfmt_set(int slot, u32 fmt0, u32 fmt1)
{
    if (!fmt0 || !fmt1)
        return -19;
    /* Other slot numbers are accepted but ignored: slot 2 with two nonzero formats returns 0 and
       stores nothing. */
    if (slot == 0 || slot == 1) {
        camera_dummy_data_def[slot].specfmt[0] = fmt0;
        camera_dummy_data_def[slot].specfmt[1] = fmt1;
    }
    return 0;
}
