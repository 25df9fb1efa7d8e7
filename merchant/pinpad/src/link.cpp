// The PIN-pad link: channel, active flag and the one exchange routine.
#include "mpinpad/link.h"

#include <string.h>

#include "core/termconfig.h"
#include "korva.h"
#include "mdevice/vqport.h"

PinpadCommand g_stExCmdInfo;
std::atomic<uint8_t> pedIsActive{1};
int sg_iCommChannel = 3;
char g_szCommAttrBuf[101] = "115200,8,n,1";

namespace {
int s_iCommInitFlag = 0;
constexpr int kPadPort = 3;
}  // namespace

bool PinpadConfigured(void) { return _TermConfig && _TermConfig->externalPinPad == 1; }

std::recursive_mutex &PinpadLinkLock(void) {
    static std::recursive_mutex lock;
    return lock;
}

void ExSetCommParam(int channel, const char *attributes) {
    std::lock_guard<std::recursive_mutex> hold(PinpadLinkLock());
    sg_iCommChannel = channel;
    if (attributes) {
        strncpy(g_szCommAttrBuf, attributes, sizeof g_szCommAttrBuf - 1);
        g_szCommAttrBuf[sizeof g_szCommAttrBuf - 1] = 0;
    }
    s_iCommInitFlag = 0;
}

void ExGetCommParam(int *channel, char *attributes) {
    std::lock_guard<std::recursive_mutex> hold(PinpadLinkLock());
    if (channel) *channel = sg_iCommChannel;
    if (attributes) strcpy(attributes, g_szCommAttrBuf);
}

int InitComm(void) {
    std::lock_guard<std::recursive_mutex> hold(PinpadLinkLock());
    if (s_iCommInitFlag) return 0;
    int r = VqPortOpen(sg_iCommChannel, g_szCommAttrBuf);
    if (r == 0) s_iCommInitFlag = 1;
    return r;
}

int DataExchange(PinpadCommand *command, int timeoutMs, int watchKeys) {
    if (pedIsActive.load() == 0) return PINPAD_ERR_SHUT;
    std::lock_guard<std::recursive_mutex> hold(PinpadLinkLock());
    if (pedIsActive.load() == 0) return PINPAD_ERR_SHUT;
    static unsigned char send[PINPAD_FRAME_MAX];
    static unsigned char recv[PINPAD_FRAME_MAX];
    memset(send, 0, sizeof send);
    memset(recv, 0, sizeof recv);
    (void)InitComm();
    int len = PackData(send, command);
    if (len < 0) return len;  // does not fit a frame: nothing sent
    // Stale input is dropped; output still on its way (a cancel just before, which awaits no
    // answer) must leave the port, so the output queue is not flushed.
    OsPortRecv(kPadPort, nullptr, 0, 0);
    int r = VqPortChannelSends(kPadPort, send, static_cast<uint16_t>(len));
    if (r < 0) return r;
    if (command->frameKind == 0x8E) return 0;  // the cancel command is not answered
    r = VqPinPadPortRecv(kPadPort, recv, static_cast<int>(sizeof recv), timeoutMs, command->frameKind,
                         command->cmdClass, command->cmdNumber, watchKeys);
    if (r <= 0) return r;
    // The receiver reports a time-out as 255 over what arrived: a frame cut short by it is not
    // checked as if the zeros after it were its bytes.
    if (r == 255 && recv[0] != 0 && GetRecvPackLen(recv) != 255) return PINPAD_ERR_SHORT;
    r = UnpackData(recv, r, command);
    return r < 0 ? r : 0;
}
