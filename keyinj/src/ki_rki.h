// The device-authentication commands and the function tunnel of the remote key-injection client.
#pragma once

#include <stdint.h>

// 0xD0 device identity, 0xD2 token check, 0xD3 device-authentication keys, 0xD4 external serial
// number: true when cmd is one of them (it has run), false otherwise.
bool ki_rki_cmd(int cmd, const uint8_t *payload, int len);
// 0xDF: one libkinja call from the tool's bytes. 0, or -390 for a refused request (no answer).
int rki_cmd_function(const uint8_t *payload, int len);
