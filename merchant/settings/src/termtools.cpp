// The change-terminal wipe, the echo and connection tests, the device-information screen and the
// configuration refresh (see settings/termtools.h).
#include "settings/termtools.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/chargepin.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "ecr/ssp1126.h"
#include "host/iso8583.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqstart.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/agent.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "mhost/trnmng.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "settings/password.h"
#include "settingstext.h"
#include "syscore/plat.h"

std::atomic<uint8_t> ucSspFlag{0};

namespace {

// ---- the wipe ----

// The legacy and auxiliary names, in the order they go.
void delete_legacy() {
    char name[32];
    for (int i = 1; i <= 36; ++i) {
        snprintf(name, sizeof name, "cfg.f%d", i);
        Vqremove(name);
    }
    for (int i = 1; i <= 16; ++i) {
        snprintf(name, sizeof name, "cfgf.f%d", i);
        Vqremove(name);
    }
    for (const char *n : {"cfgbu.f16", "cfgf.f17", "cfgbu.f17", "cfgf.f17v1", "cfgf.f17v2", "cfgf.f18", "cfgf.f19",
                          "cfgf.f20"})
        Vqremove(n);
    for (int i = 21; i <= 33; ++i) {
        snprintf(name, sizeof name, "cfgf.f%d", i);
        Vqremove(name);
    }
    Vqremove("cfgfv2.f33");
    for (int i = 34; i <= 48; ++i) {
        snprintf(name, sizeof name, "cfgf.f%d", i);
        Vqremove(name);
    }
    for (const char *n : {"f30", "f32", "PCIRESET.bin", "QRLIST.DAT", "QRLISTN_MPresent.DAT", "QRLISTN_CPresent.DAT",
                          "./Logo/TestLogo.jpg"})
        Vqremove(n);
}

// One data file with its side files: a ring's or circular file's replay record (replayed into a
// fresh file at its next open otherwise) and a journal migration's copy; Vqremove takes the
// crash-safe replace's "<name>.tmp" with the file.
void delete_data(const std::string &name) {
    Vqremove(name.c_str());
    Vqremove((name + ".redo").c_str());
    Vqremove((name + ".new").c_str());
}

void delete_data_files() {
    for (int i = 1; i <= 41; ++i) {
        if (i == 40) continue;  // no data file carries the number 40
        const char *v2 = (i == 9 || i == 25 || i == 33 || i == 34 || i == 36) ? "V2" : "";
        delete_data("F" + std::to_string(i) + v2 + ".DAT");
    }
    delete_data("XCODE.DAT");
}

// ---- the echo ----

struct EchoOutcome {
    const char *code, *en, *fa;
};
// By frmEchoTest_GetEchoResult's result 0..3; the last row for no link or no answer.
constexpr EchoOutcome kOutcomes[] = {
    {"00", "Success Connection", "\xc7\xd1\xca\xc8\xc7\xd8 \xe3\xe6\xdd\xde"},
    {"09", "Invalid Terminal", "\xca\xd1\xe3\xed\xe4\xc7\xe1 \xe4\xc7\xe3\xda\xca\xc8\xd1"},
    {"10", "Invalid response", "\xce\xd8\xc7 \xcf\xd1 \x81\xc7\xd3\xce"},
    {"30", "Format Error", "\xce\xd8\xc7 \xcf\xd1 \xde\xc7\xe1\xc8 \xc7\xd8\xe1\xc7\xda\xc7\xca"},
    {"97", "Connection Error", "\xda\xcf\xe3 \xc7\xd1\xca\xc8\xc7\xd8 \xc8\xc7 \xe3\xd1\x98\xd2"},
};

const EchoOutcome &outcome(int result) { return result >= 0 && result <= 3 ? kOutcomes[result] : kOutcomes[4]; }

const char *tr(const EchoOutcome &o) { return settings_tr(o.en, o.fa); }

void put_text(char *dst, size_t cap, const char *src) {
    snprintf(dst, cap, "%s", src ? src : "");
}

// Field 39 as two decimal digits: the number, or -1 when absent or anything else.
int response_number(const IsoMessage &answer) {
    if (!HasField(&answer, 39) || !answer.fields[39] || answer.fields[39]->len != 2) return -1;
    const unsigned char *d = answer.fields[39]->data;
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9') return -1;
    return (d[0] - '0') * 10 + (d[1] - '0');
}

}  // namespace

// ---- change terminal ----

void fnEXTerm_DeleteFiles(void) {
    delete_legacy();
    delete_data_files();
}

int fnEXTerm(int) {
    if (CheckForRemainingMultiCharge(0, 0, 0, 0)) {
        FN_Show_App_Idle();
        return 0;
    }
    // Reversals and advices are money still owed to the switch: the housekeeping of the idle
    // screen sends them once the link is up; until then nothing is wiped.
    if (REV_HasReversal() || VER_HasVerify()) {
        settings_general_failure();
        return 0;
    }
    if (!fnCheckPassword(0, settings_message_title()) ||
        !fnCheckPassword(1, settings_tr("Change Terminal", "\xca\xda\xe6\xed\xd6 \xca\xd1\xe3\xed\xe4\xc7\xe1"))) {
        FN_Show_App_Idle();
        return 0;
    }
    if (settings_ask_save() != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    fnEXTerm_DeleteFiles();
    VqReboot(1);
    return 0;
}

// ---- the echo test ----

const char *frmEchoTest_Code(int result) { return outcome(result).code; }

int frmEchoTest_GetEchoResult(void) {
    UnRegisterEvent(EVT_KEY);
    UnRegisterEvent(EVT_CARD);
    IsoMessage request, answer;
    memset(&request, 0, sizeof request);
    memset(&answer, 0, sizeof answer);
    CreateMessage("0100", &request);
    SetField(&request, 3, "200000", 6);
    SetField(&request, 11, "000001", 6);
    SetField(&request, 32, Main_IIN, static_cast<int>(strlen(Main_IIN)));
    TrnMngOptions options;
    memset(&options, 0, sizeof options);
    options.ownReceiveNotice = 1;
    put_text(options.receiveNotice.title, sizeof options.receiveNotice.title,
             settings_tr("Got EOT", "\xcf\xd1\xed\xc7\xdd\xca \x81\xed\xc7\xe3"));
    put_text(options.receiveNotice.lines[1], sizeof options.receiveNotice.lines[1],
             settings_tr("Echo Test", "\xca\xd3\xca \xc7\xd1\xca\xc8\xc7\xd8"));
    const int r = trnMng_doTransaction(&request, &answer, &options);
    const int number = r == TRN_OK ? response_number(answer) : -1;
    ISO_FreeMem(&request);
    ISO_FreeMem(&answer);
    if (r != TRN_OK) return 255;
    return number == 0 ? 0 : number == 14 ? 1 : number == 30 ? 3 : 2;
}

int frmEchoTest_Send(int) {
    const bool ssp = _TermConfig && _TermConfig->PcPosProtocol == 4 && SSP1126DuringCurrentProcess.load() != 0;
    ucSspFlag = ssp ? 1 : 0;
    MSG_Generator(nullptr, settings_tr("Connect to Center", "\xc7\xd1\xca\xc8\xc7\xd8 \xc8\xc7 \xe3\xd1\x98\xd2"), nullptr,
                  settings_message_title(), nullptr, 2);
    if (_TermConfig && _TermConfig->connectionType == 1) {
        unsigned char info[48];
        Get_Current_Net_Info(info);
    }
    if (Agent_Connect() != 0) {
        if (ssp) SSP1126_ResultReceivedEchoTest(kOutcomes[4].code);
        COMMS_Disconnect();
        if (ssp) MSG_Generator(nullptr, tr(kOutcomes[4]), nullptr, settings_message_title(), nullptr, 2);
        return 255;
    }
    const EchoOutcome &o = outcome(frmEchoTest_GetEchoResult());
    COMMS_Disconnect();
    if (ssp) SSP1126_ResultReceivedEchoTest(o.code);
    // The register's echo does not wait for the merchant; the menu's waits for a key or 5 s and
    // then shows the idle screen.
    MSG_Generator(nullptr, tr(o), nullptr, settings_message_title(), nullptr, ssp ? 2 : 1);
    return 0;
}

// ---- the connection test ----

// The test records each step of the link it drives in the call log, with its result, so that a
// technician's trace shows how far the link came.
int ConnectionTest(int) {
    plat_calllog("COMMS_Reset", COMMS_Reset(), "%s", "");
    plat_calllog("COMMS_Init", COMMS_Init(), "%s", "");
    const int r = CalltoCenter();
    plat_calllog("CalltoCenter", r, "%s", "");
    MSG_Generator(nullptr, r == 0 ? tr(kOutcomes[0]) : tr(kOutcomes[4]), nullptr,
                  settings_tr("Connection Test", "\xca\xd3\xca \xc7\xd1\xca\xc8\xc7\xd8"), nullptr, 1);
    plat_calllog("COMMS_Disconnect", COMMS_Disconnect(), "%s", "");
    return 0;
}

// ---- device information and the configuration refresh ----

int fnShowSerial(int) {
    char serial[64];
    memset(serial, 0, sizeof serial);
    VqReadSN(serial);
    serial[sizeof serial - 1] = 0;
    MessagePage page;
    memset(&page, 0, sizeof page);
    put_text(page.title, sizeof page.title,
             settings_tr("Device Informations", "\x90\xd2\xc7\xd1\xd4 \xc7\xd8\xe1\xc7\xda\xc7\xca \xcf\xd3\xca\x90\xc7\xe5"));
    char tid[sizeof _TermConfig->terminalId + 1];
    memset(tid, 0, sizeof tid);
    if (_TermConfig) memcpy(tid, _TermConfig->terminalId, sizeof _TermConfig->terminalId);
    const char *id = tid[0] ? tid : settings_tr("Unknown", "\xe4\xc7\xe3\xd4\xce\xd5");
    snprintf(page.lines[0], sizeof page.lines[0], "%s %s",
             settings_tr("Terminal ID:", "\xd4\xe3\xc7\xd1\xe5 \x81\xc7\xed\xc7\xe4\xe5:"), id);
    snprintf(page.lines[1], sizeof page.lines[1], "%s :", settings_tr("Device Serial", "\xd3\xd1\xed\xc7\xe1 \xcf\xd3\xca\x90\xc7\xe5"));
    snprintf(page.lines[2], sizeof page.lines[2], " %s", serial);
    char phone[sizeof _TermConfig->supportPhone + 1];
    memset(phone, 0, sizeof phone);
    if (_TermConfig) memcpy(phone, _TermConfig->supportPhone, sizeof _TermConfig->supportPhone);
    snprintf(page.footer, sizeof page.footer, "%s: %s",
             settings_tr("Support Tel No", "\xca\xe1\xdd\xe4 \x81\xd4\xca\xed\xc8\xc7\xe4\xed"), phone);
    VqScrBackLight(1);
    MSG_DisplayMessage(&page, 2, 0);
    return 0;
}

int fnMorvelConfig(int) {
    Agent_FetchData();
    Menu_Init();
    FN_Show_App_Idle();
    return 0;
}
