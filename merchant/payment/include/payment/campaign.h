/* The discount campaigns the host offers for a wallet-scheme card. Main thread only. */
#pragma once

#include <stdint.h>

#include <string>

#include "mui/forms.h"

enum {
    PAY_CAMPAIGNS_OFFERED = 6,   /* campaigns stored from one answer */
    PAY_CAMPAIGN_ENTRY_MIN = 28, /* bytes an entry needs with a name of one character */
};
#define PAY_CAMPAIGN_PROC_CODE "951282"

/* The menu items of the campaign choice, one per stored campaign. */
extern OptionItem Campaign_Temp[PAY_CAMPAIGNS_OFFERED];

/* Sends the campaign inquiry of the card and lets the cashier choose (a menu when more than one),
 * then the next step of the service type (9 the balance, 10 the amount). */
int fnGetCampaign(int serviceType);
/* Reads the entries of a tag-0x42 value into camps (cleared first): the number stored, at most 6;
 * 0 when an entry's name runs past the value. */
int payment_read_campaigns(const uint8_t *value, int len);
/* The campaigns of the answer's field 48 (hex text of flat items, 2-byte lengths): the number
 * stored; 0 for text that is not hex, an item past the end, or no tag 0x42. */
int payment_campaigns_of_answer(const std::string &f48);
