/* The invoice of an invoice service's inquiry answer (field 48) and its shared-account tree. */
#pragma once

enum { PAY_INVOICE_FIXED = 82 /* bytes before the shares' amounts */ };

/* Fills the first invoice record and sharedCount from the answer's field 48 and builds the
 * shared-account tree (_tlv_buff) when there are shares: 0, or -1 when the answer is short, its
 * share count is not two digits or above 10 (nothing kept, sharedCount 0). */
int fnPayment_FillPaymentInvoice(const char *text, int length);
/* Builds the shared-account tree of the first invoice with that invoice amount into _tlv_buff:
 * 0, -1 when the node pools are full. */
int Payment_Fill_TLV(const char *amount);
/* The card swiped for an invoice or track-2 service: notification 1, the card number from track 2,
 * then the family's PIN step. */
int fnPayment_MagSwiped(void *data);
int fnPayment_FuturesPay_MagSwiped(void *data);
