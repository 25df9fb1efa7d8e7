/* The technician's maintenance-service request: support PIN, card swipe, supporter id and the
 * service, sent as one 0700 exchange with the 78-byte visit record (_SupInfo), then the receipt.
 * Asynchronous forms on the main thread; each step opens the next from its callback. */
#pragma once

#include "mui/forms.h"

/* The services of the request (six items, values 0 to 5) in the running language. */
extern OptionItem i_Support_Type[6];

/* Fills i_Support_Type in the running language. */
void InitializeSupportData(void);

/* The menu entry: the whole record cleared, then the support PIN form. 0. */
int fnPMService(int parameter);
int fnPMService_SupportPin(void);
int fnPMService_SupportPin_Callback(char *text);
int fnPMService_SwipedCard(void);
int fnPMService_SwipedCard_Callback(void *data);
int fnPMService_SupporterId(void);
int fnPMService_SupporterId_Callback(char *text);
int fnPMService_SupportType(void);
int fnPMService_SupportType_Callback(int value);
