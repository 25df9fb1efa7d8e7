// Process-global state and the steps shared between the library's units.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "korva.h"
#include "korva_standins_tms1.h"
#include "tms/kestrum.h"
#include "tms/mgmt_link.h"

namespace tms {

constexpr const char *kCfgFile = "/data/public/KestrumCfg.ini";
constexpr const char *kCfgSection = "CONFIG";
constexpr int kCancelKey = 223;

// The constants this build of the link layer uses; the key-management library keeps its own.
struct LinkPolicy {
    int cancel_code;          // code and detail of a cancel-key press
    int tls_handshake_ms;     // TLS handshake bound
    int socket_timeout_s;     // send and receive time-outs of link sockets
    int wl_logout_ok;         // what OsWlLogout answers when the logout started
    int state_wait_ms;        // bound of every "wait while ... returns 2" and the -3310 wait
    int dhcp_pause_ms;        // pause between DHCP checks
    int wl_check_pause_ms;    // pause between OsWlCheck calls while logging in
};
extern const LinkPolicy kPolicy;

// Link-layer state (Parts of the link set-up and transfer).
struct LinkState {
    uint8_t type = 0;
    uint8_t reconnecting = 0;
    uint8_t existing = 0;
    char wl_apn[51] = {}, wl_user[51] = {}, wl_pwd[51] = {};
    char tls_host[128] = {};  // the host text as the caller gave it, for the TLS name check
};
extern LinkState g_link;
extern uint8_t g_tls_switch;
// Serial-bridge flags (kept between calls): console port, USB device.
extern int g_bridge_console, g_bridge_usb;

// The library's own modem block, filled from the configuration at every session start.
extern ModemPara g_modem;
extern uint8_t g_ppp_recv_timeout;
extern uint8_t g_wl_package_len;
extern int g_session_flags;
extern KestrumCommOps g_ops;
extern std::atomic<int> g_sigpipe_seen;

// ---- error pair, configuration, display ----
int set_error(int code, int detail);  // s_SetErrorCode
void clear_error();
std::string cfg_read(const char *key, int size, const char *def = "");
int cfg_write(const char *key, const char *value);

// Progress display: step 0 line 0 unless told otherwise; shown unless hidden while reconnecting.
void show_text(int step, int line, const char *text);
void show_link_text(const char *text, bool also_while_reconnecting = false);
int SetDisplayInfo(int step, int line, const char *text);
int InitProgressScreen();
void ReleaseProgressScreen();
void SetScreenLayout(int width, int height);
int LoadLanguageFile(const char *path);
const char *TranslateText(const char *text);
void ShowNoConfiguration();
extern KestrumDisplayFunc g_display_cb;
extern void *g_canvas;
extern uint8_t g_ui_flag;

// Software timers 0..4 in tenths of a second on the terminal's monotonic clock.
void TimerSet(int n, int tenths);
int TimerCheck(int n);

// Cancel key waiting?
bool cancel_pressed();

// ---- configuration store and session state ----
struct ConfigStore {
    char mode[2], term_id[11], app_name[33];
    char serial[16];
    char dial[33 + 23];
    char modem_timeout[6];
    char host[33], port[6], local_ip[16], mask[16], gateway[16];
    char apn[51], user[51], pwd[51], sim_pin[11];
    char ssid[65], bssid[65], wifi_pwd[65], wifi_mode[6], wifi_sec[6], wifi_auth[6], wifi_wep[6];
    char load_type[5], call_mode[5], protocol[5];
    char empty[1];
};
int LoadDownloadPara(ConfigStore *store);
void BindConnectParams(ConfigStore *store, TmsConnectParams *p);
int CheckConnectParams(TmsConnectParams *p);
void WriteDefaultConfig();
int InitSessionState();
extern std::vector<ST_OPT_INFO> g_opt_info;

// ---- links ----
struct ModemDialAttr {
    int32_t filled, sync, dp, ht, wt, chdt_b2, chdt_b0, dt1, dt2;
    char speed[20];
    char format[20];
    int32_t w76, dtimes, timeout, ppp;
    uint8_t rfu[36];
};
static_assert(sizeof(ModemDialAttr) == 128, "dial attribute record is 128 bytes");
static_assert(__builtin_offsetof(ModemDialAttr, speed) == 36, "speed text at 36");
static_assert(__builtin_offsetof(ModemDialAttr, ppp) == 88, "PPP flag at 88");

struct WifiConnectParam {
    char ssid[33];
    char bssid[27];
    int32_t mode, auth, sec;
    char key[64];
    int32_t wep_len;
    uint8_t rfu1[92];
    int32_t pass_len;
    int32_t zero236;
    uint8_t rfu2[628];
};
static_assert(sizeof(WifiConnectParam) == 868, "Wi-Fi record is 868 bytes");
static_assert(__builtin_offsetof(WifiConnectParam, mode) == 60, "mode at 60");
static_assert(__builtin_offsetof(WifiConnectParam, key) == 72, "key at 72");
static_assert(__builtin_offsetof(WifiConnectParam, wep_len) == 136, "key length at 136");
static_assert(__builtin_offsetof(WifiConnectParam, pass_len) == 232, "passphrase length at 232");

int ExchangeModemPara(ModemDialAttr *attr, const ModemPara *para);
void FillWifiParam(WifiConnectParam *w, const char *ssid, const char *bssid, const char *pwd,
                   int mode, int sec, int auth, int wep_len);
int ISAllCharInString(const char *text, int len);
// Rebuilds a dotted address as four decimal numbers (shared with the key-management library).
using mgmtlink::rebuild_address;
int ReleaseSerialBridge(int kind);
void RestoreSerialBridge();

int CommConnect(TmsConnectParams *p, int *handle);
int CommSendPack(int handle, const void *data, int len);
int CommRecvPack(int handle, void *buf, int size, int flags);
int CommRecvByte(int handle, uint8_t *byte, int timeout_tenths);
void CommExitClose(int handle);
int CommExitCloseResult(int handle);
void CommReset(int handle);
int KestrumEnableTLS(int sock);
void ReleaseSSL();
int WIFI_CloseComPort();
// The TLS version of the current session ("" when none).
std::string tls_version();
int WnetStart(TmsConnectParams *p, int *handle);
int PppStart(TmsConnectParams *p, int *handle);
int WlLogin_Dial();
// Wait bounded by the policy while check() returns 2, 500 ms apart.
void wait_while_2(int (*check)(void));

extern char g_ca_file[4096], g_cert_file[4096], g_key_file[4096];

}  // namespace tms
