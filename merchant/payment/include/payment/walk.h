/* The payment-service walk: the entry of a host-defined payment service, its parameter walk, the
 * amount steps, the confirmations, the PIN step and the "Service=" value text. One engine serves
 * the three walk families (plain, multi-step and instalment); the named entry points below are
 * thin wrappers that pick the family. Main thread only (or the register listener under the UI
 * lock). */
#pragma once

#include <stdint.h>

#include <atomic>

#include "core/records.h"
#include "mcore/trnrecord.h"
#include "mcore/textops.h"

/* ---- shared walk types ---- */

/* The kind byte of a payment parameter. */
enum ParameterKind : uint8_t {
    PK_Text = 1, PK_Choice = 2, PK_FromSwitch = 3, PK_Password = 4, PK_MultiChoice = 7, PK_TotalAmount = 8,
    PK_PartialAmount = 9, PK_ParamAmount = 11, PK_Track2 = 12, PK_Fixed = 13, PK_Date = 14, PK_CurrencyTitle = 15,
    PK_NoAmount = 16, PK_ConfirmAmount = 17, PK_FixedValue = 18, PK_Segment = 19, PK_SingleValue = 20,
    PK_InvoiceList = 21, PK_Pin = 22, PK_NoStep = 23, PK_InquiryPin = 24, PK_BillList = 25, PK_SwipeAmount = 27,
    PK_Marker = 28, PK_RegisterId = 29, PK_ReversalData = 30, PK_ParamAmountZero = 31,
};

/* The source code byte of a value slot: the kinds above, plus what the amount steps write. */
enum ValueSource : uint8_t {
    VS_None = 0, VS_Text = 1, VS_Choice = 2, VS_Password = 4, VS_MultiChoice = 7, VS_TotalAmount = 8,
    VS_GroupAmounts = 9, VS_ParamAmount = 11, VS_Track2 = 12, VS_Fixed = 13, VS_Date = 14, VS_CurrencyTitle = 15,
    VS_NoAmount = 16, VS_ConfirmedAmount = 17, VS_FixedValue = 18, VS_Segment = 19, VS_SingleValue = 20,
    VS_SwipeMark = 27, VS_Marker = 28, VS_RegisterId = 29, VS_ReversalData = 30, VS_ParamAmountZero = 31,
};

/* One value the walk collected (fields in this order). */
typedef struct PaymentValueSlot {
    char name[20];
    char value[52];     /* NUL-terminated, at most 51 characters */
    int32_t choiceCode; /* the chosen item's code for list parameters */
    uint8_t source;     /* ValueSource */
} PaymentValueSlot;

/* A discount campaign offered for a card (filled by the campaign inquiry). The percentage comes
 * as a whole per cent and hundredths; the double is kept for display only, the discount is
 * computed from the two bytes. */
typedef struct CampaignInfo {
    int32_t id;
    uint8_t kind1;
    uint8_t currency;
    uint8_t kind2;
    uint8_t instalment;
    uint8_t fewest;
    uint8_t most;
    uint8_t percentWhole;
    uint8_t percentHundredths;
    double percentage;
    int64_t minDiscount;
    int64_t maxDiscount;
    char name[64];
} CampaignInfo;

/* Walk sizes and the conventions of the host's tables. */
enum {
    PAY_WALK_ROWS = 15,     /* rows of _VQParam */
    PAY_WALK_SLOTS = 30,    /* slots of _tmp_value */
    PAY_GROUP_ITEMS = 15,   /* items of _gList / AmountList */
    PAY_CAMPAIGNS = 10,
    PAY_SELECT_ALL_SHORTCUT = '6', /* SelectedParam: the register chose with its shortcut */
    PAY_SVC_DEFINED_00 = 1261,     /* _definedType "00" */
    PAY_SVC_DEFINED_01 = 1260,     /* _definedType "01" */
    JudiciaryPaymentSrv = 2123,
};

/* The walk family a step belongs to. */
enum class PayFamily : uint8_t { Plain, Dynamic, Futures };

/* ---- walk state (reset by the entries) ---- */
#ifdef __cplusplus
extern "C" {
#endif
extern PaymentParameterRecord _VQParam[PAY_WALK_ROWS];
extern PaymentValueSlot _tmp_value[PAY_WALK_SLOTS];
extern int _pK, _iK;
extern int iParamCount;
extern int16_t SkipGroup[PAY_WALK_ROWS];
extern int ServiceStepLevel;
extern int stepCount, stepControl;
extern int PaySrv_Segment;
extern char gs_szCurrencyTitle[50];
extern int gs_szCurrencyTitleParaIndex;
extern uint8_t gs_ucGetAmountFlag;
/* 1 while a register's payment-service order is the new form (the register link sets and clears it). */
extern std::atomic<uint8_t> g_ucSspNewPaymentServiceFlag;
extern char SSP1126PaymentServiceAmounts[500];
extern int _fromType;
extern char _definedType[3];
extern uint8_t _IsPinPadPinEntry; /* the card purchase's: 1 while the PIN is taken on the external pad */
/* Index of the running service in _PaymentService, negative when none. */
extern int _PaymentServiceID;
/* The first character of a two-character multi-select result, else 0. */
extern int32_t SelectedParam;
/* The fuel payment's journal record and the amount left to pay (filled by the message step). */
extern TransactionRecord inf_fuel;
extern int32_t RemainOfPayingAmount;
/* 1 while a payment form waits on the cashier (the idle poll leaves the pipe alone). */
extern int transactionISInProgress;
/* Campaigns and their results. */
extern CampaignInfo camps[PAY_CAMPAIGNS];
extern int SelectedCampaign;
extern int64_t RealAmount, QuilletDiscount;
extern uint8_t QuilletPayCount;
/* Group amounts. */
extern SplitItem _gList[PAY_GROUP_ITEMS];
extern SplitItem AmountList[PAY_GROUP_ITEMS];
extern int _ArrCount, _iIndex, _pIndex;

/* The unit word of a unit code in the terminal language (Windows-1256 for Persian). */
const char *getCurrencyTextID_2(int code);
#ifdef __cplusplus
}
#endif

/* ---- entry ---- */
/* Starts the payment service at this index of _PaymentService; 0 (the walk runs on in forms). */
int fnPayment(int index);
void fnPayment_Dynamic(int index);
void fnPayment_FuturesPay(int index);
/* 1 when the parameter table holds a row of this owning service with this kind. */
int fnPayment_Check_InputType(int32_t serviceId, int kind);

/* ---- the walk ---- */
int fnPayment_MainForm(void);
int fnPayment_FuturesPay_MainForm(void);
int fnPayment_MainForm_Callback_txt(char *text);
int fnPayment_MainForm_Callback_txt_Pass(char *text);
int fnPayment_MainForm_Callback_Value(int code);
int fnPayment_MainForm_Callback_MultiValue(char *text);
int fnPayment_MainForm_Callback_GetFromSW(void);
int fnPayment_MainForm_Callback_NoChange_Dynamic(void);
int fnPayment_Services_GetDate_Callback(char *text);
int fnPayment_FuturesPay_GetDate_Callback(char *text);
int fnPayment_SkipParameter(void);
int fnPayment_FuturesPay_MainForm_Callback_txt(char *text);
int fnPayment_FuturesPay_MainForm_Callback_txt_Pass(char *text);
int fnPayment_FuturesPay_MainForm_Callback_Value(int code);
int fnPayment_FuturesPay_MainForm_Callback_MultiValue(char *text);
int fnPayment_FuturesPay_MainForm_Callback_GetFromSW(void);
int fnPayment_FuturesPay_SkipParameter(void);
/* The segment step: the buy-type row at that position of the rows matching the card, then the next
 * parameter; a position the list does not hold ends at the idle screen. */
int fnPayment_SegmentParam(int index);
/* Copies the title of the list item of the slot's parameter with that item code into out (no NUL
 * added; unchanged when none): 0. */
int fnPayment_GetParamTitle(int slot, int code, char *out);
/* The walk's form step of a family (the multi-step family's form lives with its host steps). */
int payment_walk_step(PayFamily family);

/* ---- amounts ---- */
int fnPayment_GetAmount(void);
int fnPayment_GetAmount_Callback(char *digits);
int fnPayment_GetMaxAmount(void);
int fnPayment_GetMax_Amount_Callback(char *digits);
int fnPayment_GetTotalAmount(void);
int fnPayment_GetTotalAmount_Callback(char *digits);
int fnPayment_GetTotalAmount_Dynamic(void);
int fnPayment_GetTotalAmount_Callback_Dynamic(char *digits);
int fnPayment_FuturesPay_GetTotalAmount(void);
int fnPayment_FuturesPay_GetTotalAmount_Callback(char *digits);
int fnPayment_GetParamAmount(int campaign);
int fnPayment_GetParamAmount_Callback(char *digits);
int fnPayment_GetParamAmount_Dynamic(int campaign);
int fnPayment_GetParamAmount_Callback_Dynamic(char *digits);
int fnPayment_FuturesPay_GetParamAmount(int campaign);
int fnPayment_FuturesPay_GetParamAmount_Callback(char *digits);
int fnPayment_GetPartialAmount(int slot);
int fnPayment_GetPartialAmount_Loop(void);
int fnPayment_GetPartialAmount_Loop_Callback(char *digits);
int fnPayment_GetPartialAmount_Callback(char *sum);
int fnPayment_GetPartialAmount_Dynamic(int slot);
int fnPayment_FuturesPay_GetPartialAmount(int slot);
/* The register's amounts: texts of 17 bytes, the total first; 0 confirmed, -6 cancelled. */
int fnSSP1126GetAmountsParameter(char (*texts)[17], const char *spare, int count);
/* Amount to pay after the campaign's discount: exact integer arithmetic on the whole and
 * hundredths of the percentage, truncated toward zero, 0 when negative. */
int64_t calculateDiscount(const CampaignInfo *campaign, int64_t amount);

/* ---- confirmation, PIN and values ---- */
int fnPayment_ConfirmPaymentInfo(const char *text, int length);
int fnPayment_ConfirmPaymentInfo_MultiLine(const char *text, int length, int width);
int fnPayment_ConfirmAmountInfo(const char *text, int length);
/* The multi-step twin: 1 when confirmed, 0 otherwise; kind 0 none, 1 "print Report?", 2 "Confirm Please". */
int fnPayment_ConfirmPaymentInfo_Dynamic(const char *text, int length, int kind);
int fnPayment_ConfirmPaymentInfo_MultiLine_Dynamic(const char *text, int length, int width, int kind);
int fnPayment_GetPin(void);
int fnPayment_GetPin_Dynamic(void);
int fnPayment_FuturesPay_GetPin(void);
int fnPayment_GetPin_Callback(char *pin);
int fnPayment_GetPin_Callback_Dynamic(char *pin);
int fnPayment_FuturesPay_GetPin_Callback(char *pin);
/* The "Service=" texts of field 48 (the buffer zeroed by the caller, at least 1,200 bytes). */
void fnPayment_GetValue(char *out);
void fnPayment_GetValue_Dynamic(char *out);
void fnPayment_FuturesPay_GetValue(char *out);
/* The cash-remainder warning of a fuel payment and its receipts (mode 2), then the idle screen. */
void fn_DecisionFuelRemain(int mode);
extern char amountSTR[1000];
