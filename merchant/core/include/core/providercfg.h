/* Holder of the loaded provider configuration and supervisor-code step table, read by the
 * supervisor code. The start-up loading moves them into the global variables block and fills
 * them there; until then ProviderConfig_Load fills this holder from the extracted files. */
#ifndef MERCHANT_CORE_PROVIDERCFG_H
#define MERCHANT_CORE_PROVIDERCFG_H

#include <stdint.h>

#include "core/configfile.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProviderConfig {
    PspConfigData psp;
    SupPinStep *steps; /* malloc'ed, stepCount records; null when none */
    uint32_t stepCount;
} ProviderConfig;

extern ProviderConfig g_sProviderConfig;

/* Reads VQosConfig.DAT (an all-zero record with the logo flag set when it cannot be read) and the
 * step table (none when missing or unreadable). Returns 1. */
int ProviderConfig_Load(void);
/* Replaces the step table by a copy of count records (tests and the loader). */
void ProviderConfig_SetSteps(const SupPinStep *steps, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
