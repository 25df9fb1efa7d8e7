// Sending to and receiving from the cash register over the SSP1126 link.
#include <poll.h>
#include <string.h>

#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/termconfig.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsock.h"
#include "mui/events.h"

// Moves messages between the terminal and the register by serial port or socket. SSP1126SendData
// chooses the route from PcPosMedium and, on the network, keeps the shared socket numbers in step
// before it sends. SSP1126_ReceiveMessage gathers pieces until SSP1126_MessageState says that the
// message is whole or cannot be one.
std::atomic<int32_t> iNetSocket{-1};
std::atomic<int32_t> iClientSocket{-1};
std::atomic<int32_t> iSSPSocket{-1};
std::atomic<int32_t> iCentralSocket{-1};
std::atomic<int32_t> SSPDisposePressed{0};
std::atomic<int32_t> SSPSendCardData{0};

namespace {

// One send that must take the whole message.
bool send_all(int sock, const unsigned char *data, int length) {
    // A partial send counts as a failure; the remainder is not sent again.
    return NetSend(sock, data, length, 0) == length;
}

}  // namespace

int SSP1126SendData(const unsigned char *data, int length, int cardData) {
    CentralgotoMenu = 0;
    SSPSendCardData = cardData == 1 ? 1 : 0;
    const TerminalConfig &c = *_TermConfig;
    // A longer message would reach the register cut short: refuse it whole.
    if (!data || length < 0 || length > SSP1126_MAX_SEND) return -1;
    if (c.PcPosMedium == 3 || c.PcPosMedium == 4) return VqPortSends(data, static_cast<uint16_t>(length));
    if (c.PcPosMedium != 1) return c.PcPosMedium;
    if (iClientSocket.load() < 0 && iSSPSocket.load() > 0) iClientSocket = iSSPSocket.load();
    if (iClientSocket.load() > 0) VqNetioctl(iClientSocket.load(), 3, 6000);
    // A wired connection is checked before the send, and -99 lets a caller tell a missing cable
    // from a failed send, which is -1.
    if ((c.connectionType == 1 || (c.connectionType == 3 && CurrentConnectionType == 1)) &&
        fnCheckCableConnected() != 0)
        return -99;
    // Under protocol 5 the two sockets mirror each other: a live client socket is copied to the
    // central one, and a missing one is taken from it.
    if (c.PcPosProtocol == 5) {
        if (iClientSocket.load() <= 0)
            iClientSocket = iCentralSocket.load();
        else
            iCentralSocket = iClientSocket.load();
    }
    bool sent = false;
    // Read once, so that the whole call follows one value. When it is set, nothing is sent, the
    // flag is used up and the result is -1.
    const bool dispose = SSPDisposePressed.load() == 1;
    if (iClientSocket.load() <= 0 || dispose) {
        int ssp = iSSPSocket.load();
        if (ssp > 0 && !dispose) {
            iClientSocket = ssp;
            sent = send_all(ssp, data, length);
        }
    } else {
        sent = send_all(iClientSocket.load(), data, length);
    }
    if (dispose) {
        SSPDisposePressed = 0;
        return -1;
    }
    return sent ? 0 : -1;
}

// Gives 1 for a whole message, 0 when more bytes are needed and -1 when it cannot be one. A lone
// 03 gives 0, while 03 01 gives -1 at once.
int SSP1126_MessageState(const unsigned char *buf, int length) {
    if (!buf || length < 0) return -1;
    if (length >= 1 && buf[0] != 0x03) return -1;
    if (length >= 2 && buf[1] != 0x00) return -1;
    if (length < 20) return 0;
    IsoMessage m;
    memset(&m, 0, sizeof m);
    int whole = SSP1126_CheckMessage(&m, buf, length);
    // The check may have filled fields before it failed, so they are freed in both cases.
    ISO_FreeMem(&m);
    return whole ? 1 : 0;
}

int SSP1126_ReceiveMessage(int sock, unsigned char *buf, int cap) {
    if (sock < 0 || !buf || cap <= 0) return -1;
    if (cap > static_cast<int>(sizeof SSP1126_Buff)) cap = static_cast<int>(sizeof SSP1126_Buff);
    int n = NetRecv(sock, buf, cap, 0);
    if (n == -31) return 0;  // nothing within the time-out
    if (n <= 0) return -1;
    // The loop also ends on -1, so the bytes returned may be foreign or incomplete and the caller
    // has to check them.
    while (n < cap && SSP1126_MessageState(buf, n) == 0) {
        struct pollfd p = {sock, POLLIN, 0};
        // The 200 ms limit applies to each gap between pieces, not to the whole message.
        if (poll(&p, 1, 200) <= 0) break;  // the rest did not follow in time
        int more = NetRecv(sock, buf + n, cap - n, 0);
        if (more <= 0) break;
        n += more;
    }
    return n;
}
