// The radios' service layer (see mdevice/vqwireless.h).
#include "mdevice/vqwireless.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "korva.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwlport.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

// Wraps the Wi-Fi and cellular calls of the system and asks the modem for what they do not give.
// Cellular results pass through WlRet, which turns system codes into application codes. AT
// commands take two routes: WlSendCmd opens the modem device for each command, while WlGetSignal
// and DevWireless_GetSimIMSI use the OsWlPort calls under wlport_lock. Answers go to wl_parse
// functions that work on text alone, and WlGetInfo chains the queries once the module kind is
// known.
std::atomic<int32_t> Wifi_ShowIcon{0};
std::atomic<int32_t> wifiIsOpen{0};
std::atomic<int32_t> currentConnectedRssi{0};
char currentConnectedEssid[34];

extern "C" {
char g_strSimIMSI[20];
}

// Guards currentConnectedEssid, which is copied as a whole; the atomics beside it do not need it.
// The mutex is built on first call, so start-up order does not matter.
std::mutex &wifi_essid_lock() {
    static std::mutex m;
    return m;
}

// The caller's buffer must hold 34 bytes.
void VqWifi_ConnectedEssid(char *out) {
    std::lock_guard<std::mutex> g(wifi_essid_lock());
    memcpy(out, currentConnectedEssid, sizeof currentConnectedEssid);
    out[sizeof currentConnectedEssid - 1] = '\0';
}

void VqWifi_ClearConnectedEssid(void) {
    std::lock_guard<std::mutex> g(wifi_essid_lock());
    memset(currentConnectedEssid, 0, sizeof currentConnectedEssid);
}

namespace {

constexpr int kWifiIcon = 9;

struct RetPair {
    int os, app;
};
// Searched from the top by WlRet, with the system code first and the application code second.
constexpr RetPair kWlRetTable[16] = {{0, 0},         {1, 1},         {-1011, -201}, {-3506, -202},
                                     {-3505, -203},  {-1006, -204},  {-3504, -205}, {-3507, -206},
                                     {-1003, -207},  {-3309, -208},  {-3509, -209}, {-3514, -210},
                                     {-3510, -211},  {-3307, -214},  {-3302, -216}, {-3516, -231}};

// Gives WlSendCmd up to 3001 reads, with a pause after each one that does not end the wait.
constexpr int kAtTries = 3000;

// The byte after the first occurrence of pattern in text, or null.
const char *after(const char *text, const char *pattern) {
    const char *p = strstr(text, pattern);
    return p ? p + strlen(pattern) : nullptr;
}

const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

}  // namespace

extern "C" {

// ---- Wi-Fi ----

int VQWifiOpen(void) {
    int r = OsWifiOpen();
    Wifi_ShowIcon = 1;
    VqScrSetIcon(kWifiIcon, 0);
    return r;
}

int VQWifiClose(void) {
    Wifi_ShowIcon = 0;
    VqScrSetIcon(kWifiIcon, 0);
    OsWifiClose();
    return 0;
}

// Finding nothing counts as failure: the result is -1 and the list is null.
int VQWifiScan(WifiAccessPoint **list) {
    WifiAccessPoint *aps = nullptr;
    int n = OsWifiScan(&aps);
    if (list) *list = n > 0 ? aps : nullptr;
    return n > 0 ? n : -1;
}

int VQWifiConnect(const WifiConnectRequest *request, int timeout_ms) {
    int r = OsWifiConnect(request, timeout_ms);
    // Results 0 and 1 both turn the icon flag on; anything else turns it off.
    Wifi_ShowIcon = (r == 0 || r == 1) ? 1 : 0;
    VqScrSetIcon(kWifiIcon, 1);
    return r;
}

int VQWifiDisconnect(void) {
    Wifi_ShowIcon = 0;
    VqScrSetIcon(kWifiIcon, 1);
    return OsWifiDisconnect();
}

int VQWifiCheck(void) {
    char essid[34] = {0};
    char bssid[21] = {0};
    int rssi = 0;
    // The old name and strength are dropped before the query, so a reader during the call does not
    // see a stale network.
    VqWifi_ClearConnectedEssid();
    currentConnectedRssi = 0;
    int r = OsWifiCheck(essid, bssid, &rssi);
    essid[sizeof essid - 1] = '\0';
    {
        // The query fills a local buffer first, so the lock is held only for the copy and not
        // across the system call.
        std::lock_guard<std::mutex> g(wifi_essid_lock());
        memcpy(currentConnectedEssid, essid, sizeof currentConnectedEssid);
    }
    currentConnectedRssi = rssi;
    return r;
}

// ---- cellular ----

int WlRet(int os_result) {
    for (const RetPair &p : kWlRetTable)
        if (p.os == os_result) return p.app;
    return os_result;
}

int WlInit(const char *pin) {
    (void)OsWlLock();
    OsNetSetRoute(3);
    return WlRet(OsWlInit(pin));
}

int WlPppLogin(const char *apn, const char *user, const char *pwd, int auth, int a5, int interval_s) {
    // Seconds become milliseconds, held between 10 seconds and an hour: 5 gives 10000, 60 gives
    // 60000 and 7200 gives 3600000. The 64-bit product cannot overflow before the limits apply.
    int64_t ms = interval_s == 0 ? 10000 : static_cast<int64_t>(interval_s) * 1000;
    if (ms < 10000) ms = 10000;
    if (ms > 3600000) ms = 3600000;
    return WlRet(OsWlLogin(apn, user, pwd, auth, a5, static_cast<int>(ms), 0));
}

int WlPppLogout(void) { return WlRet(OsWlLogout()); }
int WlPppCheck(void) { return WlRet(OsWlCheck()); }
int WlAutoCheck(void) { return WlPppCheck(); }
int WlOpenPort(void) { return WlRet(OsWlLock()); }
int WlClosePort(void) {
    OsWlUnLock();
    return 0;
}
int WlSwitchPower(uint8_t on) { return WlRet(OsWlSwitchPower(on ? 1 : 0)); }
int WlSelSim(int sim) { return WlRet(OsWlSelSim(static_cast<uint8_t>(sim))); }

// Login is tried only if initialisation returns 0. Here a7 goes to OsWlLogin as it is, in the
// place where WlPppLogin passes its limited milliseconds.
int WlAutoStart(const char *pin, const char *apn, const char *user, const char *pwd, int auth, int a6,
                int a7) {
    (void)OsWlLock();
    RouteSetDefault(3);
    int r = OsWlInit(pin);
    if (r != 0) return WlRet(r);
    return WlRet(OsWlLogin(apn, user, pwd, auth, a6, a7, 0));
}

// Does nothing and reports success.
int WlPppLoginEx(int, int, int, int) { return 0; }

// ---- AT work ----

int wl_csq_level(const char *answer) {
    const char *p = answer ? strstr(answer, "+CSQ:") : nullptr;
    if (!p) return 0;
    p = skip_blanks(p + 5);
    int rssi = 0, ber = 0;
    // One number is enough; the second is read but not used.
    if (sscanf(p, "%d,%d", &rssi, &ber) < 1) return 0;
    if (rssi < 0 || rssi > 31) return 0;  // 99: not known
    if (rssi <= 14) return 1;
    if (rssi <= 18) return 2;
    if (rssi <= 22) return 3;
    if (rssi <= 26) return 4;
    return 5;
}

// The output is inverted: 0 is the strongest signal and 5 is none.
int WlGetSignal(uint8_t *out) {
    if (!out) return -207;
    int level = OsWlGetSignal();
    int state = OsWlCheck();
    // In these states, or when the system gives a negative level, the modem is asked directly.
    const bool ask = state == -3505 || state == -3503 || state == -3309 || state == -1004 ||
                     state == -3310 || state == -3307;
    if (!ask && level >= 0) {
        *out = static_cast<uint8_t>(5 - level);
        return 0;
    }
    // Held over the whole exchange so that other holders of this lock cannot mix their commands
    // with these.
    std::lock_guard<std::recursive_mutex> g(wlport_lock());
    char buf[256];
    // Every failed step ends here: the port is closed, the signal reads as none, and the system's
    // own signal result is returned through WlRet.
    auto give_up = [&]() {
        OsWlPortClose();
        *out = 5;
        return WlRet(level);
    };
    if (OsWlPortOpen("115200,8,n,1") != 0) return give_up();
    OsWlPortSend("AT%TSIM\r", 8);
    memset(buf, 0, sizeof buf);
    // Reading at most 255 bytes into the zeroed 256 keeps a terminator for strstr.
    int n = OsWlPortRecv(buf, 255, 500);
    if (n <= 0 || !strstr(buf, "%TSIM 1")) return give_up();
    OsWlPortSend("AT+CSQ\r", 7);
    memset(buf, 0, sizeof buf);
    n = OsWlPortRecv(buf, 255, 500);
    if (n <= 0 || !strstr(buf, "+CSQ:")) return give_up();
    int lv = wl_csq_level(buf);
    OsWlPortClose();
    *out = static_cast<uint8_t>(5 - lv);
    return 0;
}

// Returns 0 both when OK arrives and when the reads run out, so callers must look into the answer
// to know whether it is complete. -1 means that opening, writing or reading failed. A null cmd
// only reads.
int WlSendCmd(const char *cmd, char *answer, uint16_t size, uint16_t attempts) {
    int fd = term_open("/dev/mux1", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (cmd) {
        size_t len = strlen(cmd), done = 0;
        while (done < len) {
            ssize_t w = write(fd, cmd + done, len - done);
            // The device is non-blocking, so a full output queue is retried and not taken as
            // failure.
            if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (w < 0) {
                close(fd);
                return -1;
            }
            done += static_cast<size_t>(w);
        }
    }
    if (answer && size > 0) {
        // New text is appended to what answer already holds, so the caller must pass a terminated
        // or zeroed buffer.
        size_t have = strnlen(answer, size - 1u);
        char work[2560];
        for (unsigned i = 0; i <= attempts; ++i) {
            memset(work, 0, sizeof work);
            size_t want = size < sizeof work - 1 ? size : sizeof work - 1;
            ssize_t n = read(fd, work, want);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                close(fd);
                return -1;
            }
            if (n > 0) {
                // Text that does not fit is dropped, with one byte kept for the terminator: size
                // 256 with 200 characters held leaves room for 55.
                size_t room = size - 1u - have;
                size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
                memcpy(answer + have, work, take);
                have += take;
                answer[have] = '\0';
                // Searches the raw bytes by length, so a zero byte in the chunk cannot hide the
                // OK.
                if (memmem(work, static_cast<size_t>(n), "OK", 2)) {
                    close(fd);
                    return 0;
                }
            }
            OsSleep(10);
        }
    }
    close(fd);
    return 0;
}

// Works like strstr but accepts null arguments; an empty pattern matches at the start.
const char *utlMYstrstr_1(const char *text, const char *pattern) {
    if (!text || !pattern) return nullptr;
    size_t n = strlen(pattern);
    if (n == 0) return text;
    for (const char *p = text; (p = strchr(p, pattern[0])) != nullptr; ++p)
        if (strncmp(p, pattern, n) == 0) return p;
    return nullptr;
}

int smsCheckForOK(const char *text) { return text && strstr(text, "OK") ? 1 : 0; }

// Gathers every digit before the OK, even from separate runs, up to max. No terminator is written,
// so out reads as a string only if it was zeroed before. An OK with no digits still returns 0.
int wl_parse_digits_before_ok(const char *answer, char *out, int max) {
    const char *ok = strstr(answer, "OK");
    if (!ok) return -1;
    int n = 0;
    for (const char *p = answer; p < ok && n < max; ++p)
        if (isdigit(static_cast<unsigned char>(*p))) out[n++] = *p;
    return 0;
}

// Copies the text between prefix and end without a terminator. A value of exactly size characters
// is accepted and fills out completely.
int wl_parse_between(const char *answer, char *out, int size, const char *prefix, const char *end) {
    const char *v = after(answer, prefix);
    if (!v) return -1;
    const char *e = strstr(v, end);
    if (!e || e - v > size) return -1;
    memcpy(out, v, static_cast<size_t>(e - v));
    return 0;
}

int get_cimi_info_from_str(const char *cmd, char *out, int max) {
    char buf[256];
    memset(buf, 0, sizeof buf);
    int r = WlSendCmd(cmd, buf, sizeof buf, kAtTries);
    // A timed-out command also returns 0, so it is the parser that notices a missing answer.
    if (wl_parse_digits_before_ok(buf, out, max) != 0) return -1;
    return r;
}

int get_useful_info_from_str(const char *cmd, char *out, int size, const char *prefix, const char *end) {
    char buf[256];
    memset(buf, 0, sizeof buf);
    int r = WlSendCmd(cmd, buf, sizeof buf, kAtTries);
    if (wl_parse_between(buf, out, size, prefix, end) != 0) return -1;
    return r;
}

// Gives 1, 2 or 3 for the module names below, 4 for any other name and -1 when the property is
// empty. The full property text is copied to text if given.
int get_wireless_module_type(char *text) {
    char v[PROP_VALUE_MAX];
    memset(v, 0, sizeof v);
    if (property_get("ro.fac.radio", v, "") <= 0) return -1;
    if (text) strcpy(text, v);
    if (strstr(v, "G610")) return 1;
    if (strstr(v, "MU509")) return 3;
    if (strstr(v, "MG323-B")) return 2;
    return 4;
}

// Kinds without this query are returned as they are and no command is sent, so kind 4 gives 4.
int get_imsi_value(int kind, char *imsi) {
    if (kind < 1 || kind > 3) return kind;
    return get_cimi_info_from_str("AT+CIMI\r\n", imsi, 20);
}

int get_ccid_value(int kind, char *iccid) {
    // Kind 2 is left out here, unlike in get_imsi_value.
    if (kind != 1 && kind != 3) return kind;
    return get_useful_info_from_str("AT+CCID\r\n", iccid, 25, "+CCID: ", "\r\n");
}

// Each label is looked for after the previous value, so they must come in this order. A missing
// label leaves its field as it was and does not fail the parse.
int wl_parse_ati(const char *answer, WirelessModuleInfo *info) {
    if (!strstr(answer, "OK")) return -1;
    static const char *const kLabels[3] = {"Manufacture: ", "Model: ", "Revision: "};
    char *fields[3] = {info->manufacturer, info->model, info->revision};
    const char *from = answer;
    for (int i = 0; i < 3; ++i) {
        const char *v = after(from, kLabels[i]);
        if (!v) continue;
        const char *e = strstr(v, "\r\n");
        if (!e || e - v > 64) return -1;
        memset(fields[i], 0, 64);
        // A value of 64 characters passes the check above but is cut to 63, which keeps the
        // terminator; 65 is refused.
        memcpy(fields[i], v, static_cast<size_t>(e - v) < 64 ? static_cast<size_t>(e - v) : 63);
        from = e + 2;
    }
    return 0;
}

int get_module_info(int kind, WirelessModuleInfo *info) {
    if (kind == 1) {
        get_useful_info_from_str("AT+CGMI\r\n", info->manufacturer, 63, "+CGMI: ", "\r\n");
        get_useful_info_from_str("AT+CGMR\r\n", info->revision, 63, "+CGMR: ", "\r\n");
        // WlGetInfo has already put the radio property in this field, so it is wiped before the
        // short name goes in.
        memset(info->model, 0, sizeof info->model);
        memcpy(info->model, "G610", 4);
        return 0;
    }
    if (kind != 2 && kind != 3) return -1;
    char buf[256];
    memset(buf, 0, sizeof buf);
    WlSendCmd("ATI\r\n", buf, sizeof buf, kAtTries);
    return wl_parse_ati(buf, info);
}

// Stores the modem's raw number, not the 0 to 5 level of wl_csq_level: "+CSQ: 21,0" stores 21, as
// atoi stops at the comma.
int get_wirrless_csq(int kind, uint8_t *csq) {
    if (kind < 1 || kind > 3) return kind;
    char buf[256];
    memset(buf, 0, sizeof buf);
    int r = WlSendCmd("AT+CSQ\r\n", buf, sizeof buf, kAtTries);
    const char *p = strstr(buf, "+CSQ:");
    if (!strstr(buf, "OK") || !p) return -1;
    *csq = static_cast<uint8_t>(atoi(skip_blanks(p + 5)));
    return r;
}

// The status is the number after the first comma: "+CGREG: 0,5" gives 5.
int wl_parse_cgreg(const char *answer, int *status) {
    const char *p = strstr(answer, "+CGREG:");
    if (!p) return -1;
    const char *c = strchr(p, ',');
    if (!c) return -1;
    *status = atoi(c + 1);
    return 0;
}

int get_wireless_net_status(int kind, int *status) {
    if (!status) return -1;
    *status = 0;
    if (kind < 1 || kind > 3) return 0;
    char buf[256];
    memset(buf, 0, sizeof buf);
    WlSendCmd("AT+CGREG?\r\n", buf, sizeof buf, kAtTries);
    return wl_parse_cgreg(buf, status);
}

// Polls until the status is 1, registered at home, or 5, registered while roaming. After 30
// misses, each followed by a 2 second delay, it returns 30, so a caller can be held for over a
// minute.
int check_wireless_register(int kind, int *status) {
    if (!status) return -1;
    for (int i = 0; i < 30; ++i) {
        get_wireless_net_status(kind, status);
        if (*status == 1 || *status == 5) return 0;
        VqDelayMs(2000);
    }
    return 30;
}

// Takes what follows the second comma up to the line end, quotes included: from +COPS: 0,0,"ABC"
// it keeps "ABC" with both quotes. Names over 32 characters, or too long for name with its
// terminator, are refused.
int wl_parse_cops(const char *answer, char *name, size_t size) {
    const char *p = strstr(answer, "+COPS: ");
    if (!p) return -1;
    const char *c = strchr(p, ',');
    if (!c) return -1;
    c = strchr(c + 1, ',');
    if (!c) return -1;
    const char *v = c + 1;
    const char *e = strstr(v, "\r\n");
    if (!e) return -1;
    size_t n = static_cast<size_t>(e - v);
    if (n >= 33 || n >= size) return -1;
    memset(name, 0, size);
    memcpy(name, v, n);
    return 0;
}

int get_isp_name(int kind, WirelessModuleInfo *info) {
    int reg = 0;
    if (check_wireless_register(kind, &reg) != 0) return -1;
    info->reg_status = reg;
    if (kind < 1 || kind > 3) return -1;
    // The buffer is shared by all calls, so only one may run at a time.
    static char buf[2048];
    memset(buf, 0, sizeof buf);
    // Selects the long text format for operator names, so that the query after it answers with a
    // name and not a number.
    WlSendCmd("AT+COPS=3,0\r\n", buf, sizeof buf, kAtTries);
    if (!strstr(buf, "OK")) return -1;
    memset(buf, 0, sizeof buf);
    WlSendCmd("AT+COPS?\r\n", buf, sizeof buf, kAtTries);
    if (!strstr(buf, "OK")) return -1;
    return wl_parse_cops(buf, info->isp_name, sizeof info->isp_name);
}

}  // extern "C"

namespace {

// Cuts count comma-ended fields (blanks skipped before each) of at most max characters from *p
// into slots; the last may end at one of the alternative ends instead. false: a separator
// missing or a field too long.
bool cut_fields(const char **p, char slots[][10], int count, int max, bool last_may_end_line) {
    const char *s = *p;
    for (int i = 0; i < count; ++i) {
        s = skip_blanks(s);
        const char *e = strchr(s, ',');
        if (i == count - 1 && last_may_end_line) {
            // The last field of a line may have no comma. An earlier line end wins over a comma,
            // and OK serves only when there is neither.
            const char *crlf = strstr(s, "\r\n");
            const char *ok = strstr(s, "OK");
            if (!e || (crlf && crlf < e)) e = crlf ? crlf : (ok && (!e || ok < e) ? ok : e);
        }
        if (!e || e - s > max) return false;
        // Only the first seven fields have slots; later ones are checked for length and skipped.
        if (i < 7) {
            memset(slots[i], 0, 10);
            memcpy(slots[i], s, static_cast<size_t>(e - s) < 10 ? static_cast<size_t>(e - s) : 9);
        }
        s = e + 1;
    }
    *p = s;
    return true;
}

// The slots must be in this order. The precisions cut overlong values, so a four-character mcc
// keeps its first three.
void put_cell(WirelessCell *c, char slots[][10]) {
    snprintf(c->mcc, sizeof c->mcc, "%.3s", slots[0]);
    snprintf(c->mnc, sizeof c->mnc, "%.3s", slots[1]);
    snprintf(c->lac, sizeof c->lac, "%.5s", slots[2]);
    snprintf(c->cell_id, sizeof c->cell_id, "%.5s", slots[3]);
    snprintf(c->bsic, sizeof c->bsic, "%.5s", slots[4]);
    snprintf(c->arfcn, sizeof c->arfcn, "%.5s", slots[5]);
    snprintf(c->rxlev, sizeof c->rxlev, "%.5s", slots[6]);
}

int at_query(const char *cmd, char *buf, size_t size, uint16_t tries) {
    // WlSendCmd appends to the buffer, so the last answer must be wiped first.
    memset(buf, 0, size);
    return WlSendCmd(cmd, buf, static_cast<uint16_t>(size), tries);
}

}  // namespace

extern "C" {

// Expects 13 fields for the first cell and 7 for each of six more, 55 in all, each ended by a
// comma. A failure part way leaves the cells already read in info.
int wl_parse_cells_MG323(const char *answer, WirelessModuleInfo *info) {
    if (!strstr(answer, "OK")) return -1;
    const char *p = after(answer, "^SMOND: ");
    if (!p) return -1;
    char slots[7][10];
    if (!cut_fields(&p, slots, 13, 10, false)) return -1;
    put_cell(&info->cells[0], slots);
    for (int c = 1; c <= 6; ++c) {
        if (!cut_fields(&p, slots, 7, 9, false)) return -1;
        put_cell(&info->cells[c], slots);
    }
    return 0;
}

// Fills only the first cell; its thirteenth field may end with the line.
int wl_parse_cells_MU509(const char *answer, WirelessModuleInfo *info) {
    if (!strstr(answer, "OK")) return -1;
    const char *p = after(answer, "+CCED: ");
    if (!p) return -1;
    char slots[7][10];
    if (!cut_fields(&p, slots, 13, 9, true)) return -1;
    put_cell(&info->cells[0], slots);
    return 0;
}

// Needs seven complete cells. The search moves forward from value to value, so each label is found
// in its own cell only if the labels keep this order.
int wl_parse_cells_G610(const char *answer, WirelessModuleInfo *info) {
    if (!strstr(answer, "OK")) return -1;
    static const char *const kLabels[7] = {"MCC:", "MNC:", "LAC:", "ID:", "BSIC:", "ARFCN:", "RxLev:"};
    const char *p = answer;
    for (int c = 0; c < 7; ++c) {
        char slots[7][10];
        for (int f = 0; f < 7; ++f) {
            const char *v = after(p, kLabels[f]);
            if (!v) return -1;
            v = skip_blanks(v);
            const char *e = f == 6 ? strstr(v, "\r\n") : strchr(v, ',');
            if (!e || e - v > 9) return -1;
            memset(slots[f], 0, 10);
            memcpy(slots[f], v, static_cast<size_t>(e - v));
            p = e;
        }
        put_cell(&info->cells[c], slots);
    }
    return 0;
}

int get_cell_info_MG323(WirelessModuleInfo *info) {
    static char buf[2048];
    at_query("AT^SMOND\r\n", buf, sizeof buf, kAtTries);
    return wl_parse_cells_MG323(buf, info);
}

int get_cell_info_MU509(WirelessModuleInfo *info) {
    static char buf[2048];
    at_query("AT+CCED=0,1\r", buf, sizeof buf, kAtTries);
    return wl_parse_cells_MU509(buf, info);
}

int get_cell_info_G610(WirelessModuleInfo *info) {
    static char buf[2048];
    // This query gets 10000 attempts, more than three times as many as the others.
    at_query("AT+MCELL=0,21\r\n", buf, sizeof buf, 10000);
    return wl_parse_cells_G610(buf, info);
}

// A kind outside 1 to 3 returns 0 and leaves the cells unchanged.
int get_wireless_cell_info(int kind, WirelessModuleInfo *info) {
    switch (kind) {
        case 2: return get_cell_info_MG323(info);
        case 3: return get_cell_info_MU509(info);
        case 1: return get_cell_info_G610(info);
        default: return 0;
    }
}

// Fails only on a null info or an unreadable module type. The results of the later queries are
// ignored, so 0 does not mean that every field was filled.
int WlGetInfo(WirelessModuleInfo *info) {
    if (!info) return -1;
    int kind = get_wireless_module_type(info->model);
    if (kind < 0) return -1;
    get_imsi_value(kind, info->imsi);
    get_ccid_value(kind, info->iccid);
    get_module_info(kind, info);
    get_wirrless_csq(kind, &info->csq);
    get_isp_name(kind, info);
    get_wireless_cell_info(kind, info);
    return 0;
}

// Takes the first run of digits within n bytes, at most 19, so digits must hold 20. From
// "\r\n12345\r\nOK" it gets "12345" and returns 5.
int wl_parse_cimi(const char *answer, int n, char *digits) {
    int i = 0;
    while (i < n && !isdigit(static_cast<unsigned char>(answer[i]))) ++i;
    int len = 0;
    while (i < n && isdigit(static_cast<unsigned char>(answer[i])) && len < 19) digits[len++] = answer[i++];
    digits[len] = '\0';
    return len;
}

// Reads the IMSI over the modem port in up to ten attempts, with sleep and the screen saver held
// off. Both ways out call VqInitScreenSaver again.
int DevWireless_GetSimIMSI(char *out) {
    VqSystemAllowScreenSaver(0);
    VqSystemSleep(0);
    OsWlUnLock();
    int r = OsWlLock();
    if (r != 0) {
        VqInitScreenSaver();
        return r;
    }
    std::lock_guard<std::recursive_mutex> g(wlport_lock());
    char digits[20] = {0};
    int result = -1;
    bool found = false;
    for (int t = 0; t < 10 && !found; ++t) {
        const bool last = t == 9;
        // Each attempt starts with a freshly opened port, so the previous one is closed first.
        OsWlPortClose();
        // A port that will not open ends the loop at once; other failures are retried.
        if (OsWlPortOpen("115200,8,n,1") != 0) {
            result = -1;
            break;
        }
        int s = OsWlPortSend("AT+CIMI\r", 8);
        char buf[1025];
        memset(buf, 0, sizeof buf);
        int n = s == 0 ? OsWlPortRecv(buf, 1024, 500) : 0;
        if (s != 0) {
            if (last) result = s;
            continue;
        }
        if (n <= 0) {
            // Only the last attempt's failure is reported; silence from the modem becomes -3519.
            if (last) result = n == 0 ? -3519 : n;
            continue;
        }
        if (!strstr(buf, "OK")) {
            if (last) result = n;
            continue;
        }
        // An IMSI counts only with exactly 15 digits; a shorter or longer run leads to another
        // attempt.
        if (wl_parse_cimi(buf, n, digits) == 15) {
            found = true;
        } else if (last) {
            result = n;
        }
    }
    if (found) {
        // Any IMSI that does not begin with 432 gives -2 and leaves both out and g_strSimIMSI
        // unchanged.
        if (strncmp(digits, "432", 3) != 0) {
            result = -2;
        } else {
            // 16 bytes are the 15 digits and their terminator, so out must hold at least that.
            if (out) memcpy(out, digits, 16);
            memcpy(g_strSimIMSI, digits, 16);
            result = 0;
        }
    }
    VqInitScreenSaver();
    OsWlUnLock();
    return result;
}

}  // extern "C"
