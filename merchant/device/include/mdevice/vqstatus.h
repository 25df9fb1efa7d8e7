/* The status bar: date, time and language label, and the device icons (battery, the link's
 * connection icon, page hints). Icons go to the UI library's status-bar slots, except on R67,
 * where they are drawn at fixed x positions (DispIcon). */
#pragma once

#include <stdint.h>

#include <atomic>

#include "qel/qel.h"

#define ICON_DIR "./res/statusbar_icon/"
#define ICON_DIR_480 "./res/statusbar_icon/480/"

extern const char PHONE_ICON_PATH[3][65], PHONE_ICON_PATH_480[3][65];
extern const char SIGNAL_ICON_PATH[7][65], SIGNAL_ICON_PATH_480[7][65];
extern const char Wifi_ICON_PATH[4][65], Wifi_ICON_PATH_480[4][65];
extern const char BATTERY_ICON_PATH[9][65], BATTERY_ICON_PATH_480[9][65];
extern const int ICON_POSITION[14], ICON_POSITION_480[14], ICON_POSITION_240[14];

extern std::atomic<int32_t> lastConnIcon;     /* the connection kind drawn last: 1, 2 or 9 */
extern std::atomic<uint8_t> icon_Up_Down_Mode; /* page-hint state */
extern QelColor color_sb, color_lightblue, color_black;

/* What each status-bar slot was last given ("" when cleared), and on R67 the file DispIcon
 * last drew at each position index. Written by whichever thread draws. */
const char *StatusbarSlotFile(int slot);
const char *StatusbarDrawnIcon(int position);

/* Empties the eight icon slots (and forgets the icons drawn on R67). */
void VqClrStatusIcons(void);

void UpdateStatusbar(void);       /* thread body: a refresh every 5 s, never returns */
void UpdateStatusbarNoloop(void); /* one refresh with the connection icons reset */
void UpdateStatusbarOnce(void);   /* one refresh of UpdateStatusbar's loop */
void UpdateShowDateInStatus(void);
void UpdateLanguageInStatus(int width, int gap, int x, int y, int size, QelColor colour);
void VqScrSetIcon(unsigned char kind, unsigned char value);
void CloseIcon(unsigned char kind);
void ScrShowEmptyIcon(unsigned char kind);
void ScrShowConnEmptyIcon(void);
void VqScrHideAllConnIcon(void);
void DispIcon(const char *file, int position);
/* Thread body: every 500 ms the contact card's icon at position 4, "card-blue.png" while a card
 * is in the user slot, "card.png" once after it was taken out. Never returns. */
void DispIccIcon(void);
void DispIccIconOnce(void); /* one look of DispIccIcon's loop */
void VqClrStatus(void);
void VqClrStatusBox(int left, int right);
void ShowLangStatus(const char *text);
void VqStatusPrint(int x, int unused, int size, const char *text);
