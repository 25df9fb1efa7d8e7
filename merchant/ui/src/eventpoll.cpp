// The 20 ms poll over the input sources and the idle housekeeping (mui/events.h).
#include <stdlib.h>
#include <string.h>

#include <algorithm>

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
#include "host/carddata.h"
#include "korva.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "ecr/tlv.h"
#include "core/chargesync.h"
#include "charge/lowpay.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mhost/callcenter.h"
#include "mstandin/network.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "mpinpad/events.h"
#include "mpinpad/cless.h"
#include "mhost/tmsupdate.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "purchase/pcresult.h"
#include "purchase/sendverify.h"
#include "uitexts.h"

// One EventCheck pass, made under the UI lock, looks at the gesture and key first and then at the
// slower sources in a fixed order: stripe, barcode, PIN pad, register, cards and phone tokens. A
// poll function reads its device, and when its slot in the event table is filled, hands a shared
// buffer to RaiseEvent; a false result ends the pass. IsInIdle and timer 0 tie the steps together:
// the card sources clear the first and restart the second before raising. When no source ended the
// pass and timer 0 has run out, the pass does either the idle housekeeping or the operation's
// time-out.
std::atomic<uint8_t> IsInIdle{0};
// Counts housekeeping runs towards the periodic reconnect at 720, which is 720 x 100 = 72,000
// ticks of timer 0 plus the time the runs take.
int timeCnt = 0;
int checkBatteryTimeCnt = 0;
// Counts CheckRev calls since it last did its work, and goes back to 0 only when that work runs.
int IdleTickCount = 0;
// The stored-value card poll needs 1 here and sets 0 as soon as it takes a card, so the card is
// not read again until the flag is set back to 1.
std::atomic<int32_t> CL_Flag{1};
// A one-shot request under protocol 5: 1 makes the next quiet pass show the menu or the waiting
// box, and a register message that arrives first cancels it.
std::atomic<int32_t> centralCallingAmount{0};
std::atomic<int32_t> CentralgotoMenu{0};
// While this is non-zero, the cancel chain in forms.cpp returns to the menu instead of the idle
// screen.
std::atomic<int32_t> cancelByCoustomerMenu{0};
std::atomic<int32_t> SSPCancelPressed{0};
std::atomic<uint8_t> IsBarcodeReady{0};
char BarcodeBuff[5001];
// Stays all zero; raising EVT_PIPE with this buffer is how the handler is told of a reset request
// rather than a message.
unsigned char Rs232_BuffReset[16];

namespace {

const TerminalConfig &cfg() {
    static const TerminalConfig zero{};
    // Before the configuration is loaded the polls see zeros, which switches off the scanner, the
    // PIN pad and the register protocols without a null check in each of them.
    return _TermConfig ? *_TermConfig : zero;
}

int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }

bool english() { return cfg().language == 1; }

// A low battery at the idle screen drops the event: the box is shown and the pass ends.
bool low_battery_drop(int box_type = 1) {
    // Idle is tested first, so an operation in progress is not interrupted by the box and the
    // battery is not even asked.
    if (IsInIdle.load() != 1 || VqGetBatteryLowStatus() == 0) return false;
    if (english())
        MSG_Generator("Low Battery!", "Please Charge Terminal", nullptr, "Message", nullptr, box_type);
    else
        MSG_Generator(FA_LOW_BATTERY, FA_PLEASE_CHARGE, nullptr, FA_MESSAGE, nullptr, box_type);
    return true;
}

void try_again_box() {
    if (english())
        MSG_Generator("Try Again", nullptr, nullptr, "Error", nullptr, 1);
    else
        MSG_Generator(FA_TRY_AGAIN, nullptr, nullptr, FA_ERROR, nullptr, 1);
}

// Clears the token buffer and the three tracks before a token is read.
void clear_card_texts() {
    memset(NFC_Buff, 0, sizeof NFC_Buff);
    memset(Track1, 0, sizeof Track1);
    memset(Track2, 0, sizeof Track2);
    memset(Track3, 0, sizeof Track3);
}

// Raises a phone token as event 1; the poll slot (10 or 6) is emptied once the terminal left idle.
void raise_token(int kind, int poll_slot) {
    // The validators and the handler treat the buffer as a string, so its last byte is forced to 0
    // whatever the reader wrote.
    NFC_Buff[sizeof NFC_Buff - 1] = 0;
    NFC_Tag.kind = static_cast<uint8_t>(kind);
    VqTimerSet(0, 200);
    IsInIdle = 0;
    RaiseEvent(EVT_CARD, NFC_Buff);
    // Tested after the raise because the handler may have brought the terminal back to idle; the
    // slot must then stay filled for the next phone.
    if (IsInIdle.load() == 0) UnRegisterEvent(poll_slot);
}

// A track 2 whose PAN has 16 to 19 digits ended by the first '=' at 13..19, digits after it and
// 32 to 37 characters in all.
bool track2_ok(const char *t) {
    size_t n = strnlen(t, 80);
    // Counts the '=' too: a 16-digit PAN with 20 digits after the '=' gives 37 characters, the
    // longest text accepted.
    if (n < 32 || n > 37) return false;
    const char *eq = static_cast<const char *>(memchr(t, '=', n));
    if (!eq) return false;
    size_t pos = static_cast<size_t>(eq - t);
    // The position of '=' equals the number of PAN digits, so a 15-digit PAN puts it at 15 and is
    // refused.
    if (pos < 16 || pos > 19) return false;  // the '=' at 13..19 and a PAN of 16..19 digits
    // Skips just the first '=', so a second one further on fails the digit test.
    for (size_t i = 0; i < n; ++i)
        if (i != pos && (t[i] < '0' || t[i] > '9')) return false;
    return true;
}

// Step 4: the magnetic stripe. False when the pass ends.
bool poll_swipe() {
    // 0 means a card was swiped; otherwise the pass goes on to the next source.
    if (VqMagSwiped() != 0) return true;
    char t1[100] = {}, t2[80] = {}, t3[120] = {};
    int mask = VqMagRead(t1, t2, t3);
    VqMagSwiped();
    if (PosState == 0) {
        FN_Show_App_Idle();
        return true;
    }
    // The stripe has been read by now, so a swipe nobody listens for is dropped instead of waiting
    // for the next handler.
    if (!IsRegisteredEvent(EVT_CARD)) return true;
    VqSystemSleep(0);
    VqScrBackLight(1);
    if (low_battery_drop()) return false;
    // 16 characters cannot hold a 16-digit PAN and its '=', so such a read is ignored before the
    // stored tracks are touched.
    if (strnlen(t2, sizeof t2) <= 16) return true;
    // Also wipes the three local buffers; from here on the data is read from the global tracks.
    StoreSwipedTracks(t1, sizeof t1, t2, sizeof t2, t3, sizeof t3);
    if (!track2_ok(Track2)) return false;
    if (mask & 2) {
        // Protocol 5 gets twice the usual time before the operation times out.
        VqTimerSet(0, cfg().PcPosProtocol == 5 ? 400 : 200);
        IsInIdle = 0;
        // 0 marks a swiped card; the phone tokens use 1 and 2.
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
    // The code was already taken from the reader, so without a handler it is lost, as with the
    // stripe.
    if (!IsRegisteredEvent(EVT_BARCODE)) return true;
    if ((_PosAuth.bytes[474] == 1 || _PosAuth.bytes[475] == 1) && cfg().switchProfile != 2 && port == 13)
        VqDelayMs(20);
    if (low_battery_drop()) return false;
    VqPortReset(port);
    VqTimerSet(0, 200);
    // IsInIdle is not cleared and the slot is not emptied here, so a barcode form can take one
    // scan after another.
    RaiseEvent(EVT_BARCODE, BarcodeBuff);
    return true;
}

// Step 6: the external PIN pad's card events and its phone-token reader. False when the pass ends.
bool poll_pinpad() {
    if (cfg().externalPinPad != 1 || pedIsActive.load() != 1 || !IsRegisteredEvent(EVT_PINPAD_POLL)) return true;
    memset(CL_Buff, 0, sizeof CL_Buff);
    memset(CL_Serial, 0, sizeof CL_Serial);
    CL_Id = 0;
    uint8_t card_type = 0;
    int r = VQPinPadClessCheckEvent(&card_type, CL_Serial, &CL_Id, CL_Buff);
    if (r == 1) {
        VqTimerSet(0, 200);
        IsInIdle = 0;
        // Emptied before the raise, so that a handler that registers the slot again keeps its
        // registration.
        UnRegisterEvent(EVT_PINPAD_POLL);
        static unsigned char notice[31];
        memset(notice, 0, sizeof notice);
        RaiseEvent(EVT_PINPAD_CARD, notice);
        return false;
    }
    if (r != 0 || _PosAuth.bytes[268] != '1' || CL_Buff[0] != 'm') return true;
    if (low_battery_drop()) return false;
    clear_card_texts();
    if (VQPP_ManaNCFGetData(NFC_Buff) != 0) {
        VqPP_ShowMessage(english() ? "Try Again" : FA_TRY_AGAIN, "");
        // The slot is still registered, so the customer can present the phone again on a later
        // pass.
        return false;
    }
    NFC_Buff[sizeof NFC_Buff - 1] = 0;
    if (IsValidToken2(NFC_Buff) != 0) return false;
    NFC_Tag.kind = 1;
    VqTimerSet(0, 200);
    IsInIdle = 0;
    UnRegisterEvent(EVT_PINPAD_POLL);
    RaiseEvent(EVT_CARD, NFC_Buff);
    // Two slots are involved: the PIN pad poll was closed before the raise, while the card slot
    // closes only when the handler did not return to idle.
    if (IsInIdle.load() == 0) UnRegisterEvent(EVT_CARD);
    VqPP_ShowMessage(english() ? "Receiving Data" : FA_RECEIVING_DATA, "");
    ExPedWaitTimer(50);
    return false;
}

// Steps 9 and 10: the register's serial pipe (a message, or a reset request). False when the
// pass ends.
bool poll_pipe() {
    const TerminalConfig &c = cfg();
    if (!IsRegisteredEvent(EVT_PIPE)) return true;
    int p = c.PcPosProtocol;
    int scale = rd_le16(c.scaleModel);
    // A message needs is_block_RS232 at 1 and the reset request below needs 0, so the flag chooses
    // which of the two is looked for.
    if ((p == 1 || (p == 6 && (scale == 8 || scale == 7))) && is_block_RS232.load() == 1 && VqPipe_EVT() == 0) {
        // The battery is tested here as well because the register has to be answered before
        // low_battery_drop shows its box; box or not, the message is dropped.
        if (IsInIdle.load() == 1 && VqGetBatteryLowStatus() != 0) {
            // The register hears "result 3" before the box is shown.
            int n = BuildRspTlv(nullptr, 3, Rs232_Buff);
            // The builder's result is used as a length, so it is sent only when positive and
            // within the buffer.
            if (n > 0 && n <= static_cast<int>(sizeof Rs232_Buff)) VqPortSends(Rs232_Buff, static_cast<uint16_t>(n));
            low_battery_drop(4);
            return false;
        }
        VqTimerSet(0, 200);
        IsInIdle = 0;
        RaiseEvent(EVT_PIPE, Rs232_Buff);
    }
    // The slot is looked up again because the handler raised above may have emptied it.
    if (IsRegisteredEvent(EVT_PIPE) && p == 1 && is_block_RS232.load() == 0 && transactionISInProgress == 0) {
        if (VqPipe_CheckReset() != 0) {
            CancelP1Transaction = 0;
        } else {
            VqTimerSet(0, 200);
            IsInIdle = 0;
            memset(Rs232_BuffReset, 0, sizeof Rs232_BuffReset);
            RaiseEvent(EVT_PIPE, Rs232_BuffReset);
        }
    }
    return true;
}

// Step 11: the contactless stored-value card of the low-value payment account. False when the
// pass ends.
bool poll_stored_value_card() {
    // The account byte is compared with the character '1', not the number 1.
    if (!IsRegisteredEvent(EVT_CLESS) || _PosAuth.bytes[236] != '1' || CL_Status.load() != 1 || CL_Flag.load() != 1)
        return true;
    memset(CL_Buff, 0, sizeof CL_Buff);
    memset(CL_Balance_JG, 0, sizeof CL_Balance_JG);
    uint8_t card_type = 0;
    if (VqPiccDetect('m', &card_type, CL_Serial, &CL_Id, CL_Buff) != 0) return true;
    if (low_battery_drop()) return false;
    IsInIdle = 0;
    VqTimerSet(0, 200);
    CL_Flag = 0;
    memset(CL_Buff, 0, sizeof CL_Buff);
    bool read = false;
    // Block 28 is the first block of sector 7 on a MIFARE Classic card with four blocks to a
    // sector (28 / 4 = 7). Both keys must be accepted before the block is read, and without
    // MifareConfig the card counts as unread.
    if (MifareConfig && VqM1Authority('a', 28, MifareConfig->keyA, CL_Serial + 1) == 0 &&
        VqM1Authority('b', 28, MifareConfig->keyB, CL_Serial + 1) == 0) {
        read = VqM1ReadBlock(28, CL_Buff) == 0;
        if (!read) VqPiccLight(4, 0);
    }
    if (read) {
        CalltoCenter();
        RaiseEvent(EVT_CLESS, CL_Buff);
    } else {
        try_again_box();
        memset(CL_Buff, 0, sizeof CL_Buff);
    }
    // Done after a good and a failed read alike.
    VqPiccOpen();
    VqIccClose();
    return true;
}

// Step 12: a phone token on the built-in contactless reader. False when the pass ends.
bool poll_phone_token() {
    const uint8_t *a = _PosAuth.bytes;
    if (!IsRegisteredEvent(EVT_PHONE_POLL) || (a[268] != '1' && a[269] != '1')) return true;
    // A kind switched off with '0' counts as tried. With only the first kind on, one failed read
    // is enough for the box at the end; with both on, the device must have been detected for each.
    bool tried1 = a[268] == '0', tried2 = a[269] == '0';
    // Looks for a device on the reader.
    auto detect = [] {
        memset(CL_Buff, 0, sizeof CL_Buff);
        memset(CL_Serial, 0, sizeof CL_Serial);
        CL_Id = 0;
        uint8_t card_type = 0;
        OsPiccResetCarrier();
        return VqPiccDetect('B', &card_type, CL_Serial, &CL_Id, CL_Buff) == 0;
    };
    int kind = 0;
    if (a[268] == '1' && detect()) {
        if (low_battery_drop()) return false;
        tried1 = true;
        clear_card_texts();
        if (VQManaNCFGetData(NFC_Buff) == 0) kind = 1;
    }
    // Runs only when the first kind gave no token, with a detection of its own, so a phone taken
    // away in between leaves tried2 false.
    if (kind == 0 && a[269] == '1' && detect()) {
        if (low_battery_drop()) return false;
        tried2 = true;
        clear_card_texts();
        if (VQRightelNCFGetData(NFC_Buff) == 0) kind = 2;
    }
    NFC_Buff[sizeof NFC_Buff - 1] = 0;
    if (kind == 1) {
        if (IsValidToken2(NFC_Buff) != 0)
            try_again_box();
        else
            raise_token(1, EVT_PHONE_POLL);
    } else if (kind == 2) {
        // Only a text that fits Track2 is loaded (the reader's buffer is far longer).
        if (IsValidTrack2(NFC_Buff) != 0 || strnlen(NFC_Buff, sizeof NFC_Buff) >= sizeof Track2) {
            try_again_box();
        } else {
            memset(Track2, 0, sizeof Track2);
            // At most 79 characters are copied into the 80 zeroed bytes, which keeps the
            // terminator.
            memcpy(Track2, NFC_Buff, strnlen(NFC_Buff, sizeof Track2 - 1));
            NFC_Tag.state = 1;
            raise_token(2, EVT_PHONE_POLL);
        }
    } else if (tried1 && tried2) {
        if (english())
            MSG_Generator("Please check", "smart device", nullptr, "Message", nullptr, 1);
        else
            MSG_Generator(FA_CHECK_SMART, FA_CHECK_CONTROL, nullptr, FA_MESSAGE, nullptr, 1);
    }
    return true;
}

// Steps 7 and 8: the SSP1126 register on the LAN and on a serial line.
void poll_ssp1126() {
    const TerminalConfig &c = cfg();
    if (!IsRegisteredEvent(EVT_SSP1126)) return;
    // The LAN branch needs medium 1 and the serial one below medium 3 or 4, so one pass runs at
    // most one of them.
    if ((c.PcPosProtocol == 4 || c.PcPosProtocol == 5) && c.PcPosMedium == 1 && is_block_RS232.load() == 0) {
        SSPCancelPressed = 0;
        bool arrived = SSP1126LanReceiveEvent(nullptr) == 0;
        if (arrived) {
            VqTimerSet(0, 200);
            IsInIdle = 0;
            SSP1126IdentifyMsgType(1);
        }
        if (c.PcPosProtocol == 5) {
            // Only when nothing arrived, so that the waiting screen does not cover an operation
            // the register has just started.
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
            RaiseEvent(EVT_SSP1126, SSP1126_Buff);
        }
    }
}

// Step 13: housekeeping at the idle screen, every time timer 0 expires.
void idle_housekeeping() {
    const TerminalConfig &c = cfg();
    if (is_block_RS232.load()) VqScrDrLogo(0, 0, 0, 0);
    uint8_t ct = c.connectionType;
    // 6 renews the Wi-Fi link, 5 the GPRS link and 7 both, one after the other.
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
    // Reversals, advices and charge updates are left for a later run while the battery is low.
    if (_TerminalLowBattery.load() == 0) {
        CheckRev();
        fnSyncChargeMulti(0);
    }
    // Set last, so the 100 ticks begin when the work is over, however long it took.
    VqTimerSet(0, 100);
}

// Step 14: the operation's time-out.
void operation_timeout() {
    const TerminalConfig &c = cfg();
    int p = c.PcPosProtocol;
    bool free_link = is_block_RS232.load() == 0;
    // The first matching case wins: scale model 7 takes this one whatever the protocol, and the
    // order separates LAN from serial for protocol 2.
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
    // The lock is recursive because handlers run inside the pass and may take it again on the same
    // thread.
    std::lock_guard<std::recursive_mutex> lock(UiLock());
    SSPCancelPressed = 0;

    // Gestures: only the touch model reads them.
    if (model() == 4 && VqGesture() == 0) {
        // A gesture or key during an operation restarts its time-out; at idle the timer keeps its
        // housekeeping rhythm.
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
        // The handler gets the address of a local, so it must copy the key if it needs it after
        // returning.
        RaiseEvent(EVT_KEY, &key);
        return;
    }

    if (!poll_swipe()) return;
    if (!poll_barcode()) return;
    if (!poll_pinpad()) return;
    poll_ssp1126();
    if (!poll_pipe()) return;
    if (!poll_stored_value_card()) return;
    if (!poll_phone_token()) return;

    // A source that set the timer to 200 earlier in this pass normally makes the pass stop here.
    if (VqTimerCheck(0) != 0) return;
    if (IsInIdle.load() == 1)
        idle_housekeeping();
    else if (PosState != 0)
        operation_timeout();
}

void CheckRev(void) {
    const TerminalConfig &c = cfg();
    char period_text[5] = {};
    // The field is four characters without a sure terminator, so it is copied into five zeroed
    // bytes before atoi; a text without digits gives period 0.
    memcpy(period_text, c.sendPeriod, 4);
    int period = atoi(period_text);
    if (period < 0) period = 0;
    ++IdleTickCount;
    TmsUpdateState &t = sTmsData;
    int limit = _PosAuth.bytes[273];
    // A period of 10 is due at the 60th call; period 0 is due at each call while KeyState is 1.
    bool due = IdleTickCount >= 6 * period && KeyState == 1;
    // The first report does not wait for the period. Once byte52 is above 0, repeats go out only
    // when something else makes the work due, up to the limit.
    bool info = t.confirmPending == 1 && t.byte52 == 0;
    bool result = t.updateState == 0 && t.resultPending == 1 && t.byte53 == 0;
    if (!due && !info && !result) return;

    if (t.confirmPending == 1 && t.byte52 < limit) {
        // Counted before sending, so a failed attempt uses up one of the tries.
        ++t.byte52;
        SendTMSReciveInformation();
    }
    if (t.updateState == 1 && t.attempts < limit && PosState != 1 && PosState != 3 &&
        !(PosState == 2 && KeyState == 0) && KeyState != 2) {
        if (fnTMS_Download(0) != 0) {
            // A failed download keeps its pending state on file, so it is tried again later.
            t.updateState = 1;
            fileMng_UpdateTmsData(&t);
        }
    }
    if (t.updateState == 0 && t.resultPending == 1 && t.byte53 < limit) {
        ++t.byte53;
        // The raised count is saved before the send, so a stop during sending still counts as a
        // try.
        fileMng_UpdateTmsData(&t);
        SendTMSResult();
    }
    IdleTickCount = 0;

    bool advice = false;
    if (Ver_Open()) {
        AdviceRecord rec;
        advice = Ver_Read(&rec) == 0;
        // The record was read only to learn whether one is waiting, so its contents are wiped at
        // once.
        explicit_bzero(&rec, sizeof rec);
        Ver_Close();
    }
    bool reversal = REV_HasReversal() != 0;
    // A list whose slots are all free (a stop between its last clear and its removal) goes here:
    // with no reversal to send, nothing else would remove it.
    if (!reversal) REV_RemoveEmptyFile();
    // The host is called only when there is something to send; reversals then go before advices.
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

void StoreSwipedTracks(char *t1, size_t n1, char *t2, size_t n2, char *t3, size_t n3) {
    memset(Track1, 0, sizeof Track1);
    memset(Track2, 0, sizeof Track2);
    memset(Track3, 0, sizeof Track3);
    // The sizes are those of the buffers, not text lengths; copying at most one byte less than the
    // track holds leaves its last zero as terminator.
    memcpy(Track1, t1, std::min(n1, sizeof Track1 - 1));
    memcpy(Track2, t2, std::min(n2, sizeof Track2 - 1));
    memcpy(Track3, t3, std::min(n3, sizeof Track3 - 1));
    explicit_bzero(t1, n1);
    explicit_bzero(t2, n2);
    explicit_bzero(t3, n3);
}
