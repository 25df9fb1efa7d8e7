// Stand-ins of the neighbours the card purchase calls (see mstandin/buycalls.h).
#include "mstandin/buycalls.h"

#include <string.h>

#include <string>

#include "mstandin/hubscript.h"


int NotifyPinPadWithMessage(int kind, const char *code) {
    return standin_hub::scripted_call("NotifyPinPadWithMessage", 0, std::to_string(kind) + ", " + (code ? code : ""));
}
int NotifyPinPad_OtherPayScreen(int kind) {
    return standin_hub::scripted_call("NotifyPinPad_OtherPayScreen", 0, std::to_string(kind));
}
