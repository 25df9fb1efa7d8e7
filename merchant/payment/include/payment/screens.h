/* The screens and waits the payment walk uses, as one table of calls: the UI framework's by
 * default; tests install scripted ones to read what the walk shows and to answer for the cashier. */
#pragma once

#include <stdint.h>

#include "mui/forms.h"
#include "mui/msgbox.h"
#include "mui/screens.h"

struct PaymentScreens {
    int (*getTxtNew)(const char *title, const char *prompt, const char *hint, const char *footer, int minLen,
                     int maxLen, int type, int timeout, int allowBack, char *text, uint8_t *edited);
    char *(*getTxt)(const char *title, const char *prompt, const char *hint, FrmTextCallback callback, int minLen,
                    int maxLen, int type, const char *initial);
    int (*getType)(const char *title, const char *prompt, void *callback, OptionItem *items, int type);
    int (*getMenu)(const char *title, const char *prompt, const char *footer, FrmTypeCallback callback,
                   OptionItem *items, int type);
    int16_t (*box)(const char *l1, const char *l2, const char *l3, const char *title, MsgCallback cb, int type);
    int (*box4)(const char *l1, const char *l2, const char *l3, const char *l4, const char *l5, const char *l6,
                const char *footer, const char *title, MsgCallback cb, int type);
    int (*page)(MessagePage *page, int mode, int seconds);
    int (*multiLine)(MessagePage *page, int mode, int seconds, int lineCount, int pageTitles);
    int (*idle)(void *data);
    int (*drawMenu)(int type);
    int (*pinPadAmount)(const char *amount, int minLen, int maxLen, int kind, FrmTextCallback cb, const char *title);
    /* Arms timer 0 for ticks (0: no time-out) and waits for a key: its code, or -1 on time-out. */
    int (*waitKey)(int ticks);
    /* The printer check (0 ready) and the host link (0 ready) before a payment. */
    int (*checkPrinter)(uint8_t mode);
    int (*hostLink)(void);
    /* Waits up to ticks for a swiped card with a track 2 of more than 16 characters: 1 read (the
     * tracks stored), 0 ESC or time-out. */
    int (*waitSwipe)(int ticks);
    /* The host exchange that ends a single-step payment (fnPayment_GenerateISOMsg). */
    int (*exchange)(void);
    /* The inquiry before a payment of service type 2, 7 or 12 (fnPayment_InitForm). */
    int (*inquiry)(void);
    /* The campaign inquiry of a wallet-scheme card (fnGetCampaign). */
    int (*campaigns)(int serviceType);
    /* The synchronous menu of the catalogue's menus (frm_menu_AmountList): the position chosen,
     * -1 time-out, -2 Cancel. */
    int (*syncMenu)(OptionList *list, int allowBack, int seconds);
    /* The edit menu (Frm_GetEditMenu) and the choice form with a hint (Frm_GetType2). */
    int (*editMenu)(const char *addTitle, const char *confirmTitle, FrmTypeCallback callback, OptionItem *items,
                    int type, int toLastPage, int keepPosition, int row, int page);
    int (*getType2)(const char *title, const char *prompt, const char *hint, void *callback, OptionItem *items,
                    int type);
};

/* The calls in force; payment_screens_reset() puts the UI framework's back. */
extern PaymentScreens g_PaymentScreens;
void payment_screens_reset(void);
