// JSON messages to the server: terminal information, the update result and the heartbeat.
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "korva_install.h"
#include "platform_os/os_fs.h"
#include "session.h"
#include "syscore/termroot.h"

namespace tms {

namespace {

std::string prop(const char *name) {
    char v[96] = {};
    int n = OsRegGetValue(name, v);
    return n > 0 ? std::string(v) : std::string();
}

// Falls back to p2 when p1 has no value. With neither set, the member is left out rather than sent
// empty.
void add_prop(cJSON *o, const char *member, const char *p1, const char *p2 = nullptr) {
    std::string v = prop(p1);
    if (v.empty() && p2) v = prop(p2);
    if (!v.empty()) cJSON_AddStringToObject(o, member, v.c_str());
}

// Sends the JSON text framed as 0, 1, text.
int send_json(int h, uint8_t cmd, cJSON *o, int *first_byte) {
    // Takes ownership of o: the tree is deleted on success and failure alike, so callers must not
    // touch it afterwards.
    char *text = o ? cJSON_Print(o) : nullptr;
    cJSON_Delete(o);
    if (!text) return -1;
    size_t n = strlen(text);
    // Two bytes go to the 0, 1 prefix and eight to the frame's header and CRC. Longer text is
    // refused, not cut.
    if (n + 2 > kFrameBuf - 8) {
        cJSON_free(text);
        return -1;
    }
    static uint8_t payload[kFrameBuf];
    payload[0] = 0;
    payload[1] = 1;
    memcpy(payload + 2, text, n);
    cJSON_free(text);
    int len = 0;
    int r = KesTRUMSendRecv(h, cmd, payload, static_cast<int>(n + 2), &len);
    if (r == 600) set_error(600, 600);
    // first_byte is written only on success, and an empty answer gives 0 instead of an old byte
    // from g_answer.
    if (r == 0 && first_byte) *first_byte = len > 0 ? g_answer[0] : 0;
    return r;
}

const char *category_text(int c) {
    switch (c) {
    case 801: return "Update App Err";
    case 802: return "Update Para Err";
    case 806: return "Delete App Err";
    case 807: return "Update PUK Err";
    case 808: return "Update OS Err";
    case 809: return "Update FWP Err";
    case 810: return "Update OPT Err";
    case 811: return "Update Boot Err";
    default: return "Unknown";
    }
}
const char *detail_text(int d) {
    switch (d) {
    case -2208: return "PUK not Exist";
    case -2204: return "Sign Err";
    case -2201: return "File not Exist";
    case -1018: return "Mode Err";
    case -1009: return "File Format Err";
    case -1003: return "Invalid Para";
    default: return "Unknown";
    }
}

}  // namespace

// Joins the last error pair with the newest record of the update log, for example
// "errCode:[808,-2204], Desc:Update OS Err[name], Sign Err". It has to run before finish(), which
// deletes that log.
std::string BuildErrorDescription() {
    int pair[2];
    KestrumGetLastErr(pair);
    UpdateResultRecord last;
    memset(&last, 0, sizeof last);
    bool have = false;
    if (FILE *f = term_fopen("/data/public/KESTRUMINFO.LOG", "rb")) {
        UpdateResultRecord r;
        size_t read = 0;
        // Each record is read into r and copied to last only when complete, so a short tail leaves
        // the previous record intact. Reading stops at 43008 bytes.
        while (read + sizeof r <= 43008 && fread(&r, sizeof r, 1, f) == 1) {
            last = r;
            have = true;
            read += sizeof r;
        }
        fclose(f);
    }
    // The record comes straight from a file, so both strings are terminated here before they are
    // formatted.
    last.name[128] = 0;
    last.para_app[34] = 0;
    char head[64];
    snprintf(head, sizeof head, "errCode:[%d,%d]", pair[0], pair[1]);
    char out[400];
    const char *name = have ? last.name : "";
    // Only category 802 also names the application the parameter file belongs to, in brackets
    // after the file name.
    if (pair[0] == 802)
        snprintf(out, sizeof out, "%s, Desc:%s[%s(%s)], %s", head, category_text(pair[0]), name,
                 have ? last.para_app : "", detail_text(pair[1]));
    else
        snprintf(out, sizeof out, "%s, Desc:%s[%s], %s", head, category_text(pair[0]), name,
                 detail_text(pair[1]));
    std::string d(out);
    if (d.size() > 163) d.resize(163);  // longer names are cut
    return d;
}

// Sends the terminal's properties, free space and application list in one object. Here "cmpnts" is
// filled and "evts" is null; UploadUpdateInfo sends the reverse.
int KestrumUploadFile(int h) {
    cJSON *o = cJSON_CreateObject();
    if (!o) return -1;
    add_prop(o, "OS", "persist.sys.os", "persist.sys.drovak");
    add_prop(o, "BOOT", "ro.fac.ubootver", "ro.fac.bootver");
    add_prop(o, "SDRAM", "persist.sys.tm.ram");
    add_prop(o, "flashTtlSz", "persist.sys.tm.flash");
    uint64_t free_bytes = 0;
    if (OsFreeSpace("/data", &free_bytes) == 0) {
        unsigned long long b = free_bytes;
        char t[32];
        // The limits are exclusive: 5242880 gives "5M", but exactly 1048576 gives "1024K" and
        // exactly 1024 gives "1024B".
        if (b > 1048576) snprintf(t, sizeof t, "%.0fM", b / 1048576.0);
        else if (b > 1024) snprintf(t, sizeof t, "%.0fK", b / 1024.0);
        else snprintf(t, sizeof t, "%lluB", b);
        cJSON_AddStringToObject(o, "flashFreeSz", t);
    }
    add_prop(o, "MSR", "ro.fac.msr");
    add_prop(o, "PRN", "ro.fac.printer");
    add_prop(o, "ICC", "ro.fac.sci");
    add_prop(o, "RF", "ro.fac.pcd");
    add_prop(o, "TCPIP", "ro.fac.eth");
    add_prop(o, "WIFI", "ro.fac.wifi");
    add_prop(o, "MODEM", "ro.fac.modem");
    add_prop(o, "RADIO", "ro.fac.radio");
    add_prop(o, "PN", "ro.fac.pn");
    add_prop(o, "SN", "ro.fac.sn");
    add_prop(o, "CPU", "persist.sys.tm.cpu");
    add_prop(o, "USBDEVICE", "ro.fac.usb.device");
    cJSON_AddStringToObject(o, "TMS", "1.00.33");
    cJSON *arr = cJSON_AddArrayToObject(o, "cmpnts");
    static ST_APP_INFO apps[100];
    int n = OsGetAppInfo(apps, 100);
    // The second bound keeps the loop inside apps even if the count returned is larger. A negative
    // count sends an empty list.
    for (int i = 0; i < n && i < 100; i++) {
        cJSON *a = cJSON_CreateObject();
        apps[i].szId[63] = apps[i].szVersion[31] = 0;
        cJSON_AddStringToObject(a, "tp", "APPLICATION");
        cJSON_AddStringToObject(a, "id", apps[i].szId);
        cJSON_AddStringToObject(a, "vrsn", apps[i].szVersion);
        cJSON_AddItemToArray(arr, a);
    }
    cJSON_AddNullToObject(o, "evts");
    return send_json(h, kCmdUpload, o, nullptr);
}

// Reports one event with time and result. The error text is added only when result is not 0.
int UploadUpdateInfo(int h, int result) {
    cJSON *o = cJSON_CreateObject();
    if (!o) return -1;
    cJSON_AddNullToObject(o, "cmpnts");
    cJSON *arr = cJSON_AddArrayToObject(o, "evts");
    cJSON *e = cJSON_CreateObject();
    if (result != 0) cJSON_AddStringToObject(e, "addtlErrInf", BuildErrorDescription().c_str());
    // The terminal's wall clock (virtual on the simulator).
    ST_TIME now{};
    OsGetTime(&now);
    struct tm tmv{};
    // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    tmv.tm_year = now.iYear - 1900;
    tmv.tm_mon = now.iMonth - 1;
    tmv.tm_mday = now.iDay;
    tmv.tm_hour = now.iHour;
    tmv.tm_min = now.iMinute;
    tmv.tm_sec = now.iSecond;
    // timegm reads the fields as UTC, so the terminal's clock is sent without a time zone shift,
    // in milliseconds.
    double ms = static_cast<double>(timegm(&tmv)) * 1000.0;
    cJSON_AddNumberToObject(e, "tmStmp", ms);
    cJSON_AddStringToObject(e, "rslt", result == 0 ? "SUCC" : "FAIL");
    cJSON_AddItemToArray(arr, e);
    return send_json(h, kCmdUpload, o, nullptr);
}

// Link types outside 3..6 get a single attempt on h. The others retry on g_handle, which
// ReconnectSession may replace, so the caller must go on with g_handle.
int UploadUpdateInfoEx(TmsConnectParams *p, int h, int result) {
    int t = g_link.type;
    if (t < 3 || t > 6) return UploadUpdateInfo(h, result);
    // After a radio update, types 3 and 4 reconnect before the first send; -995 ends the report at
    // once.
    if (g_sess.radio_updated && (t == 3 || t == 4)) {
        int r = ReconnectSession(p, &g_handle);
        if (r == -995) return -995;
    }
    int last = -1;
    bool send = true;
    // At most five rounds. Result 0 or 600 stops the loop; any other is followed by a reconnect.
    for (int round = 0; round < 5; round++) {
        if (send) {
            last = UploadUpdateInfo(g_handle, result);
            if (last == 0 || last == 600) break;
        }
        int r = ReconnectSession(p, &g_handle);
        if (r == -995) break;
        // A failed reconnect uses up a round, and the next round only tries to reconnect again,
        // since there is no link to send on. The value returned is that of the last send, not of
        // the reconnect.
        send = r == 0;
    }
    return last;
}

// Uses the same sending path as the reports, and on success stores the first answer byte through
// first.
int KestrumUploadHeartBeatInfo(int h, const char *sim_ip, int *first) {
    cJSON *o = cJSON_CreateObject();
    if (!o) return -1;
    add_prop(o, "SN", "ro.fac.sn");
    cJSON_AddStringToObject(o, "SIMIP", sim_ip ? sim_ip : "");
    return send_json(h, kCmdHeartBeat, o, first);
}

}  // namespace tms
