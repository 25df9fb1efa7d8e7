// Stand-in of the key-injection authentication state until the authentication service lands: no
// transport key and a closed window, unless a test program opened one through the control of
// rki_auth_control.cpp (never linked into a program).
#include <string.h>

#include <mutex>

#include "ped_api/ped_rki.h"
#include "rki_auth_state.h"

namespace standin_rki_auth {
std::mutex g_lock;
uint8_t g_tk[24];
int g_tk_len = 0;
bool g_open = false;
}  // namespace standin_rki_auth

extern "C" int PedRkiAuthTransportKey(uint8_t *key) {
    std::lock_guard<std::mutex> l(standin_rki_auth::g_lock);
    if (key && standin_rki_auth::g_tk_len > 0) memcpy(key, standin_rki_auth::g_tk, standin_rki_auth::g_tk_len);
    return standin_rki_auth::g_tk_len;
}

extern "C" int PedRkiAuthWindowOpen(void) {
    std::lock_guard<std::mutex> l(standin_rki_auth::g_lock);
    return standin_rki_auth::g_open ? 1 : 0;
}
