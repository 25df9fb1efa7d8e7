// Test double of the tamper response (see tamper_recorder.h).
#include "tamper_recorder.h"

#include <atomic>
#include <mutex>

#include "ped_core/ped_state.h"
#include "ped_log.h"
#include "syscore/plat.h"

namespace {
// Guards the event list and the three alarm lists further down, as the recorded functions and the
// test may run on different threads.
std::mutex g_mu;
std::vector<std::pair<int, int>> g_events;
// Set while a trigger is being handled. It is separate from the mutex so that an overlapping call
// is turned away instead of waiting.
std::atomic<bool> g_running{false};
}  // namespace

extern "C" int vAttackTrigger(int attackType, int attackInfo) {
    PedLog("INFO: Welcome to vAttackTrigger[AttackType=%d, AttackInfo=%d ped_check_tamper=%d, "
           "ped_start_done=%d]",
           attackType, attackInfo, 1, 0);
    vPedLog("PED TAMPER[AttackType=%d, AttackInfo=%d ped_check_tamper=%d, ped_start_done=%d]",
            attackType, attackInfo, 1, 0);
    bool expected = false;
    // An overlapping call gets -3819 and leaves no event, though its two opening lines are already
    // logged.
    if (!g_running.compare_exchange_strong(expected, true)) {
        plat_calllog("vAttackTrigger", -3819, "%d,%d", attackType, attackInfo);
        return -3819;
    }
    // The state changes before the event is stored, so a test that finds the event also finds the
    // PED marked.
    PedSetRuntimeState(3);
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_events.emplace_back(attackType, attackInfo);
    }
    plat_calllog("vAttackTrigger", 0, "%d,%d", attackType, attackInfo);
    // Released last, after the call is logged; from here the next trigger is accepted.
    g_running.store(false);
    return 0;
}

namespace standin_ped9 {
// Returns a copy made under the lock, so the caller can go through it while new events arrive.
std::vector<std::pair<int, int>> events() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_events;
}
// Forgets the events only; the runtime state set by a trigger stays as it is.
void clear() {
    std::lock_guard<std::mutex> l(g_mu);
    g_events.clear();
}
}  // namespace standin_ped9

// ---- the tamper action, trigger state, alarm patterns and flags the tamper screens call ----

namespace {
std::vector<int> g_trigger_states;
std::vector<int> g_blinks;
std::vector<int> g_beeps;
}  // namespace

// The trigger's log lines print a fixed 1 and do not read this variable.
int ped_check_tamper = 1;

extern "C" int vAttackAction(void) {
    char mode[PROP_VALUE_MAX] = {0};
    // The mode is read for the log line alone and does not change the answer.
    property_get("ro.fac.security_mode", mode, "");
    PedLog("INFO: vAttackAction ro.fac.security_mode value=%s", mode);
    plat_calllog("vAttackAction", 0, "%s", "");
    return 0;
}

extern "C" void SetTriggerState(int value) {
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_trigger_states.push_back(value);
    }
    plat_calllog("SetTriggerState", 0, "0x%08x", static_cast<unsigned>(value));
}

extern "C" void vPedAlarmBlink(int count) {
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_blinks.push_back(count);
    }
    plat_calllog("vPedAlarmBlink", 0, "%d", count);
}

extern "C" void vPedAlarmBeep(int count) {
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_beeps.push_back(count);
    }
    plat_calllog("vPedAlarmBeep", 0, "%d", count);
}

extern "C" int s_IsSnEmpty(void) {
    char sn[PROP_VALUE_MAX] = {0};
    // Answers 1 for a failed read, a length of 0 or a leading NUL, and 0 for any other text.
    return property_get("ro.fac.sn", sn, "") <= 0 || sn[0] == '\0' ? 1 : 0;
}

namespace standin_ped9 {
std::vector<int> trigger_states() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_trigger_states;
}
std::vector<int> blinks() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_blinks;
}
std::vector<int> beeps() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_beeps;
}
// Empties the three alarm lists under one lock, so no reader sees them half cleared; the events
// have their own clear.
void clear_alarms() {
    std::lock_guard<std::mutex> l(g_mu);
    g_trigger_states.clear();
    g_blinks.clear();
    g_beeps.clear();
}
}  // namespace standin_ped9
