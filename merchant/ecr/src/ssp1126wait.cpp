// The card data sent to the register and the wait for its acknowledgement; the key handler of
// register-ordered operations.
#include <string.h>

#include "core/le.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqsys.h"
#include "mstandin/ecr.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/msgbox.h"

namespace {

// Sends card data to the register and polls until an answer, a cancel or a time-out settles the
// result. SSP1126SendCardData packs and sends, then SSP1126_WaitForAck repeats wait_pass until it
// gives zero or more. SSP1126_KeyPress starts such a send on key 7 and cancels the operation on
// key 27. They share flags such as SSPCancelPressed and FirstAlpha, which outlive a call.
bool central() { return _TermConfig->PcPosProtocol == 5; }
bool serial() { return _TermConfig->PcPosMedium == 3 || _TermConfig->PcPosMedium == 4; }
bool persian() { return _TerminalLanguage.load() == 0; }

// The register's control codes that end the wait; any other message is dropped.
bool ends_wait(const char *code) {
    static const char *const kCodes[] = {"000001", "000002", "000004", "000005", "000006"};
    for (const char *c : kCodes)
        if (strcmp(code, c) == 0) return true;
    return false;
}

const char kMessageFa[] = "\x81\xed\xdb\xc7\xe3";
const char kNoAnswerFa[] = "\x20\xda\xcf\xe3\x20\xcf\xd1\xed\xc7\xdd\xca\x20\x81\xc7\xd3\xce\x20\xe3\xe4\xc7\xd3\xc8";
const char kWaitAmountFa[] = "\x20\xcf\xd1\x20\xc7\xe4\xca\xd9\xc7\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xe3\xc8\xe1\xdb";

// One poll: -1 means go on, 8 a cancel, 200 a lost link or time-out, and otherwise the message
// type. The caller keeps the poll count between passes.
int wait_pass(int *polls) {
    if (SSPCancelPressed.load() == 1) return 8;
    if (!central() && VqNoChqkbhit() == 0) {
        if (VqNoChqGetkey() == 27 && inOrderToWhenIWantTocancel.load() != 0) return 8;
        Vqkbflush();
    }
    int got;
    if (serial()) {
        // Just failed polls are counted: with the setting off, eleven let the wait go on and the
        // twelfth returns 200.
        got = SSP1126RS232CheckEvent();
        // A silent line gives up from the twelfth poll on, unless the handshake setting is on.
        if (got != 0 && ++*polls >= 12 && rd_le16(_TermConfig->sspHandshake) != 1) return 200;
    } else {
        if (iClientSocket.load() <= 0 || fnCheckCableConnected() != 0) return 200;
        got = SSP1126LanReceiveEvent(nullptr);
    }
    // Tested before the message is looked at, so one that arrives in the pass where the timer has
    // run out still ends in 200.
    if (VqTimerCheck(1) == 0) return 200;
    if (IsInIdle.load() != 0) return 8;
    if (got != 0) return -1;
    char code[7];
    if (SSP1126_GetProcessCode(code) == 1 && ends_wait(code)) return SSP1126IdentifyMsgType(2);
    msgLength = -1;  // not an answer to this wait: dropped
    return -1;
}

}  // namespace

// SSP1126DuringCurrentProcess is 0 while waiting and 1 afterwards, whatever the result.
int SSP1126_WaitForAck(void) {
    VqTimerSet(1, 600);
    SSP1126DuringCurrentProcess = 0;
    Vqkbflush();
    int polls = 0, result;
    while ((result = wait_pass(&polls)) < 0) {
    }
    SSP1126DuringCurrentProcess = 1;
    return result;
}

// Returns 0 on success, 5 when packing or sending fails, 255 when a cancel was already pending
// after the send, else the wait's result, such as 8 or 200. Acknowledgement type 4 is the one that
// becomes 0.
int SSP1126SendCardData(int kind) {
    unsigned char out[1400];
    int n = SSP1126_PackCardData(kind, out, sizeof out);
    if (n <= 0 || SSP1126SendData(out, n, 1) != 0) return 5;
    if (SSPCancelPressed.load() == 1) {
        SSP1126_CancelOp(0);
        FirstAlpha = 0;
        SSPCancelPressed = 0;
        return 255;
    }
    if (serial()) VqDelayMs(200);
    int r = SSP1126_WaitForAck();
    if (r != 4) return r;
    SSPCancelPressed = 0;
    FirstAlpha = 0;
    return 0;
}

int SSP1126_KeyPress(void *data) {
    const int key = data ? *static_cast<const int32_t *>(data) : 0;
    if (key == 27) {
        CentralgotoMenu = 0;
        // In central mode the raised SSPCancelPressed makes wait_pass return 8; otherwise the
        // terminal goes to its idle screen from here.
        if (central()) {
            SSP1126DuringCurrentProcess = 0;
            SSP1126_CancelOp(-6);
            SSPDisposePressed = 1;
            SSPCancelPressed = 1;
        } else {
            Vqkbflush();
            SSP1126_CancelOp(-6);
            VqTimerSet(0, 1);
            FN_Show_App_Idle();
        }
        return 0;
    }
    // FirstAlpha works as a latch: further presses of key 7 do nothing until it is cleared.
    if (key != 7 || FirstAlpha.load() != 0) return 0;
    FirstAlpha = 1;
    memset(Track2, 0, sizeof Track2);
    strcpy(Track2, "0000000000000000=0");  // a dummy card: the register pays by QR
    if (SSPPosFirst.load() == 0) return 0;
    SSPInitCalled = 255;
    const char *title = persian() ? kMessageFa : "Message";
    if (SSP1126SendCardData(17) != 0) {
        MSG_Generator(persian() ? kNoAnswerFa : "No Proper Answer", nullptr, nullptr, title, nullptr, 2);
        SSP1126_CancelOp(200);
    } else {
        NotificationAction(1);
        UnRegisterEvent(EVT_CARD);
        MSG_Generator(persian() ? kWaitAmountFa : "Waiting For Amount", nullptr, nullptr, title, nullptr, 2);
        // 0 marks the session open, so the LAN listener refuses other hosts while the amount is
        // awaited.
        is_block_RS232 = 0;
        VqTimerSet(0, 400);
    }
    SSP1126DuringCurrentProcess = 0;
    return 0;
}
