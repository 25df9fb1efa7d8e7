/* The toolkit's key-board widget and its description files (docs/keyboard-files.md).
 *
 * A description holds views; a view holds rows; a row has a weight and cells; a cell has a weight,
 * a caption and what it sends: a printable character, a special key (BACKSPACE, ENTER, CANCEL,
 * CLR, DELETE, LEFT, RIGHT), a raw toolkit key code, or a switch to another view. A tap on a cell
 * sends key-down (6) and key-up (5) events with ftk_key_board_map_key of its toolkit key code to
 * the window manager. */
#ifndef FTK_FTK_KEY_BOARD_H
#define FTK_FTK_KEY_BOARD_H

#include <stddef.h>

#include "ftk/ftk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FTK_KEY_BOARD_MAX_VIEWS = 8,
    FTK_KEY_BOARD_MAX_ROWS = 12,   /* a view */
    FTK_KEY_BOARD_MAX_CELLS = 16,  /* a row */
    FTK_KEY_BOARD_MAX_WEIGHT = 100,
    FTK_KEY_BOARD_CAPTION = 32,    /* bytes with the NUL */
    FTK_KEY_BOARD_MAX_FILE = 65536
};

/* Toolkit key codes of the special cells. */
enum {
    FTK_KEY_BACKSPACE = 0xFF08,
    FTK_KEY_RETURN = 0xFF0D, /* FTK_KEY_ENTER */
    FTK_KEY_CANCEL = 0xFF18,
    FTK_KEY_CLR = 0xFFA8,
    FTK_KEY_DELETE = 0xFFFF,
    FTK_KEY_LEFT = 0xFF51,
    FTK_KEY_RIGHT = 0xFF53,
    FTK_KEY_SWITCH = 0xFF4F
};

typedef struct FtkKeyBoardCell {
    int weight;
    int x, y, width, height; /* after layout, relative to the widget */
    int key;                 /* toolkit key code; 0 for a view switch */
    int view;                /* the view a switch cell shows; -1 otherwise */
    char caption[FTK_KEY_BOARD_CAPTION];
} FtkKeyBoardCell;

typedef struct FtkKeyBoardRow {
    int weight;
    int y, height;
    int cell_nr;
    FtkKeyBoardCell cells[FTK_KEY_BOARD_MAX_CELLS];
} FtkKeyBoardRow;

typedef struct FtkKeyBoardView {
    int row_nr;
    FtkKeyBoardRow rows[FTK_KEY_BOARD_MAX_ROWS];
} FtkKeyBoardView;

typedef struct FtkKeyBoardDesc {
    int view_nr;
    FtkKeyBoardView views[FTK_KEY_BOARD_MAX_VIEWS];
} FtkKeyBoardDesc;

/* A description from XML text (len bytes, no NUL needed) or from a file (platform path). NULL when
 * it is not a well-formed description within the bounds above; the reason goes to the error log. */
FtkKeyBoardDesc *ftk_key_board_desc_load_mem(const char *xml, size_t len);
FtkKeyBoardDesc *ftk_key_board_desc_load_file(const char *filename);
void ftk_key_board_desc_destroy(FtkKeyBoardDesc *desc);

/* Lays out every view on width x height: rows get height*weight/sum from the top (the remainder
 * stays empty below); cells get width*weight/sum from the left, and when width is not divisible
 * by the row's weight sum the last cell takes the rest of the width. */
void ftk_key_board_layout_cells(FtkKeyBoardDesc *desc, int width, int height);

/* The code a cell's toolkit key code sends: a printable character 32..126 + 255; BACKSPACE 263,
 * ENTER 268, CANCEL 279, CLR 14, 0xFF4F 510; anything else unchanged. */
int ftk_key_board_map_key(int code);

/* The widget (type FTK_WIDGET_KEY_BOARD) on parent. It draws with its normal-state drawing
 * context: font, size, caption colour (fg) and key colour (bg; 0 takes the built-in colours). */
FtkWidget *ftk_key_board_create(FtkWidget *parent, int x, int y, int width, int height);
/* Loads a description file (replacing the current one) and lays it out on the widget. */
Ret ftk_key_board_load(FtkWidget *thiz, const char *filename);
/* Background images: the whole board (stretched, corners kept) and a pressed cell; NULL for
 * either draws the built-in colours. The widget takes its own references. */
Ret ftk_key_board_set_bg_image(FtkWidget *thiz, FtkBitmap *board, FtkBitmap *pressed);
/* Resident: the board stays shown after ENTER and CANCEL; otherwise those keys hide its parent
 * (the input method's window) once they are sent. */
Ret ftk_key_board_set_resident(FtkWidget *thiz, int resident);
/* The description (NULL before a load) and the view shown. */
FtkKeyBoardDesc *ftk_key_board_desc(FtkWidget *thiz);
int ftk_key_board_view(FtkWidget *thiz);

enum { FTK_WIDGET_KEY_BOARD = 30 };

#ifdef __cplusplus
}
#endif
#endif
