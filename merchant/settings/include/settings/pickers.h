/* The two-choice pickers of the settings screens: a two-item list shown with frm_list. Each
 * takes a title, a prompt, the back-allowed flag, a time-out argument (ignored: the list always
 * times out after 60 s) and the byte holding the current value. 0 with the chosen value in
 * *value, else the list's result (-1 time-out, -2 Cancel, -3 back when allowed) and the byte
 * left as it was. Item texts follow the terminal language. */
#pragma once

#include <stdint.h>

/* "Enable" 1, "Disable" 2; "Disable" first when the byte holds 2. */
int frm_getEnableDisableStatus(const char *title, const char *prompt, uint8_t allowBack,
                               int timeout, uint8_t *value);
/* "OK" 1, "Cancel" 2, on "OK". Every "Changes Save?" question: 1 is OK, anything else cancel. */
int frm_getOkCancelStatus(const char *title, const char *prompt, uint8_t allowBack, int timeout,
                          uint8_t *value);
/* "Low" 8, "High" 9, on the byte's item (else "Low"). */
int frm_getVolumeLevel(const char *title, const char *prompt, uint8_t allowBack, int timeout,
                       uint8_t *value);
/* "Manual IP" 2, "Obtain IP" 1, on the byte's item (else "Manual IP"). */
int frm_getIpType(const char *title, const char *prompt, uint8_t allowBack, int timeout,
                  uint8_t *value);
