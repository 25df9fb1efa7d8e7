/* The synchronous screens: an option list, paged menus and a text entry that run their own key
 * loop and return the cashier's answer. They read the keyboard directly (event 0 and FormState are
 * left alone), time out through timer 0 and set it to 200 ticks when they leave; the list and the
 * menus clear the screen on leaving.
 *
 * Results: 0 or more the chosen index (0 for a confirmed text), -1 time-out, -2 Cancel, -3 Clear
 * (only when back is allowed). A positive time-out is in seconds; 0 waits without limit; a
 * negative one looks at the keys once. */
#pragma once

#include <stdint.h>

#include "mui/forms.h"

typedef struct OptionList {
    char title[50];
    char text2[50];    /* frm_list: the prompt on row 2; menus: the footer text when not empty */
    uint8_t count;     /* items */
    uint8_t initial;   /* the item current when the screen opens */
    OptionItem *items; /* the screens show the item titles */
} OptionList;

int frm_list(OptionList *list, int allowBack, int timeout);
/* index (optional) gets 0 at the start and the current index when the screen leaves by Enter,
 * Cancel, Clear or a digit. Digits 1..page size choose on the current page. */
int frm_menu(OptionList *list, int allowBack, int timeout, int *index);
/* Items numbered over the whole list; digit d chooses item d of the list. */
int frm_menu_AmountList(OptionList *list, int allowBack, int timeout);
/* As frm_menu without the index; no footer text on the models V480 and W245. */
int frm_menu_AutoTrn(OptionList *list, int allowBack, int timeout);
/* Items numbered over the list when numbered is set; the page title only when pageTitle is set. */
int frm_menu_ReportList(OptionList *list, int allowBack, int timeout, int numbered, int pageTitle);

/* Text entry of the given type (1 hidden, 2 amount, 8 address with dots, 9 with letters, others
 * plain digits). text holds the initial text and gets the confirmed one (room for maxLen + 1
 * bytes; maxLen is cut to 99). edited (optional) gets 0 at the start and 1 on the first digit or
 * Clear. */
int frm_getTxt_new(const char *title, const char *prompt, const char *hint, const char *footer, int minLen,
                   int maxLen, int type, int timeout, int allowBack, char *text, uint8_t *edited);
