/* The receipt-barcode and failed-transaction beep settings of the configuration menu: bytes 654
 * (0 none, 1 linear, 2 QR), 658 (1 enabled, 2 disabled) and 670 (8 low, 9 high) of
 * TerminalConfig, each saved after "Changes Save?". Main thread only. */
#pragma once

/* Menu entry "Print Barcode": merchant password, the barcode menu, the confirmation and the
 * save; ends on the idle screen. */
int fnBarcodeConfig(int parameter);
/* The barcode menu (30 s) on the stored kind: the chosen value 0, 1 or 2, else the menu's
 * result (-1 time-out, -2 Cancel, -3 back when allowBack). */
int fnBarcodeConfig_Selection(int allowBack);
/* Menu entry "Failed Beep": merchant password, the beep state, the volume (which takes effect at
 * once), the confirmation and the save; ends on the idle screen. */
int fnBeepSettingConfig(int parameter);
/* The key-beep volume of a stored level: 1 for 8, 50 for any other. */
int BeepVolume_OfLevel(int level);
