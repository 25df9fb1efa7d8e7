// Stand-ins for neighbours that have not landed yet (see host/standins.h). Each definition here
// goes when its owner lands: the application core's records, writers and utilities, the device
// layer's clock and model capability, and the connection manager's current link.
#include "host/standins.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "korva.h"
#include "syscore/termroot.h"

TerminalConfig _TermConfig;
PosAuthorization _PosAuth;
GlobalVars g_sGlVars;
TmsUpdateState sTmsData;
int32_t PosState;
int32_t KeyState;
unsigned char _TerminalLanguage;
unsigned char g_ucTmsCapability = 1;
int CurrentConnectionType = -1;

namespace {

const char kTag1[7] = {'S', 'V', 'E', 'R', '_', '1', '\0'};

int remove_file(const char *name) {
    char path[512];
    if (term_map_path(name, path, sizeof path) < 0) return -1;
    return unlink(path) == 0 ? 0 : -1;
}

// Opens (creating) and writes len bytes at offset 0; 1 when all were written.
int write_file(const char *name, const void *data, size_t len) {
    int fd = term_open(name, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return 0;
    ssize_t n = pwrite(fd, data, len, 0);
    close(fd);
    return n == static_cast<ssize_t>(len) ? 1 : 0;
}

unsigned char to_bcd(int v) { return static_cast<unsigned char>(((v / 10) % 10) << 4 | (v % 10)); }

}  // namespace

extern "C" {

int fileMng_UpdateTermAccountsInfo(TerminalAccountRecord *records, int count) {
    remove_file("/data/F18.DAT");
    if (!records || count <= 0) return 0;
    for (int i = 0; i < count; ++i) memcpy(records[i].bytes, kTag1, sizeof kTag1);
    return write_file("/data/F18.DAT", records, sizeof(TerminalAccountRecord) * static_cast<size_t>(count));
}

int fileMng_UpdateTermAccountsValidationInfo(AccountValidationRecord *record) {
    remove_file("/data/F19.DAT");
    if (!record) return 0;
    memcpy(record->bytes, kTag1, sizeof kTag1);
    return write_file("/data/F19.DAT", record, sizeof *record);
}

int fileMng_RemoveTmsData(void) { return remove_file("/data/F15.DAT"); }

int fileMng_UpdateTmsData(TmsUpdateState *record) {
    if (!record) return 0;
    memcpy(record->bytes, kTag1, sizeof kTag1);
    return write_file("/data/F15.DAT", record, sizeof *record);
}

int Str_Split(StrSplitItem *items, int max_items, const char *text, char separator) {
    if (!text || !*text) return -1;
    int parts = 0;
    const char *start = text;
    for (;;) {
        const char *end = strchr(start, separator);
        size_t len = end ? static_cast<size_t>(end - start) : strlen(start);
        if (parts < max_items) {
            size_t keep = len < 300 ? len : 300;
            memcpy(items[parts].text, start, keep);
            items[parts].text[keep] = '\0';
            items[parts].len = static_cast<int>(keep);
        }
        ++parts;
        if (!end) break;
        start = end + 1;
    }
    return parts;
}

int IsLeapYear(int year, int calendar) {
    if (calendar == 0) {
        int r = year % 33;
        return r == 1 || r == 5 || r == 9 || r == 13 || r == 17 || r == 22 || r == 26 || r == 30;
    }
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

void VqGetTime(unsigned char out[6]) {
    ST_TIME t{};
    OsGetTime(&t);
    out[0] = to_bcd(t.iYear - 2000);
    out[1] = to_bcd(t.iMonth);
    out[2] = to_bcd(t.iDay);
    out[3] = to_bcd(t.iHour);
    out[4] = to_bcd(t.iMinute);
    out[5] = to_bcd(t.iSecond);
}

}  // extern "C"
