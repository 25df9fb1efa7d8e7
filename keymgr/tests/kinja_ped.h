// The own PED the flows' tests run against, scripted through the simulated libkinja: identifier
// "1234", key records 0A 0B 0C, authentication data 55 66 and, with unbound, information item 1
// = 01 00 (not bound: the flows bind first).
#pragma once

#include "simtest/terminal.h"

namespace kmstest {

inline void script_ped(simtest::Terminal &term, bool unbound) {
    term.ctl("kinja answer RkiGetDevId all 4");
    term.ctl("kinja out RkiGetDevId all 31323334");
    term.ctl("kinja out RkiReadPuk all 0A0B0C");
    term.ctl("kinja out RkiGetDevAuthData all 5566");
    if (unbound) {
        term.ctl("kinja answer RkiReadInfo all 2");
        term.ctl("kinja out RkiReadInfo all 0100");
    }
}

}  // namespace kmstest
