/* Stand-ins for calls of the device layer (merchant/device) that have not joined it yet, with
 * the names, arguments and results of the real ones: the model code and the C entry of the
 * status-bar icon. Delete each (and its definition in src/device.cpp) when it joins the layer. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void VqScrSetIcon(int icon, int state);
/* TerminalFacility model code: 0 V480, 1 V590, 2 V592, 3 V330, 4 R67, 5 W245. */
int VqModelCode(void);
#ifdef __cplusplus
}

/* The printer check of a printed QR code (CheckPrinter(1)): 255 on a printer that stays unready,
 * else 0; it draws nothing (the receipt draws the code). Recorded in the call log. */
int VQDoPrnQRCode(const char *text, int length);

namespace standin_device {
/* Model code answered by VqModelCode (default 0). */
extern int model;
void reset();
}  // namespace standin_device
#endif
