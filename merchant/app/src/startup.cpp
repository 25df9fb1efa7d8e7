// Start-up sequence and main loop of the merchant program (mapp/startup.h).
#include <string.h>

#include <atomic>
#include <unistd.h>

#include "core/filemng.h"
#include "core/fileroller.h"
#include "core/migrate.h"
#include "core/roller.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "device/vqdes.h"
#include "ecr/tlvhex.h"
#include "host/iso8583.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "mapp/startup.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqstart.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mstandin/ecr.h"
#include "mui/menuicons.h"
#include "mui/menutree.h"
#include "mstandin/network.h"
#include "mpinpad/cless.h"
#include "mpinpad/pairing.h"
#include "settings/options.h"
#include "mui/idle.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "mui/threads.h"
#include "settings/newtermconfig.h"
#include "settings/devicecfg.h"
#include "settings/pcpos.h"

// Brings the terminal from power-on to the idle screen, then works off requests for the host one
// loop step at a time. MerchantStartUp clears the shared records, loads the files and leaves its
// findings in PosState, KeyState and IsInIdle, which process_step acts on. PosState 1 and 3 ask
// for a data fetch, 2 is normal running and 4 stops further attempts; KeyState 2, or 0 together
// with PosState 2, asks for a key renewal. The records must be cleared before the files are loaded
// into them.
extern IsoMessage msg1;

namespace {
TerminalFacility g_facility;

bool persian() { return _TerminalLanguage.load() == 0; }
// Reads one byte of the raw configuration record without a null test, so a configuration must be
// in place. During start-up clear_records hands over a zeroed one before the first call.
uint8_t cfg(int offset) { return reinterpret_cast<const uint8_t *>(_TermConfig)[offset]; }
// The values told apart here are 5 for GPRS, 6 for Wi-Fi and 7 for a terminal that can use both.
uint8_t conn_type() { return cfg(584); }

// Error box of the main loop: waits up to 5 s for Enter or Cancel, then draws the idle screen.
// Reports the loop's state when it changed since the last report.
void trace_state() {
    static bool reported = false;
    static int32_t last_pos, last_key, last_tries;
    static uint8_t last_idle;
    if (!g_StateTraceHook) return;
    const int32_t pos = PosState, key = KeyState, tries = tryCount;
    const uint8_t idle = IsInIdle;
    if (reported && pos == last_pos && key == last_key && idle == last_idle && tries == last_tries) return;
    reported = true;
    last_pos = pos, last_key = key, last_idle = idle, last_tries = tries;
    g_StateTraceHook(pos, key, idle, tries);
}

void process_step();

void error_box(const char *fa, const char *en) {
    if (persian())
        MSG_Generator(nullptr, fa, nullptr, "\xce\xd8\xc7", nullptr, 1);
    else
        MSG_Generator(nullptr, en, nullptr, "Error", nullptr, 1);
}

void clear_records() {
    memset(&msg1, 0, sizeof msg1);
    memset(&sTmsParam, 0, sizeof sTmsParam);
    memset(&sTmsData, 0, sizeof sTmsData);
    memset(BuyTypes, 0, sizeof BuyTypes);
    const TerminalConfig cleared{};
    TermConfig_Replace(&cleared);
    memset(&_TmsLocalConfig, 0, sizeof _TmsLocalConfig);
    memset(&_ShiftConfig, 0, sizeof _ShiftConfig);
    memset(&_PosAuth, 0, sizeof _PosAuth);
    memset(_PurchaseIdsInfo, 0, sizeof _PurchaseIdsInfo);
    // Only the leading 48 bytes are wiped, so a field moved across that boundary would gain or
    // lose its clearing.
    memset(&g_sGlVars, 0, 48);
    memset(gesture, 0, 28);
}

}  // namespace

void Startup_SetFlagShaparak(void) {
    if (!_TermConfig) return;
    // The twelve bytes need not end in a terminator, so one is added. The comparisons are exact:
    // 621986 matches only when a zero byte follows its six digits, not with trailing spaces.
    char iin[13];
    memcpy(iin, reinterpret_cast<const char *>(_TermConfig) + 626, 12);
    iin[12] = '\0';
    if (strcmp(iin, "621986") == 0)
        Flag_Shaparak = 0;
    else if (strcmp(iin, Main_IIN) == 0 || strcmp(iin, Main_IIN_KIB3) == 0 || strcmp(iin, Main_IIN_KIB2) == 0)
        Flag_Shaparak = 1;
}

void CardRecords_Init(void) {
    static MifareKeyConfig stored_value;
    static JgCardConfig sam_scheme;
    memset(&stored_value, 0, sizeof stored_value);
    memset(&sam_scheme, 0, sizeof sam_scheme);
    MifareConfig = &stored_value;
    JG_MifareConfig = &sam_scheme;
}

int Check_W245_Battery(void) {
    char name[65];
    memset(name, 0, sizeof name);
    VqReadPN(name);
    // The battery is asked only on a W245. The pauses below add up to 3 x 200 + 3000 = 3600 ms
    // before the power-off, and the caller must not carry on after a 1.
    if (strcmp(name, "W245") != 0 || OsCheckBattery() != 0) return 0;
    for (int i = 0; i < 3; ++i) {
        OsBeep(4, 300);
        VqDelayMs(200);
    }
    VqDelayMs(3000);
    OsPowerOff();
    return 1;
}

void MerchantStartUp(void) {
    fnTlvInit();
    OsWlSwitchPower(1);
    // Lowered early and raised near the end. With the release store, a thread that reads the 1
    // with acquire also sees what the start-up wrote before it.
    g_ucPosInitializeComplete.store(0, std::memory_order_release);
    VqBeef(2, 40);

    memset(&g_facility, 0, sizeof g_facility);
    _terminal_Facility = &g_facility;
    VqSystemInit();
    if (_terminal_Facility->touch) {
        Vq_CreateWindow(0);
        Vq_HideWindow(0);
    }
    VqScrBackLight(1);
    IsInIdle = 1;

    clear_records();
    CardRecords_Init();

    MessageInit();
    initTiles();

    Roller_Init();
    FileRoller_InitFiles();
    backwardCompatibility();
    // Written before LoadSysFile runs, because that reads the application information back and
    // fails without it.
    fileMng_UpdateAppInfo(&AppInfo1);
    EvtDispacher_Init();

    // A failed load asks for a fetch through PosState 1, which process_step carries out once the
    // terminal is idle. If LoadSysFile fails as well, PosState becomes 0 below and the terminal
    // configuration comes first.
    if (LoadConfigFiles() < 0) {
        IsInIdle = 0;
        PosState = 1;
    } else {
        PosState = 2;
    }
    const int sys = LoadSysFile();

    VqSetPowerKeyEnableStatusByTermConfig();
    VqScrSetIcon(6, 5);
    VqScrSetIcon(1, 0);
    VqScrSetIcon(2, 0);
    VqScrSetIcon(9, 0);

    FN_Run_StatusBarThreadSingle();
    VQPP_Init();
    VQPP_Introduction();

    if (sys < 0) {
        IsInIdle = 0;
        PosState = 0;
        fnNewTermConfig_TermConfig(1);
    } else {
        if (_PosAuth.bytes[268] == '1' || _PosAuth.bytes[269] == '1') VqPiccOpen();
        const uint8_t type = conn_type();
        if (type == 7 || type == 5 || cfg(146) == 1) {
            memset(g_strSimIMSI, 0, sizeof g_strSimIMSI);
            if (type == 5 || type == 7) {
                if (persian())
                    MSG_Generator(nullptr, "\xd1\xc7\xe5 \xc7\xe4\xcf\xc7\xd2\xed GPRS", nullptr,
                                  "\x81\xed\xdb\xc7\xe3", nullptr, 2);
                else
                    MSG_Generator(nullptr, "Initiating GPRS", nullptr, "Message", nullptr, 2);
            } else if (persian()) {
                MSG_Generator("\xcf\xd1 \xcd\xc7\xe1 \xcf\xd1\xed\xc7\xdd\xca",
                              "\xc7\xd8\xe1\xc7\xda\xc7\xca \xd3\xed\xe3\x98\xc7\xd1\xca", nullptr,
                              "\x81\xed\xdb\xc7\xe3", nullptr, 2);
            } else {
                MSG_Generator("Getting", "SIM Info", nullptr, "Message", nullptr, 2);
            }
        }
        // For types 6 and 7 this is left to process_step, which calls COMMS_Init before a fetch if
        // a Wi-Fi network is saved.
        if (type != 6 && type != 7) {
            COMMS_Reset();
            COMMS_Init();
        }
        IsInIdle = 1;
    }

    VQPP_Init();
    VQPP_Introduction();

    const uint8_t type = conn_type();
    if (type == 6) {
        if (persian())
            MSG_Generator(nullptr, "\xdd\xda\xc7\xe1\xd3\xc7\xd2\xed \xd4\xc8\x98\xe5 WiFi", nullptr,
                          "\x81\xed\xdb\xc7\xe3", nullptr, 2);
        else
            MSG_Generator(nullptr, "WiFi Opened", nullptr, "Message", nullptr, 2);
    } else if (type == 5) {
        VqGPRSInit();
        VqGPRSInit_initialize();
    } else if (type == 7) {
        // On -3509, shown to the operator as a missing SIM, a type 7 terminal turns to Wi-Fi by
        // writing 6 to bytes 406 and 383. Byte 584 is not written here, so conn_type is still
        // meant to give 7.
        if (VqGPRSInit() == -3509) {
            MessagePage page;
            memset(&page, 0, sizeof page);
            if (persian()) {
                strcpy(page.title, "\xce\xd8\xc7");
                strcpy(page.lines[0], "\xda\xcf\xe3 \xe6\xcc\xe6\xcf");
                strcpy(page.lines[1], "\xd3\xed\xe3\x98\xc7\xd1\xca");
            } else {
                strcpy(page.title, "Error");
                strcpy(page.lines[1], "No SIM");
            }
            MSG_DisplayMessage(&page, 0, 5);
            VqScrSetIcon(2, 0);
            ActiveSIM = 16;
            IsWifiConnectedInDual = -1;
            TermConfig_SetByte(406, 6);  // read by the status bar
            TermConfig_SetByte(383, 6);
        } else {
            VqGPRSInit_initialize();
        }
    }

    VqChangeVolume(cfg(670) == 8 ? 1 : 50);
    fn_PCPOS_Initialize();
    VqInitBarcodePort();
    InitializeItems();

    Startup_SetFlagShaparak();
    // KeyState 0 together with PosState 2 makes the main loop renew the keys at an idle step.
    KeyState = LoadKeys() == 0 ? 1 : 0;

    Menu_Init();
    Vqkbmute(0);
    // The flag is the character '1', not the number. VqIccInit loads keys into the records set up
    // by CardRecords_Init, which must have run by now.
    if (_PosAuth.bytes[236] == '1') {
        VqPiccOpen();
        LEDDance(200);
        VqIccInit();
    }

    FN_Run_StatusBarThread();
    FN_Run_PmGetEventThread();
    VqDisplayGif(0, 0);

    if (VQPP_CheckSupportVer() == 1) {
        PP_Test_PinPad_Module();
        PinPad_SetUpFeatures(1);
    }

    VqScrClr();
    g_ucPosInitializeComplete.store(1, std::memory_order_release);
    if (IsInIdle == 1) FN_Show_App_Idle(nullptr);
}

// The report before the step catches what changed since the last one, and the report after it what
// the step itself changed; trace_state drops repeats.
void ProcessBIdle(void) {
    trace_state();
    process_step();
    trace_state();
}

namespace {
void process_step() {
    const uint8_t type = conn_type();
    // wifiState becomes 1 whatever the search finds, so the connection attempt is not repeated at
    // each step.
    if (wifiState == 0 && (type == 6 || type == 7)) {
        IsInIdle = 0;
        VqWifi_ConnectLastApWithSearch();
        wifiState = 1;
    }
    {
        // Checked and shown under the UI lock, so that a register session the listener starts
        // meanwhile is not marked idle afterwards.
        std::lock_guard<std::recursive_mutex> ui(UiLock());
        if (IsInIdle == 1 && showIdleState == 1) {
            FN_Show_App_Idle(nullptr);
            showIdleState = 0;
        }
    }
    EventCheck();
    // What the event's flow left (a settings save asking for the configuration) is reported
    // before this step acts on it.
    trace_state();
    if (IsInIdle != 1) return;

    if (PosState == 2 && sTmsData.configRefresh == 2) PosState = 3;
    // With 3 in byte 273, a byte52 of 2 asks for a fetch and a byte52 of 3 does not.
    if (PosState == 2 && sTmsData.updateState == 2 && sTmsData.byte52 < _PosAuth.bytes[273]) PosState = 3;

    const int pos = PosState, key = KeyState;
    if (!(pos == 1 || pos == 3 || (pos == 2 && key == 0) || key == 2)) return;
    IsInIdle = 0;
    // Reached only with KeyState 2: after a final failure no renewal is tried and the terminal
    // just leaves idle.
    if (pos == 4) return;

    // KeyState 2 goes ahead of a wanted fetch, but KeyState 0 does not: with PosState 3 and
    // KeyState 0 the fetch runs.
    const bool renewal = key == 2 || (key == 0 && pos == 2);
    int result;
    if (renewal) {
        result = Agent_RenewKeys();
    } else {
        if ((type == 6 || type == 7) && VqWifi_SavedCount() > 0) COMMS_Init();
        result = Agent_FetchData();
        Menu_Init();
    }
    // Only the low byte counts, so a result of -1 becomes 255 and is handled as a general failure.
    switch (result & 0xFF) {
        case 0:
            // A success ends the run of failures, so one later failure gets its retry too.
            tryCount = 0;
            PosState = 2;
            KeyState = 1;
            // New keys are loaded in place, while fetched data takes a restart, whose start-up
            // reads the files again.
            if (renewal)
                LoadKeys();
            else
                VqReboot(1);
            IsInIdle = 1;
            break;
        case 2:
            PosState = 4;
            error_box("\xe4\xd5\xc8 \xdb\xed\xd1 \xe3\xcc\xc7\xd2", "Unauthorized");
            break;
        case 1:
            PosState = 4;
            error_box("\x81\xc7\xed\xc7\xe4\xe5 \xe4\xc7\xe3\xda\xca\xc8\xd1", "Invalid Terminal");
            break;
        default: {
            // A first failure normally leaves PosState and KeyState alone and returns to idle, so
            // a later step tries again. A second brings tryCount to 2 and ends in PosState 4.
            tryCount += 1;
            const bool no_sim = g_ucSimExist == 0;
            const bool no_wifi = VqWifi_SavedCount() <= 0;
            // A retry is pointless without any way to connect. Type 7 must lack both the SIM and
            // saved networks, so one saved network still earns it a retry.
            const bool hopeless = (type == 7 && no_sim && no_wifi) || (type == 5 && no_sim) ||
                                  (type == 6 && no_wifi);
            if (hopeless || tryCount > 1) {
                tryCount = 0;
                PosState = 4;
                error_box("\xce\xd8\xc7 \xcf\xd1 \x81\xed\x98\xd1\xc8\xe4\xcf\xed", "Configuration Error");
            } else {
                IsInIdle = 1;
            }
            break;
        }
    }
}
}  // namespace
