// Stand-in for the tamper response (see standins_ped9.h).
#include "standins_ped9.h"

#include <atomic>
#include <mutex>

#include "ped_core/ped_state.h"
#include "ped_log.h"
#include "syscore/plat.h"

namespace {
// Answers vAttackTrigger with two log lines, a change of the runtime state and an entry in the
// event list, without touching keys or the screen. g_running admits one call at a time, while g_mu
// guards the list that tests read and clear.
std::mutex g_mu;
std::vector<std::pair<int, int>> g_events;
std::atomic<bool> g_running{false};
}  // namespace

extern "C" int vAttackTrigger(int attackType, int attackInfo) {
    PedLog("INFO: Welcome to vAttackTrigger[AttackType=%d, AttackInfo=%d ped_check_tamper=%d, "
           "ped_start_done=%d]",
           attackType, attackInfo, 1, 0);
    vPedLog("PED TAMPER[AttackType=%d, AttackInfo=%d ped_check_tamper=%d, ped_start_done=%d]",
            attackType, attackInfo, 1, 0);
    bool expected = false;
    // A call that overlaps another gets -3819, and neither sets the state nor enters the list.
    if (!g_running.compare_exchange_strong(expected, true)) {
        plat_calllog("vAttackTrigger", -3819, "%d,%d", attackType, attackInfo);
        return -3819;
    }
    PedSetRuntimeState(3);
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_events.emplace_back(attackType, attackInfo);
    }
    plat_calllog("vAttackTrigger", 0, "%d,%d", attackType, attackInfo);
    // Must be reached by each admitted call, or later ones would be refused.
    g_running.store(false);
    return 0;
}

namespace standin_ped9 {
std::vector<std::pair<int, int>> events() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_events;
}
void clear() {
    std::lock_guard<std::mutex> l(g_mu);
    g_events.clear();
}
}  // namespace standin_ped9
