// Test control of the key-injection authentication stand-in: linked only into test programs.
#include <string.h>

#include "rki_auth_state.h"

namespace standin_rki_auth {

void open_window(const uint8_t *tk, int tk_len) {
    std::lock_guard<std::mutex> l(g_lock);
    memcpy(g_tk, tk, static_cast<size_t>(tk_len));
    g_tk_len = tk_len;
    g_open = true;
}

void close_window() {
    std::lock_guard<std::mutex> l(g_lock);
    memset(g_tk, 0, sizeof g_tk);
    g_tk_len = 0;
    g_open = false;
}

}  // namespace standin_rki_auth
