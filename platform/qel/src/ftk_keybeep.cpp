// Key feedback: the buzzer attributes of the keypad driver and the vibration motor.
#include "qel/ftk_keybeep.h"

#include <fcntl.h>
#include <string.h>

#include "qel_clock.h"
#include "syscore/devio.h"

namespace {
constexpr const char *kFreq = "/sys/devices/platform/keypad/buzzer_user_freq";
constexpr const char *kDuration = "/sys/devices/platform/keypad/buzzer_user_duration";
constexpr const char *kVolume = "/sys/devices/platform/keypad/buzzer_keypad_volume";
constexpr const char *kTrigger = "/sys/devices/platform/keypad/buzzer_user_trigger";
constexpr const char *kMotor = "/sys/devices/platform/misc/vibration_motor/powe";
constexpr int kVibrateMs = 100;
}  // namespace

extern "C" {

int ftk_sysfs_write(const char *path, const char *text) {
    if (!path || !text) return 1;
    int fd = dev_open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    size_t n = strlen(text);
    ssize_t w = dev_write(fd, text, n);
    dev_close(fd);
    return w == (ssize_t)n ? 0 : 1;
}

int ftk_key_beep(void) {
    ftk_sysfs_write(kFreq, "2000");
    ftk_sysfs_write(kDuration, "100");
    ftk_sysfs_write(kVolume, "50");
    return ftk_sysfs_write(kTrigger, "1");
}

void ftk_vibrate(void) {
    // Timed on the monotonic clock: setting the time of day back must not keep the motor on.
    ftk_sysfs_write(kMotor, "1");
    int64_t start = qel_mono_ms();
    while (qel_mono_ms() - start < kVibrateMs) qel_sleep_ms(10);
    ftk_sysfs_write(kMotor, "0");
}

}  // extern "C"
