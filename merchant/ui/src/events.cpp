// The event table and the card data of the current transaction (mui/events.h, mui/cardtrack.h).
#include "mui/events.h"

#include <string.h>

#include "mui/cardtrack.h"
#include "mui/uitrace.h"

namespace {
EventHandlerTable g_table{};
// Handlers running on this thread: a flow is under way until the outermost one returns.
thread_local int t_dispatching = 0;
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

std::recursive_mutex &UiLock(void) {
    static std::recursive_mutex m;
    return m;
}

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
    ++t_dispatching;
    int r = h(data);
    --t_dispatching;
    UiTrace("RaiseEvent", event, r, name);
    // Every flow, whatever its outcome, ends back at the idle screen: once the outermost handler
    // returns there, the card it read is no one's any more.
    if (t_dispatching == 0) CardData_WipeAtIdle();
    return r;
}

void CardData_WipeAtIdle(void) {
    if (IsInIdle.load() != 1) return;
    explicit_bzero(Track1, sizeof Track1);
    explicit_bzero(Track2, sizeof Track2);
    explicit_bzero(Track3, sizeof Track3);
    explicit_bzero(PANlen, sizeof PANlen);
    explicit_bzero(NFC_Buff, sizeof NFC_Buff);
}
