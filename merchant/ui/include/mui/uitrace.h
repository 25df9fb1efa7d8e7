/* The UI's trace hook: event registrations and raises, message boxes, forms and synchronous
 * screens are reported to it when one is set (test programs only). It never carries a key code,
 * typed text or track data. */
#pragma once

typedef struct UiTraceRecord {
    const char *what;    /* "RegisterEvent", "RaiseEvent", "MSG_Generator", "Frm_GetTxt", ... */
    int number;          /* event number, box type or form type */
    int result;          /* handler's or box's result; 0 when none */
    const char *name;    /* handler name or box title; "" when none */
    const char *text[3]; /* box lines, or a message page's first three lines ("" when none); empty
                          * for everything else */
} UiTraceRecord;

typedef void (*UiTraceHook)(const UiTraceRecord *rec);

void UiTraceSetHook(UiTraceHook hook);
/* Gives a handler a name in the trace ("handler" otherwise). */
void UiTraceName(const void *fn, const char *name);
/* Internal: reports to the hook when one is set. */
void UiTrace(const char *what, int number, int result, const char *name, const char *l1 = nullptr,
             const char *l2 = nullptr, const char *l3 = nullptr);
const char *UiTraceNameOf(const void *fn);
