#include "ped_core/ped_firmver.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "ped_log.h"
#include "syscore/termroot.h"

namespace {

void chomp(char *s) {
    size_t n = strlen(s);
    if (n && s[n - 1] == '\n') s[--n] = '\0';
    if (n && s[n - 1] == '\r') s[--n] = '\0';
}

// The revision: the text after ". " on the first line of "/startup/svn_version" that has one.
void get_svn_version(char *rev, size_t size) {
    snprintf(rev, size, "unknown");
    FILE *f = term_fopen("/startup/svn_version", "r");
    if (!f) {
        PedLog("ERR: iGetSvnVersion fopen : %s", strerror(errno));
        return;
    }
    char line[256];
    while (fgets(line, sizeof line, f)) {
        chomp(line);
        const char *p = strstr(line, ". ");
        if (p) {
            snprintf(rev, size, "%s", p + 2);
            break;
        }
    }
    fclose(f);
}

}  // namespace

// Any read that does not give both the base line and a "Version:" line yields -1 and an empty
// text, so that no caller ever looks at a buffer this function did not fill.
extern "C" int iGetFirmVersion(char *buf, int size) {
    if (!buf || size <= 0) return -1;
    buf[0] = '\0';
    FILE *f = term_fopen("/startup/sys_version", "r");
    if (!f) {
        PedLog("ERR: iGetFirmVersion fopen : %s", strerror(errno));
        return -1;
    }
    char base[32];
    if (!fgets(base, sizeof base, f)) {
        PedLog("ERR: iGetFirmVersion fgets : %s", strerror(errno));
        fclose(f);
        return -1;
    }
    chomp(base);
    char line[256];
    char suffix[256] = "";
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        chomp(line);
        const char *p = strstr(line, "Version:");
        if (p) {
            snprintf(suffix, sizeof suffix, "%s", p + strlen("Version:"));
            found = true;
            break;
        }
    }
    fclose(f);
    if (!found) {
        PedLog("ERR: iGetFirmVersion fgets 2 : %s", strerror(errno));
        return -1;
    }
    char rev[128];
    get_svn_version(rev, sizeof rev);
    int n = snprintf(buf, static_cast<size_t>(size), "%s.%s%s", base, rev, suffix);
    if (n < 0 || n >= size) {
        // A cut text would end in the wrong character: no version rather than a wrong one.
        PedLog("ERR: iGetFirmVersion version of %d characters does not fit %d", n, size);
        buf[0] = '\0';
        return -1;
    }
    return 0;
}
