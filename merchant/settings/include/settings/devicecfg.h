/* The device settings of the settings menus: the barcode scanner and its port (kept clear of the
 * cash-register link and the PIN pad), the terminal language, the external PIN pad with its
 * pairing and capability set-up, restart and power off, the power key, the preferred link or
 * modem of the connection types that have two, the cash-register settings printout and the SIM
 * choice (which no menu item offers). Each
 * entry ends on the idle screen; a failed write of F2.DAT puts the previous record back and
 * shows "General Failure". Main thread only. */
#pragma once

#include <stdint.h>

#include "core/records.h"

/* ---- barcode scanner: bytes 660 (1 on, 2 off) and 662 (0 RS232, 3 PIN pad, 13 USB) ---- */
/* The working copy of the record the scanner setting edits. */
extern TerminalConfig _CfgScannerValue;
/* Menu entry "Barcode Scanner" (no password): on or off, the port, the save. */
int fnConfigScanner_BarcodeScannerStatus(int parameter);
/* Opens the port choice (asynchronous, its callback below). */
int fnConfigScanner_ChooseScannerPort(void);
/* A port taken by the cash-register link or the PIN pad shows which and opens the choice
 * again; another goes to the save. */
int fnConfigScanner_ChooseScannerPort_Callback(int port);
/* "Changes Save?"; OK copies the working copy in, writes it and opens the port when on. */
int fnConfigScanner_SaveFile(void);

/* ---- language: byte 656 (0 Persian, 1 English); English also sets 693 to 0 ---- */
extern uint8_t tmp_Language;
int fnLanguageConfig(int parameter);
/* Opens the language choice (asynchronous) on the list led by the current language. */
int fnLanguageConfig_ChangeLanguage(int parameter);
int fnLanguageConfig_ChangeLanguage_Callback(int value);
/* "Changes Save?", the save, then the option lists, icons and menus rebuilt in the running
 * language (also after Cancel). */
int fnLanguageConfig_Save(void);

/* ---- SIM choice: byte 147 (0 the first SIM, 1 the second); no menu item offers it ---- */
/* The SIM chosen on the list, until the save. */
extern uint8_t _ActiveSim;
/* Merchant password under "Choose SIM Number", then the SIM list (asynchronous, its callback
 * below); a refused password ends on the idle screen. */
int fnSelectSim(void);
/* The chosen value: 1 the second SIM, anything else the first; then the save step. */
int fnSelectSim_ChangeSim_Callback(int value);
/* "Changes Save?"; OK sets byte 147 and ActiveSIM and writes the record, shows "Active Sim:"
 * (20 s or a key) and restarts the terminal. A failed write puts the previous record back and
 * keeps ActiveSIM ("General Failure", no restart). */
int fnSelectSim_Save(void);

/* ---- the external PIN pad's features ---- */
/* Sends a supported pad the language and beep setting, the merchant's name and the clock, and
 * records its readers: with a contactless reader the schemes the switch grants (bytes 268, 269,
 * 236 of PosAuthorization, the last also starting the card reader) go to the pad; the pad's own
 * card-event reports are switched off first when eventCheckOff. */
void PinPad_SetUpFeatures(int eventCheckOff);

/* ---- the other device settings ---- */
/* "Protocol Settings" (merchant password): prints the cash-register link settings. */
int fnPcPosTerm(int parameter);
/* "Pin Pad" (merchant password): byte 665; switching on pairs the pad and sets it up; a pad
 * below version 1.05 is switched off again. */
int fnPinPadConfig(int parameter);
/* "Reset" / "Power off": refused while the power key is disabled (708 = 2), else asked. */
int fnResetTerminal(int parameter);
int fnPowerOffTerminal(int parameter);
/* "Device Power Key" (supervisor PIN): byte 708, applied to the platform after either answer. */
int fnPowerKeyConfig(int parameter);
/* "Prior Connection": the link (types 3, 7) or modem (types 1, 6) choice, saved to 145/383 and
 * 406, or 69/307 and 407. */
int fnPreferedConnection(int parameter);
int fnPreferedConnection_GetConnection(void);
int fnPreferedConnection_GetModemType(void);
int fnPreferedConnection_Save(int value);
