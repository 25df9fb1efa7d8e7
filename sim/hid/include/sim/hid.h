/* The simulated HID devices and device events (hub module "hid").
 *
 *  - "/dev/hidrawN" is a sequenced-packet socket while device N is plugged in; each report is one
 *    8-byte packet to every reader. Unplugging closes every reader's connection (the next read
 *    returns 0) and removes the node.
 *  - "/sys/class/hidraw/hidrawN/device/report_descriptor" starts with 05 01 09 06 (keyboard),
 *    05 01 09 02 (mouse) or 06 00 FF 09 (a vendor page) while N is plugged in.
 *  - Device events: every datagram socket in SIM_UEVENT_DIR gets each event as a 32-bit
 *    little-endian sender port id (0: the kernel) followed by the text (NULs between the fields,
 *    none at the end), as the kernel's netlink socket would deliver it.
 *
 * simctl: hid plug N keyboard|mouse|other, hid report N <16 hex digits>, hid unplug N,
 * uevent [--sender P] TEXT (the two characters "\0" in TEXT stand for a NUL). */
#ifndef SIM_HID_H
#define SIM_HID_H

#define SIM_UEVENT_DIR "/sim/uevent"

/* The keypad driver's buzzer attributes and the vibration motor's: plain files the module makes,
 * which sim/devnodes serves with a call-log line per write. */
#define SIM_HID_SYSFS_ATTRS                                  \
    "/sys/devices/platform/keypad/buzzer_user_freq",         \
        "/sys/devices/platform/keypad/buzzer_user_duration", \
        "/sys/devices/platform/keypad/buzzer_keypad_volume", \
        "/sys/devices/platform/keypad/buzzer_user_trigger",  \
        "/sys/devices/platform/misc/vibration_motor/powe",   \
        "/sys/devices/platform/keypad/buzzer_keypad_enable"
/* The PED device switch: "1" hands the keypad, the touch panel or the LCD to the PED, "0" back to
 * the applications. sim/devnodes serves them like the attributes above, but nothing makes them:
 * a terminal profile creates the ones its model has. A write is ignored (and still call-logged)
 * while the file SIM_PED_SWITCH_STUCK names the device ("keypad", "touch" or "lcd"). */
#define SIM_PED_SWITCH_ATTRS                          \
    "/sys/devices/platform/keypad/ped",               \
        "/sys/devices/platform/touch_panel/ped",      \
        "/sys/devices/platform/lcd_fb/ped"
#define SIM_PED_SWITCH_STUCK "/sim/screen_stuck"
/* The PED's lights, the DPA power switch and the tamper trigger state: served like the switch
 * files (each write call-logged); a terminal profile or a test creates the ones its model has. */
#define SIM_PED_ALARM_ATTRS                                 \
    "/sys/devices/platform/misc/rf_red/power",              \
        "/sys/devices/platform/misc/rf_green/power",        \
        "/sys/devices/platform/misc/power_led/power",       \
        "/sys/devices/platform/misc/status_led/power",      \
        "/sys/devices/platform/misc/dpa_gpio/power", "/sys/zun/ped_trigger_state"
#define SIM_UEVENT_TEXT_MAX 4096

#endif
