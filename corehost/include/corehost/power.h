// The power half of corehostd: the device settings at start, the power manager (its state
// thread and the service "drovak.system.pm"), the input devices and the PIN-entry daemon's
// shutdown socket, the battery monitor, charge control with its history, and the sleep, wake,
// power-off and reboot sequences.
#pragma once

#include <linux/input.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "syscore/binder.h"

namespace corehost {

// ---- device files ------------------------------------------------------------------------------

// The first line of a platform file (line end cut, at most max - 1 bytes): false when it cannot
// be read.
bool read_first_line(const char *path, char *out, size_t max);
// The number at the start of a platform file; -1 when it cannot be read.
int read_int_file(const char *path);
// Writes a decimal number / a text to an existing platform file: 0, or -1 when it is missing
// or the write fails.
int write_int_file(const char *path, int value);
int write_text_file(const char *path, const char *text);
bool dev_file_exists(const char *path);
// Adds one to a counting property (absent counts as 0).
void prop_add_one(const char *name);

constexpr const char *kLcdBrightness = "/sys/class/backlight/pwm-backlight/brightness";
constexpr const char *kKeypadBacklight = "/sys/devices/platform/keypad/backlight_on";
constexpr const char *kBuzzerEnable = "/sys/devices/platform/keypad/buzzer_keypad_enable";
constexpr const char *kBuzzerVolume = "/sys/devices/platform/keypad/buzzer_keypad_volume";

// ---- device settings at start ------------------------------------------------------------------

void set_buzzer(int on);
void set_keypad_backlight(int on);
// The raw brightness of level (1..10) for model; 0 for level 0.
int brightness_of_level(const char *model, int level);
void set_lcd_brightness_level(int level);
void apply_device_settings();

// ---- power manager -----------------------------------------------------------------------------

enum PmStateNo {
    S_NORMAL = 1,
    S_STANDBY_TICK = 2,
    S_STANDBY = 3,
    S_POWEROFF = 4,
    S_SLEEP_TICK = 5,
    S_SLEEP = 6,
    S_REBOOT = 7,
};
const char *state_name(int state);

// The power manager's context. The binder looper, the power-manager thread and the battery
// thread share it: every field but the two states (under state_lock) is an atomic.
struct PmCtx {
    int prev_state = 0, state = 0;  // under state_lock
    std::atomic<int> screensaver_on{0};
    std::atomic<int> backlight_key{0}, backlight_key_held{0};
    std::atomic<int> saved_brightness{0}, saved_keypad_bl{0}, saved_buzzer{0};
    std::atomic<int> saver_level{0};
    std::atomic<int> backlight_key_disabled{0}, powerkey_disabled{0};
    std::atomic<int> saver_power_source{0};
    std::atomic<int> powerkey_reboots{0};
    std::atomic<int> backlight_time{0}, sleep_time{0}, sleep_wait_time{0}, autowake_time{0};
    std::atomic<int> timed_sleep{0};
    std::atomic<int> shutdown_delay{0};
    std::atomic<int64_t> standby_tick_start{0}, sleep_tick_start{0};
    std::atomic<int> fd_touch{-1}, fd_keypad{-1}, fd_keypad_ped{-1}, fd_power{-1};
    std::atomic<int> sleep_requested{0};
    std::atomic<int> poweroff_requested{0};
    std::atomic<int> poweroff_cancelled{0};
    std::atomic<int> confirm_shutdown{0};
    std::atomic<int> external_sleep_line{0};
    std::atomic<int> wake_detect{0}, wake_detect_wait{0};
    std::atomic<int> requester_uid{0};
    std::atomic<int> reason_powerkey{0};
    char model[60] = {};      // written at start only
    char boot_mode[32] = {};  // written at start only
    unsigned pass = 0;        // power-manager thread only
};
extern PmCtx pm_ctx;
// Turns the keypad, and the touch panel and power key when they are open, off (1) or on (0).
void inputs_disable(int v);
extern pthread_mutex_t pm_lock;
extern pthread_mutex_t state_lock;

int get_state();
void set_state(int state);
// Moves out of S_POWEROFF to S_NORMAL (the power-off sequence's own way back).
void force_state(int state);
bool charger_boot();

int s_app_lock(int kind);
int screensaver_allowed();
int poweroff_forbidden();
int s_check_sleep();
int bms_sleep_allowed(const char *model);

// Start-up steps 1 to 5 of the thread (no thread); s_pm_init does these and starts the thread.
void pm_ctx_init();
void s_pm_init();
// One pass of the thread (reload on every ninth, state step, input polling); no sleep.
void pm_pass();
void pm_reload_settings();
void pm_state_step();
void screen_on_actions();
void screensaver_actions();

// The service's request reader: 0, or 22 when the request is malformed.
struct PmRequest {
    uint32_t code = 0;
    int32_t word = 0;
};
uint32_t pm_read_request(uint32_t code, BinderIo *msg, PmRequest *out);
int pm_handler(BinderState *bs, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply,
               void *user);
// The request itself (under pm_lock): the result word; extra words (code 102) go to words.
uint32_t pm_request(const PmRequest &req, uint32_t euid, int32_t words[4], int *nwords);

// ---- input devices, keys, PIN-entry daemon -----------------------------------------------------

void input_devices_open(int open);
int poll_input();
int process_backlight_key(const struct input_event *events, int count);
int s_process_poweroff();

constexpr const char *kPedShutdownPath = "/tmp/PED_SHUTDOWN_SERVER";
int ped_shutdown_connect();
// Sends word and reads the answer: the answer's length, -1 unreachable, -2 send failed, -3 no
// answer.
int ped_exchange(const char *word, char *answer, size_t max);
void tell_ped_sleep();
void tell_ped_wake();
int tell_ped_poweroff();
int tell_ped_reboot();
int tell_ped_cmd(const char *word);

// ---- sequences ---------------------------------------------------------------------------------

int wake_interval(int level);
int set_autowakeup_time(int seconds);
int list_user_processes(int *list, int max);
void sleep_sequence();
void poweroff_sequence();
void reboot_sequence();
void stop_card_reader_daemons();

// ---- battery monitor ---------------------------------------------------------------------------

int battery_level();
int power_source();
int average_voltage();
void mark_voltage_stale();
int battery_warnings(int report);
int battery_warnings_changed();
void battery_log_append(const char *text, int long_form);
void battery_log_trim();
int battery_exhausted();
int state_of_health();
void battery_thread_start();
void charge_thread_stop();
// One round of the battery thread's loop (steps 1 to 5), without the 2-s sleep; tests drive it.
void battery_init();
void battery_round();
int low_battery_count();

// ---- charge control ----------------------------------------------------------------------------

int charge_start();
int charge_periodic();
void charge_recheck();
int charge_info(int *mode, int *capacity, int *upper, int *lower);
void c_db_flush();
int charge_adapter_input(int on);
bool charge_active();
int charge_sample_count();
// Test hook: closes the database and forgets the charge manager.
void charge_reset();

}  // namespace corehost
