// provisionPed (see simtest/ped.h).
#include "simtest/ped.h"

#include <gtest/gtest.h>

namespace simtest {

RunResult provisionPed(Terminal &term, const PedOptions &o) {
    std::vector<std::string> argv = {bin("pedtool"), "provision", "--state", o.state};
    if (!o.sek.empty()) argv.insert(argv.end(), {"--sek", o.sek});
    if (!o.sn.empty()) argv.insert(argv.end(), {"--sn", o.sn});
    if (o.key_feature) argv.push_back("--key-feature");
    if (!o.deploy.empty()) argv.insert(argv.end(), {"--deploy", o.deploy});
    RunResult r = term.run(argv);
    EXPECT_EQ(r.status, 0) << "pedtool provision: " << r.err;
    return r;
}

}  // namespace simtest
