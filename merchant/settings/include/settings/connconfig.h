/* The communication settings: which connection types the device offers and which are enabled,
 * the pages that edit each link kind on working copies of TerminalConfig and TmsLinkSettings, the
 * step engine that walks a type's pages forward and back, the save step that puts new settings
 * into effect, the quick choice of the current connection and the connect time-out setting.
 *
 * Page results: 0 confirmed (recorded in the history), 1 next without recording, 2 back, 3 cancel
 * the flow; anything else shows the page again. Step 25 ends a flow. Main thread only. */
#pragma once

#include <stdint.h>

#include "core/records.h"
#include "mui/forms.h"

/* The connection types the device offers (and, on request, only the enabled ones). */
extern OptionItem g_stConnectionType[6];
/* The menu entry's connection type (0 general, 2 dial-up, 5 SIM). */
extern int gs_iInputConnType;
/* The embedded flow's saved history (survives between calls). */
extern int gs_iLastStepCounter;
extern int gs_iaLastStepIdLog[100];
extern int gs_iaLastConnTypeLog[100];

/* ---- connection types ---- */
int fnConnConfig_getConnectionTypesCount(const TerminalConfig *rec, int onlyEnabled);
int fnConnConfig_InitConnectionTypes(const TerminalConfig *rec, int onlyEnabled);
const char *fnConnConfig_GetConnectionTitle(int type);
const char *fnConnConfig_GetConfigPageTitle(int type);
int fnConnConfig_getActiveStatus(int type, const TerminalConfig *rec);
int fnConnConfig_GetCurrentActiveStatus(int type, const TerminalConfig *rec);
void fnConnConfig_SetActiveStatus(uint8_t value, int type, TerminalConfig *rec);
void fnConnConfig_TermConfigFlow_fillCommonConnPara(TerminalConfig *rec);

/* ---- the step engine ---- */
int fnConnConfig_NewFlow_GetNextStep(int type, int step, const TerminalConfig *work, int skipDisabled,
                                     int *qualifier);
int fnConnConfig_TermConfigFlow_GetNextStep(int type, int step, const TerminalConfig *work, int *qualifier);
int fnConnConfig_doConfig(int step, int qualifier, int *type, TerminalConfig *work, TmsLinkSettings *tms);
int fnConnConfig_TermConfigFlow_doConfig(int step, int qualifier, int *type, TerminalConfig *work,
                                         TmsLinkSettings *tms);
/* Runs the stand-alone flow for the type (0: from the type page) and ends on the idle screen. */
int fnConnConfig_TermConnConfig(int type);
/* The wizard's communication step: 0 finished, 1 left backwards, 2 cancelled. */
int fnConnConfig_TermConfigFlow(TerminalConfig *work, int firstEntry, TmsLinkSettings *tms);
/* When set, the dispatchers ask it for a page's result instead of running the page (tests). */
extern int (*g_connConfigPageSeam)(int step, int qualifier, int *type, TerminalConfig *work,
                                   TmsLinkSettings *tms);

/* ---- menu entries ---- */
int fnConnConfig(int type);
int fnConnConfig_ActiveConnection(int parameter);

/* ---- pages ---- */
int fnConnConfig_GetConnectionType(int onlyEnabled, int *type, const TerminalConfig *rec, int allowBack);
int fnConnConfig_GetActiveStatus(int type, TerminalConfig *work);
int fnConnConfig_Phone1(TerminalConfig *work);
int fnConnConfig_Phone2(TerminalConfig *work);
int fnConnConfig_ModemBaudRate(TerminalConfig *work);
int fnConnConfig_PhoneType(TerminalConfig *work);
int fnConnConfig_ConfNetworkCode(TerminalConfig *work);
int fnConnConfig_NetworkCode(TerminalConfig *work);
int fnConnConfig_ModemConnTimeout(int qualifier, TerminalConfig *work);
int fnConnConfig_IpType(int qualifier, TerminalConfig *work);
int fnConnConfig_TerminalIp(int qualifier, TerminalConfig *work);
int fnConnConfig_NetMask(int qualifier, TerminalConfig *work);
int fnConnConfig_GateWay(int qualifier, TerminalConfig *work);
int fnConnConfig_DefaultNet(int qualifier, TerminalConfig *work);
int fnConnConfig_ServerIp(int qualifier, TerminalConfig *work);
int fnConnConfig_Port(int qualifier, TerminalConfig *work);
int fnConnConfig_TmsServerIp(int qualifier, TerminalConfig *work, TmsLinkSettings *tms);
int fnConnConfig_TmsPort(int qualifier, TerminalConfig *work, TmsLinkSettings *tms);
int fnConnConfig_GprsOperator(TerminalConfig *work);
int fnConnConfig_GprsSettingsType(TerminalConfig *work);
void fnConnConfig_GprsSettingsType_setNewValue(TerminalConfig *work);
int fnConnConfig_GprsApn(TerminalConfig *work);
int fnConnConfig_DualPreferredConn(int type, TerminalConfig *work);

/* ---- saving ---- */
int fnConnconfig_save(TerminalConfig *work, int type, TmsLinkSettings *tms);
int fnConnconfig_saveNewActiveConnectionType(TerminalConfig *work, int type);
int fnConnConfig_ActiveConnection_select(void);

/* ---- addresses ----
 * 1 when text is four decimal octets 0 to 255 separated by dots (leading zeros allowed, each
 * read as decimal), with the address in host order in *addr (optional); else 0. Every address
 * page accepts only such text. */
int ConnConfig_ParseIp(const char *text, uint32_t *addr);

/* ---- the connect time-out setting ----
 * Menu entry "Waiting Conn" (connection types 1, 3, 6 and 7): the supervisor PIN, then the
 * asynchronous form of the time the terminal waits for the switch's socket (5 to 30 s). The value
 * is staged in _ConfValue2 and, on "Changes Save?", written to the active-link time-out and to the
 * type's own one (LAN for 1 and 3, Wi-Fi for 6 and 7); a failed write puts both back. It takes
 * effect at the next connection. Each call ends on the idle screen or an open form. */
int fnConnectTimeout(int parameter);
int fnConnectTimeout_ModemConnTimeout(void);
int fnConnectTimeout_ModemConnTimeout_Callback(char *text);
int fnConnectTimeout_Save(void);
