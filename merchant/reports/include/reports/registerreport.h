/* The journal reports a cash register orders over the SSP1126 link: the transactions of one kind
 * by a range of days, by a time window of one day or by a trace number, read from the
 * transaction journal ring newest first and handed to the link in batches of report items; and
 * the parser of a payment-service record's parameter text into its printable list. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mcore/trnrecord.h"
#include "mui/forms.h"

/* The processing codes the three requests run with (6 characters and a NUL). */
extern char _Journal[7];
extern char _JournalByTime[7];
extern char PrintAgaian_ActionType[7];
/* The by-time request's texts: start and end time (hh:mm) and the day (YYYY/MM/DD). */
extern char jrnalFromTime[6];
extern char jrnalToTime[6];
extern char jrnalDate[11];
/* The pick list of trace numbers or RRNs (titles are heap copies, freed by the next reset), the
 * item count in the first item's count field. */
#define TRACE_LIST_MAX 20
extern OptionItem _traceNumList[TRACE_LIST_MAX];
/* Frees the titles and clears the pick list. */
void fnTraceNumList_Reset(void);

/* A report item: a TransactionRecord with only the item's fields filled. */
typedef TransactionRecord SspReportItem;

/* The processing code of a report kind ("0" purchase, "1" bill, "2" charge PIN, "3" top-up,
 * "5" multiple charge, "6" payment service) and its batch sizes; null for any other kind. */
struct RegisterReportKind {
    char kind;
    const char *code;
    int8_t byDate;
    int8_t byTime;
    uint8_t bySerial;
};
const RegisterReportKind *SSP1126ReportKind(const char *kind);

/* Builds the report item of a journal record for a kind character. The extra text after the card
 * hash is cut so that the item's answer text fits one report message whole. */
void SSP1126BuildReportItem(const TransactionRecord *rec, char kind, SspReportItem *item);

/* The link's page sender the responders hand their batches to (SSP1126_GetReportItems unless
 * replaced, as a benchmark does to count pages without the link's pauses). */
extern int (*RegisterReport_SendItems)(const TransactionRecord *items, int count, int more);

/* By days: both dates YYYY/MM/DD of one Solar Hijri month, at most 5 days apart. 1 when items
 * were sent, else 0 ("Invalid Data" and "04", or "Not Found" and "08"; a wrong kind or date
 * length sends nothing). A batch the link reports cancelled or unsent ends the request. */
int SSP1126GetReport_ByDate(const char *kind, const char *first, const char *last);
/* By the time window first..last (hh:mm, both included) of one day. */
int SSP1126GetReport_ByTime(const char *kind, const char *first, const char *last, const char *date);
/* By a trace number among the first 20 candidates of the kind, newest first; the third argument
 * is ignored. The answer is the listed candidate itself. */
int SSP1126GetReport_BySerial(const char *kind, const char *serial, const char *ignored);

/* Fills PrintAdditionalData from a payment parameter text ("name=value$..."): each shown
 * parameter as its title, " :", its value (list texts for list kinds) and "*". Writes at most
 * the buffer's size less one, and a NUL. */
void SSP1126PaymentServiceParametersParser(const char *text);
/* The same into out (size bytes, NUL-terminated when size > 0). */
void SSP1126ParsePaymentParameters(const char *text, char *out, size_t size);
