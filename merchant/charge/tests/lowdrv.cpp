// Test driver of the low-value payment account and the stored-value card charge: runs a chain of
// steps in one process (the sign-in lives in memory), in the terminal's data directory, against
// the switch, and prints JSON.
//
//   lowdrv STEP...
// Steps (each runs what the menu entry and the forms' callbacks run):
//   login:ID:PIN            "Login", the user id, the password
//   logout                  "Logout"
//   balance:ID              "Balance Inquiry", the user id
//   change:ID:PIN:NEW:AGAIN "Change Password", the user id, the password, the two new ones
//   idle:HEX                the card on the terminal's reader read as the idle poll reads it:
//                           block 28 given in HEX (16 bytes) into CL_Buff, its serial into CL_Serial
//   pad                     the external pad configured and its link opened (port 3)
//   shot:PATH               the next charge's amount form saved as a PNG screenshot at PATH
//   padidle:HEX             as idle:, the card in the pad's field (its serial as the pad detects it)
//   picc:remove, picc:put:PATH  the card taken away or another put on the terminal's reader
//   picc:fault:open:CODE    the reader's next open fails with CODE
//   key:CODE                a key of the simulated keypad pressed and released (223 Cancel, 28 Enter)
//   keyat:TEXT=CODE         the key pressed when a box titled TEXT, or with TEXT as a line or its
//                           footer, is drawn
//   account:ID:AMOUNT:TRACK2:PIN  "Charge Account": the user id, the amount, the card swiped
//                           (`msr swipe`, none for "-"; its track 2 raised as the idle poll does), the card PIN
//                           (the confirmation reads the next key)
//   charge:AMOUNT           "Increase Credit", the amount (the confirmation reads the next key)
//   scheme:C:CB:V:VB:STEP:REPORT  the card scheme: counter blocks, value blocks, counter step, report flag
//   sale:AMOUNT             "Purchase" of the contactless-card menu, the amount (the confirmation
//                           reads the next key)
//   verify:cl | verify:jg   the link made, then the low-value or the SAM credit's advice sender
//   sam                     a scripted SAM behind the SAM seam (scheme key 1C3E5A7092B4D6F8) that
//                           signs in, accepts the card (key A A1A2A3A4A5A6) and answers the credit
//                           with key B B1B2B3B4B5B6, block 20 = C0..CF and block 21 = D0..DF;
//                           without it the terminal's own slot, which serves no SAM
//   sam:refuse              the same SAM refusing the credit (status words 91 05, no data)
//   jg:BALANCE:TRACK2:AMOUNT:PIN  the SAM card credit from fnShowBalance_JG(BALANCE): "Add Credit",
//                           the card swiped (none for "-"), the amount, the PIN (the confirmation
//                           reads the next key), then the card write on whatever card is present
// LOWDRV_KILL_AFTER, LOWDRV_FAIL_FILE and LOWDRV_FAIL_FROM in the environment arm the data files'
// test hook for the steps (the loading before them not counted).
// The JSON: each step's result, CL_Status, the sign-in record (id text and block hex), whether
// every typed password was wiped, the forms
// opened, the boxes, the idle count, RemainingAmount, the balance receipt's references, the card
// texts, the scripted SAM's requests ("sam", header and data in hex), the printed log lines and
// whether the last step's end left nothing of a card ("cards_wiped": the card texts, and the
// contactless card's serial and block as the idle poll read them).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "charge/clcard.h"
#include "charge/lowpay.h"
#include "charge/samcredit.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/vqfile_testhook.h"
#include "host/hostcrypto.h"
#include "mapp/startup.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqprinter.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mpinpad/events.h"
#include "mpinpad/link.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "qel/qel.h"
#include "sim/client.h"
#include "uitest/boxes.h"

#include "drvcommon.h"
#include "drvprint.h"
#include "scriptsam.h"

namespace {

void press(const std::string &code) {
    sim::hub_request({"key", "down", code});
    sim::hub_request({"key", "up", code});
}

// Keys held back until a box with that title, line or footer is drawn (a box that stays clears what was
// pressed before it), in order.
std::vector<std::pair<std::string, std::string>> g_keysAt;
void on_trace(const UiTraceRecord *r) {
    uitest::on_trace(r);
    if (g_keysAt.empty() || strcmp(r->what, "MSG_Generator") != 0) return;
    const std::string &want = g_keysAt.front().first;
    if (want == r->name || want == r->text[0] || want == r->text[1] || want == r->text[2]) {
        const std::string code = g_keysAt.front().second;
        g_keysAt.erase(g_keysAt.begin());
        press(code);
    }
}

samtest::ScriptedSam *g_sam = nullptr;

// Where the next card charge's amount form is saved as a screenshot ("": nowhere).
std::string g_formShot;

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t c; (c = s.find(':', at)) != std::string::npos; at = c + 1) out.push_back(s.substr(at, c - at));
    out.push_back(s.substr(at));
    return out;
}

std::string hex(const uint8_t *p, size_t n) {
    std::string o(n * 2, '0');
    bcd2str2(p, o.data(), static_cast<int>(n));
    return o;
}

// The card on the reader as the idle poll reads it: its serial record and the given block 28.
int read_at_idle(const std::string &blockHex) {
    memset(CL_Buff, 0, sizeof CL_Buff);
    memset(CL_Serial, 0, sizeof CL_Serial);
    for (size_t i = 0; i + 1 < blockHex.size() && i / 2 < 16; i += 2)
        CL_Buff[i / 2] = static_cast<uint8_t>(strtoul(blockHex.substr(i, 2).c_str(), nullptr, 16));
    uint8_t type = 0;
    return VqPiccDetect('m', &type, CL_Serial, nullptr, nullptr);
}

// The same read of a card in the pad's field: its serial record as the pad detects it.
int read_at_idle_on_pad(const std::string &blockHex) {
    read_at_idle(blockHex);
    memset(CL_Serial, 0, sizeof CL_Serial);
    VqPP_PiccOpen();
    return VqPP_PiccDetectSerial('m', CL_Serial);
}

// The SAM's credit answer: key B, the new balance 123,456, block 20, then block 21.
samtest::Bytes credit_answer() {
    samtest::Bytes a = samtest::hex("01 02 03 04 05 06 B1 B2 B3 B4 B5 B6 00 40 E2 01 00");
    for (int i = 0; i < 16; ++i) a.push_back(static_cast<unsigned char>(0xC0 + i));
    a.push_back(21);
    for (int i = 0; i < 16; ++i) a.push_back(static_cast<unsigned char>(0xD0 + i));
    for (int i = 0; i < 8; ++i) a.push_back(0xEE);
    return a;
}

}  // namespace

int main(int argc, char **argv) {
    if (!drv_open_terminal()) return 1;
    fileMng_ReadPosAuth(&_PosAuth);
    COMMS_Init();
    char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
    char *qel_args[] = {fb, input, nullptr};
    if (QelOpen(2, qel_args) != 0) return 1;
    drv_open_printer();
    CardRecords_Init();
    AppKeys_Reload();
    VqIccInit();  // the card keys A and B from the key settings, as the start-up loads them
    VqPiccOpen();
    VqMagOpen();  // open as at the idle screen
    uitest::reset_boxes();
    UiTraceSetHook(on_trace);
    VqTestHook_ArmFromEnv("LOWDRV");  // LOWDRV_KILL_AFTER, LOWDRV_FAIL_FILE, LOWDRV_FAIL_FROM

    std::string results = "[";
    // Kept until the end: the password steps must wipe what was typed.
    std::vector<std::string> texts, secrets;
    auto typed = [&](const std::string &t) {
        texts.push_back(t);
        return texts.back().data();
    };
    auto secret = [&](const std::string &t) {
        secrets.push_back(t);
        return secrets.back().data();
    };
    texts.reserve(static_cast<size_t>(argc) * 2);
    secrets.reserve(static_cast<size_t>(argc) * 4);
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> s = split(argv[i]);
        const std::string &verb = s[0];
        int r = 0;
        if (verb == "login" && s.size() == 3) {
            fnCL_Login(0);
            fnCL_GetUserId_Callback(typed(s[1]));
            r = fnCL_GetUserPin_Callback(secret(s[2]));
        } else if (verb == "logout") {
            r = fnCL_Logout(0);
        } else if (verb == "balance" && s.size() == 2) {
            fnCL_Balance(0);
            r = fnCL_GetUserId_Callback(typed(s[1]));
        } else if (verb == "change" && s.size() == 5) {
            fnCL_ChangePin(0);
            fnCL_GetUserId_Callback(typed(s[1]));
            fnCL_GetUserPin_Callback(secret(s[2]));
            fnCL_ChangePin_GetNewPin_Callback(secret(s[3]));
            r = fnCL_ChangePin_RetypeNewPin_Callback(secret(s[4]));
        } else if (verb == "idle" && s.size() == 2) {
            r = read_at_idle(s[1]);
        } else if (verb == "pad" && s.size() == 1) {
            // The pad configured and its link up (the test runs the pad's peer on port 3).
            _TermConfig->externalPinPad = 1;
            pedIsActive = 1;
            ExSetCommParam(3, nullptr);
        } else if (verb == "shot" && s.size() == 2) {
            // The display as the start-up sets it up (the test installs the fonts).
            r = VqDisplayInit();
            Display_SetGeometry(Display_Size_Types.screenWidth);
            g_formShot = s[1];
        } else if (verb == "padidle" && s.size() == 2) {
            r = read_at_idle_on_pad(s[1]);
        } else if (verb == "keyat" && s.size() >= 2) {
            const std::string a = std::string(argv[i]).substr(6);
            const size_t eq = a.rfind('=');
            g_keysAt.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        } else if (verb == "picc" && s.size() >= 2) {
            // The card changed between the steps ("picc:remove", "picc:put:PATH") or the reader's
            // next open failing ("picc:fault:open:CODE").
            std::vector<std::string> req(s.begin(), s.end());
            r = sim::hub_request(req);
        } else if (verb == "key" && s.size() == 2) {
            press(s[1]);
        } else if (verb == "account" && s.size() == 5) {
            fnCL_Charge(0);
            fnCL_GetUserId_Callback(typed(s[1]));
            if (s[3] != "-") sim::hub_request({"msr", "swipe", "t2=" + s[3]});
            r = fnCL_GetAmount_Callback(typed(s[2]));
            if (r == 0 && IsInIdle.load() == 0) {
                memset(Track2, 0, sizeof Track2);
                snprintf(Track2, sizeof Track2, "%s", s[3].c_str());
                fnCL_GetPin(nullptr);
                r = fnCL_GetPin_Callback(secret(s[4]));
            }
        } else if (verb == "charge" && s.size() == 2) {
            fnCLCharge(0);
            if (!g_formShot.empty()) {
                QelWaitIdle(0);  // the form drawn before the shot
                r = sim::hub_request({"screen", "shot", g_formShot});
            }
            g_formShot.clear();
            if (r == 0 && CL_Status.load() == 1) r = fnCLCharge_GetAmount_Callback(typed(s[1]));
        } else if (verb == "scheme" && s.size() == 7) {
            MifareConfig->counterBlock = static_cast<uint8_t>(std::stoi(s[1]));
            MifareConfig->counterBackup = static_cast<uint8_t>(std::stoi(s[2]));
            MifareConfig->valueBlock = static_cast<uint8_t>(std::stoi(s[3]));
            MifareConfig->valueBackup = static_cast<uint8_t>(std::stoi(s[4]));
            MifareConfig->counterStep[0] = static_cast<uint8_t>(std::stoi(s[5]));
            MifareConfig->xcodeFlag = static_cast<uint8_t>(std::stoi(s[6]));
        } else if (verb == "verify" && s.size() == 2) {
            CalltoCenter();
            r = s[1] == "jg" ? fnCLCharge_JG_SendVerify() : fnCL_SendVerify();
            COMMS_Disconnect();
        } else if (verb == "sam" && (s.size() == 1 || (s.size() == 2 && s[1] == "refuse"))) {
            static std::unique_ptr<samtest::ScriptedSam> sam;
            sam = std::make_unique<samtest::ScriptedSam>(samtest::hex("1C 3E 5A 70 92 B4 D6 F8"));
            sam->expect_login();
            sam->expect({"80 03 00 00", "", samtest::hex("A1 A2 A3 A4 A5 A6 00 00 00 00 00 00 00 00")});
            samtest::Step credit{"80 04 00 00", "", credit_answer()};
            if (s.size() == 2) {
                // The card's last operation unknown to the SAM: status words 91 05, no data.
                credit.answer.clear();
                credit.sw1 = 0x91;
                credit.sw2 = 0x05;
            }
            sam->expect(credit);
            g_sam = sam.get();
        } else if (verb == "jg" && s.size() == 5) {
            fnShowBalance_JG(s[1].c_str());
            if (s[2] != "-") sim::hub_request({"msr", "swipe", "t2=" + s[2]});
            else g_keysAt.insert(g_keysAt.begin(), {"Swipe Card", "223"});
            r = fnShowBalance_JG_Callback(1);
            if (IsInIdle.load() == 0) {
                fnCLCharge_JG_GetAmount_Callback(typed(s[3]));
                r = fnCLCharge_JG_GetPin_Callback(secret(s[4]));
            }
        } else if (verb == "sale" && s.size() == 2) {
            fnCLSale(0);
            r = fnCLSale_GetAmount_Callback(typed(s[1]));
        } else {
            fprintf(stderr, "lowdrv: unknown step %s\n", argv[i]);
            return 2;
        }
        results += (i > 1 ? "," : "") + std::to_string(r);
    }
    results += "]";
    bool wiped = true;
    for (const std::string &t : secrets) wiped = wiped && t.find_first_not_of('\0') == std::string::npos;
    printf("{\"results\":%s,\"status\":%d,\"user\":%s,\"block\":\"%s\",\"typed_wiped\":%s,\"remaining\":%s,", results.c_str(),
           CL_Status.load(), json_text(std::string(_CLUsr->userId, strnlen(_CLUsr->userId, 7))).c_str(),
           hex(_CLUsr->accountBlock, 8).c_str(), wiped ? "true" : "false", json_text(RemainingAmount).c_str());
    printf("\"receipt\":%s,\"before\":%s,\"after\":%s,\"idle\":%d,\"boxes\":[",
           json_text(std::string(_TransTemp.rrn) + "/" + _TransTemp.approval + "/" + _TransTemp.stan + "/" +
                     hex(_TransTemp.dateTime, 6))
               .c_str(),
           json_text(Cl_CardAmount).c_str(), json_text(Cl_NewChargeAmount).c_str(), uitest::idle_shown());
    drvprint::boxes();
    printf("],\"forms\":[");
    drvprint::trace({"Frm_Get"});
    printf("],\"sam\":[");
    for (size_t i = 0; g_sam && i < g_sam->log.size(); ++i) printf("%s%s", i ? "," : "", json_text(g_sam->log[i]).c_str());
    printf("],\"log\":[");
    drvprint::release_log();
    auto zero = [](const uint8_t *p, size_t n) { return std::all_of(p, p + n, [](uint8_t c) { return c == 0; }); };
    const bool cardsWiped = drv_cards_wiped() && zero(CL_Buff, sizeof CL_Buff) && zero(CL_Serial, sizeof CL_Serial);
    printf("],\"cards_wiped\":%s}\n", cardsWiped ? "true" : "false");
    fflush(stdout);
    QelClose();
    _exit(0);
}
