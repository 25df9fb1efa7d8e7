// The code derivations for a given date and terminal ID. Linked into test builds only
// (merchant_core_testcodes): nothing in the application may compute codes for other dates.
#include "core/supervisor.h"

extern "C" void Get_Supervisor_Pin_Test(char *out, const char *now, const char *terminalId) {
    Supervisor_Derive(out, now, terminalId, 1);
}

extern "C" void Get_Reset_Pin_Test(char *out, const char *now, const char *terminalId) {
    Supervisor_Derive(out, now, terminalId, 2);
}
