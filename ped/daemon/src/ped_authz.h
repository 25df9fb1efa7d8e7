// Who may call what: one row per command of every component, with the lowest caller class
// (PedCallerClass) that may run it.
#pragma once

#include <stdint.h>

struct PedAuthRow {
    uint32_t component;
    uint32_t command;
    int lowest;  // PedCallerClass
};

// The row of the command, or nullptr when the command is not listed.
const PedAuthRow *PedAuthFind(uint32_t component, uint32_t command);
// All rows, for the table's own test.
const PedAuthRow *PedAuthRows(int *count);

// Decides a request before its component's switch runs, for a caller of class cls. true: the
// switch may run. false: the refusal is written to ans (an unlisted command gets the answer the
// component gives an unknown command; a caller without an admitted identity -3822; a class below
// the row's -2207; component 66 answers every refusal with its empty command-8 answer).
bool PedAuthorize(uint32_t component, uint32_t command, int cls, uint8_t *ans);
