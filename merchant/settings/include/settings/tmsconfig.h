/* The terminal-management link settings (TmsLinkSettings, F16.DAT): six groups of settings type
 * (1 default values, 2 entered manually), server address and port at bytes 20 (dial-up, with its
 * dial number at 21), 59 ("Internet"), 82 ("WAN"), 105 ("APN Irancell"), 128 ("APN MCI") and 151
 * ("APN Tolvafon"), and the manual network (174/190) and Wi-Fi (196/212) servers. */
#pragma once

#include "core/records.h"
#include "mui/forms.h"

/* Groups of TmsLinkSettings by their settings-type byte. */
enum {
    TMS_GROUP_DIAL = 20,
    TMS_GROUP_INTERNET = 59,
    TMS_GROUP_WAN = 82,
    TMS_GROUP_IRANCELL = 105,
    TMS_GROUP_MCI = 128,
    TMS_GROUP_TOLVAFON = 151,
    TMS_MANUAL_NET_ADDR = 174,
    TMS_MANUAL_NET_PORT = 190,
    TMS_MANUAL_WIFI_ADDR = 196,
    TMS_MANUAL_WIFI_PORT = 212
};

/* The defaults into rec: each group's settings type 1, its preset address (the key settings
 * tms_public_server and tms_private_server_1..4) and port "8580", the dial number
 * (tms_dial_number); the manual servers (bytes 174-217) and the header are left as they are. */
void fnTmsConfig_setDefault(TmsLinkSettings *rec);
/* ---- the settings flow ----
 * Steps 1 to 25 in order: 1 the connection type; 2-5 dial-up (settings type, dial number,
 * address, port); 6-8 "Internet", 9-11 "APN Irancell", 12-14 "APN MCI", 15-17 "APN Tolvafon",
 * 18-20 "WAN" (settings type, address, port); 21-22 the manual network server, 23-24 the manual
 * Wi-Fi server (address, port); 25 the save. Page results: 0 confirmed (recorded in the history),
 * 1 not applicable, 2 back, 3 cancel. Main thread only. */

/* The connection types offered on the type page (rebuilt before each use) and the one chosen
 * (0 dial-up, 1 "Internet", 2 "APN Irancell", 3 "APN MCI", 4 "APN Tolvafon", 5 "WAN", 6 the manual
 * network server, 7 the manual Wi-Fi server); the choice lives only for the flow. */
extern OptionItem g_stTmsConnectionType[8];
extern int gs_iTmsConnType;

/* Menu entry "TMS Config" of the terminal settings: the supervisor PIN, then the flow; ends on the
 * idle screen. */
int fnTmsConfig(int parameter);
/* The flow on a working copy of _TmsLocalConfig; ends on the idle screen. */
int fnTmsConfig_TermTmsConfig(void);
/* The step after current: 0 and any number outside 1..24 give 1. */
int fnTmsConfig_NewFlow_GetNextStep(int current);
/* Runs the page of the step on rec: 0/2/3 as above, 1 for step 25, for a group that does not
 * apply to the device and type, and for a page its settings type skips; other numbers 0. */
int fnTmsConfig_doConfig(int step, TmsLinkSettings *rec);
/* When set, doConfig asks it for a step's result instead of running the page (tests). */
extern int (*g_tmsConfigPageSeam)(int step, TmsLinkSettings *rec);
/* The save step: "Changes Save?"; on OK rec becomes the live record and F16.DAT (a failed write
 * puts the live record back and shows "General Failure"), then the offer to print. */
int fnTmsconfig_save(TmsLinkSettings *rec);

int fnTmsConfig_InitConnectionTypes(void);
int fnTmsConfig_getConnectionTypesCount(void);
const char *fnTmsConfig_GetConfigPageTitle(int step);
int fnTmsConfig_GetConnectionType(void);
/* The settings-type page of the group of step 2, 6, 9, 12, 15 or 18. */
int fnTmsConfig_DefaultNet(int step, TmsLinkSettings *rec);
int fnTmsConfig_DefaultNet_getAddressType(int step, const TmsLinkSettings *rec);
void fnTmsConfig_DefaultNet_setAddressType(int step, TmsLinkSettings *rec, int type);
/* The group's preset address and "8580" (dial-up: also the dial number; "WAN": the public preset). */
void fnTmsConfig_DefaultNet_setDefaultValue(int step, TmsLinkSettings *rec);
int fnTmsConfig_Phone(TmsLinkSettings *rec);
int fnTmsConfig_ServerIp(int step, TmsLinkSettings *rec);
int fnTmsConfig_Port(int step, TmsLinkSettings *rec);

/* Menu entry "TMS Config" of the Setting menu: merchant password, then the printout of the
 * management-link settings when the printer is ready; ends on the idle screen. */
int fnPrintTmsConfiguration(int parameter);
/* Menu entry "Print Serial": the device-information printout when the printer is ready; ends on
 * the idle screen. */
int fnPrintSerial(int parameter);
/* Menu entry "Terminal Setting": the terminal settings printout when the printer is ready (no
 * password); ends on the idle screen. */
int fnTechSpecific(int parameter);
/* Menu entry "COM Setting": merchant password, then the communication settings printout when the
 * printer is ready; ends on the idle screen. */
int fnSettingTerm(int parameter);
