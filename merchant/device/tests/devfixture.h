// A simulated terminal for the device layer's tests: its own root and hub, this process inside
// it, the call log on, the clock frozen, and the configuration and capability records cleared.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/standins_core3.h"
#include "mdevice/standins_dev1.h"
#include "mdevice/vqsys.h"
#include "simtest/terminal.h"
#include "syscore/properties.h"

namespace devtest {

class DeviceTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        property_client_dtor();  // the properties of this root, not of an earlier test's
        ASSERT_EQ(property_init(), 0);
        term.ctl("time freeze");
        memset(_TermConfig, 0, sizeof *_TermConfig);
        facility = TerminalFacility{};
        _terminal_Facility = &facility;
        _TerminalLanguage = 1;
        standin3::reset();
        standin_dev1::reset();
    }
    void TearDown() override {
        _terminal_Facility = nullptr;
        property_client_dtor();
    }

    // The call-log lines of these calls since the last clear: "OsBeep(1, 100) = 0".
    std::vector<std::string> calls(const std::string &prefix) { return term.call_sequence(prefix); }
    void clear_calls() { term.ctl("calllog clear"); }

    simtest::Terminal term;
    TerminalFacility facility{};
};

}  // namespace devtest
