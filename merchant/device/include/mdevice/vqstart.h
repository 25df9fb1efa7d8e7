/* Device start-up and restart of the merchant application: the devices opened in their order,
 * the barcode reader's port, the restart, and the dial-up parameters of the management client. */
#pragma once

#include <stdint.h>

/* Opens the devices in their fixed order: sound volume property, printer, receipt font, printer
 * page, display and UI library, loading animation, keypad, card reader, screen geometry, screen
 * saver, idle logos. Every step runs even when an earlier one failed (so the screen and keypad
 * still work when the printer does not); 0 when every checked step succeeded, else -1. */
int VqSystemInit(void);
/* Closes, opens and resets the barcode reader's port (TerminalConfig u16 at 662) when a reader
 * is configured (u16 at 660 = 1): port 13 without line attributes, any other at "9600,8,n,1". */
void VqInitBarcodePort(void);
/* Restarts the terminal. hang non-zero: never returns (waits, sleeping, for the platform or the
 * user to restart it). hang 0: asks again every 500 ms while the platform refuses, and returns
 * when the user presses ESC (the configured power-key permission back in force). */
int VqReboot(uint8_t hang);
/* Writes the fixed dial-up parameters into the management client's configuration. */
void VQSetIniConfigFile(void);

/* The 28-byte gesture record the UI library fills. */
extern void *gesture;
