/* Stand-ins for the neighbours the UI framework calls that have not joined the application, with
 * the names, arguments and results of the real calls. Each writes its call to the call log and
 * answers what a test scripted with standin_ui::script (one answer per call, the last repeating;
 * default 0: nothing happened). One file per owner:
 *   src/idle_screen.cpp    FN_Show_App_Idle            (the idle screen, merchant/ui)
 *   src/card_menu.cpp      Menu_DrawMenu               (the menus, merchant/ui)
 *   src/wireless_link.cpp  VqWifi_Close, VqWifi_ConnectLastAp, VqGPRSInit (merchant/host)
 *   src/tms_reports.cpp    SendTMSReciveInformation, SendTMSResult, fnTMS_Download (merchant/host)
 *   src/ecr_answers.cpp    PcPosResp, GralvenorBuyType, SSP1126_ResultReceivedWithRespCode,
 *                          SSP1126_CancelOp, Send_EOT, VqLAN_Send_EOT, Send_EOT_Gralvenor,
 *                          fn_Send_Auth_Response(_Gralvenor), VqLAN_Send_Auth_Response, BuildRspTlv
 *                          (merchant/ecr)
 *   src/ptp_buy.cpp        fnPtpBuy_CancelOp           (merchant/purchase)
 *   src/charge_sync.cpp    fnSyncChargeMulti           (merchant/charge) */
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

/* Clears the screen, sets IsInIdle 1 and timer 0 to 100, readies the barcode port and puts
 * recording handlers on events 0, 1 and 4. The data pointer is not read. */
int FN_Show_App_Idle(void *data = nullptr);
int Menu_DrawMenu(int menu);
void VqWifi_Close(void);
int VqWifi_ConnectLastAp(int wait, int show);
int VqGPRSInit(void);
int SendTMSReciveInformation(void);
int SendTMSResult(void);
int fnTMS_Download(int mode);
/* 1 while a cash-register request waits for its answer. */
extern std::atomic<int32_t> PcPosResp;
int SSP1126_ResultReceivedWithRespCode(int kind, const char *a, const char *resp, const char *b,
                                       const char *c, const char *d, int send);
int SSP1126_CancelOp(int reason);
void Send_EOT(void);
void VqLAN_Send_EOT(void);
void Send_EOT_Gralvenor(void);
/* The retail chain's open request kind; -1 when none is open. */
extern std::atomic<int32_t> GralvenorBuyType;
int fn_Send_Auth_Response(const char *resp, const char *ref, const char *batch, const char *stan,
                          const char *amount);
int VqLAN_Send_Auth_Response(const char *resp, const char *ref, const char *batch, const char *stan,
                             const char *amount);
int fn_Send_Auth_Response_Gralvenor(const char *resp, const char *ref, const char *batch, const char *stan);
/* The TLV answer of a result code built into out; its length. */
int BuildRspTlv(unsigned char *out, int result);
int fnPtpBuy_CancelOp(int mode);
void fnSyncChargeMulti(void);

/* ---- test controls ---- */
namespace standin_ui {
/* The answers of the named stand-in, in order (the last repeats). */
void script(const std::string &name, std::vector<int> answers);
/* The next answer of name (0 when none was scripted). */
int answer(const std::string &name);
/* Every call, "name(args) = result", since the last reset. */
extern std::vector<std::string> calls;
/* Keys and card data the recording idle handlers received: "0:<key>", "1", "4". */
extern std::vector<std::string> idle_events;
void reset();
/* Records a call in calls and in the call log. */
void record(const char *name, int result, const std::string &args);
}  // namespace standin_ui
