// A program with its own idle screen beside the merchant stand-ins: the link must fail with a
// multiple definition of FN_Show_App_Idle, since merchant_standins already defines it (ui.cpp).
// Built only by the test merchant_standin_real_definition_fails_link.
#include "mstandin/ui.h"

int FN_Show_App_Idle(void *) { return 0; }

int main() { return FN_Show_App_Idle(); }
