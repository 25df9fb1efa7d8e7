/* Terminal state records: serial counters, application information, management-link defaults. */
#ifndef MERCHANT_CORE_STATE_H
#define MERCHANT_CORE_STATE_H

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Serial of the configuration messages (F4.DAT), six digits and a NUL. */
extern char _ConfigSerialNo[7];

/* Advances a six-digit serial text by one modulo 1,000,000 (a text that is not six digits counts
 * as 0), writes it back with leading zeros and a NUL and stores it with save: 1 when stored,
 * -1 otherwise (the new number stays in memory). The one routine behind IncConfigSerialNo and the
 * transaction serial's IncSerialNo. */
int SerialNo_Advance(char *serial7, int (*save)(const char *serial7));
/* _ConfigSerialNo + 1, stored in F4.DAT. */
int IncConfigSerialNo(void);

/* The built-in application information, written to F37.DAT at every start. */
#define APPINFO_VERSION "10.056.05DK"
extern const AppInfoRecord AppInfo1;
/* What F37.DAT held at start-up. */
extern AppInfoRecord AppInfoFromFile;

/* Fills the default management-link settings: selection 1, the service dial number, six server
 * addresses, port "8580", entries 0 to 4 enabled; everything else zero. */
void TmsLinkSettings_SetDefaults(TmsLinkSettings *rec);

#ifdef __cplusplus
}
#endif

#endif
