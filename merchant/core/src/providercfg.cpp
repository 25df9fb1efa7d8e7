// The provider configuration holder (see core/providercfg.h).
#include "core/providercfg.h"

#include <stdlib.h>
#include <string.h>

// Holds the one global provider configuration: a load fills in the saved data or defaults, then
// replaces the step table with a heap copy owned here.
ProviderConfig g_sProviderConfig;

// The old table is freed before the copy is made, so steps must not point into it; null, a zero
// count or a failed allocation leaves no steps.
extern "C" void ProviderConfig_SetSteps(const SupPinStep *steps, uint32_t count) {
    free(g_sProviderConfig.steps);
    g_sProviderConfig.steps = nullptr;
    g_sProviderConfig.stepCount = 0;
    if (!steps || count == 0) return;
    auto *copy = static_cast<SupPinStep *>(malloc(count * sizeof(SupPinStep)));
    if (!copy) return;
    memcpy(copy, steps, count * sizeof(SupPinStep));
    g_sProviderConfig.steps = copy;
    g_sProviderConfig.stepCount = count;
}

extern "C" int ProviderConfig_Load(void) {
    if (!ConfigFile_getSavedData(&g_sProviderConfig.psp)) {
        memset(&g_sProviderConfig.psp, 0, sizeof g_sProviderConfig.psp);
        g_sProviderConfig.psp.pspLogo = 1;
    }
    // Emptied first, so a failed read below cannot leave steps from an earlier load.
    ProviderConfig_SetSteps(nullptr, 0);
    uint32_t count = 0;
    if (ConfigFile_getSupervisorPinStepCount(&count) && count > 0) {
        auto *table = static_cast<SupPinStep *>(calloc(count, sizeof(SupPinStep)));
        if (table && ConfigFile_getSupervisorPinConfig(table)) ProviderConfig_SetSteps(table, count);
        // The setter took its own copy, so this table is freed on success and failure alike.
        free(table);
    }
    return 1;
}
