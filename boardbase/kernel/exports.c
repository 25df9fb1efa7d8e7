/* Exports of the portable logic: the cellular GPIO records and the camera interface. */
#include <linux/module.h>

#include "../src/bb_board.h"

#define BB_EXPORT_RES(name, id, text) EXPORT_SYMBOL(gprs_##name##_res);
BB_GPRS_LIST(BB_EXPORT_RES)
#define BB_EXPORT_LINK(n) EXPORT_SYMBOL(iclink_camera_##n); EXPORT_SYMBOL(iclink_camera_##n##_dummy);
BB_ICLINK_LIST(BB_EXPORT_LINK)
EXPORT_SYMBOL(camera_dummy_data_def);
EXPORT_SYMBOL(camera_detect_chipid);
EXPORT_SYMBOL(camera_autoset_iclink_data);
EXPORT_SYMBOL(camera_power_back);
EXPORT_SYMBOL(camera_power_front);
EXPORT_SYMBOL(camera_sensor_power_up);
EXPORT_SYMBOL(camera_sensor_power_down);
EXPORT_SYMBOL(camera_pwdn_stream);
EXPORT_SYMBOL(camera_sensor_specfmt_set);
