// Who may call what. Every command the daemon serves has one row here; the dispatcher looks the
// request up before the component's switch runs, so no handler judges its caller by itself.
// Commands that load, derive, erase or replace keys, set the PIN-entry limit, lock the PED or
// change the device's key-injection keys and bindings are for privileged callers (system users,
// maker-signed applications and the main application); the rest for every admitted caller.
#include "ped_authz.h"

#include <stddef.h>

#include "ped_daemon/ped_errno.h"
#include "ped_daemon/ped_ipc.h"
#include "ped_log.h"
#include "ped_session.h"

namespace {

constexpr int kAny = PED_CALLER_REFUSED;   // opening and closing a session
constexpr int kApp = PED_CALLER_USER;      // every admitted caller
constexpr int kPriv = PED_CALLER_MAINAPP;  // privileged callers

constexpr PedAuthRow kRows[] = {
    // Component 64, the PCI PED API.
    {64, 0, kAny},    {64, 1, kAny},    {64, 2, kApp},    {64, 3, kPriv},   {64, 4, kApp},    {64, 5, kApp},
    {64, 6, kPriv},   {64, 8, kApp},    {64, 9, kApp},    {64, 10, kPriv},  {64, 12, kPriv},  {64, 13, kPriv},
    {64, 14, kApp},   {64, 15, kApp},   {64, 16, kApp},   {64, 17, kApp},   {64, 18, kApp},   {64, 19, kPriv},
    {64, 20, kApp},   {64, 21, kApp},   {64, 22, kApp},   {64, 23, kApp},   {64, 24, kApp},   {64, 25, kApp},
    {64, 26, kPriv},  {64, 27, kApp},   {64, 28, kApp},   {64, 29, kPriv},  {64, 30, kApp},   {64, 31, kPriv},
    {64, 32, kApp},   {64, 42, kApp},   {64, 48, kApp},   {64, 49, kApp},   {64, 50, kApp},   {64, 51, kApp},
    {64, 52, kApp},   {64, 54, kApp},   {64, 55, kApp},   {64, 56, kPriv},  {64, 57, kApp},   {64, 58, kApp},
    {64, 59, kApp},   {64, 60, kApp},   {64, 61, kPriv},  {64, 62, kApp},   {64, 63, kApp},   {64, 68, kPriv},
    {64, 69, kApp},   {64, 70, kPriv},  {64, 71, kApp},   {64, 72, kApp},   {64, 73, kApp},   {64, 74, kApp},
    {64, 75, kApp},   {64, 76, kApp},   {64, 77, kPriv},  {64, 78, kPriv},  {64, 79, kApp},   {64, 80, kApp},
    {64, 81, kApp},   {64, 82, kApp},
    // Component 66, administration: locking the PED.
    {66, 6, kPriv},
    // Component 68, the GPED API: key injection is privileged.
    {68, 0, kAny},    {68, 1, kAny},    {68, 2, kApp},    {68, 3, kPriv},   {68, 4, kPriv},   {68, 5, kApp},
    {68, 6, kApp},    {68, 7, kApp},    {68, 8, kApp},    {68, 9, kApp},    {68, 10, kApp},   {68, 11, kApp},
    {68, 12, kApp},   {68, 13, kApp},   {68, 14, kApp},   {68, 15, kApp},   {68, 16, kApp},   {68, 17, kApp},
    {68, 18, kApp},   {68, 19, kApp},   {68, 20, kApp},   {68, 21, kApp},   {68, 23, kApp},   {68, 24, kPriv},
    // Component 69, key injection: privileged but for the device identifier, the public keys
    // and the states.
    {69, 0, kAny},    {69, 1, kAny},    {69, 2, kApp},    {69, 3, kPriv},   {69, 4, kApp},    {69, 5, kApp},
    {69, 6, kPriv},   {69, 7, kPriv},   {69, 8, kPriv},   {69, 9, kPriv},   {69, 10, kPriv},  {69, 11, kPriv},
    {69, 12, kPriv},  {69, 13, kPriv},  {69, 14, kPriv},  {69, 15, kPriv},  {69, 16, kPriv},  {69, 17, kPriv},
    {69, 18, kPriv},  {69, 19, kPriv},  {69, 20, kPriv},  {69, 21, kApp},   {69, 22, kPriv},  {69, 23, kPriv},
    {69, 24, kPriv},  {69, 25, kPriv},  {69, 26, kPriv},  {69, 27, kPriv},  {69, 28, kPriv},  {69, 29, kPriv},
    {69, 30, kPriv},  {69, 31, kPriv},  {69, 32, kPriv},  {69, 33, kPriv},  {69, 34, kPriv},  {69, 35, kPriv},
    {69, 36, kPriv},  {69, 37, kApp},   {69, 38, kPriv},  {69, 39, kPriv},  {69, 40, kApp},   {69, 41, kPriv},
    {69, 42, kPriv},  {69, 43, kPriv},  {69, 44, kPriv},  {69, 45, kPriv},  {69, 46, kPriv},
    // Component 73, X25519 sessions: the open runs the identity check itself.
    {73, 0, kAny},    {73, 1, kApp},    {73, 2, kApp},    {73, 3, kApp},    {73, 4, kApp},    {73, 5, kApp},
    {73, 6, kApp},    {73, 7, kApp},    {73, 8, kApp},    {73, 9, kApp},    {73, 10, kApp},   {73, 11, kApp},
};

// The header command word of a component-69 answer.
uint32_t rki_shown(uint32_t command) {
    return command == 24 ? 20 : command == 28 ? 4 : command;
}

void refuse(uint32_t component, uint32_t command, int32_t code, uint8_t *ans) {
    switch (component) {
        case PED_COMP_ADMIN:
            PedPutHeader(ans, PED_COMP_ADMIN, 8, 0);
            break;
        case PED_COMP_RKI:
            PedAnswerResult(ans, component, rki_shown(command), code);
            break;
        default:
            PedAnswerResult(ans, component, command, code);
            break;
    }
}

// The answer each component gives a command it does not know.
void unknown(uint32_t component, uint32_t command, uint8_t *ans) {
    switch (component) {
        case PED_COMP_PCI:
            PedLog("ERR: vPciPedApis not support this command: %d", static_cast<int>(command));
            PedAnswerResult(ans, component, command, ERR_PED_UNSUPPORTED);
            break;
        case PED_COMP_ADMIN:
            PedLog("ERR: vPedAdminApis not support this command: %d", static_cast<int>(command));
            PedPutHeader(ans, PED_COMP_ADMIN, 8, 0);
            break;
        case PED_COMP_GPED:
            PedLog("ERR: vPedGPedApis not support this command: %d", static_cast<int>(command));
            PedPutHeader(ans, component, 25, 0);
            break;
        case PED_COMP_RKI:
            PedLog("ERR: vPedRkiApis not support this command: %d", static_cast<int>(command));
            PedPutHeader(ans, component, 47, 0);
            break;
        default:
            PedAnswerResult(ans, component, 12, ERR_PED_UNSUPPORTED);
            break;
    }
}

}  // namespace

const PedAuthRow *PedAuthFind(uint32_t component, uint32_t command) {
    for (const PedAuthRow &r : kRows)
        if (r.component == component && r.command == command) return &r;
    return nullptr;
}

const PedAuthRow *PedAuthRows(int *count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

bool PedAuthorize(uint32_t component, uint32_t command, int cls, uint8_t *ans) {
    const PedAuthRow *row = PedAuthFind(component, command);
    if (row && row->lowest <= cls) return true;
    if (cls == PED_CALLER_REFUSED) {
        // No admitted identity on this connection (for 64, 68 and 69: no session).
        refuse(component, command, ERR_PED_NEED_ADMIN, ans);
        return false;
    }
    if (!row) {
        unknown(component, command, ans);
        return false;
    }
    PedLog("ERR: ped_ipc_handler command %u/%u refused to caller class %d", component, command, cls);
    refuse(component, command, ERR_PED_APP_REFUSED, ans);
    return false;
}
