// The event table and the card data of the current transaction (mui/events.h, mui/cardtrack.h).
#include "mui/events.h"

#include <string.h>

#include "core/termshared.h"
#include "mui/cardtrack.h"
#include "mui/uitrace.h"

namespace {
EventHandlerTable g_table{};
}  // namespace

EventHandlerTable *EventHandler = &g_table;

char Track1[100];
char Track2[80];
char Track3[120];
char PANlen[30];
char NFC_Buff[600];
NfcTagRecord NFC_Tag;
uint8_t CL_Buff[300];
uint8_t CL_Serial[12];
uint8_t CL_Id;
char CL_Balance_JG[20];

void CardData_Wipe(void) {
    explicit_bzero(Track1, sizeof Track1);
    explicit_bzero(Track2, sizeof Track2);
    explicit_bzero(Track3, sizeof Track3);
    explicit_bzero(PANlen, sizeof PANlen);
    explicit_bzero(NFC_Buff, sizeof NFC_Buff);
    explicit_bzero(&NFC_Tag, sizeof NFC_Tag);  // the phone token's record holds its PAN too
}

// The lock lives with the configuration in memory (merchant/base), whose changes outside an
// EventCheck pass take it too.
std::recursive_mutex &UiLock(void) { return TermConfig_Lock(); }

void EvtDispacher_Init(void) {}

static bool valid(int event) { return event >= 0 && event < EVT_SLOTS; }

int RegisterEvent(int event, EventHandlerFn handler, uintptr_t) {
    if (!valid(event)) return event;
    EventHandler->slot[event].store(handler);
    UiTrace("RegisterEvent", event, 0, UiTraceNameOf(reinterpret_cast<const void *>(handler)));
    return event;
}

void UnRegisterEvent(int event) {
    if (!valid(event)) return;
    EventHandler->slot[event].store(nullptr);
    UiTrace("UnRegisterEvent", event, 0, "");
}

int IsRegisteredEvent(int event) { return valid(event) && EventHandler->slot[event].load() ? 1 : 0; }

int RaiseEvent(int event, void *data) {
    if (!valid(event)) return event;
    EventHandlerFn h = EventHandler->slot[event].load();
    if (!h) {
        UiTrace("RaiseEvent", event, event, "");
        return event;
    }
    const char *name = UiTraceNameOf(reinterpret_cast<const void *>(h));
    int r = h(data);
    UiTrace("RaiseEvent", event, r, name);
    return r;
}
