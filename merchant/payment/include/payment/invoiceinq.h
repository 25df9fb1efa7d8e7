/* The invoice inquiry of an invoice service (service type 6): the customer's open invoices from
 * the host, the list in which the cashier marks the ones to pay, the selection sent back for its
 * total and token, the PIN and the payment with the token, and the receipt text of the paid
 * invoices. Its twin (_Dynamic) shows the invoices a multi-step service's inquiry returned.
 * Main thread only. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mui/forms.h"
#include "payment/dynamic.h"

/* One entry of the select list: the invoice's identifier and 255 selected, 0 not. */
typedef struct InvoiceSelect {
    int id;
    uint8_t selected;
} InvoiceSelect;

#ifdef __cplusplus
extern "C" {
#endif
extern char _PInvoiceCustId[10];
extern char _OriginalInvoiceBatchId[11];
extern char _InvoiceBatchTokenId[11];
extern DynInvoice _PaymentInvoice[PAY_DYN_INVOICES];
extern int _PaymentInvoiceCount;
extern OptionItem i_invoiceList[PAY_DYN_INVOICES + 1];
extern InvoiceSelect _Select_List[PAY_DYN_INVOICES];
extern char f48SelectedInvoices[999];
extern OptionItem i_SelectInvoice[2], i_SelectInvoice_Selected[2];
extern int _fnPayment_pageNo;
#ifdef __cplusplus
}
#endif

/* ---- the plain inquiry ---- */
/* The entry with the card read: clears the inquiry's state and asks the host for the invoices. */
int fnPayment_Inquiry(void);
/* "Service=" + the service id + "@", with flag 0 also "Service2=" + the id. */
void fnPayment_Inquiry_GetValue(char *out, int flag);
/* One 0100 with the text in field 48: kind 1 the invoice request, 2 the selection request. */
int fnPayment_Inquiry_InitForm(const char *text, int kind);
int fnPayment_Inquiry_DisplayListInitial(void);
int fnPayment_Inquiry_DisplayList(int id);
int fnPayment_Inquiry_DisplayList_Callback(int value);
/* The position on its page of the invoice with that identifier (an unknown one counts as the
 * first); the page number goes to _fnPayment_pageNo. */
int fnPayment_ConvertIdToIndex(int id, int count, const DynInvoice *table);
int fnPayment_Inquiry_Detail(int id);
int fnPayment_Inquiry_Detail_Callback(int choice);
int fn_GetDateParam(char *date);
int fnPayment_Inquiry_Send_Selected(void);
int fnPayment_Inquiry_GetPin(void);
int fnPayment_Inquiry_GetPin_Callback(char *pin);
int fnPayment_Inquiry_GenerateISOMsg(void);
/* The receipt text of the paid invoices, lines joined by "\n" (at most cap-1 characters). */
void fnPayment_Inquiry_CreatePrintMessage(char *out, size_t cap);
/* A Gregorian YYYYMMDD as the Solar Hijri MM/DD, and as YYYY/MM/DD ("" when not a date). */
void fnPayment_Inquiry_MiladiDueDateToShamsi(const char *yyyymmdd, char *out);
void fnPayment_Inquiry_MiladiDueDateToShamsi_Long(const char *yyyymmdd, char *out);

/* ---- the twin of the multi-step walk ---- */
int fnPayment_Inquiry_DisplayListInitial_Dynamic(void);
int fnPayment_Inquiry_DisplayList_Dynamic(int id);
int fnPayment_Inquiry_DisplayList_Callback_Dynamic(int value);
int fnPayment_Inquiry_Detail_Dynamic(int id);
int fnPayment_Inquiry_Detail_Callback_Dynamic(int choice);
int fnPayment_Inquiry_Send_Selected_Dynamic(void);
int fnPayment_Inquiry_GetPin_Dynamic(void);
int fnPayment_Inquiry_GetPin_Callback_Dynamic(char *pin);
/* With no invoices the text is left untouched. */
void fnPayment_Inquiry_CreatePrintMessage_Dynamic(char *out, size_t cap);

/* The invoice answer (field 48 of the invoice request): the customer number (8 characters) and
 * the invoices; the count, 0 when there is none or the length is not 10 + 30·k. */
int payment_invoice_list_answer(const char *data, size_t n, char cust[10], char batch[11], DynInvoice *out, int cap);
/* The selection answer (exactly 30 bytes, beginning with the customer number): its due date,
 * token (10 digits) and total (no leading zeros); false when refused. */
bool payment_invoice_selection_answer(const char *data, size_t n, const char *cust, char due[9], char token[11],
                                      char total[13]);
