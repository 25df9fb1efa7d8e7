/* The multi-step payment services: the walk over the step levels of a service's parameters, the
 * message of each step (inquiries 0100 and the payment 0200) with the answers it keeps for the
 * next step, the bill lists of bill services, and the saved bill IDs of "F29.DAT".
 * Main thread only. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "core/records.h"
/* The inquiry's date, time, trace number and reference number that a payment superseding its
 * reversal names (g_strInquiryReversal*, g_strInquiryRRN) are the coupon purchase's. */
#include "purchase/subsidy.h"

enum {
    PAY_DYN_ANSWER_MAX = 1000,  /* answer buffers of fields 48 and 59 (a longer field is refused) */
    PAY_DYN_BILLS = 100,        /* bill entries of a bill list */
    PAY_DYN_BILL_ID_MAX = 13,   /* characters of a bill ID or a payment ID */
    PAY_DYN_INVOICES = 100,     /* invoice entries of an invoice answer */
    PAY_DYN_INVOICE_HEAD = 10,  /* bytes before the invoice items */
    PAY_DYN_INVOICE_ITEM = 30,  /* bytes of one invoice item */
    PAY_DYN_REGISTER_ITEMS = 30,
    PAY_DYN_REGISTER_ITEM_MAX = 300,
    PAY_SAVED_ID_MAX = 20,      /* characters of a saved bill ID */
    PAY_SAVED_ID_RECORDS = 30,  /* records of "F29.DAT", three per bill service */
    PAY_SAVED_ID_GROUP = 3,
    PAY_CFG_SAVE_ID = 724,      /* terminal configuration byte of the saved-ID setting (1 on) */
};

/* The fixed card number and service of the judiciary inquiry (a host convention). */
#define PAY_JUDICIARY_PAN "3670102583226345"
/* The processing code of a step that hands over to the bill payment. */
#define PAY_BILL_PROC_CODE "400000"

/* One record of "F29.DAT" (little-endian). */
typedef struct SavedBillIdRecord {
    char tag[7];        /* 0 "SVER_1" and its NUL */
    uint8_t spare[13];  /* 7 */
    char id[20];        /* 20 the saved ID, NUL padded (no terminator at 20 characters); empty: free */
    uint8_t service[4]; /* 40 the bill service's identifier, LE32 signed */
} SavedBillIdRecord;
static_assert(sizeof(SavedBillIdRecord) == 44, "F29.DAT record");
static_assert(sizeof(SavedBillIdRecord) * PAY_SAVED_ID_RECORDS == 1320, "F29.DAT size");

/* One bill of a bill list. */
typedef struct DynBill {
    char billId[PAY_DYN_BILL_ID_MAX + 1];
    char payId[PAY_DYN_BILL_ID_MAX + 1];
    char title[35];
    char lines[4][35];
} DynBill;

/* One invoice of an invoice answer. */
typedef struct DynInvoice {
    uint8_t batch[2];
    uint8_t head[2];
    char number[9];
    char due[9];
    char amount[13];
} DynInvoice;

/* The step plan of a service's rows at one level. */
struct StepPlan {
    int stepCount;  /* number of step levels (at least 1) */
    int paramCount; /* rows of that level */
    char mti[5];    /* marker of the level's last row */
    char proc[7];
};

#ifdef __cplusplus
extern "C" {
#endif
extern char MTI_Msg[5];
extern char PrCode_Msg[7];
extern uint8_t InvoiceFlag, Bill_ListFlag;
extern int InvoiceLevel, plen;
extern char buff48[PAY_DYN_ANSWER_MAX + 1];
extern char InvoiceBuff[PAY_DYN_ANSWER_MAX + 1];
extern int InvoiceBuffLen; /* bytes of InvoiceBuff (the invoice data may hold NUL bytes) */
extern char BillBuff[PAY_DYN_ANSWER_MAX + 1];
extern char field63_buf[PAY_DYN_ANSWER_MAX + 1];
extern char _totalDueDate[9];
extern char f55SelectedInvoices[999];
extern char Payment_BillId[PAY_DYN_BILL_ID_MAX + 1], Payment_PayId[PAY_DYN_BILL_ID_MAX + 1];
extern char MobileType[50];
extern char BrindleID[PAY_SAVED_ID_MAX + 1];
extern int32_t BrindleType;
extern DynBill BillPayment_New[PAY_DYN_BILLS];
extern int ListCount;
extern DynInvoice _PaymentInvoice_New[PAY_DYN_INVOICES];
extern int InvoiceCount_New;
#ifdef __cplusplus
}
#endif

/* ---- the walk ---- */
int fnPayment_MainForm_Dynamic(void);
int fnPayment_MainForm_Callback_txt_Dynamic(char *text);
int fnPayment_MainForm_Callback_txt_Pass_Dynamic(char *text);
int fnPayment_MainForm_Callback_Value_Dynamic(int code);
int fnPayment_MainForm_Callback_MultiValue_Dynamic(char *text);
int fnPayment_MainForm_Callback_singleValue_Dynamic(char *text);
int fnPayment_MainForm_Callback_GetFromSW_Dynamic(void);
int fnPayment_MainForm_Callback_NoChange_New_Dynamic(void);
int fnPayment_Services_GetDate_Callback_dynamic(char *text);
int fnPayment_SkipParameter_Dynamic(void);
/* The card swiped at a kind-27 parameter of a register order: the PAN, the swipe mark, next. */
int fnPayment_MagSwiped2_Dynamic(void *data);
/* Stores the first name=value pair of the text as the current parameter's name and value. */
int fnPayment_Parss_New_Dynamic(const char *text);
/* The step plan of these rows at that level: step count, rows of the level, their marker. */
StepPlan payment_step_plan(const PaymentParameterRecord *rows, int count, int level);

/* ---- check digits of bill IDs ---- */
/* Weights 2..7 from the right over count digits, sum modulo 11: '0' for 0 and 1, else 11 - r. */
char CalcCheckDigit1_Dynamic(const char *digits, int count);
/* 0 when Payment_BillId (6 to 13 digits, last the check digit of the others) passes, else 255. */
int IsValidBillId_Dynamic(void);
/* 0 when Payment_PayId passes with Payment_BillId, else 255 (the flag is not read). */
int IsValidPayId_Dynamic(int flag);

/* ---- bill lists ---- */
int fnPayment_Bill_DisplayListInitial_Dynamic(void);
int fnPayment_Bill_DisplayList_Dynamic(int index);
int fnPayment_Bill_DisplayList_Callback_Dynamic(int value);
int fnPayment_Bill_Detail_Dynamic(int index);
int fnPayment_Bill_Selected_Dynamic(void);

/* ---- the step message ---- */
int fnPayment_GenerateISOMsg_Dynamic(void);
/* The cash register's twin of the step message (an SSP1126 or central register ordered the
 * service): "35" to the register and no exchange without a ready printer; the register's entry
 * in the transaction type of every step; a step the register cancelled only disconnects; no
 * segment; field 47 "@SSPRF=" and the register's reference; every outcome goes to the register
 * instead of a message box (an inquiry's refusal as the mapped code and the host's text, "26"
 * for an unusable inquiry answer, "68"/"98"/"06" for a lost payment answer, "97" for another
 * answer, the decline's code with the clear PAN, "12" when the register refuses the approval
 * under the result handshake, "26" when its reversal cannot be removed), the approval reported
 * as the register's twin of the payment message does. */
int fnPayment_SSP1126_GenerateISOMsg_Dynamic(void);

/* ---- answer parsers (outside input) ---- */
/* The bills of bill data split at '@': more than three items give the items between the first
 * and the last (at most 100), three or fewer the second item as one bill. The count, or -1 when
 * an item is malformed (no '&' or ';'), an ID is longer than 13 characters, or there are more
 * than 100 bills. */
int payment_parse_bills(const char *text, DynBill *out, int cap);
/* The invoices of invoice data (10 bytes, then 30-byte items): the count (the batch number as
 * 10 digits in batch), or -1 when the data is short or not whole items. */
int payment_parse_invoices(const char *data, size_t n, DynInvoice *out, int cap, char batch[11]);
/* The first answer of an invoice inquiry (field 48): 1 with the invoice data, 0 when the second
 * piece is exactly "selected=" (none selected), -1 without "selected=". */
int payment_invoice_answer(const std::string &f48, std::string *invoices, int *offset);
/* The value of the register list's pair with that name (items "name=value", the service ID
 * first): 1 found and fitting, 0 no such pair, -1 a value of the wrong length or holding '@', '='
 * or ';'. */
int payment_register_value(const char *const *items, int count, const char *name, int minLen, int maxLen,
                           std::string *value);

/* ---- saved bill IDs ---- */
/* Offers the ID for saving in the service's group of "F29.DAT" and rewrites the file (crash-safe):
 * 0 written whole, 255 otherwise. */
int SaveID_Brindle(int32_t service, const char *id);
/* The saved IDs of a service (its group's non-empty slots, oldest first). */
int payment_saved_ids(int32_t service, std::string out[PAY_SAVED_ID_GROUP]);
/* The saved-ID setting (terminal configuration byte 724) is on. */
bool payment_save_id_on(void);
/* The setting of the saved IDs (menu entry). */
int fn_Active_SaveID_Brindle(int parameter);
