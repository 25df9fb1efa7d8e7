/* The merchant's buy list: the editor behind the merchant password, its crash-safe save, and the
 * choice of a saved amount at purchase time. */
#pragma once

#include <stdint.h>

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The list being edited (9 records of the file's shape), the index of its last item (-1 empty)
 * and of the item the next amount entry fills. */
extern BuyListRecord _lstKey[9];
extern int _keyIndex;
extern int _editIndex;
/* 1 while the purchase's choice menu of saved amounts is open. */
extern uint8_t BuyListMenuChooseOption;

#ifdef __cplusplus
}
#endif

/* The editor's menu entry. */
int fnBuyList(int parameter);
int fnBuyList_GetAmount(void);
/* Stores an entered amount (when not all zeros) and redraws the list. */
int fnBuyList_GetAmount_Callback(char *amount);
int fnBuyList_EditAmount(int index);
int fnBuyList_EditAmount_Callback(char *amount);
/* The list form's codes: an item index edits it, 400 + index removes it, 200 adds an item, 220
 * saves. */
int fnBuyList_ManageGoodsList(int code);
/* Writes the list when answer is 1: the file replaced whole (deleted for an empty list), then the
 * in-memory list; a failed write keeps both old. 0 written, -1 not. */
int fnBuyList_SaveInFile(int answer);
/* The purchase's choice of a saved amount; the text is not used. */
int fnBuyList_GetSavedRecords(const char *text);
int fnBuyList_GetSavedRecords_CallBack(int index);
