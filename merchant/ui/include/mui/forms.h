/* The asynchronous input forms: a flow opens one and returns; the form takes key event 0, edits
 * its text or moves its selection on each key and hands the result to the flow's callback. One
 * form is active at a time; its state is the FormState globals below (main loop only, but
 * _formType is read by the cash-register listener). */
#pragma once

#include <stdint.h>

#include <atomic>

/* One item of an option list (owned by the caller). */
typedef struct OptionItem {
    const char *title;
    int32_t value;  /* the form reads the low 16 bits, signed; negative: not choosable */
    int32_t count;  /* items in the list, read from the first item */
    intptr_t reserved;
} OptionItem;

typedef int (*FrmTextCallback)(char *text);
typedef int (*FrmTypeCallback)(int value);

/* Most items a choice form takes (an edit menu one fewer, for its add item). */
#define FRM_MAX_ITEMS 100
/* The chosen values of a multiple selection: up to 100 values of 6 characters and a comma. */
#define FRM_TEMP_SIZE (FRM_MAX_ITEMS * 7 + 1)

extern std::atomic<int32_t> _formType;
extern FrmTextCallback _callback;
extern FrmTypeCallback _callback_Type;
extern int _minLen, _maxLen, _datalen, _typeCount, _MenuIndex;
extern int16_t _typeValue, AplahStep;
extern char _data[60];
extern char output[50];
extern char __temp[FRM_TEMP_SIZE];
extern char mtemp[50];
extern char _out_Title[50], _in_Title[50], _in_Title2[50], _footerMessage[50];
extern OptionItem *_currentType;
extern OptionItem _currentType2[FRM_MAX_ITEMS];
extern uint8_t SelectionIdx[FRM_MAX_ITEMS];
extern uintptr_t _prevHandler;

void Frm_Init(void);
void Frm_ClearDisplay(void);
void Frm_End(void);
/* Opens a text form (types 1, 2, 3, 4, 6, 8, 12, 19, 20); returns mtemp (the blank field). */
char *Frm_GetTxt(const char *title, const char *prompt, const char *hint, FrmTextCallback callback,
                 int minLen, int maxLen, int type, const char *initial);
int Frm_KeyPressHandler(void *data);
char *_formatText(char *text, int adding);

/* Choice forms: one-at-a-time choice (5), multiple (7) and single (20) selection lists; the
 * callback is a FrmTextCallback for 7 and 20, else a FrmTypeCallback. Lists above 100 items are
 * refused (-1); 0 when opened. */
int Frm_GetType(const char *title, const char *prompt, void *callback, OptionItem *items, int type);
/* The count form's record handed to the text callback (as its text pointer) on Enter. */
typedef struct FrmCountRecord {
    int32_t count;
    char text[60];
} FrmCountRecord;
extern int _count, _minCount, _maxCount;
/* Barcode text form (13) or count form (14): digits (and Alpha for 13), Up and Down change the
 * count (14); Enter with a length between the bounds hands the count record and the form stays.
 * With the barcode reader configured, a scanned code (event 4) becomes the text. 0, or -1 for
 * another type. */
int Frm_Barcode(const char *title, const char *prompt, const char *hint, FrmTextCallback callback, int minLen,
                int maxLen, int minCount, int maxCount, int type, const char *initial, int count);
int Frm_BarcodeRead(void *data);
/* Frm_GetType with a hint kept in _in_Title2 (not drawn); for 7, 10 and 17 the callback serves as
 * both the text and the choice callback and the pages are counted. */
int Frm_GetType2(const char *title, const char *prompt, const char *hint, void *callback, OptionItem *items,
                 int type);
/* Menus 10 (chosen on Enter or digit) and 17 (chosen on digit; Clear gives 9); footer may be null. */
int Frm_GetMenu(const char *title, const char *prompt, const char *footer, FrmTypeCallback callback,
                OptionItem *items, int type);
/* Edit menus 15 (with the add item when addTitle is given) and 18; at most 99 items. */
int Frm_GetEditMenu(const char *addTitle, const char *confirmTitle, FrmTypeCallback callback, OptionItem *items,
                    int type, int toLastPage, int keepPosition, int row, int page);
extern OptionItem i_action1Item, i_action2Item, i_action3Item;

/* Touch tiles of the forms. */
void fn_frmok(void);
void fn_frmCancel(void);
void fn_frmUp(void);
void fn_frmDown(void);
void fn_frmPrev(void);
void fn_frmNext(void);
