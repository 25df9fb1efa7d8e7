// Helpers shared by the idle screen's files.
#pragma once

#include "core/termconfig.h"

namespace idle {
const TerminalConfig &cfg();
int model();
bool touch();
bool english();
int protocol();
int medium();
/* _PosAuth byte equals the character. */
bool auth_char(int byte, char c);
/* The external PIN pad is configured and active. */
bool pad_active();
/* Gives the idle handlers their names in the UI trace. */
void name_handlers();
/* The QR information list allows the QR menu / holds a record of kind 0. */
bool qr_menu_allowed();
bool qr_list_has_kind0();
}  // namespace idle
