// Protocol 2 over the LAN: the terminal dials the register for every exchange it starts; the
// frames are those of the serial line, the control bytes and the waits are the LAN's.
#include <string.h>
#include <sys/socket.h>

#include <mutex>
#include <string>

#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "ecrtext.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqsys.h"
#include "mstandin/ecr.h"
#include "mui/cardtrack.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"
#include "mcore/language.h"
#include "mcore/validate.h"

// Runs the terminal's side of a register exchange over TCP, from preparing the address to the
// control byte that closes it. VqLANInit loads the register's address and port into the globals,
// has the interface prepared, opens a socket and dials; the other calls then use that connection.
// Frames come from the shared P2_ builders and pass through global buffers such as Buffer89,
// Buffer91 and Buffer92. After each frame a control byte from the register decides between sending
// again, success and failure.
char lANIP[16];
char lANPort[8];
// -1 means no socket is open.
int32_t iLANSocket = -1;
// 0 means the address is ready; any other value makes VqLAN_GetConnect prepare it again. It is
// atomic because it is also read outside the lock.
std::atomic<int32_t> SetIp{-1};

namespace {

using ecrtext::t;
using ecrtext::Text;
using ecrtext::kMessage;
using ecrtext::kConnectToEcr;
using ecrtext::kWaitingForInformation;
const Text kWaitingForAmount = {"Waiting For Amount",
                                "\x20\xcf\xd1\x20\xc7\xe4\xca\xd9\xc7\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xe3\xc8\xe1\xdb"};
const Text kNoProperAnswer = {"No Proper Answer", nullptr};

// The most bytes handed to one NetSend call.
constexpr int kPiece = 10240;
// The most bytes one receive may put into Buffer91.
constexpr int kRequestMax = 500;

// The protocol's connection: the central mode's is the SSP1126 transport's.
int lan_socket() { return _TermConfig->PcPosProtocol == 5 ? iClientSocket.load() : iLANSocket; }

const Text kAttention = {"Attention", "\xca\xe6\xcc\xe5"};
const Text kNoConnection = {"No Connection", "\x20\xda\xcf\xe3\x20\xc7\xca\xd5\xc7\xe1\x20\xc8\xe5\x20PC"};
const Text kPrepareConnection = {"Prepare Connection", nullptr};
constexpr int kEthernet = 1;  // the Ethernet interface of the DHCP and address calls

// The destination is 16 bytes and always ends in a zero. The width is the source field's size, so
// a field filled to its end is not read past it.
void put16(char *dst, const char *src, size_t width) {
    memset(dst, 0, 16);
    memcpy(dst, src, strnlen(src, width < 15 ? width : 15));
}

// One preparation of the address at a time: the start-up and the idle screen call it on the main
// thread while the register listener's thread calls it too; the second caller finds it ready.
// Taken after the UI lock where both are held, never the other way round.
std::mutex &prepare_lock() {
    // A local static is created on first use, and the language guarantees that this happens once
    // even with several threads.
    static std::mutex m;
    return m;
}

// 7, 8 and 9 count as answers beside ACK. The plain result senders use this test; the
// shared-account one accepts ACK alone.
bool answered(int a) { return a == P2_ACK || a == 7 || a == 8 || a == 9; }

// One control byte, then a pause of 100 ms (none when it could not go out).
int send_byte(unsigned char b) {
    if (VqLANTcpSend(&b, 1, 10) != 0) return 255;
    VqDelayMs(100);
    return 0;
}

// A waiting key is read: true for ESC while the cashier may cancel.
bool cancelled() { return VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27 && Cancelable.load() == 1; }

}  // namespace

int VqLAN_GetConnect(void) {
    TerminalConfig &c = *_TermConfig;
    if (c.PcPosProtocol == 5) return 0;
    // Only a dial-up terminal prepares an Ethernet address of its own for the register.
    if (c.connectionType != 2) SetIp = 0;
    // A quick way out without the lock once the address is ready.
    if (SetIp == 0) return 0;
    std::lock_guard<std::mutex> hold(prepare_lock());
    if (SetIp == 0) return 0;  // prepared by another thread meanwhile
    MSG_Generator(t(kPrepareConnection), nullptr, nullptr, t(kMessage), nullptr, 2);
    // Mode 2 uses the fixed addresses from the settings.
    if (rd_le16(c.pcposAddrMode) == 2) {
        put16(stTCPIP_para.ip, c.pcposIp, sizeof c.pcposIp);
        put16(stTCPIP_para.mask, c.pcposMask, sizeof c.pcposMask);
        put16(stTCPIP_para.gateway, c.pcposGateway, sizeof c.pcposGateway);
        put16(stTCPIP_para.hostIp, c.activeHostAddr, sizeof c.activeHostAddr);
        memset(stTCPIP_para.hostPort, 0, sizeof stTCPIP_para.hostPort);
        memcpy(stTCPIP_para.hostPort, c.activeHostPort, strnlen(c.activeHostPort, sizeof stTCPIP_para.hostPort - 1));
        put16(stTCPIP_para.dns, "001.001.001.001", 15);
        // Set only after stTCPIP_para is filled, since another thread may pass the unlocked check
        // as soon as it reads 0.
        SetIp = 0;
        return 0;
    }
    wr_le16(c.pcposAddrMode, 1);  // any other way is DHCP
    DhcpStart(kEthernet);
    const int state = DhcpWait(kEthernet);
    if (state < 0) {
        // DHCP is started afresh before giving up, and the negative state kept in SetIp makes the
        // next call try again.
        DhcpStop(kEthernet);
        DhcpStart(kEthernet);
        SetIp = state;
        return state;
    }
    const int got = EthGet(stTCPIP_para.ip, stTCPIP_para.mask, stTCPIP_para.gateway, stTCPIP_para.dns, nullptr, kEthernet);
    // Only a 0 from EthGet marks the address ready.
    SetIp = got;
    return got;
}

int VqLANTcpDial(void) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    const int e = SockAddrSet(&a, lANIP, atoi(lANPort));
    if (e != 0) return e;
    // An address that cannot be set returns its own error above, while a failed connect always
    // gives -68.
    return NetConnect(lan_socket(), reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0 ? 0 : -68;
}

int VqLANTcpSend(const unsigned char *data, uint16_t len, int timeout) {
    const int sock = lan_socket();
    // Null data is accepted only together with a zero length; nothing is then sent and the result
    // is 0.
    if (sock < 0 || (!data && len)) return -1;
    Netioctl(sock, 3, 1000 * timeout);
    for (int at = 0; at < len;) {
        // 25000 bytes go out as 10240, 10240 and 4520.
        const int piece = len - at < kPiece ? len - at : kPiece;
        VqDelayMs(20);
        // A short send counts as a failure, though earlier pieces may already have gone out.
        if (NetSend(sock, data + at, piece, 0) != piece) return -1;
        at += piece;
    }
    return 0;
}

int VqLANTcpReceive(unsigned char *buf, uint16_t cap, int, uint16_t *len) {
    if (iLANSocket < 0 || !buf || cap == 0) return 255;
    Netioctl(iLANSocket, 3, 20);
    // Timer 0 is restarted by each receive, so a caller's own wait on it does not survive this
    // call. The control-byte wait keeps its limit on timer 1.
    VqTimerSet(0, 500);
    for (;;) {
        if (VqTimerCheck(0) == 0) return 255;
        if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27 && Cancelable.load() == 1) return 255;
        // NetRecv is called only after a read event. An event that yields no bytes does not end
        // the wait; polling goes on until data, ESC or the timer.
        if (Netioctl(iLANSocket, 7, NET_EV_READ) > 0) {
            const int n = NetRecv(iLANSocket, buf, cap, 0);
            if (n > 0) {
                if (len) *len = static_cast<uint16_t>(n);
                return 0;
            }
        }
        VqDelayMs(200);
    }
}

unsigned char VqLAN_Get_LRC(const unsigned char *data, int count) { return Get_LRC(data, count); }

int VqLAN_Get_ACK_NAK_Msg(void) {
    // Timer 1 is not checked in this function. The card-information loop looks at it after its
    // next send, so a byte that came too late ends the repeats there.
    VqTimerSet(1, 60);
    if (cancelled()) return 255;
    unsigned char b = 0;
    uint16_t n = 0;
    // 255 stands for cancel, timeout and failure alike; otherwise the result is the byte itself.
    return VqLANTcpReceive(&b, 1, 0, &n) == 0 && n == 1 ? b : 255;
}

int VqLAN_Send_ACK(void) { return send_byte(P2_ACK); }
int VqLAN_Send_NAK(void) {
    const int r = send_byte(P2_NAK);
    // Set whether or not the NAK went out; the EOT below does the same.
    is_block_RS232 = 1;
    return r;
}
int VqLAN_Send_EOT(void) {
    const int r = send_byte(P2_EOT);
    is_block_RS232 = 1;
    UiTrace("VqLAN_Send_EOT", 0, r, "");
    return r;
}

int VqLAN_Send_Info_Message(void) {
    memset(Buffer89, 0, sizeof Buffer89);
    char pan[21] = {};
    if (GetPan_Ecr(Track2, pan) != 0) return 255;
    const int built = P2_BuildCardInfo(pan, Buffer89);
    // The PAN copy is cleared before the result is looked at, so the failure return passes through
    // it too.
    memset(pan, 0, sizeof pan);
    if (built != 0) return 255;
    VqTimerSet(1, 50);
    MSG_Generator(t(kWaitingForAmount), nullptr, nullptr, t(kMessage), nullptr, 5);
    int a = 255;
    for (;;) {
        // Unlike the wait itself, this check takes ESC whatever Cancelable says, and the EOT tells
        // the register that the exchange is over.
        if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27) {
            VqLAN_Send_EOT();
            return 255;
        }
        if (VqLANTcpSend(Buffer89, P2_CARD_INFO_SIZE, 10) != 0) break;
        // Another byte (NAK included) sends again, while each comes within 6 s of its wait.
        if (VqTimerCheck(1) == 0) break;
        // Lets ESC end the wait for the control byte.
        Cancelable = 1;
        a = VqLAN_Get_ACK_NAK_Msg();
        if (a == P2_ACK || a == 7 || a == 8 || a == 9 || a == 255) break;
        a = 255;
    }
    if (a == P2_ACK) return 0;
    // Handed on unchanged so the caller can tell them from ACK; only the remaining outcomes show
    // the message.
    if (a == 7 || a == 8 || a == 9) return a;
    MSG_Generator(t(kNoProperAnswer), nullptr, nullptr, t(kMessage), nullptr, 2);
    return 255;
}

int VqLAN_Send_Segments_Message(void) {
    unsigned char frame[200];
    const int n = P2_SegmentsFrame(frame);
    // A failed send and a NAK each use up one of the three attempts. Any other outcome, silence
    // included, ends the loop at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool sent = VqLANTcpSend(frame, static_cast<uint16_t>(n), 10) == 0;
        VqDelayMs(200);
        if (!sent) continue;
        Cancelable = 1;
        const int a = VqLAN_Get_ACK_NAK_Msg();
        if (a == P2_NAK) continue;
        // Only ACK and 7 are passed on here; 8 and 9 become 255, unlike after the card
        // information.
        return a == P2_ACK ? 0 : a == 7 ? 7 : 255;
    }
    return 255;
}

int VqLAN_Get_Auth_Message(void) {
    // An ESC already waiting closes the exchange before anything is read.
    if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27) {
        VqLAN_Send_EOT();
        return 255;
    }
    uint16_t n = 0;
    if (VqLANTcpReceive(Buffer91, kRequestMax, 0, &n) != 0) return 255;
    return P2_TakeRequest(n, 0, 1);
}

int VqLAN_Get_Auth_Message_ShareAcc(void) {
    // Differs from VqLAN_Get_Auth_Message in having no ESC check before the receive and in passing
    // 1 as the second argument.
    uint16_t n = 0;
    if (VqLANTcpReceive(Buffer91, kRequestMax, 0, &n) != 0) return 255;
    return P2_TakeRequest(n, 1, 1);
}

namespace {
// Sends the shared-account result of n bytes in Buffer92 (none when n < 0) and closes the exchange
// by the register's control byte.
int send_share_result(int n) {
    if (n < 0) return 255;
    VqTimerSet(0, 50);
    if (VqLANTcpSend(Buffer92, static_cast<uint16_t>(n), 10) != 0) return 255;
    // ESC at this point returns 255 although the result frame has already been sent.
    if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27) {
        VqLAN_Send_EOT();
        return 255;
    }
    const int a = VqLAN_Get_ACK_NAK_Msg();
    // ACK and NAK both close the exchange with EOT, but only ACK is success. Any other byte or a
    // timeout gets no EOT.
    if (a == P2_ACK || a == P2_NAK) VqLAN_Send_EOT();
    return a == P2_ACK ? 0 : 255;
}
}  // namespace

int VqLAN_Send_Auth_Response_ShareAcc(const char *code, const char *stan, const char *, const char *approval,
                                      const char *rrn) {
    // Cleared so that no bytes of an earlier result remain in the buffer.
    memset(Buffer92, 0, sizeof Buffer92);
    return send_share_result(P2_BuildLiveResult(code, stan, approval, rrn, 0, 1));
}

namespace {
int lan_init() {
    const TerminalConfig &c = *_TermConfig;
    const int p = c.PcPosProtocol;
    // Refused before any global or socket is touched: only protocols 2 and 5 with medium 1 run
    // over the LAN.
    if ((p != 2 && p != 5) || c.PcPosMedium != 1) return 255;
    memset(lANIP, 0, sizeof lANIP);
    // At most 15 characters are copied, which keeps the last zero of lANIP as terminator.
    memcpy(lANIP, c.pcposAddr, strnlen(c.pcposAddr, 15));
    memset(lANPort, 0, sizeof lANPort);
    memcpy(lANPort, c.pcposPort, strnlen(c.pcposPort, sizeof c.pcposPort));
    if (VqLAN_GetConnect() != 0) return 255;
    // The previous connection is closed first, and -1 keeps its old number from being used if a
    // later step fails.
    if (iLANSocket >= 0) NetCloseSocket(iLANSocket);
    iLANSocket = -1;
    const int s = NetSocket(AF_INET, SOCK_STREAM, 0);
    // The socket must be stored before the dial, because VqLANTcpDial finds it through lan_socket.
    if (p == 2)
        iLANSocket = s;
    else
        iClientSocket = s;
    const int r = VqLANTcpDial();
    // Reduced to one byte: a failed connect, -68, becomes 188.
    return r == 0 ? 0 : r & 0xff;
}
}  // namespace

int VqLANInit(void) {
    const int r = lan_init();
    UiTrace("VqLANInit", 0, r, "");
    return r;
}

int VqLAN_Call_PC(void) {
    memset(QRFactor, 0, sizeof QRFactor);  // the exchange's buffers are cleared by the flow
    MSG_Generator(t(kConnectToEcr), nullptr, nullptr, t(kMessage), nullptr, 2);
    // Any failure of the start becomes 188, the value a failed connect already has. P2_CallFlow
    // runs only on an open connection.
    const int r = VqLANInit() != 0 ? 188 : P2_CallFlow(1);
    UiTrace("VqLAN_Call_PC", 0, r, "");
    return r;
}

int VqLAN_Send_Auth_Response(const char *code, const char *stan, const char *, const char *approval,
                             const char *rrn) {
    int r = 255;
    // Shared accounts exist only under protocol 2 with accountMode 1; protocol 5 takes the other
    // branch whatever the mode.
    if (_TermConfig->PcPosProtocol == 2 && _TermConfig->accountMode == 1) {
        r = VqLAN_Send_Auth_Response_ShareAcc(code, stan, nullptr, approval, rrn);
    } else {
        const int n = P2_BuildLiveResult(code, stan, approval, rrn, 1, 1);
        if (n > 0 && VqLANTcpSend(Buffer92, static_cast<uint16_t>(n), 10) == 0) {
            // From here ESC no longer ends the wait, since the result is already on its way.
            Cancelable = 0;
            // Without an answer no EOT is sent and r keeps its 255.
            if (answered(VqLAN_Get_ACK_NAK_Msg())) {
                VqLAN_Send_EOT();
                r = 0;
            }
        }
    }
    UiTrace("VqLAN_Send_Auth_Response", 0, r, "", code ? code : "", stan ? stan : "");
    return r;
}

namespace {
int send_last_lan(const TransactionRecord *rec) {
    if (!rec) return 255;
    // A resend dials a connection of its own and does not rely on one left from the sale.
    if (VqLANInit() != 0) {
        MSG_Generator(t(kNoConnection), nullptr, nullptr, t(kAttention), nullptr, 1);
        return 255;
    }
    MSG_Generator(t(kWaitingForInformation), nullptr, nullptr, t(kAttention), nullptr, 2);
    // The same choice of layout as for a live result, so a resend is closed by the same rules.
    if (_TermConfig->PcPosProtocol == 2 && _TermConfig->accountMode == 1)
        return send_share_result(P2_BuildRecordResult(rec, 1, 1));
    const int n = P2_BuildLastResult(rec);
    if (VqLANTcpSend(Buffer92, static_cast<uint16_t>(n), 10) != 0) return 255;
    // As with a live result, ESC cannot cut off the wait once the frame is out.
    Cancelable = 0;
    if (!answered(VqLAN_Get_ACK_NAK_Msg())) return 255;
    VqLAN_Send_EOT();
    return 0;
}
}  // namespace

int ECRLAN_SendLastTransaction(const TransactionRecord *rec) {
    // The resend runs first, as an argument of the call, so P2_TraceResend receives its finished
    // result.
    return P2_TraceResend("ECRLAN_SendLastTransaction", rec, send_last_lan(rec));
}
