// The stand-in's state of the key-injection authentication (rki_auth.cpp) and its test control.
#pragma once

#include <stdint.h>

#include <mutex>

namespace standin_rki_auth {
extern std::mutex g_lock;
extern uint8_t g_tk[24];
extern int g_tk_len;
extern bool g_open;

// Test control (rki_auth_control.cpp): a transport key of 16 or 24 bytes and an open window, or
// none of them.
void open_window(const uint8_t *tk, int tk_len);
void close_window();
}  // namespace standin_rki_auth
