/* The merchant's settlement accounts: the list the switch keeps for the terminal (F18.DAT, F19.DAT
 * and g_sGlVars), its pages and the account picker of the reports, fetching the list ("100013"),
 * changing the active account ("100014") and the accounts printout. Main thread only; every flow
 * ends at the idle screen. */
#pragma once

#include <stdint.h>

#include "core/records.h"

/* The service type of the chosen account item (0 select, 1 report, 2 fetch). */
extern uint8_t gs_ucServiceType;

int fnTermAccountManagement(int serviceType);
int fnTermAccMng_GetTermPin(void);
/* The first record whose active byte is '1', or -1. */
int fnTermAccMng_GetActiveAccountIndex(const TerminalAccountRecord *table, int count);
/* Copies the account number (at most 25 characters, NUL-terminated in out) unchanged. */
void fnTermAccMng_MaskAccountNumber(const char *number, char *out);
/* The picker: 0 with an index or count + 1 (all) in *out (1 with an empty list), -6 cancelled. */
int fnTermAccMng_DisplayAccountListAndSelect(uint8_t *out, const char *title, int offerAll);
/* The pages alone: 0 with the index in *out, -6 cancelled, -1 empty list. */
int fnTermAccMng_DisplayAccountList(uint8_t *out, const char *title, int status);
/* One account page (mode 7, no time-out): the page's key result. */
int fnTermAccMng_DisplayAccountInfo(int index, const char *title, int status);
/* The active account's page: 0 confirmed, -6 cancelled, -2 none active. */
int fnTermAccMng_DisplayActiveAccountInfo(void);
/* "100013": 1 the switch answered "00" and a list it carried is stored (none: kept), 0 else. */
int fnTermAccMng_GetTermAccountsListTrn(void);
/* "100014" for that IBAN (at most 34 characters): 1 approved and stored, 0 else. */
int fnTermAccMng_ChangeAccountTrn(const char *iban);
int fnTermAccMng_ViewAndSelectAccount(void);
int fnTermAccMng_ViewAndPrint(void);
int fnTermAccMng_GetAccounts(void);
