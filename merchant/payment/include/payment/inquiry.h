/* The inquiry before a payment of service type 2, 7 or 12, and the split of a host's refusal
 * text into display lines. Main thread only. */
#pragma once

#include <stddef.h>

#include <string>

enum {
    PAY_LINE_CHARS = 16,         /* characters of one display line of a split text */
    PAY_HOST_TEXT_MAX = 51,      /* a host text this long or longer is not split */
    PAY_INQUIRY_F48_MAX = 1024,  /* the invoice answer's bytes read */
};

/* Sends the 0100 of the running service and goes on with its answer (confirmation, amount or
 * PIN step), or shows the refusal and the idle screen. */
int fnPayment_InitForm(void);
/* 1 for line feed, carriage return and blank. */
int fnPayment_IsSeparatorChar(char c);
/* Splits the text (length characters, or up to a NUL) into at most four lines of at most 16
 * characters at separators; each line buffer gets its text and a NUL (at most 17 bytes). 1 when
 * split, 0 when a line has no separator to end at or all lines are empty. */
int fnPayment_SplitResponseErrorText(const char *text, int length, char *l1, char *l2, char *l3, char *l4);
/* The amount text of an inquiry answer's field 48 (types other than 7 and 12): false unless it is
 * 1 to 12 digits. */
bool payment_inquiry_amount(const std::string &f48, char *out, size_t cap);
