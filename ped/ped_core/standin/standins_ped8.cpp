// Stand-in for the PIN-interval waiting screen (see standins_ped8.h).
#include "standins_ped8.h"

#include <mutex>

#include "syscore/plat.h"

namespace {
// Records the seconds of each iPedWaitInterval call and answers at once with the result preset by
// set_result, both under one mutex.
std::mutex g_mu;
std::vector<int> g_asked;
int g_result = 0;
}  // namespace

extern "C" int iPedWaitInterval(int seconds) {
    int r;
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_asked.push_back(seconds);
        r = g_result;
    }
    // Logged after the lock is released, with the result taken under it.
    plat_calllog("iPedWaitInterval", r, "%d", seconds);
    return r;
}

namespace standin_ped8 {
std::vector<int> asked() {
    std::lock_guard<std::mutex> l(g_mu);
    // The copy is made under the lock, so later calls do not change it.
    return g_asked;
}
void set_result(int result) {
    std::lock_guard<std::mutex> l(g_mu);
    g_result = result;
}
void clear() {
    std::lock_guard<std::mutex> l(g_mu);
    g_asked.clear();
    g_result = 0;
}
}  // namespace standin_ped8
