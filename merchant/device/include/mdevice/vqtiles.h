/* Menu tiles of touch terminals: the geometry tables by layout, the tile record and the fixed
 * tile sets, drawing a tile as a UI-library button, and the drawn-tile table. */
#pragma once

#include <stdint.h>

#include "qel/qel.h"

/* left, right, top, bottom (pixels in the parent window) and the key a touch raises (0 none). */
typedef struct TileKeyMap {
    int32_t left, right, top, bottom, key;
} TileKeyMap;
static_assert(sizeof(TileKeyMap) == 20, "a geometry entry is five 32-bit words");

extern TileKeyMap tkm_MENU_9ItemNoIcon[9], tkm_MENU_9ItemNoIconFormHeaderAmtText[9];
extern TileKeyMap tkm_MENU_9ItemNoIconFormHeaderText[7], tkm_MENU_9ItemNoIconForm[7];
extern TileKeyMap tkm_MENU_12Item[24];
extern TileKeyMap tkm_MENU_Idle[3], tkm_MSG_Btns_OK_Cancel[2], tkm_MSG_Btns_Paging_OK_Cancel[4];
extern TileKeyMap tkm_MENU_NextPrevReturn[3], tkm_MENU_NextPrevReturnDisable[3], tkm_MENU_Save[1];

/* The soft-key button images (200-byte paths), filled by the UI framework's MessageInit. */
extern char BTN_ICON_OK[200], BTN_ICON_Cancel[200], BTN_ICON_Up[200], BTN_ICON_Down[200];
extern char BTN_ICON_Prev[200], BTN_ICON_Next[200];

typedef void (*TileHandler)(void);

typedef struct MenuTile {
    char *text;             /* caption, or the image path of an icon tile (Windows-1256) */
    TileKeyMap *geometry;
    TileHandler handler;    /* soft-key handler, or none */
    int32_t setSize;        /* tiles in the set (read from its first tile) */
    int32_t kind;           /* 1 icon tile, 0 text tile */
    int32_t reserved1;
    char *text2;            /* zero, or "" on the Save tile */
    int32_t reserved2;
    int32_t id;             /* from tileCodeCounter; negative ids are never looked up */
    int32_t keep;           /* show a tile drawn at the same left edge again */
    uint8_t alignment;      /* 0 right, 1 left, 2 centred, 3 by language */
    uint8_t footerStyle;    /* 0 plain, 1 footer button image, 2 Save button image */
} MenuTile;

extern int32_t tileCodeCounter;
extern MenuTile i_ST_TILE_FormWithHeaderText[30], i_ST_TILE_FormWithHeaderAmtText[9];
extern MenuTile i_ST_TILE_Form[10], i_ST_TILE_Form_Save[1];
extern MenuTile st_Tile_MSG_Btns_OK_Cancel[2], st_Tile_MSG_Btns_UpDown_OK_Cancel[4];
extern MenuTile st_Tile_MSG_Btns_NextPrev_OK_Cancel[4];

/* One drawn button. The pressed image and the shown flag let the table free and reuse entries. */
typedef struct DrawnTile {
    int32_t id;
    QelCanvas *button;
    QelImg *image;        /* normal state */
    TileKeyMap *geometry;
    QelImg *pressed;      /* pressed state */
    int32_t shown;
    uint32_t age;         /* draw order */
} DrawnTile;
#define TITLE_ITEMS 500
extern DrawnTile _TitleItems[TITLE_ITEMS];
extern int tileCounter; /* used entries of _TitleItems */

/* Fills the tables and tile sets for this terminal and clears the drawn-tile table. */
void initTiles(void);
/* A new heap tile, or none on a keypad terminal. */
MenuTile *Make_Tile(const char *text, TileKeyMap *geometry, int kind, int keep, int style);
void drawTile(MenuTile *tile, unsigned char scheme, const char *text, unsigned char parent,
              unsigned char indent, unsigned char alignment);
void display_SetFooterTile(MenuTile *set);
int Vq_findExists(int id);
void Vq_CleareTileItemsHide(void);
void Vq_CleareTileItems(void);
void AddIndexToMenuItemText(int index, int perPage, const char *text, char *out, int limit);
