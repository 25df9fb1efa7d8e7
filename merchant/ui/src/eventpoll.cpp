// The 20 ms poll over the input sources and the idle housekeeping (mui/events.h).
#include <stdlib.h>
#include <string.h>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/trntype.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "mstandin/charge.h"
#include "mstandin/ecr.h"
#include "mstandin/mainloop.h"
#include "mhost/callcenter.h"
#include "mstandin/network.h"
#include "mstandin/purchase.h"
#include "mhost/tmsupdate.h"
#include "mstandin/tms.h"
#include "mstandin/ui.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "purchase/sendverify.h"
#include "uitexts.h"

std::atomic<uint8_t> IsInIdle{0};
int timeCnt = 0;
int checkBatteryTimeCnt = 0;
int IdleTickCount = 0;
std::atomic<int32_t> CL_Flag{1};
std::atomic<int32_t> centralCallingAmount{0};
std::atomic<int32_t> CentralgotoMenu{0};
std::atomic<int32_t> cancelByCoustomerMenu{0};
std::atomic<int32_t> SSPCancelPressed{0};
std::atomic<uint8_t> IsBarcodeReady{0};
char BarcodeBuff[5001];

namespace {

const TerminalConfig &cfg() {
    static const TerminalConfig zero{};
    return _TermConfig ? *_TermConfig : zero;
}

int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }

bool english() { return cfg().language == 1; }

// A low battery at the idle screen drops the event: the box is shown and the pass ends.
bool low_battery_drop() {
    if (IsInIdle.load() != 1 || VqGetBatteryLowStatus() == 0) return false;
    if (english())
        MSG_Generator("Low Battery!", "Please Charge Terminal", nullptr, "Message", nullptr, 1);
    else
        MSG_Generator(FA_LOW_BATTERY, FA_PLEASE_CHARGE, nullptr, FA_MESSAGE, nullptr, 1);
    return true;
}

// A track 2 whose PAN has 16 to 19 digits ended by the first '=' at 13..19, digits after it and
// 32 to 37 characters in all.
bool track2_ok(const char *t) {
    size_t n = strnlen(t, 80);
    if (n < 32 || n > 37) return false;
    const char *eq = static_cast<const char *>(memchr(t, '=', n));
    if (!eq) return false;
    size_t pos = static_cast<size_t>(eq - t);
    if (pos < 16 || pos > 19) return false;  // the '=' at 13..19 and a PAN of 16..19 digits
    for (size_t i = 0; i < n; ++i)
        if (i != pos && (t[i] < '0' || t[i] > '9')) return false;
    return true;
}

// Step 4: the magnetic stripe. False when the pass ends.
bool poll_swipe() {
    if (VqMagSwiped() != 0) return true;
    char t1[100] = {}, t2[80] = {}, t3[120] = {};
    int mask = VqMagRead(t1, t2, t3);
    VqMagSwiped();
    if (PosState == 0) {
        FN_Show_App_Idle();
        return true;
    }
    if (!IsRegisteredEvent(EVT_CARD)) return true;
    VqSystemSleep(0);
    VqScrBackLight(1);
    if (low_battery_drop()) return false;
    if (strnlen(t2, sizeof t2) <= 16) return true;
    memset(Track1, 0, sizeof Track1);
    memset(Track2, 0, sizeof Track2);
    memset(Track3, 0, sizeof Track3);
    memcpy(Track1, t1, sizeof Track1 - 1);
    memcpy(Track2, t2, sizeof Track2 - 1);
    memcpy(Track3, t3, sizeof Track3 - 1);
    explicit_bzero(t1, sizeof t1);
    explicit_bzero(t2, sizeof t2);
    explicit_bzero(t3, sizeof t3);
    if (!track2_ok(Track2)) return false;
    if (mask & 2) {
        VqTimerSet(0, cfg().PcPosProtocol == 5 ? 400 : 200);
        IsInIdle = 0;
        NFC_Tag.kind = 0;
        RaiseEvent(EVT_CARD, Track2);
        if (IsInIdle.load() == 0) UnRegisterEvent(EVT_CARD);
    }
    return true;
}

// Step 5: the barcode reader. False when the pass ends.
bool poll_barcode() {
    if (rd_le16(cfg().barcodeScanner) != 1 || !IsBarcodeReady.load()) return true;
    int port = cfg().barcodePort[0];
    memset(BarcodeBuff, 0, sizeof BarcodeBuff);
    if (ReadBarcode(port, BarcodeBuff) != 0) return true;
    if (!IsRegisteredEvent(EVT_BARCODE)) return true;
    if ((_PosAuth.bytes[474] == 1 || _PosAuth.bytes[475] == 1) && cfg().switchProfile != 2 && port == 13)
        VqDelayMs(20);
    if (low_battery_drop()) return false;
    VqPortReset(port);
    VqTimerSet(0, 200);
    RaiseEvent(EVT_BARCODE, BarcodeBuff);
    return true;
}

// Steps 7 and 8: the SSP1126 register on the LAN and on a serial line.
void poll_ssp1126() {
    const TerminalConfig &c = cfg();
    if (!IsRegisteredEvent(EVT_SSP1126)) return;
    if ((c.PcPosProtocol == 4 || c.PcPosProtocol == 5) && c.PcPosMedium == 1 && is_block_RS232.load() == 0) {
        SSPCancelPressed = 0;
        bool arrived = SSP1126LanReceiveEvent(nullptr) == 0;
        if (arrived) {
            VqTimerSet(0, 200);
            IsInIdle = 0;
            SSP1126IdentifyMsgType(1);
        }
        if (c.PcPosProtocol == 5) {
            if (centralCallingAmount.load() == 1 && !arrived) {
                centralCallingAmount = 0;
                cancelByCoustomerMenu = 0;
                if (rd_le16(c.freePurchase) == 1) {
                    CentralgotoMenu = 0;
                    Menu_DrawMenu(0);
                } else {
                    CentralgotoMenu = 1;
                    if (english())
                        MSG_Generator("Waiting For Amount", nullptr, nullptr, "Message:", nullptr, 2);
                    else
                        MSG_Generator(FA_WAITING_AMOUNT, nullptr, nullptr, FA_MESSAGE_COLON, nullptr, 2);
                }
            }
            if (arrived) centralCallingAmount = 0;
        }
    }
    if (c.PcPosProtocol == 4 && (c.PcPosMedium == 3 || c.PcPosMedium == 4)) {
        SSPCancelPressed = 0;
        if (SSP1126RS232CheckEvent() == 0) {
            VqTimerSet(0, 200);
            IsInIdle = 0;
            static unsigned char none[1];
            RaiseEvent(EVT_SSP1126, none);
        }
    }
}

// Step 13: housekeeping at the idle screen, every time timer 0 expires.
void idle_housekeeping() {
    const TerminalConfig &c = cfg();
    if (is_block_RS232.load()) VqScrDrLogo(0, 0, 0, 0);
    uint8_t ct = c.connectionType;
    if (ct == 5 || ct == 6 || ct == 7) {
        if (++timeCnt >= 720) {
            timeCnt = 0;
            if (ct == 6 || ct == 7) {
                VqScrBackLight(1);
                VqWifi_Close();
                VqWifi_ConnectLastAp(1, 1);
                FN_Show_App_Idle();
            }
            if (ct == 5 || ct == 7) {
                VqScrBackLight(1);
                VqGPRSInit();
                FN_Show_App_Idle();
            }
        }
    }
    if (++checkBatteryTimeCnt >= 120) {
        checkBatteryTimeCnt = 0;
        VqGetBatteryLowStatus();
    }
    if (_TerminalLowBattery.load() == 0) {
        CheckRev();
        fnSyncChargeMulti();
    }
    VqTimerSet(0, 100);
}

// Step 14: the operation's time-out.
void operation_timeout() {
    const TerminalConfig &c = cfg();
    int p = c.PcPosProtocol;
    bool free_link = is_block_RS232.load() == 0;
    if ((p == 1 || rd_le16(c.scaleModel) == 7) && free_link)
        fnPtpBuy_CancelOp(1);
    else if (p == 2 && c.PcPosMedium == 1 && free_link)
        VqLAN_Send_EOT();
    else if (p == 2 && free_link)
        Send_EOT();
    else if (p == 3 && free_link)
        Send_EOT_Gralvenor();
    else if ((p == 4 && SSP1126Operation.load() == 255) || (p == 5 && vq_TransactionType.origin == 4))
        SSP1126_CancelOp(200);
    FN_Show_App_Idle();
}

}  // namespace

void EventCheck(void) {
    std::lock_guard<std::recursive_mutex> lock(UiLock());
    SSPCancelPressed = 0;

    // Gestures: only the touch model reads them.
    if (model() == 4 && VqGesture() == 0) {
        if (IsInIdle.load() == 0) VqTimerSet(0, 200);
        RaiseEvent(EVT_GESTURE, VqgetGestureData());
        return;
    }

    // A key, before any other source.
    if (IsRegisteredEvent(EVT_KEY) && VqNoChqkbhit() == 0) {
        if (IsInIdle.load() == 0) VqTimerSet(0, 200);
        if (_InProccess) return;  // the advice sender runs: the key stays queued
        int32_t key = VqNoChqGetkey();
        if (low_battery_drop()) return;
        RaiseEvent(EVT_KEY, &key);
        return;
    }

    if (!poll_swipe()) return;
    if (!poll_barcode()) return;
    poll_ssp1126();

    if (VqTimerCheck(0) != 0) return;
    if (IsInIdle.load() == 1)
        idle_housekeeping();
    else if (PosState != 0)
        operation_timeout();
}

void CheckRev(void) {
    const TerminalConfig &c = cfg();
    char period_text[5] = {};
    memcpy(period_text, c.sendPeriod, 4);
    int period = atoi(period_text);
    if (period < 0) period = 0;
    ++IdleTickCount;
    TmsUpdateState &t = sTmsData;
    int limit = _PosAuth.bytes[273];
    bool due = IdleTickCount >= 6 * period && KeyState == 1;
    bool info = t.confirmPending == 1 && t.byte52 == 0;
    bool result = t.updateState == 0 && t.resultPending == 1 && t.byte53 == 0;
    if (!due && !info && !result) return;

    if (t.confirmPending == 1 && t.byte52 < limit) {
        ++t.byte52;
        SendTMSReciveInformation();
    }
    if (t.updateState == 1 && t.attempts < limit && PosState != 1 && PosState != 3 &&
        !(PosState == 2 && KeyState == 0) && KeyState != 2) {
        if (fnTMS_Download(0) != 0) {
            t.updateState = 1;
            fileMng_UpdateTmsData(&t);
        }
    }
    if (t.updateState == 0 && t.resultPending == 1 && t.byte53 < limit) {
        ++t.byte53;
        fileMng_UpdateTmsData(&t);
        SendTMSResult();
    }
    IdleTickCount = 0;

    bool advice = false;
    if (Ver_Open()) {
        AdviceRecord rec;
        advice = Ver_Read(&rec) == 0;
        explicit_bzero(&rec, sizeof rec);
        Ver_Close();
    }
    bool reversal = REV_HasReversal() != 0;
    if (advice || reversal) {
        CalltoCenter();
        if (COMSS_Check() == 0) {
            trnMng_SendReversals(1);
            fn_SendVerify();
        }
        FN_Show_App_Idle();
    }
    if (_terminal_Facility && _terminal_Facility->battery) VqSystemAllowScreenSaver(1);
    VqScrIdleAuto(0, 0);
}
