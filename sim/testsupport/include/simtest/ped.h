// A provisioned PIN-entry device for tests: the root gets what formatting leaves (pedtool).
//
//   simtest::Terminal term;
//   simtest::PedOptions o;
//   o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
//   simtest::provisionPed(term, o);   // fails the test when pedtool fails
#pragma once

#include <string>

#include "simtest/terminal.h"

namespace simtest {

struct PedOptions {
    std::string sek;             // hex; empty: drawn from the random source
    std::string sn;              // empty: "ro.fac.sn"
    std::string state = "blank"; // blank | normal | tampered
    bool key_feature = false;
    std::string deploy;          // a deployment-values file to install, or empty
};

// Runs "pedtool provision" in the terminal; its result (the test fails on a non-zero status).
RunResult provisionPed(Terminal &term, const PedOptions &options = {});

}  // namespace simtest
