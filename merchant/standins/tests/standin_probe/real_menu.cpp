// A program with its own menus beside the merchant stand-ins: the link must fail with a multiple
// definition of Menu_DrawMenu, since the menu screen (merchant/ui, in merchant_app) already defines it.
// Built only by the test merchant_standin_real_definition_fails_link.
#include "mui/idle.h"

int Menu_DrawMenu(int) { return 0; }

int main() { return Menu_DrawMenu(0); }
