/* The support requests of the merchant menus: paper rolls, a device failure or another service,
 * each one 0700 exchange with the switch and a receipt. Main thread. */
#pragma once

/* The request type of the running support request: '0' rolls, '1' device failure, '2' other. */
extern char _SupportType;

/* The menu entry: position 0, 1 or 2 of the support menu; the merchant password, then the
 * request. 0. */
int fnSupport(unsigned char kind);
/* The request of _SupportType: sent, answered, the receipt printed on approval. 0. */
int fnSupport_GenerateISOMsg(void);
