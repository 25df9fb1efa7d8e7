// The own host link's state, policy and steps shared by the set-up and the TLS transfer units.
#pragma once

#include <stdint.h>

#include "keymgr/kmscomm.h"

#ifndef KMS_ZQ_CUSTOMIZE

namespace keymgr {

constexpr int kCancelKey = 223;

// This library's row of the link policy: where its link differs from the management library's.
struct LinkPolicy {
    int cancel_code;        // code and detail of a cancel-key press
    int socket_timeout_s;   // send and receive time-outs of link sockets
    int dns_fail_pause_ms;  // pause after the third failed name resolution
    int wl_logout_ok;       // what OsWlLogout answers when the logout started
    int state_wait_ms;      // bound of the waits on the wireless module's state
    int dhcp_pause_us;      // pause between DHCP checks
    int tls_handshake_ms;   // TLS handshake bound
};
extern const LinkPolicy kLinkPolicy;

// Link state kept between the steps of one flow (the type itself is in p_gbKmsVars).
struct LinkState {
    uint8_t dhcp = 0;
    char wl_apn[51] = {}, wl_user[51] = {}, wl_pwd[51] = {};
    // The host as the caller named it, before resolution: the TLS start checks the server
    // against it.
    char server_host[64] = {};
};
extern LinkState g_link_state;

// Records (code, detail) as the last-error pair and returns the detail.
int set_error(int code, int detail);
bool cancel_pressed();
int ISAllCharInString(const char *text, int len, const char *set, int set_len);

}  // namespace keymgr

// Releases the Wi-Fi connection: the disconnect result as a signed 8-bit value.
int8_t _WIFI_Release();

#endif
