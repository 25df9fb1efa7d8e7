// The command switches: sessions (commands 0 and 1) of the PCI PED and key-injection components,
// the X25519 sessions of component 73,
// the PCI PED API, the GPED API (which serves its own sessions through hooks) and the
// administration component; the other components answer "unknown" until their handlers arrive.
#include "ped_components.h"

#include "ped_api/gped_switch.h"
#include "ped_api/ped_curve.h"
#include "ped_api/ped_api.h"
#include "ped_api/ped_pci.h"
#include "ped_api/ped_rki.h"
#include "ped_daemon/ped_errno.h"
#include "ped_daemon/ped_ipc.h"
#include "ped_log.h"
#include "ped_session.h"

namespace {

// Commands 0 and 1; true when the command was one of them.
bool session_commands(int sock, const uint8_t *req, uint8_t *ans) {
    PedIpcHeader h;
    PedGetHeader(req, &h);
    if (h.uiCommand == 0) {
        PedAnswerResult(ans, h.uiComponent, 0, PedSessionOpen(sock, h.uiComponent));
        return true;
    }
    if (h.uiCommand == 1) {
        PedSessionClose(sock, h.uiComponent);
        if (h.uiComponent == PED_COMP_PCI) PedCloseNoticeChannel();
        PedPutHeader(ans, h.uiComponent, 1, 0);
        return true;
    }
    return false;
}

void pci_switch(int sock, const uint8_t *req, uint8_t *ans) {
    if (session_commands(sock, req, ans)) return;
    vPciPedApis(sock, req, ans);
}

void admin_switch(int sock, const uint8_t *req, uint8_t *ans) { vPedAdminApis(sock, req, ans); }

// Component 68 reads the caller's credentials before every command, its sessions' included.
int32_t gped_session_open(int sock) {
    return PedSessionOpen(sock, PED_COMP_GPED);
}
void gped_session_close(int sock) {
    PedSessionClose(sock, PED_COMP_GPED);
}

// The key-injection component: its commands answer under their own number, but 24 under 20, 28
// under 4, and one it does not serve under 47 without payload.
void vPedRkiApis(int, const uint8_t *req, uint8_t *ans) {
    PedIpcHeader h;
    PedGetHeader(req, &h);
    uint32_t n = 0;
    if (PedRkiCommand(h.uiCommand, req + PED_IPC_HDR_LEN, h.uiLength, ans + PED_IPC_HDR_LEN, &n) == 0) {
        const uint32_t shown = h.uiCommand == 24 ? 20 : h.uiCommand == 28 ? 4 : h.uiCommand;
        PedPutHeader(ans, PED_COMP_RKI, shown, n);
        return;
    }
    PedLog("ERR: vPedRkiApis not support this command: %d", h.uiCommand);
    PedPutHeader(ans, PED_COMP_RKI, 47, 0);
}

void rki_switch(int sock, const uint8_t *req, uint8_t *ans) {
    if (session_commands(sock, req, ans)) return;
    vPedRkiApis(sock, req, ans);
}

// Component 73: its requests are served in full by the X25519 session layer.
void vPedCurveApis(int sock, const uint8_t *req, uint8_t *ans) {
    PedIpcHeader h;
    PedGetHeader(req, &h);
    uint32_t n = 0;
    const uint32_t len = h.uiLength > PED_IPC_MAX_PAYLOAD ? PED_IPC_MAX_PAYLOAD : h.uiLength;
    const uint32_t shown =
        PedCurveCommand(sock, h.uiCommand, req + PED_IPC_HDR_LEN, len, ans + PED_IPC_HDR_LEN, PED_IPC_MAX_PAYLOAD, &n);
    PedPutHeader(ans, PED_COMP_CURVE, shown, n);
}

}  // namespace

void PedRegisterSessionSwitches(void) {
    PedRegisterComponent(PED_COMP_PCI, pci_switch);
    PedRegisterComponent(PED_COMP_ADMIN, admin_switch);
    GPedSetSessionHooks(gped_session_open, gped_session_close);
    PedRegisterComponent(PED_COMP_GPED, vPedGPedApis);
    PedRegisterComponent(PED_COMP_RKI, rki_switch);
    PedCurveSetAdmission(PedCurveSessionOpen, PedCurveSessionRelease);
    PedSetCloseSessionHook(CurveCloseSessionBySocket);
    PedRegisterComponent(PED_COMP_CURVE, vPedCurveApis);
}
