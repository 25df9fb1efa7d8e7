// Connection parameters, configuration keys and their defaults, and the per-call initialisation.
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oslog.h"
#include "tms/ini.h"
#include "session.h"
#include "tms_internal.h"

namespace tms {

// Turns the configuration file into a connection block and resets the process-wide state a session
// works on. InitSessionState prepares globals, defaults, link callbacks and the signal handler;
// LoadDownloadPara then copies the keys of the chosen link into a ConfigStore, BindConnectParams
// points a TmsConnectParams at those texts, and CheckConnectParams fills the gaps. The block holds
// pointers into the store, so the store must outlive it. Five countdown timers at the end share
// only the tick clock.
const LinkPolicy kPolicy = {
    /*cancel_code*/ 600, /*tls_handshake_ms*/ 30000, /*socket_timeout_s*/ 5,
    /*wl_logout_ok*/ 2, /*state_wait_ms*/ 30000, /*dhcp_pause_ms*/ 50, /*wl_check_pause_ms*/ 100};

LinkState g_link;
uint8_t g_tls_switch = 0;
int g_bridge_console = 0, g_bridge_usb = 0;
// Same values as the Modem.Para defaults in kDefaults, in ModemPara order. InitSessionState
// overwrites them from the file, and CheckConnectParams lends this block to callers that pass
// none.
ModemPara g_modem = {0, 64, 20, 5, 100, 6, 231, 1, 0, 208};
uint8_t g_ppp_recv_timeout = 50;
uint8_t g_wl_package_len = 8;
// InitSessionState sets 13, or 9 when Para.Set.Time is "1"; the two differ only in the bit worth
// 4.
int g_session_flags = 13;
KestrumCommOps g_ops;
// Atomic because a signal handler writes it while ordinary code reads it.
std::atomic<int> g_sigpipe_seen{0};
std::vector<ST_OPT_INFO> g_opt_info;

namespace {

struct Default {
    const char *key, *value;
};
// Written in this order by WriteDefaultConfig.
const Default kDefaults[] = {
    {"Para.AppName", ""}, {"Para.LoadType", "255"}, {"Para.Protocol", "0"},
    {"Para.CallMode", "0"}, {"Para.SIM.IP", ""}, {"Com.Baud.Rate", "115200,8,n,1"},
    {"Modem.Timeout", "4"}, {"Modem.Para.DP", "0"}, {"Modem.Para.CHDT", "64"},
    {"Modem.Para.DT1", "20"}, {"Modem.Para.DT2", "5"}, {"Modem.Para.HT", "100"},
    {"Modem.Para.WT", "6"}, {"Modem.Para.SSETUP", "231"}, {"Modem.Para.DTIMES", "1"},
    {"Modem.Para.Timeout", "0"}, {"Modem.Para.ASMode", "208"}, {"Modem.Outside.Number", ""},
    {"Modem.Phone.Number", ""}, {"Para.ComMode", ""}, {"Para.Terminal.id", "00000000"},
    {"Gprs.APN", ""}, {"Gprs.Username", ""}, {"Gprs.Password", ""}, {"Gprs.Remote.IP", ""},
    {"Gprs.Remote.Port", ""}, {"Gprs.Pin.Code", ""}, {"Cdma.Phone.Num", ""},
    {"Cdma.Username", ""}, {"Cdma.Password", ""}, {"Cdma.Remote.IP", ""},
    {"Cdma.Remote.Port", ""}, {"Cdma.Pin.Code", ""}, {"Tcp.Remote.IP", ""},
    {"Tcp.Remote.Port", ""}, {"Tcp.Enable.DHCP", ""}, {"Tcp.Local.IP", ""}, {"Tcp.Netmask", ""},
    {"Tcp.Gateway", ""}, {"UsbTcp.Remote.IP", ""}, {"UsbTcp.Remote.Port", ""},
    {"UsbTcp.Enable.DHCP", ""}, {"UsbTcp.Local.IP", ""}, {"UsbTcp.Netmask", ""},
    {"UsbTcp.Gateway", ""}, {"PPP.Recv.Timeout", "50"}, {"Para.Set.Default", "1"},
    {"Para.Set.Time", "0"}, {"Para.Check.Version", "0"}, {"Para.Download.Status", "0"},
    {"WL.SIM.Card", "0"}, {"Wl.Package.Length", "8"},
};

// The order must match the fields of ModemPara, because InitSessionState stores value i into byte
// i of the block. Swapping two names would silently swap two modem settings.
const char *const kModemKeys[10] = {
    "Modem.Para.DP", "Modem.Para.CHDT", "Modem.Para.DT1", "Modem.Para.DT2", "Modem.Para.HT",
    "Modem.Para.WT", "Modem.Para.SSETUP", "Modem.Para.DTIMES", "Modem.Para.Timeout",
    "Modem.Para.ASMode"};

// The result code is dropped and the default is empty text, so callers treat an absent setting as
// an empty one.
void rd(const char *key, char *buf, int size) {
    IniReadString(kCfgSection, key, buf, size, "", kCfgFile);
}

char g_empty[1] = "";
// The library's own texts when the configuration is bound (they outlive the session call).
ConfigStore g_store;

void on_sigpipe(int) { g_sigpipe_seen.store(1); }

// Start tick and length in milliseconds of each software timer (the terminal's monotonic clock).
uint32_t g_timer_start[5], g_timer_len[5];
// Keeps a timer that was never started apart from one that is running; TimerCheck answers 0 for
// the former.
bool g_timer_set[5];

}  // namespace

// Writes every pair without looking at what is there, so settings already in the file are
// replaced. The caller guards it with Para.Set.Default.
void WriteDefaultConfig() {
    for (const auto &d : kDefaults) cfg_write(d.key, d.value);
}

// The first letter of Para.ComMode selects which keys are read. Returns 0, or -1014 for an unknown
// or empty mode, which is also what the defaults give until a mode is configured.
int LoadDownloadPara(ConfigStore *s) {
    // Fields of the other link types stay empty texts, so BindConnectParams can run atoi on any of
    // them and get 0.
    memset(s, 0, sizeof *s);
    rd("Para.ComMode", s->mode, sizeof s->mode);
    rd("Para.Terminal.id", s->term_id, sizeof s->term_id);
    switch (s->mode[0]) {
    case 'S':
        rd("Com.Baud.Rate", s->serial, sizeof s->serial);
        break;
    case 'M': {
        char outside[33], phone[23];
        rd("Modem.Outside.Number", outside, sizeof outside);
        rd("Modem.Phone.Number", phone, sizeof phone);
        // The outside-line prefix goes straight before the number: "9" and "5551234" give
        // "95551234".
        snprintf(s->dial, sizeof s->dial, "%s%s", outside, phone);
        rd("Modem.Timeout", s->modem_timeout, sizeof s->modem_timeout);
        break;
    }
    case 'T':
        rd("Tcp.Remote.IP", s->host, sizeof s->host);
        rd("Tcp.Remote.Port", s->port, sizeof s->port);
        rd("Tcp.Local.IP", s->local_ip, sizeof s->local_ip);
        rd("Tcp.Netmask", s->mask, sizeof s->mask);
        rd("Tcp.Gateway", s->gateway, sizeof s->gateway);
        break;
    case 'G':
    case 'C': {
        // Both wireless modes share the same fields; on CDMA the apn field holds the dial number.
        bool g = s->mode[0] == 'G';
        rd(g ? "Gprs.APN" : "Cdma.Phone.Num", s->apn, sizeof s->apn);
        rd(g ? "Gprs.Username" : "Cdma.Username", s->user, sizeof s->user);
        rd(g ? "Gprs.Password" : "Cdma.Password", s->pwd, sizeof s->pwd);
        rd(g ? "Gprs.Remote.IP" : "Cdma.Remote.IP", s->host, sizeof s->host);
        rd(g ? "Gprs.Remote.Port" : "Cdma.Remote.Port", s->port, sizeof s->port);
        rd(g ? "Gprs.Pin.Code" : "Cdma.Pin.Code", s->sim_pin, sizeof s->sim_pin);
        break;
    }
    case 'P':
        // The Ppp keys, like the WiFi ones below, have no entry in kDefaults, so
        // WriteDefaultConfig does not create them.
        rd("Ppp.PhoneNum", s->dial, sizeof s->dial);
        rd("Ppp.Username", s->user, sizeof s->user);
        rd("Ppp.Password", s->pwd, sizeof s->pwd);
        rd("Ppp.Remote.IP", s->host, sizeof s->host);
        rd("Ppp.Remote.Port", s->port, sizeof s->port);
        break;
    case 'W':
        rd("WiFi.SSID", s->ssid, sizeof s->ssid);
        rd("WiFi.BSSID", s->bssid, sizeof s->bssid);
        rd("WiFi.Passwd", s->wifi_pwd, sizeof s->wifi_pwd);
        rd("WiFi.Remote.IP", s->host, sizeof s->host);
        rd("WiFi.Remote.Port", s->port, sizeof s->port);
        rd("WiFi.Mode", s->wifi_mode, sizeof s->wifi_mode);
        rd("WiFi.Secmode", s->wifi_sec, sizeof s->wifi_sec);
        rd("WiFi.AuthMode", s->wifi_auth, sizeof s->wifi_auth);
        rd("WiFi.WEP.KeyLen", s->wifi_wep, sizeof s->wifi_wep);
        break;
    case 'U':
        break;
    case 'N':
        rd("UsbTcp.Remote.IP", s->host, sizeof s->host);
        rd("UsbTcp.Remote.Port", s->port, sizeof s->port);
        rd("UsbTcp.Local.IP", s->local_ip, sizeof s->local_ip);
        rd("UsbTcp.Netmask", s->mask, sizeof s->mask);
        rd("UsbTcp.Gateway", s->gateway, sizeof s->gateway);
        break;
    default:
        ShowNoConfiguration();
        return -1014;
    }
    rd("Para.AppName", s->app_name, sizeof s->app_name);
    rd("Para.LoadType", s->load_type, sizeof s->load_type);
    rd("Para.CallMode", s->call_mode, sizeof s->call_mode);
    rd("Para.Protocol", s->protocol, sizeof s->protocol);
    return 0;
}

// Copies no text: every pointer in p leads into s, so s must stay alive and unchanged in place
// while p is used. The host pointers are writable because a resolved name may be written back.
void BindConnectParams(ConfigStore *s, TmsConnectParams *p) {
    // A letter's position is its link type, so the order must follow the TMS_LINK values: 'G' is
    // at index 3, TMS_LINK_GPRS, and 'N' at 8, TMS_LINK_USBTCP.
    static const char kLetters[] = "SMTGCPWUN";
    memset(p, 0, sizeof *p);
    const char *at = strchr(kLetters, s->mode[0]);
    // strchr also finds the closing zero of the string, so an empty mode needs the separate test.
    // Unknown and empty modes become 9, which CheckConnectParams refuses.
    p->ucCommType = static_cast<uint8_t>(at && s->mode[0] ? at - kLetters : 9);
    p->pszAppName = s->app_name;
    // The default "255" sets all eight bits; an empty text gives 0, which CheckConnectParams later
    // turns into 7.
    p->ucLoadFlag = static_cast<uint8_t>(atoi(s->load_type));
    p->ucProtocol = static_cast<uint8_t>(atoi(s->protocol));
    p->ucCallMode = static_cast<uint8_t>(atoi(s->call_mode));
    p->pszTermID = s->term_id;
    p->pszSimIP = s->empty;
    auto port = static_cast<uint16_t>(atoi(s->port));
    auto &u = p->tUnion;
    switch (p->ucCommType) {
    case TMS_LINK_SERIAL: u.tSerial.psPara = s->serial; break;
    case TMS_LINK_MODEM:
        u.tModem.psTelNo = s->dial;
        // Left null on purpose for CheckConnectParams, which puts g_modem there.
        u.tModem.ptModPara = nullptr;
        u.tModem.ucTimeout = static_cast<uint8_t>(atoi(s->modem_timeout));
        break;
    case TMS_LINK_LAN:
    case TMS_LINK_USBTCP:
        u.tTcp.psLocalIP = s->local_ip;
        u.tTcp.psHost = s->host;
        u.tTcp.usPort = port;
        u.tTcp.psMask = s->mask;
        u.tTcp.psGateway = s->gateway;
        break;
    case TMS_LINK_GPRS:
    case TMS_LINK_CDMA:
        u.tWireless.psApn = s->apn;
        u.tWireless.psUser = s->user;
        u.tWireless.psPwd = s->pwd;
        u.tWireless.psHost = s->host;
        u.tWireless.usPort = port;
        u.tWireless.psSimPin = s->sim_pin;
        u.tWireless.psRfu = s->empty;
        break;
    case TMS_LINK_PPP:
        u.tPpp.psTelNo = s->dial;
        u.tPpp.ptModPara = nullptr;
        u.tPpp.psUser = s->user;
        u.tPpp.psPwd = s->pwd;
        u.tPpp.psHost = s->host;
        u.tPpp.usPort = port;
        break;
    case TMS_LINK_WIFI:
        u.tWifi.psSsid = s->ssid;
        u.tWifi.psBssid = s->bssid;
        u.tWifi.psPwd = s->wifi_pwd;
        u.tWifi.psHost = s->host;
        u.tWifi.usPort = port;
        u.tWifi.ucMode = static_cast<uint8_t>(atoi(s->wifi_mode));
        u.tWifi.ucSecMode = static_cast<uint8_t>(atoi(s->wifi_sec));
        u.tWifi.ucAuthMode = static_cast<uint8_t>(atoi(s->wifi_auth));
        u.tWifi.ucWepKeyLen = static_cast<uint8_t>(atoi(s->wifi_wep));
        break;
    default: break;
    }
}

// Completes the caller's block in place, so the changes remain visible to the caller. Returns -962
// for a link type above 8, before anything is changed.
int CheckConnectParams(TmsConnectParams *p) {
    if (p->ucCommType > 8) return -962;
    if (p->ucLoadFlag == 0) p->ucLoadFlag = 7;
    if (!p->pszSimIP) p->pszSimIP = g_empty;
    auto &u = p->tUnion;
    switch (p->ucCommType) {
    case TMS_LINK_MODEM:
        if (!u.tModem.ptModPara) u.tModem.ptModPara = &g_modem;
        break;
    case TMS_LINK_PPP:
        if (!u.tPpp.ptModPara) u.tPpp.ptModPara = &g_modem;
        break;
    case TMS_LINK_GPRS:
    case TMS_LINK_CDMA:
        // Null texts become empty ones, so that later code can read them without testing each
        // pointer.
        if (!u.tWireless.psApn) u.tWireless.psApn = g_empty;
        if (!u.tWireless.psUser) u.tWireless.psUser = g_empty;
        if (!u.tWireless.psPwd) u.tWireless.psPwd = g_empty;
        if (!u.tWireless.psHost) u.tWireless.psHost = g_empty;
        if (!u.tWireless.psSimPin) u.tWireless.psSimPin = g_empty;
        if (!u.tWireless.psRfu) u.tWireless.psRfu = g_empty;
        break;
    case TMS_LINK_WIFI:
        if (!u.tWifi.psSsid) u.tWifi.psSsid = g_empty;
        if (!u.tWifi.psBssid) u.tWifi.psBssid = g_empty;
        if (!u.tWifi.psPwd) u.tWifi.psPwd = g_empty;
        if (!u.tWifi.psHost) u.tWifi.psHost = g_empty;
        break;
    default: break;
    }
    return 0;
}

// Must run before a session uses the globals it resets. It also puts the library's own link
// functions into g_ops, so a caller's replacements have to be set after this call or they are
// lost.
int InitSessionState() {
    g_session_flags = cfg_read("Para.Set.Time", 3) == "1" ? 9 : 13;
    cfg_write("kestrum.curTask.num", "0");
    clear_error();
    g_link = LinkState{};
    g_ops = KestrumCommOps{
        CommConnect, CommSendPack, CommRecvPack, CommRecvByte, CommExitClose, CommReset};
    // The table itself contains Para.Set.Default with "1", so the defaults are written once and
    // later sessions keep the configured values. This comes before the modem keys are read, so a
    // new file already supplies them below.
    if (cfg_read("Para.Set.Default", 3) != "1") WriteDefaultConfig();
    // Walks the block as ten consecutive bytes; this relies on ModemPara having only one-byte
    // fields and no padding, which the header asserts as a size of 10.
    uint8_t *m = &g_modem.DP;
    for (int i = 0; i < 10; i++)
        m[i] = static_cast<uint8_t>(atoi(cfg_read(kModemKeys[i], 5).c_str()));
    auto ppp = static_cast<uint8_t>(atoi(cfg_read("PPP.Recv.Timeout", 5).c_str()));
    // One unsigned comparison accepts 30 to 90 and replaces the rest by 50. For 90 the difference
    // is 60 and passes; for 20 it wraps to 246 and is refused, as is the 0 from an empty key.
    g_ppp_recv_timeout = static_cast<uint8_t>(ppp - 30) > 60 ? 50 : ppp;
    g_wl_package_len = static_cast<uint8_t>(atoi(cfg_read("Wl.Package.Length", 5).c_str()));
    // The handler only notes the signal; the next send logs it (a logger call is not safe here).
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigpipe;
    sigemptyset(&sa.sa_mask);
    // With a handler in place, writing to a connection the peer has closed fails with an error
    // instead of ending the process.
    sigaction(SIGPIPE, &sa, nullptr);
    // This list is what the delete stage and PruneInstalledFileLog in the update engine work from.
    g_tasks.app_num = LoadLocalApps(g_tasks.apps, kMaxLocalApps);
    g_opt_info.assign(100, ST_OPT_INFO{});
    int n = OsGetOptInfo(g_opt_info.data(), 100);
    // The vector is cut from its 100 prepared entries to the number reported; zero or a negative
    // result leaves it empty.
    g_opt_info.resize(n > 0 ? static_cast<size_t>(n) : 0);
    int w = 0, h = 0;
    OsScrGetSize(&w, &h);
    SetScreenLayout(w, h);
    (void)g_store;
    return 0;
}

// Starts or restarts timer n, 0 to 4; other numbers are ignored. The length is kept in
// milliseconds, so 50 tenths become 5000, and zero or a negative length expires at once.
void TimerSet(int n, int tenths) {
    if (n < 0 || n > 4) return;
    g_timer_start[n] = OsGetTickCount();
    g_timer_len[n] = tenths > 0 ? static_cast<uint32_t>(tenths) * 100u : 0u;
    g_timer_set[n] = true;
}

// Returns the tenths of a second left, rounded down, or 0 when expired, never started or out of
// range. A timer of 50 tenths checked after 1250 ms has 3750 ms left and gives 37; with less than
// 100 ms left it already gives 0.
int TimerCheck(int n) {
    if (n < 0 || n > 4 || !g_timer_set[n]) return 0;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // is 512 ms.
    uint32_t used = OsGetTickCount() - g_timer_start[n];
    return used >= g_timer_len[n] ? 0 : static_cast<int>((g_timer_len[n] - used) / 100);
}

}  // namespace tms
