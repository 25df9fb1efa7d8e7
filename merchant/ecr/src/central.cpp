// The central mode (protocol 5 on the LAN): after a card read the terminal dials the central
// PC-POS server, sends its 20-byte handshake and hands the connection to the SSP1126 transport,
// which then receives the server's messages on it.
#include <string.h>

#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "ecrtext.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"

namespace {

using namespace ecrtext;

int call_central() {
    MSG_Generator(t(kConnectToEcr), nullptr, nullptr, t(kMessage), nullptr, 2);
    const TerminalConfig &c = *_TermConfig;
    if (c.connectionType == 7 && c.activePreferred == 5) VqDelayMs(100);
    if (VqLANInit() != 0) {
        iClientSocket = -1;
        return 188;
    }
    VqTimerSet(10, 200);
    MSG_Generator(t(kWaitingForInformation), nullptr, nullptr, t(kMessage), nullptr, 5);
    const int sent = CentralHandShake();
    CentralgotoMenu = 1;
    if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27) {
        CentralgotoMenu = 0;
        return 255;
    }
    // The server's messages come through the SSP1126 transport; without the handshake or once
    // the wait ran out it is not started, and the cashier still waits for the server.
    if (sent == 0 && VqTimerCheck(10) != 0) SSP1126LanInitialization();
    return 1;
}

}  // namespace

int CentralHandShake(void) {
    unsigned char hs[CENTRAL_HANDSHAKE_SIZE];
    memset(hs, 0, sizeof hs);
    memcpy(hs, "Pos:", 4);
    const size_t n = strnlen(_TermConfig->terminalId, 8);
    memcpy(hs + 4, _TermConfig->terminalId, n);
    hs[4 + n] = '?';
    return VqLANTcpSend(hs, sizeof hs, 10);
}

int Central_Call_PC(void) {
    const int r = call_central();
    UiTrace("Central_Call_PC", 0, r, "");
    return r;
}
