// A program with its own menus beside the merchant stand-ins: the link must fail with a multiple
// definition of Menu_DrawMenu, since merchant_standins already defines it (ui.cpp).
// Built only by the test merchant_standin_real_definition_fails_link.
#include "mstandin/ui.h"

int Menu_DrawMenu(int) { return 0; }

int main() { return Menu_DrawMenu(0); }
