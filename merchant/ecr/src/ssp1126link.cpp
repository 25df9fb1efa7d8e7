// Sending to the cash register over the SSP1126 link.
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/termconfig.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsock.h"
#include "mui/events.h"

std::atomic<int32_t> iNetSocket{-1};
std::atomic<int32_t> iClientSocket{-1};
std::atomic<int32_t> iSSPSocket{-1};
std::atomic<int32_t> iCentralSocket{-1};
std::atomic<int32_t> SSPDisposePressed{0};
std::atomic<int32_t> SSPSendCardData{0};

namespace {

// One send that must take the whole message.
bool send_all(int sock, const unsigned char *data, int length) {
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
    if ((c.connectionType == 1 || (c.connectionType == 3 && CurrentConnectionType == 1)) &&
        fnCheckCableConnected() != 0)
        return -99;
    if (c.PcPosProtocol == 5) {
        if (iClientSocket.load() <= 0)
            iClientSocket = iCentralSocket.load();
        else
            iCentralSocket = iClientSocket.load();
    }
    bool sent = false;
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
