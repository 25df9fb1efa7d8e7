// provisionPed (see simtest/ped.h).
#include "simtest/ped.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace simtest {

// Passes on only the options that are set, so an empty sek or sn is left to pedtool. EXPECT_EQ
// marks the test as failed without stopping it, and the caller still gets the result.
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

// The order matters: the program must exist before it is signed, and its folder before the hub is
// told the owner, so the hub must be running.
void installPedApp(Terminal &term, const std::string &id, int uid, const std::string &program, int key_class) {
    const std::string prog = term.path("/data/app/" + id + "/" + program);
    std::filesystem::create_directories(std::filesystem::path(prog).parent_path());
    // The temporary stream closes at the end of the statement, so the separate sim-sign process
    // finds the whole file.
    std::ofstream(prog) << "program";
    RunResult r = term.run({bin("sim-sign"), "--class", std::to_string(key_class), "append", prog});
    EXPECT_EQ(r.status, 0) << "sim-sign: " << r.err;
    term.ctl("owner set /data/app/" + id + " " + std::to_string(uid));
    std::filesystem::create_directories(term.path("/data/appinfo/" + id));
    std::ofstream(term.path("/data/appinfo/" + id + "/manifest.xml"))
        << "<manifest><application bin=\"" << program << "\"/></manifest>";
}

}  // namespace simtest
