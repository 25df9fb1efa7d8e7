/* The menu store and the menu screen: 600 numbered menus of up to 60 items, built item by item,
 * sorted by order key and drawn page by page as numbered lines (keypad) or tiles (touch). Main
 * thread only. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mdevice/vqtiles.h"

#define MENU_COUNT 600
#define MENU_ITEMS_MAX 60
#define MENU_FIRST_DYNAMIC 55
#define MENU_NO_TAG 17
#define MENU_LAST_KEY 4095
#define MENU_TITLE_LEN 31
#define MENU_COND_LEN 32

typedef int (*MenuHandler)(int32_t parameter);

typedef struct MenuItem {
    char title[32];        /*  0 Windows-1256, NUL-padded, at most 31 characters */
    MenuHandler handler;   /* 32 (32-bit) the flow entry; null for an item that opens a menu */
    int32_t parameter;     /*    the handler's argument, or the menu the item opens */
    int32_t tag;           /*    17 no tag */
    MenuTile *tile;        /*    touch tile, null on keypad terminals */
    int16_t orderKey;      /*    ascending within the menu */
    uint8_t visible;       /*    1 shown, 0 hidden */
    char condition[33];    /*    visibility condition, "0" none */
} MenuItem;

typedef struct MenuHeader {
    int32_t current;       /*  0 highlighted item */
    MenuItem *items;       /*  4 (32-bit) 60 slots, or null */
    int32_t count;         /*    items; -1 after a release */
    int32_t previous;      /*    menu Back returns to; -1 the idle screen */
    int16_t firstVisible;  /*    first item added visible, -1 none */
    int16_t reserved16;    /*    -2 on allocation, 0 after a release (never read) */
    uint8_t reservedByte;  /*    1 after an add (never read) */
} MenuHeader;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MenuItem) == 84, "a menu item is 84 bytes on 32-bit builds");
static_assert(offsetof(MenuItem, handler) == 32 && offsetof(MenuItem, parameter) == 36 &&
                  offsetof(MenuItem, tag) == 40 && offsetof(MenuItem, tile) == 44 &&
                  offsetof(MenuItem, orderKey) == 48 && offsetof(MenuItem, visible) == 50 &&
                  offsetof(MenuItem, condition) == 51,
              "menu item layout");
static_assert(sizeof(MenuHeader) == 24, "a menu header is 24 bytes on 32-bit builds");
static_assert(offsetof(MenuHeader, count) == 8 && offsetof(MenuHeader, previous) == 12 &&
                  offsetof(MenuHeader, firstVisible) == 16,
              "menu header layout");
#endif

/* ---- the store ---- */

extern MenuHeader _menus[MENU_COUNT];
/* 55 plus the dynamic menus given an item array (or a number) since the last release; the store's
 * loops run over the menus below dynamicItemFilled + 55. */
extern int32_t dynamicItemFilled;

/* Builds one item into out. A tag of 0 becomes 17, a negative order key 4095; title and condition
 * are cut to their fields; a connection-type condition ("2LLV...", up to two clauses) decides the
 * visible byte. */
void Make_MenuItem(MenuItem *out, const char *title, MenuHandler handler, int32_t parameter, int32_t tag,
                   int16_t orderKey, uint8_t visible, const char *condition, MenuTile *tile);
/* Adds the item to the menu (allocating its 60 slots on the first add). A 61st item is refused
 * and logged once; a refused item's tile is freed. Returns 0, or -1 refused. */
int FillMenu(MenuHeader *menus, MenuItem item, int menu);
/* Menu, item index, parameter and previous menu of the first item bearing the tag; all -1 when
 * none. Static result, valid until the next call. */
int32_t *GetMenueIndex(int32_t tag);
void HideShowMenu(int menu, int32_t tag, uint8_t visible);
int RemoveMenue(int menu, int32_t tag);
/* Drops one menu: frees its items' tiles and its array; count and first visible item -1. */
void RemoveMenueIdx(int menu);
/* Drops every menu below dynamicItemFilled + 55; dynamicItemFilled back to 55. */
void ReleaseMenue(MenuHeader *menus);
void MenuSorter(MenuHeader *menus);
void quickSort(MenuItem *items, int low, int high);
int partition(MenuItem *items, int low, int high, int16_t pivot);
void _swap(MenuItem *items, int i, int j);
int VqMenueCompareOutPutRssi(const void *a, const void *b);

/* ---- the screen ---- */

extern int32_t _currentMenuIndex, _currentPageIndex, currentPageItemCount, BeforeHiden;
extern int32_t _prevMenuIndex, _FlagedMenuIndex, _currentFooterMenuIndex;
extern uint8_t byBackToPrevByCancel, IsInMenu;

/* Opens the menu of the type (0 purchase 24, 1 services 0, 2 card 30, 3 charge 26, 4 bills 25,
 * 5 card purchase 27, 18 idle footer 32, 19 power 31, 1001 QR 40, 1002 credit charge 44, 1003
 * device 52, 1004 journal 10, 1005 goods 54, 1006 bill report 5, others reprint 11). */
int Menu_DrawMenu(int type);
void _Refresh_Menu(void);
void _drawMenuItem(int index, int row, int numberBase);
int Menu_KeyPressHandler(void *data);
int Menu_GestureHandler(void *data);
int fnChangePageIndex(int visibleCount, int direction);
int findCurrentMenuVisibleItemCount(void);
void Menu_DrawFooterMenu(int type);
void _Refresh_FooterMenu(void);
void _drawFooterMenuItem(int index);
/* The idle soft keys: the services menu and the power menu. */
int fnMenu_Services(void);
int fnMenu_TilePower(void);
/* Purchase with the card on the external PIN pad (the idle Home key's event-8 handler; data is
 * not used): clears the menu-change flags and Track2, reconnects, empties slot 10 and starts what
 * the quick-access kind (TerminalConfig byte 672) names, else the purchase menu. */
int fnMenu_BuyPinPad(void *data);
extern uint8_t StartChangeMenu, StartChangeMenu1;
