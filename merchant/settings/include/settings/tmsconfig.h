/* The terminal-management link settings (TmsLinkSettings, F16.DAT): six groups of settings type
 * (1 default values, 2 entered manually), server address and port at bytes 20 (dial-up, with its
 * dial number at 21), 59 ("Internet"), 82 ("WAN"), 105 ("APN Irancell"), 128 ("APN MCI") and 151
 * ("APN Tolvafon"), and the manual network (174/190) and Wi-Fi (196/212) servers. */
#pragma once

#include "core/records.h"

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
