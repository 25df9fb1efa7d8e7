/* Stand-ins for the terminal-settings menus (merchant/settings), with the names, arguments and
 * results of the real calls. Delete this header and src/settings.cpp when the settings land. */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/records.h"

/* Takes the cash-register data of the authorisation record into the register link's settings.
 * Changes nothing here; recorded in calls. */
void fnPtPConfig_PcPosConfigAuthorization(const PosAuthorization *auth);

namespace standin_settings {
extern std::vector<std::string> calls;
void reset();
}  // namespace standin_settings

/* ---- the flow entries the menus call (terminal settings) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int fnAutoTrnConfig(int parameter);
int fnBarcodeConfig(int parameter);
int fnBeepSettingConfig(int parameter);
int fnConfigPcPos(int parameter);
int fnConfigScanner_BarcodeScannerStatus(int parameter);
int fnConnectTimeout(int parameter);
int fnEXTerm(int parameter);
int fnLanguageConfig(int parameter);
int fnLanguageConfig_ChangeLanguage(int parameter);
int fnMerchantReceipt(int parameter);
int fnMorvelConfig(int parameter);
int fnPMService(int parameter);
int fnPayBillProvinceConfig(int parameter);
int fnPinPadConfig(int parameter);
int fnPowerKeyConfig(int parameter);
int fnPowerOffTerminal(int parameter);
int fnPreferedConnection(int parameter);
int fnReceiptNumbersLangConfig(int parameter);
int fnResetTerminal(int parameter);
int fnShowSerial(int parameter);
int fnTmsConfig(int parameter);
int fnSupport(unsigned char kind);
/* ---- start-up ---- */
/* The first-configuration wizard (no password asked with 1). Shows a placeholder screen "First
 * configuration" and returns 0; recorded in calls and the call log. */
int fnNewTermConfig_TermConfig(int noPassword);
/* Fills the support-request types in the current language: nothing here; recorded in calls and
 * the call log. */
void InitializeSupportData(void);
/* The default management-link settings into rec (the built-in defaults); recorded. */
void fnTmsConfig_setDefault(TmsLinkSettings *rec);
