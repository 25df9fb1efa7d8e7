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

// Installs an application as the daemon's callers find one: /data/app/ID/<program> signed with
// the test key of key_class (2: the user key), the folder owned by uid, a manifest naming the
// program. The test fails when the signing fails.
void installPedApp(Terminal &term, const std::string &id, int uid, const std::string &program, int key_class = 2);

}  // namespace simtest
