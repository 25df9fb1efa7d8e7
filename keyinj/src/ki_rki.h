// The device-authentication commands and the function tunnel of the remote key-injection client.
#pragma once

#include <stdint.h>

#include <atomic>

// 0xD0 device identity, 0xD1 device-authentication data, 0xD2 token check, 0xD3
// device-authentication keys, 0xD4 external serial number, 0xD5 device-key state, 0xD6 device-key
// generation, 0xD7 key erasure: true when cmd is one of them (it has run), false otherwise.
bool ki_rki_cmd(int cmd, const uint8_t *payload, int len);
// 0xDF: one libkinja call from the tool's bytes. 0, or -390 for a refused request (no answer).
int rki_cmd_function(const uint8_t *payload, int len);

// Set while a detached key-generation thread runs.
extern std::atomic<int> ki_keygen_busy;
// Starts body(arg) on a detached thread when no key generation runs; the body clears
// ki_keygen_busy when it ends. 0, -393 (one runs) or -1014 (no thread).
int ki_keygen_start(void *(*body)(void *), void *arg);
