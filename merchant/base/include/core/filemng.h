/* Record manager of the numbered data files F1.DAT to F41.DAT.
 *
 * Results: 1 done, 0 failed (the delete functions return Vqremove's 0 / -1). The caller owns
 * every buffer. Every write that changes a file goes through the crash-safe replace of the file
 * layer: single-record writes keep whatever the old file held beyond the record; list writes
 * leave exactly the new records. The ring-file functions of F21/F23/F24/F31 live with the ring
 * files; only the plain deletes of F21 to F24 are here. */
#ifndef MERCHANT_CORE_FILEMNG_H
#define MERCHANT_CORE_FILEMNG_H

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File names. */
#define FN_KEYS "F1.DAT"
#define FN_TERMCONFIG "F2.DAT"
#define FN_TRNSERIAL "F3.DAT"
#define FN_CONFIGSERIAL "F4.DAT"
#define FN_POSAUTH "F5.DAT"
#define FN_CHARGEGROUP "F6.DAT"
#define FN_CHARGESERVICE "F7.DAT"
#define FN_PAYGROUP "F8.DAT"
#define FN_PAYSERVICE "F9V2.DAT"
#define FN_PAYPARAM "F10.DAT"
#define FN_PAYPARAMLIST "F11.DAT"
#define FN_TOPUPGROUP "F12.DAT"
#define FN_TOPUPSERVICE "F13.DAT"
#define FN_TMSINFO "F14.DAT"
#define FN_TMSDATA "F15.DAT"
#define FN_TMSLOCALCONFIG "F16.DAT"
#define FN_BUYTYPE "F17.DAT"
#define FN_TERMACCOUNTS "F18.DAT"
#define FN_ACCOUNTVALIDATION "F19.DAT"
#define FN_PURCHASEID "F20.DAT"
#define FN_CHARGEREPOSITORY "F21.DAT"
#define FN_CHARGECARD "F22.DAT"
#define FN_LASTCHARGEID "F23.DAT"
#define FN_NOTSENDEDCHARGEID "F24.DAT"
#define FN_WALLET "F26.DAT"
#define FN_BUYLIST "F30.DAT"
#define FN_WIFINETWORK "F32.DAT"
#define FN_APPINFO "F37.DAT"
#define FN_GOODSLIST "F41.DAT"

/* Capacities of the in-memory tables. */
enum {
    BUYTYPE_CAP = 30,
    CHARGEGROUP_CAP = 10,
    CHARGESERVICE_CAP = 30,
    PAYGROUP_CAP = 10,
    PAYSERVICE_CAP = 100,
    PAYPARAM_CAP = 100,
    PAYPARAMLIST_CAP = 100,
    TOPUPGROUP_CAP = 10,
    TOPUPSERVICE_CAP = 30,
    PURCHASEID_CAP = 30,
    BUYLIST_CAP = 9,
    WIFINETWORK_CAP = 3,
};

/* ---- single-record files ---- */
int fileMng_ReadAppInfo(AppInfoRecord *rec);
int fileMng_UpdateAppInfo(const AppInfoRecord *rec); /* written as supplied */

int fileMng_ReadTmsInfo(TmsServerInfo *rec);
int fileMng_UpdateTmsInfo(TmsServerInfo *rec);
int fileMng_RemoveTmsInfo(void);

int fileMng_ReadTmsData(TmsUpdateState *rec);
int fileMng_UpdateTmsData(TmsUpdateState *rec);
int fileMng_RemoveTmsData(void);

int fileMng_ReadTmsLocalConfig(TmsLinkSettings *rec);
int fileMng_UpdateTmsLocalConfig(TmsLinkSettings *rec);
int fileMng_RemoveTmsLocalConfig(void);
int fileMng_checkTmsLocalConfigFile(void);

int fileMng_ReadTerminalConfig(TerminalConfig *rec);
int fileMng_UpdateTerminalConfig(TerminalConfig *rec);
int fileMng_RemoveTerminalConfig(void);
int fileMng_checkTerminalConfigFile(void);

int fileMng_ReadPosAuth(PosAuthorization *rec);
int fileMng_UpdatePosAuth(PosAuthorization *rec);
int fileMng_RemovePosAuth(void);

int fileMng_ReadTrnSerial(char *serial7);
int fileMng_UpdateTrnSerial(const char *serial7);
int fileMng_ReadConfigTrnSerial(char *serial7);
int fileMng_UpdateConfigTrnSerial(const char *serial7);

int fileMng_ReadTermAccountsValidationInfo(AccountValidationRecord *rec);
int fileMng_UpdateTermAccountsValidationInfo(AccountValidationRecord *rec);
int fileMng_RemoveTermAccountsValidationInfo(void);

/* F1.DAT: length bytes at offset (read) or at 0 (update). */
int fileMng_ReadKeys(void *buf, int offset, int length);
int fileMng_UpdateKeys(const void *data, int length);

/* ---- list files: read (array, count out, capacity), update (array, count), remove ---- */
int fileMng_ReadBuyList(BuyListRecord *arr, int *count, int capacity);
int fileMng_UpdateBuyList(BuyListRecord *arr, int count);
int fileMng_RemoveBuyList(void);
int fileMng_ReadWifiNetwork(WifiNetworkRecord *arr, int *count, int capacity);
int fileMng_UpdateWifiNetwork(WifiNetworkRecord *arr, int count);
int fileMng_RemoveWifiNetwork(void);
int fileMng_ReadBuyType(BuyTypeRecord *arr, int *count, int capacity);
int fileMng_UpdateBuyType(BuyTypeRecord *arr, int count);
int fileMng_RemoveBuyType(void);
int fileMng_ReadPurchaseId(PurchaseIdRecord *arr, int *count, int capacity);
int fileMng_UpdatePurchaseId(PurchaseIdRecord *arr, int count);
int fileMng_RemovePurchaseId(void);
int fileMng_ReadChargeGroup(ChargeGroupRecord *arr, int *count, int capacity);
int fileMng_UpdateChargeGroup(ChargeGroupRecord *arr, int count);
int fileMng_RemoveChargeGroup(void);
int fileMng_ReadChargeService(ChargeServiceRecord *arr, int *count, int capacity);
int fileMng_UpdateChargeService(ChargeServiceRecord *arr, int count);
int fileMng_RemoveChargeService(void);
int fileMng_ReadTopupGroup(TopupGroupRecord *arr, int *count, int capacity);
int fileMng_UpdateTopupGroup(TopupGroupRecord *arr, int count);
int fileMng_RemoveTopupGroup(void);
int fileMng_ReadTopupService(TopupServiceRecord *arr, int *count, int capacity);
int fileMng_UpdateTopupService(TopupServiceRecord *arr, int count);
int fileMng_RemoveTopupService(void);
int fileMng_ReadPaymentGroup(PaymentGroupRecord *arr, int *count, int capacity);
int fileMng_UpdatePaymentGroup(PaymentGroupRecord *arr, int count);
int fileMng_RemovePaymentGroup(void);
int fileMng_ReadPaymentService(PaymentServiceRecord *arr, int *count, int capacity);
int fileMng_UpdatePaymentService(PaymentServiceRecord *arr, int count);
int fileMng_RemovePaymentService(void);
int fileMng_ReadPaymentParameter(PaymentParameterRecord *arr, int *count, int capacity);
int fileMng_UpdatePaymentParameter(PaymentParameterRecord *arr, int count);
int fileMng_RemovePaymentParameter(void);
int fileMng_ReadPaymentParaList(ParameterListItem *arr, int *count, int capacity);
int fileMng_UpdatePaymentParaList(ParameterListItem *arr, int count);
int fileMng_RemovePaymentParaList(void);
int fileMng_ReadTermAccountsInfo(TerminalAccountRecord *arr, int *count, int capacity);
int fileMng_UpdateTermAccountsInfo(TerminalAccountRecord *arr, int count);
int fileMng_RemoveTermAccountsInfo(void);
int fileMng_GetTermAccountsRecordCount(void);
int fileMng_ReadTermWalletInfo(WalletRecord *arr, int *count, int capacity);
int fileMng_UpdateTermWalletInfo(WalletRecord *arr, int count);
int fileMng_RemoveTermWalletInfo(void);
int fileMng_GetTermWalletInfoRecordsCount(void);

/* Stamps "SVER_2" and writes one payment-service record at the start of F9V2.DAT. */
int FileMng_SavePaymentServiceFile(PaymentServiceRecord *rec);

/* ---- ring files reached through the record manager ---- */
#define FN_SHIFTS "F31.DAT"
/* F31.DAT (ring of 50): 1 the newest record was read, 0 none or failure. */
int fileMng_ReadLastShiftMng(ShiftRecord *rec);
/* Stamp "SVER_1" and append / rewrite the newest: the ring write's result (0 done), -1 when the
 * ring cannot be opened. */
int fileMng_AddShiftMng(ShiftRecord *rec);
int fileMng_UpdateShiftMng(ShiftRecord *rec);
/* F21.DAT (ring of 100), as fileMng_AddShiftMng. */
struct ChargeRepositoryRecord;
int fileMng_AddToChargeRepository(struct ChargeRepositoryRecord *rec);
/* F23.DAT (50-byte record) and F24.DAT (1,000-byte record), the only writers of the two files:
 * the file is replaced whole, crash-safe, by one record of length bytes (at most the record
 * size) zero-filled to the record size: 1 done, 0 refused or failed (the old record stays). */
int fileMng_UpdateLastChargeId(const void *data, int length);
int fileMng_UpdateLastNotSendedChargeId(const void *data, int length);
/* Clears length bytes and reads 1,000 bytes (at most length) at F24.DAT's oldest slot: 1/0. */
int fileMng_ReadLastNotSendedChargeId(void *buf, int length);

/* Deletes of the charge ring files F21 to F24 (with any side file of an interrupted write). */
int fileMng_RemoveChargeRepository(void);
int fileMng_RemoveChargeCard(void);
int fileMng_RemoveLastChargeId(void);
int fileMng_RemoveLastNotSendedChargeId(void);

/* ---- in-memory tables (filled at start-up and by the configuration download) ---- */
extern BuyTypeRecord BuyTypes[BUYTYPE_CAP];
extern int BuyTypeCount;
extern ChargeGroupRecord _ChargeGroups[CHARGEGROUP_CAP];
extern int ChargeGroupCount;
extern ChargeServiceRecord _ChargeServices[CHARGESERVICE_CAP];
extern int ChargeServiceCount;
extern PaymentGroupRecord _PaySrvcGroups[PAYGROUP_CAP];
extern int PaySrvcGroupCount;
extern PaymentServiceRecord _PaymentService[PAYSERVICE_CAP];
extern int PaymentServiceCount;
extern PaymentParameterRecord _PaymentParam[PAYPARAM_CAP];
extern int PaymentParamCount;
extern ParameterListItem _PaymentParamList[PAYPARAMLIST_CAP];
extern int PaymentParamListCount;
extern TopupGroupRecord _TopupGroups[TOPUPGROUP_CAP];
extern int TopupGroupCount;
extern TopupServiceRecord _TopupServices[TOPUPSERVICE_CAP];
extern int TopupServiceCount;
extern PurchaseIdRecord _PurchaseIdsInfo[PURCHASEID_CAP];
extern int PurchaseIdsCount;

/* State records held in memory. */
extern TmsServerInfo sTmsParam;
extern TmsUpdateState sTmsData;
extern TmsLinkSettings _TmsLocalConfig; /* refreshed by every good F16 read or write */
extern PosAuthorization _PosAuth;

#ifdef __cplusplus
}
#endif

#endif
