// Terminal state records: serial counters, the built-in application information and the
// default management-link settings.
#include "core/state.h"

#include <stdio.h>
#include <string.h>

#include "core/filemng.h"

// Steps a six-digit serial held as text and fills two kinds of record with fixed values.
// IncConfigSerialNo passes the configuration serial to SerialNo_Advance, which changes the text in
// place and leaves storing it to a callback.
char _ConfigSerialNo[7] = "000001";

int SerialNo_Advance(char *serial7, int (*save)(const char *)) {
    if (!serial7) return -1;
    unsigned n = 0;
    for (int i = 0; i < 6 && serial7[i] >= '0' && serial7[i] <= '9'; ++i)
        n = n * 10 + unsigned(serial7[i] - '0');
    // Counting wraps from 999999 to 000000. Parsing stops at the first non-digit, so an empty text
    // counts as 0 and becomes "000001".
    n = (n + 1) % 1000000u;
    char text[7];
    snprintf(text, sizeof text, "%06u", n);
    memcpy(serial7, text, sizeof text);
    // The text in memory has already moved on here, even when save is null or fails and -1 is
    // returned.
    return save && save(serial7) == 1 ? 1 : -1;
}

int IncConfigSerialNo(void) {
    return SerialNo_Advance(_ConfigSerialNo, fileMng_UpdateConfigTrnSerial);
}

const AppInfoRecord AppInfo1 = {
    "Merchant Payment",                 // application name
    "1402-02-10",                       // build date
    APPINFO_VERSION,                    // version
    "Terminal Project",                 // maker
    "Supported all Pos Device Brands",  // description
    "0002002",                          // application code
    "1402-02-10",                       // release date
};

AppInfoRecord AppInfoFromFile;

void TmsLinkSettings_SetDefaults(TmsLinkSettings *rec) {
    if (!rec) return;
    memset(rec, 0, sizeof *rec);
    rec->dialSettingsType = 1;
    // Five bytes are copied so that the terminator goes along.
    memcpy(rec->dialNumber, "1818", 5);
    snprintf(rec->dialAddr, sizeof rec->dialAddr, "%03d.%03d.%03d.%03d", 10, 200, 1, 1);
    memcpy(rec->dialPort, "8580", 5);
    TmsServerGroup *groups[] = {&rec->internet, &rec->wan, &rec->apnIrancell, &rec->apnMci, &rec->apnTolvafon};
    for (int k = 0; k < 5; ++k) {
        TmsServerGroup &g = *groups[k];
        g.settingsType = 1;
        // The last part runs from 002 to 006, following the array order.
        snprintf(g.addr, sizeof g.addr, "%03d.%03d.%03d.%03d", 10, 200, 1, k + 2);
        memcpy(g.port, "8580", 5);
    }
}
