/*
 * Backs the board hooks with one global FakeBoard, so the portable logic runs without hardware.
 * The hooks take their answers from fields of that board and record calls in it, with the trace
 * keeping them in call order. Time is virtual: the delay hooks advance now_us and return at once.
 * The modem lock is a real mutex, which lets a second thread truly wait for it. A test calls reset
 * first and then sets the fields the logic should see.
 */
#include "fake_env.h"

#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include "bb_env.h"
}

FakeBoard fake;

void FakeBoard::reset()
{
    // The new board comes first, so whatever the four resets read or record goes to it and is not
    // wiped afterwards.
    fake = FakeBoard();
    bb_gprs_reset();
    bb_camera_reset();
    bb_modem_reset();
    bb_wakeup_reset();
}

std::string FakeBoard::joined() const
{
    std::string s;
    for (auto &t : trace)
        s += (s.empty() ? "" : " ") + t;
    return s;
}

void FakeBoard::battery(bool online, const std::string &uv)
{
    files[BB_BAT_ONLINE] = online ? "1\n" : "0\n";
    files[BB_BAT_VOLTAGE] = uv;
}

namespace {
std::mutex modem_mutex;
std::mutex second_mutex;
std::condition_variable second_cv;
bool second_waiting = false, second_done = false;
std::thread second;
thread_local bool on_second = false;
}  // namespace

void fake_second_caller(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> g(second_mutex);
        // Cleared before the thread starts; a flag left from an earlier call would end the wait
        // below too soon.
        second_waiting = second_done = false;
    }
    // The previous thread must have been joined by now: assigning to a std::thread that is still
    // joinable terminates the program.
    second = std::thread([call] {
        on_second = true;
        call();
        // Taken only after call returns, because bb_modem_lock takes the same mutex inside call.
        std::lock_guard<std::mutex> g(second_mutex);
        second_done = true;
        second_cv.notify_all();
    });
    std::unique_lock<std::mutex> g(second_mutex);
    second_cv.wait(g, [] { return second_waiting || second_done; });
}

void fake_join_second_caller()
{
    if (second.joinable())
        second.join();
}

static void add(const std::string &s) { fake.trace.push_back(s); }

extern "C" {
void bb_gpio_set(int gpio, int value)
{
    fake.lines[gpio] = value;
    fake.line_times.push_back(fake.now_us);
    add(std::to_string(gpio) + "=" + std::to_string(value) + (fake.irq_disabled ? "i" : ""));
}
int bb_gpio_get(int gpio) { return fake.lines.count(gpio) ? fake.lines[gpio] : 0; }
void bb_gpio_output(int gpio, int value)
{
    fake.lines[gpio] = value;
    add(std::to_string(gpio) + ":" + std::to_string(value));
}
int bb_cts_request(void)
{
    fake.cts_requests++;
    return fake.cts_rc;
}
void bb_cts_free(void)
{
    fake.cts_frees++;
    if (fake.on_cts_free) {
        // A copy is run because the hook may set on_cts_free to nullptr, which would destroy the
        // function while it runs.
        auto hook = fake.on_cts_free;
        hook();
    }
}
void bb_msleep(unsigned int ms)
{
    fake.now_us += ms * 1000LL;
    add("s" + std::to_string(ms));
}
void bb_mdelay(unsigned int ms)
{
    fake.now_us += ms * 1000LL;
    add("d" + std::to_string(ms));
}
void bb_udelay(unsigned int us)
{
    fake.now_us += us;
    add("u" + std::to_string(us));
}
void bb_usleep_range(unsigned int min_us, unsigned int max_us)
{
    fake.now_us += min_us;
    add("r" + std::to_string(min_us) + "-" + std::to_string(max_us));
}
// Whole seconds, rounded down: now_us 1999999 gives 101 with the default boot_s.
s64 bb_mono_seconds(void) { return fake.boot_s + fake.now_us / 1000000; }
int bb_read_file(const char *path, char *buf, int size)
{
    auto it = fake.files.find(path);
    if (it == fake.files.end())
        return -2;
    // Copies at most size bytes and adds no NUL, so the caller has to terminate the text.
    int n = std::min<int>(size, (int)it->second.size());
    memcpy(buf, it->second.data(), n);
    return n;
}
void bb_reg_rmw(u32 phys, u32 clear, u32 set)
{
    fake.regs[phys] = (fake.regs[phys] & ~clear) | set;
    char b[64];
    snprintf(b, sizeof b, "reg%08X&~%X|%X", phys, clear, set);
    add(b);
}
void bb_log(int level, const char *fmt, ...)
{
    char b[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    fake.logs.push_back((level == BB_LOG_ERR ? "E " : "I ") + std::string(b));
}
unsigned long bb_irq_save(void)
{
    // Returns the depth before the increment; restoring that value lets nested sections unwind one
    // level at a time.
    return (unsigned long)fake.irq_disabled++;
}
void bb_irq_restore(unsigned long flags) { fake.irq_disabled = (int)flags; }
unsigned long bb_wake_lock(void) { return 0; }
void bb_wake_unlock(unsigned long) {}
void bb_modem_lock(void)
{
    if (on_second) {
        std::lock_guard<std::mutex> g(second_mutex);
        // Announced before the lock blocks, since a thread stuck in lock() could no longer tell
        // fake_second_caller to return.
        second_waiting = true;
        second_cv.notify_all();
    }
    modem_mutex.lock();
}
void bb_modem_unlock(void) { modem_mutex.unlock(); }
void bb_model_lock(int model)
{
    // A nested lock is recorded as a trace entry instead of hanging the test.
    if (fake.lock_depth[model]++)
        add("DEADLOCK");
}
void bb_model_unlock(int model) { fake.lock_depth[model]--; }
void bb_work_schedule(int model) { fake.work_scheduled.push_back(model); }

int get_cpuid_type(void) { return fake.cpu_type; }
void neon_enable(void) { fake.neon_calls++; }
int iproc_pm_wakeup_src_detect(int *src)
{
    *src = fake.wake_s;
    return fake.wake_r;
}
int scan_adc_latest(int channel)
{
    add("adc" + std::to_string(channel));
    return fake.adc[channel & 3];
}
int reg_gpio_set_pin(int pin, int dir, int value)
{
    fake.lines[pin] = value;
    add("pin" + std::to_string(pin) + "," + std::to_string(dir) + "," + std::to_string(value));
    return 0;
}
irqreturn_t mdm_cts_interrupt(int, void *) { return 0; }
const char *drovak_cfg_get(const char *key, const char *def)
{
    auto it = fake.cfg.find(key);
    return it == fake.cfg.end() ? def : it->second.c_str();
}
void audio_pll_chan_set_on(int ch, int arg) { add("pll" + std::to_string(ch) + "on" + std::to_string(arg)); }
void audio_pll_chan_set_off(int ch) { add("pll" + std::to_string(ch) + "off"); }
}
