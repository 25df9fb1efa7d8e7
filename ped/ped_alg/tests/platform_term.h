// The platform's property and log services as the algorithm tests see them: the real clients on
// the simulated terminal this test process lives in (simtest::Terminal::use_here).
#pragma once

#include <string>

namespace pedtest {

// Lets go of the previous root's property area and log nodes and starts the log view afresh; call
// after use_here of each new terminal.
void plat_attach();
// "simctl prop set"; a null value clears the property.
void plat_set_property(const char *key, const char *value);
// Messages of the main log buffer since the last attach or clear (line ends show as spaces).
std::string plat_last_log();
int plat_log_count(const char *text);
void plat_clear_log();

}  // namespace pedtest
