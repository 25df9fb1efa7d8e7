/* The card data of the current transaction that the event poll's card handlers fill; goes (with
 * src/card_handlers.cpp) when the UI framework lands. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The PAN text of the current card (secret: never logged). */
extern char PANlen[30];

#ifdef __cplusplus
}
#endif
