/* The provider texts the receipts print when the provider configuration gives none: the built-in
 * provider name, the second provider's name and its fixed support number (Windows-1256). */
#pragma once

#define PRN_DEFAULT_PSP_NAME_EN "Tolva Electronic Payment"
/* "پرداخت الکترونيک تولوا" */
#define PRN_DEFAULT_PSP_NAME_FA \
    "\x81\xd1\xcf\xc7\xce\xca\x20\xc7\xe1\x98\xca\xd1\xe6\xe4\xed\x98\x20\xca\xe6\xe1\xe6\xc7"
#define PRN_SECOND_PSP_NAME_EN "Kib"
/* "کيب" */
#define PRN_SECOND_PSP_NAME_FA "\x98\xed\xc8"
#define PRN_SECOND_PSP_SUPPORT "02188888888"
