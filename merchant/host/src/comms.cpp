// The connection manager (see mhost/comms.h).
#include "mhost/comms.h"

#include <stdio.h>
#include <string.h>

#include "core/records.h"
#include "core/termconfig.h"
#include "hosttext.h"
#include "korva.h"
#include "mdevice/vqnet.h"
#include "mhost/callcenter.h"
#include "mdevice/vqsock.h"
#include "mstandin/network.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"

// Opens, watches, uses and closes the one link to the host, over a network socket or a modem. The
// configured type (byte 584) and CurrentConnectionType together choose the device calls; type 3
// may use either, so for checks, sending and receiving it counts as network or dial-up only once
// connect_link has recorded which one worked. COMMS_Reset makes the socket that COMMS_Connect then
// uses. The waits share device timer 0, so a function that sets it also moves the deadline of its
// caller.
int CurrentConnectionType = -1;
// Negative while no socket is open.
int _Socket_Id = -1;
int _InProccess = 0;

namespace {

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
int type() { return cfg()[584]; }
uint16_t le16(int off) { return static_cast<uint16_t>(cfg()[off] | cfg()[off + 1] << 8); }
std::string text16(int off) { return std::string(reinterpret_cast<const char *>(cfg() + off), strnlen(reinterpret_cast<const char *>(cfg() + off), 16)); }

bool dialup() { return type() == 2 || CurrentConnectionType == 2; }
// Socket handling treats type 3 as network when byte 145 prefers the network.
bool network_socket() {
    int t = type();
    return t == 1 || t == 5 || t == 6 || t == 7 || (t == 3 && cfg()[145] == 1);
}
bool network() {
    int t = type();
    return t == 1 || t == 5 || t == 6 || t == 7 || CurrentConnectionType == 1;
}

void connecting() { hosttext::notice("Connecting", "برقراري ارتباط", false); }

// The check loop of COMSS_Check and its twins. box_models: models that show "Connecting";
// qr: reconnect also without a socket and show no box.
int check(bool (*box_model)(int), bool qr) {
    if (dialup()) return VqCheckModem(0);
    bool reconnected = false;
    if (!CheckLink() || (qr && _Socket_Id < 0)) {
        if (!qr) connecting();
        reconnected = true;
        COMMS_Disconnect();
        CalltoCenter();
    }
    // COMMS_Recv_New sets this timer to ten ticks a second, so 100 is ten seconds.
    VqTimerSet(0, 100);
    // Stays 1, a failure, when no link came up on type 3 and the loop below is skipped.
    int result = 1;
    if (network()) {
        if (!reconnected && !qr && box_model(VqModelCode())) connecting();
        for (;;) {
            if (Vqkbhit() == 0 && Vqgetkey() == 27) return 128;
            // COMMS_LineCheck may rebuild the link and set timer 0 again, so the whole wait can
            // outlast the first 100 ticks.
            if (COMMS_LineCheck() == 128) {
                COMMS_Disconnect();
                result = 128;
                break;
            }
            // 0 is success; -68 and -12 end the wait as failures; other results are polled until
            // the timer runs out.
            result = VqNetConnectCheck();
            if (result == 0 || result == -68) break;
            if (VqTimerCheck(0) == 0) {
                result = 1;
                break;
            }
            if (result == -12) break;
            OsSleep(20);  // a connect still running: look again shortly
        }
    }
    if (result == 0) return 0;
    if (!qr) hosttext::notice("Connection Error", "عدم ارتباط با مرکز", true);
    return 255;
}

bool models_125(int m) { return m == 1 || m == 2 || m == 5; }
bool models_12(int m) { return m == 1 || m == 2; }

// The cashier may cancel: no exchange forbids it, the caller did not, and Cancel is waiting.
bool cancelled(int mode) {
    // Tested left to right, so the keyboard is not touched while _InProccess is set or the caller
    // passed COMMS_NO_CANCEL.
    return !_InProccess && mode != COMMS_NO_CANCEL && VqNoChqkbhit() == 0 && Vqgetkey() == 27;
}

}  // namespace

extern "C" {

int COMMS_Init(void) {
    int t = type();
    if (t == 2 || t == 3) VqModemReset();
    if (t == 1 || t == 3) {
        if (le16(94) == 1)
            VQNetInit(1, nullptr, nullptr, nullptr);
        else
            VQNetInit(0, text16(96).c_str(), text16(112).c_str(), text16(128).c_str());
    }
    if (t == 5 || t == 6 || t == 7) VQNetInit(t, nullptr, nullptr, nullptr);
    return 0;
}

int COMMS_ResetSocket(void) {
    if (!network_socket()) return 0;
    // COMMS_Disconnect sets _Socket_Id to -1 once it closes the socket, and the next test then
    // opens a new one.
    if (_Socket_Id >= 0) COMMS_Disconnect();
    if (_Socket_Id < 0) _Socket_Id = VqNetSocket(2, 1, 0);
    return _Socket_Id < 0 ? 255 : 0;
}

int COMMS_Reset(void) {
    int t = type();
    if (t == 2 || t == 3) VqModemReset();
    // On type 7, connect_link skips VqNetioctl while this is neither 0 nor 1.
    IsWifiConnectedInDual = -1;
    if (t == 7) {
        if (VqCheckConnectionTypeInDualWireless() == 0) return 255;
        VqTimerSet(0, 150);
    }
    return COMMS_ResetSocket();
}

static int connect_link(const char *number, unsigned char flag, bool qr) {
    // Cleared first, so that after a failed attempt dialup() and network() do not judge by the
    // previous link.
    CurrentConnectionType = -1;
    int t = type();
    if (t == 1 || t == 5 || t == 6 || t == 7 || (t == 3 && cfg()[406] == 1)) {
        if (!qr && (t == 6 || t == 7)) connecting();
        if (!(t == 7 && IsWifiConnectedInDual != 0 && IsWifiConnectedInDual != 1)) VqNetioctl(_Socket_Id, 4, 4);
        if (t == 3) {
            char info[48];
            Get_Current_Net_Info(info);
            VqCheckLanConnection();
        }
        if (VqNetConnect(_Socket_Id, nullptr, 20) == 0) {
            if (t == 3) RouteSetDefault(1);
            CurrentConnectionType = 1;
            return 0;
        }
        // Only type 3 goes on to dial when the network attempt fails.
        if (t != 3) return -1;
    }
    if (t == 2 || t == 3) {
        int r = VqModemDial(le16(54) == 1 ? 1 : 0, number ? number : "", flag);
        if (r == 0) CurrentConnectionType = 2;
        return r;
    }
    return 255;
}

int COMMS_Connect(const char *number, unsigned char flag) { return connect_link(number, flag, false); }
int COMMS_Connect_QR(const char *number, unsigned char flag) { return connect_link(number, flag, true); }

int COMSS_Check(void) { return check(models_125, false); }
int COMSS_Check_2(void) { return check(models_12, false); }
int COMSS_Check_QR(void) { return check(models_125, true); }

int COMMS_Send(const unsigned char *data, uint16_t len) {
    if (dialup()) return VqModemTxd(data, len);
    if (network()) return VqNetSend(_Socket_Id, data, len, 0);
    return type();
}

int COMMS_Recv_New(unsigned char *buf, int size, int16_t *len, int seconds, const char *mti) {
    if (!len) return COMMS_LINK_ERROR;
    // *len brings the cancel mode in and takes the message length out, so it must be read before
    // it is zeroed.
    const int mode = *len;
    *len = 0;
    if (!buf || size <= 0) return COMMS_LINK_ERROR;
    if (dialup()) {
        VqTimerSet(0, seconds * 10);
        icon_Phone_Mode = 2;
        // Only the first modem read may wait 5000, and only when byte 460 is 0. Later reads wait
        // 100, so the timer and the Cancel key are looked at between short waits.
        int wait = reinterpret_cast<const unsigned char *>(_TermConfig)[460] == 0 ? 5000 : 100;
        for (;;) {
            uint16_t got = 0;
            int r = VqModemRxd(buf, size, &got, wait);
            wait = 100;
            if (r == 0) {
                *len = static_cast<int16_t>(got);
                return 0;
            }
            if (r != 12) {
                icon_Phone_Mode = 1;
                return COMMS_LINK_ERROR;
            }
            if (VqTimerCheck(0) == 0) return COMMS_TIMEOUT;
            if (cancelled(mode)) return COMMS_CANCELLED;
        }
    }
    if (!network()) return COMMS_LINK_ERROR;
    VqTimerSet(0, seconds * 10);
    char want[5] = {0};
    // With a null mti or one under four characters no message can match, and the wait ends by
    // timeout, cancel or link error.
    if (mti) memcpy(want, mti, strnlen(mti, 4));
    for (;;) {
        if (VqTimerCheck(0) == 0) return COMMS_TIMEOUT;
        if (cancelled(mode)) return COMMS_CANCELLED;
        // The device layer waits up to one 200-ms poll period for the answer itself.
        int r = VqNetRecv(_Socket_Id, buf, size, 0);
        if (r > 0) {
            char got[5];
            // A message too short to hold the prefix, the header and the MTI is thrown away.
            if (r >= 9) snprintf(got, sizeof got, "%02X%02X", buf[7], buf[8]);
            if (r >= 9 && strlen(want) == 4 && memcmp(got, want, 4) == 0) {
                *len = static_cast<int16_t>(r);
                return 0;
            }
            // A message with another MTI, such as a late answer to an earlier request, is wiped
            // and the wait goes on without restarting the timer. Bytes 02 10 compare as "0210".
            memset(buf, 0, static_cast<size_t>(size));
            continue;
        }
        if (r == -99) return COMMS_LINK_ERROR;
    }
}

int COMMS_LineCheck(void) {
    if (!(type() == 1 || CurrentConnectionType == 1)) return 0;
    while (VqNetStatus() != 0) {
        hosttext::notice("Check the network", "شبکه را کنترل کنيد", true);
        int key = Vqgetkey();
        if (key == 27 || VqTimerCheck(0) == 0) return 128;
        hosttext::notice("Preparing", "در حال آماده سازي", false);
        VqNetReconnect();
        // The old socket must go before COMMS_Reset opens its successor, which must exist before
        // COMMS_Connect uses _Socket_Id. Their results are not looked at here: the loop condition
        // tests the network again.
        COMMS_Disconnect();
        COMMS_Reset();
        COMMS_Connect(nullptr, 0);
        VqTimerSet(0, 100);
    }
    return 0;
}

int COMMS_Disconnect(void) {
    if (dialup()) return VqOnHook();
    if (network()) {
        // A second call finds -1 and returns 0 without calling the device.
        if (_Socket_Id < 0) return 0;
        int r = VqNetCloseSocket();
        _Socket_Id = -1;
        return r;
    }
    return type();
}

}  // extern "C"
