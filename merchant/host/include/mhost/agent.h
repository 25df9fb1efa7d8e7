/* The configuration download and the key renewal: the 0700 management exchange with the switch
 * (authorisation, steps No01 to No13), the terminal authorisation record and the host-defined
 * tables. Main thread only.
 *
 * Results of the download, the renewal and every step: 0 success, 1 the switch answered "01",
 * 2 it answered "02" (the authorisation: "03"), 255 any other failure. A step changes nothing
 * unless its answer came back with a good MAC and decoded whole; each file it owns is replaced
 * whole (crash-safe) at the step's end. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct IsoMessage;

/* The switch profile's acquirer ids (field 32). */
#define Main_IIN "581672041"
#define Main_IIN_KIB2 "581672042"
#define Main_IIN_KIB3 "581672043"

/* The link type chosen for the remote update; 255 before a choice. */
extern uint8_t g_ucTmsConnectionType;
/* Option flags of the authorisation record (byte 274). */
extern int printTaxInfo;
extern int inqueryMenu;
extern int scalesMenu;
/* The id of the last payment service of type 14 seen by step No07. */
extern int32_t Flag_Sabtsrv;
/* The bill-service groups found by step No07. */
extern int32_t BrindleParentID;
extern int32_t BrindleParentID2;
/* The saved-bill-ID records of the bill services (F29.DAT, 30 records of 44 bytes). */
extern unsigned char brindleArray[30 * 44];

/* Test seam of the fuzz target and the decoding tests: when set, each request is answered by this
 * call (0: answer in msg1) instead of the switch. Null in the application. */
extern int (*Agent_TestAnswer)(const char *proc, const char *field48, struct IsoMessage *answer);

/* The 120-byte connection block of steps No01 and No09 from the terminal configuration. */
void Agent_BuildConnectionBlock(unsigned char out[120]);

int Agent_GenerateMessage(const char *proc, const char *screen, const char *field48);
int Agent_Connect(void);
void Agent_Disconnect(void);
int Agent_GetResponseCode(int slot);
int Agent_Authorize(void);
int Agent_FetchData(void);
int Agent_RenewKeys(void);

int Agent_FetchPosAuthorizations(void);
int Agent_FetchChargeGroups(void);
int Agent_FetchChargeServices(void);
int Agent_FetchTopupGroups(void);
int Agent_FetchTopupServices(void);
int Agent_FetchPaymentGroups(void);
int Agent_FetchPaymentSevice(void);
int Agent_FetchBuyServices(void);
int Agent_FetchTmsInfo(void);
int Agent_FetchPurchaseIdsInfo(void);
int Agent_FetchTerminalAccountsInfo(void);
/* The switch's account entries (100 bytes each, a remainder ignored) as the new account list:
 * F18.DAT and F19.DAT (both fetch times now) replaced, then the list in memory. The number of
 * accounts stored; 0 without an entry and -1 when a file write failed (the list in memory stays
 * as it was, and F18.DAT is written back from it). */
int Agent_StoreTerminalAccounts(const unsigned char *entries, int len);
int Agent_FetchTerminalQRInfo(void);
int Agent_FetchGoodsListInfo(void);

/* 0 when the merchant name (byte 20 of the authorisation record) is empty, else copies it (up to
 * its NUL, at most 31 bytes) into dest and returns 1. */
int Agent_Get_PosAuth_TerminalName(char *dest);

#ifdef __cplusplus
}
#endif
