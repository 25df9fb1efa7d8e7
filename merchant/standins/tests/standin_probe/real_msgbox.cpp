// A program with its own message box beside the merchant stand-ins: the link must fail with a
// multiple definition of MSG_Generator, since merchant_standins already defines it (ui.cpp).
// Built only by the test merchant_standin_real_definition_fails_link.
#include "mstandin/ui.h"

int MSG_Generator(const char *, const char *, const char *, const char *, int, int) { return 0; }

int main() { return MSG_Generator("", "", "", "", 0, 0); }
