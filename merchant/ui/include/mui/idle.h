/* The idle screen (the terminal's home), its handlers and the PIN-pad purchase prompts.
 * Every flow, menu and box ends by calling FN_Show_App_Idle; the handlers it installs start the
 * transactions. Main loop only. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "mui/forms.h"

/* The menu the idle handlers open by default (-1 at start): 1 after a key, 0 after a card, 5
 * after a kind-1 phone token, 2 after a contactless stored-value card. */
extern int mType;
/* The reprint menu's number (always 1000). */
extern int pType;
/* Set by the barcode handler before it hands a scanned QR code to the card handler. */
extern std::atomic<uint8_t> QRFlag;

/* Draws the idle screen and installs the idle handlers; the argument is not read. Always 0. */
int FN_Show_App_Idle(void *data = nullptr);

/* Event 0 (data: the 32-bit key code) and event 11 (data: the 28-byte gesture record). */
int FN_App_Idle_KeyPress(void *data);
int FN_App_Idle_Gesture(void *data);
/* The information pages: the about page (Clear) and the merchant page (a gesture). */
void displayAboutUsPage(void);
void displayMerchantInfo(void);

/* The card, token, barcode and register handlers (events 1 to 7 and 10). */
int FN_App_Idle_MagSwiped(void *data);
int FN_App_Idle_PinPad(void *data);
int FN_App_Idle_PinPadPortListen(void *data);
int FN_App_Idle_PIccCard(void *data);
int FN_App_Idle_CommPortShock(void *data);
int FN_App_Idle_SSP1126PortShock(void *data);
int FN_App_Idle_SSP1126NetworkShock(void *data);
int FN_App_Idle_BarcodeReader(void *data);
int FN_App_Idle_NFCDetected(void *data);
/* The merchant's quick access (the idle Cancel key in the central mode). */
int FN_App_Idle_AutoTransactionaccess(void *data);
/* A scanned text: 1 purchase id, 2 bill, 3 goods code, 0 not recognised while a QR list exists,
 * -1 invalid (the message was shown). */
int FN_App_Idle_RecognizeBill(const char *text);

/* The PIN-pad prompts: 1 when the callback got the PIN (or the swipe is in Track2), 0 when the
 * flow was abandoned (the register told, the pad and the terminal back at idle). The clear PIN
 * is wiped once the callback returns. */
int fnGetPin_BuyPinPad(const char *line1, const char *line2, const char *hint, int minLen, int maxLen, int kind,
                       const char *title, FrmTextCallback callback);
int fn_GetPinPadConfirmAmount(const char *amount, int minLen, int maxLen, int kind, FrmTextCallback callback,
                              const char *title);
int fnGetMag_BuyPinPad(const char *line1, const char *line2, const char *hint, const char *title);
