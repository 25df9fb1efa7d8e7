// The PIN-entry core that the PIN commands of the PED components share: the offline-PIN slot and
// the PIN taken from it or from the PED's PIN-entry screen.
#pragma once

#include <stdint.h>

// A copy of the offline-PIN slot: mode 0 none, 1 TDES block under TPK tpk (0-based), 3 a block
// under the storage key.
struct PedOfflinePin {
    uint8_t mode;
    uint8_t tpk;
    uint8_t block[16];
};

// Copies the slot into out and clears it (an offline PIN serves one command); 1 when it held one.
int PedTakeOfflinePin(PedOfflinePin *out);
// The PIN digits of an offline block (a format-1 block once deciphered), NUL-terminated.
int PedPinFromOffline(const PedOfflinePin *slot, char *pin);
// The PIN from the offline block (offline) or from the PIN-entry screen; who names the command in
// the failure lines.
int PedCollectPin(bool offline, const PedOfflinePin *slot, const char *list, uint32_t timeoutMs, int maxLen,
                  char *pin, const char *who);
