/* The cash-register link: the settings flow that chooses the link's protocol (TerminalConfig
 * byte 460), medium (461) and the protocol's options (bytes 462-551) on a working copy, the save
 * step, the routine that (re)opens the link from the live configuration and the host's
 * card-number masking flag (552).
 *
 * Page results: 0 done (recorded in the history), 1 not applicable (not recorded), 2 back,
 * 3 cancel. Step 100 is the save. The flow runs on the main thread; fn_PCPOS_Initialize also on
 * the cash-register listener thread, under the UI lock. */
#pragma once

#include "core/records.h"

/* Menu entry "Protocol Settings": supervisor PIN, then the flow on a copy of the live record with
 * the save; ends on the idle screen. */
int fnConfigPcPos(int parameter);
/* Runs the steps over a copy of rec. save: the save step runs at the end (menu); fresh: empty
 * histories and step 1, else re-entry at the last page of the previous run. 0 completed (the
 * copy is back in rec), 1 left backwards (only without save), 2 cancelled. */
int fnConfigPcPos_PcPosConfigFlow(TerminalConfig *rec, int save, int fresh);
/* The next step after step for the protocol of work (0 gives 1; a step not in the list gives
 * the list's first; 0 when the protocol has no list). */
int fnConfigPcPos_GetNextStep(int step, const TerminalConfig *work);
/* One page: 0, 1, 2 or 3; step 100 gives 1, an unknown step 0. */
int fnConfigPcPos_doConfig(int step, TerminalConfig *work);
/* The save step: "Changes Save?", bytes 460-551 into the live record and F2.DAT, the link
 * reopened, the printout question. */
int fnConfigPcPos_save(TerminalConfig *work);
/* When set, fnConfigPcPos_doConfig asks it for a page's result instead of running the page
 * (tests). */
extern int (*g_pcPosConfigPageSeam)(int step, TerminalConfig *work);

/* ---- pages ---- */
int fnConfigPcPos_Protocol(TerminalConfig *work);
int fnConfigPcPos_ConnectionPort_P1(TerminalConfig *work);
int fnConfigPcPos_ConnectionPort_P2(TerminalConfig *work);
int fnConfigPcPos_ConnectionPort_SSP1126(TerminalConfig *work);
int fnConfigPcPos_FreePurchase(TerminalConfig *work);
int fnConfigPcPos_SendAckStatus(TerminalConfig *work);
int fnConfigPcPos_LanServerIp(TerminalConfig *work);
int fnConfigPcPos_LanServerPort(TerminalConfig *work);
int fnConfigPcPos_TerminalIpType(TerminalConfig *work);
int fnConfigPcPos_TerminalIp(TerminalConfig *work);
int fnConfigPcPos_NetworkMask(TerminalConfig *work);
int fnConfigPcPos_Gateway(TerminalConfig *work);
int fnConfigPcPos_ShareAccountStatus(TerminalConfig *work);
int fnConfigPcPos_PRINT_Barcode_QR_SSP1126(TerminalConfig *work);
int fnConfigPcPos_Free_Payment_Service(TerminalConfig *work);
int fnConfigPcPos_ConnectionPort_CENTERAL(TerminalConfig *work);
int fnConfigPcPos_beepAmount(TerminalConfig *work);
int fnConfigPcPos_ResponseConfirmation_SSP1126(TerminalConfig *work);

/* (Re)opens the cash-register link from the live configuration: the listener loop flag cleared,
 * the serial pipe on RS232 or USB, the SSP1126 listener for protocol 4 on LAN, events 5 and 2
 * unregistered without a protocol, the loop flag set. The pipe is reopened only when protocol,
 * medium or scale kind changed since its last successful open (a reopen drops bytes the
 * register is sending). Reports "fn_PCPOS_Initialize" (number: medium, result: protocol) to the
 * UI trace. Returns 0. */
int fn_PCPOS_Initialize(void);
/* Byte 552 := the digit at byte 267 of auth, F2.DAT written, and then the link reopened (left
 * alone when the write fails). */
void fnPtPConfig_PcPosConfigAuthorization(const PosAuthorization *auth);
