// The trace hook (mui/uitrace.h).
#include "mui/uitrace.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<UiTraceHook> g_hook{nullptr};
struct Named {
    const void *fn;
    const char *name;
};
// Guards g_names and g_name_count.
std::mutex g_names_mu;
Named g_names[64];
int g_name_count = 0;
}  // namespace

void UiTraceSetHook(UiTraceHook hook) { g_hook = hook; }

// Stores the pointer and not a copy, so the name must outlive its use. A known function gets the
// new name; once 64 are held, further functions are dropped and read as "handler".
void UiTraceName(const void *fn, const char *name) {
    std::lock_guard<std::mutex> l(g_names_mu);
    for (int i = 0; i < g_name_count; ++i)
        if (g_names[i].fn == fn) {
            g_names[i].name = name;
            return;
        }
    if (g_name_count < 64) g_names[g_name_count++] = {fn, name};
}

const char *UiTraceNameOf(const void *fn) {
    if (!fn) return "";
    std::lock_guard<std::mutex> l(g_names_mu);
    for (int i = 0; i < g_name_count; ++i)
        if (g_names[i].fn == fn) return g_names[i].name;
    return "handler";
}

void UiTrace(const char *what, int number, int result, const char *name, const char *l1, const char *l2,
             const char *l3) {
    // Loaded once, so the null test and the call use the same hook even if another thread changes
    // it in between.
    UiTraceHook h = g_hook.load();
    if (!h) return;
    UiTraceRecord r{what, number, result, name ? name : "", {l1 ? l1 : "", l2 ? l2 : "", l3 ? l3 : ""}};
    h(&r);
}
