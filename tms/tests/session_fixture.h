// A simulated terminal living in this process, the management server on loopback and one
// remote-load session between them.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mgmtsrv.h"
#include "simtest/terminal.h"
#include "syscore/properties.h"
#include "tms/kestrum.h"

namespace tmstest {

inline std::vector<TmsDisplayInfo> g_shown;
inline void record_display(TmsDisplayInfo *i) { g_shown.push_back(*i); }

inline std::vector<uint8_t> bytes(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int x : l) v.push_back(static_cast<uint8_t>(x));
    return v;
}

inline std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(g());
    return v;
}


// Runs a shell pipeline and returns its standard output (the goldens' own tools).
inline std::string sh(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        term.use_here();
        // This process's property area is the new terminal's.
        property_client_dtor();
        property_client_ctor();
        term.ctl("time set 2025-03-12T10:30:00");
        term.ctl("time rate 50");
        term.ctl("prop set persist.sys.tm.sn TMSN000001");
        term.ctl("prop set ro.fac.mach v592");
        term.ctl("prop set ro.fac.sn SN12345");
        std::filesystem::create_directories(term.path("/data/public"));
        g_shown.clear();
        CallExternalDisplayFunc(record_display);
        KestrumSetReboot(0);
    }
    void TearDown() override {
        if (peer) peer->stop();
        CallExternalDisplayFunc(nullptr);
    }
    void start(const mgmtsrv::Script &s) {
        peer = std::make_unique<mgmtsrv::Server>(term.root(), s);
    }
    // One remote load over LAN to the peer.
    int load(uint8_t load_flags = 0x24, const char *term_id = "12345678") {
        TmsConnectParams b;
        memset(&b, 0, sizeof b);
        b.ucCommType = TMS_LINK_LAN;
        b.pszAppName = "";
        b.ucLoadFlag = load_flags;
        b.pszTermID = term_id;
        snprintf(host, sizeof host, "127.0.0.1");
        b.tUnion.tTcp.psLocalIP = "";
        b.tUnion.tTcp.psRfu = "";
        b.tUnion.tTcp.psHost = host;
        b.tUnion.tTcp.usPort = static_cast<uint16_t>(peer->port());
        b.tUnion.tTcp.psMask = "";
        b.tUnion.tTcp.psGateway = "";
        return KestrumRemoteLoadApp(&b);
    }
    std::vector<mgmtsrv::Frame> frames(int cmd) {
        std::vector<mgmtsrv::Frame> out;
        for (auto &f : peer->frames())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
    std::pair<int, int> pair() {
        int p[2];
        KestrumGetLastErr(p);
        return {p[0], p[1]};
    }
    bool exists(const char *platform_path) {
        return std::filesystem::exists(term.path(platform_path));
    }
    std::vector<std::string> installs() {
        std::vector<std::string> out;
        for (auto &c : term.call_sequence())
            for (const char *n : {"OsInstallFile", "OsFirmwareUpgrade", "OsBootUpgrade",
                                  "OsUninstallFile"})
                if (c.rfind(n, 0) == 0) out.push_back(c);
        return out;
    }
    static mgmtsrv::Task task(int type, int id, const std::string &app, const std::string &version,
                              std::vector<uint8_t> content, const std::string &file = "") {
        mgmtsrv::Task t;
        t.type = static_cast<uint8_t>(type);
        t.id = static_cast<uint8_t>(id);
        t.app = app;
        t.version = version;
        t.file = file;
        t.content = std::move(content);
        return t;
    }
    void install_app(const std::string &id, const std::string &version) {
        std::filesystem::create_directories(term.path("/data/appinfo/" + id));
        std::ofstream(term.path("/data/appinfo/" + id + "/appinfo"))
            << "[app]\nid=" << id << "\nname=" << id << "\nversion=" << version << "\n";
    }

    simtest::Terminal term;
    std::unique_ptr<mgmtsrv::Server> peer;
    char host[64];
};

}  // namespace tmstest
